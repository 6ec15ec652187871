/*
 * Keeps the cause of a failed export as a one-line file in the run folder: written on failure,
 * read back for display, and removed on success. The file's presence is the record, so an empty
 * cause is replaced by a general text.
 */
#include "fleet/export_record.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tarn::tool {

namespace {

std::string RecordPath(const std::string &runFolder) {
    return runFolder + "/" + kExportFailedFile;
}

}  // namespace

bool MarkExportFailed(const std::string &runFolder, const std::string &cause) {
    std::string line = cause.empty() ? "the export failed" : cause;
    for (char &c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    errno = 0;
    std::ofstream out(RecordPath(runFolder), std::ios::binary | std::ios::trunc);
    out << line << '\n';
    // Buffered bytes may fail to reach the disk only here, so the stream is tested after closing.
    out.close();
    return static_cast<bool>(out);
}

std::string ExportFailure(const std::string &runFolder) {
    std::ifstream in(RecordPath(runFolder), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        return "";
    return line.empty() ? "the export failed" : line;
}

bool ClearExportFailed(const std::string &runFolder) {
    // A record that was not there counts as cleared.
    return ::unlink(RecordPath(runFolder).c_str()) == 0 || errno == ENOENT;
}

}  // namespace tarn::tool
