/*
 * Writes the CSV lists' files while the run is being read: Open creates them, the visitor from
 * Writer adds a line per entry, and Close reports whether the writing worked. The visitor points
 * at its CsvListFiles object, which must stay in place until the reading ends.
 */
#include "page/report_page_csv.h"

#include <cerrno>
#include <cstring>

#include <tarnreport/list_report.h>

namespace tarn::tool {

namespace {

// The list kinds of the library's list reader (0 largest, 1 newest, 2 oldest).
ListKind KindOf(int listKind) {
    // Each number other than 0 and 2 gives the newest list.
    return listKind == 0   ? ListKind::kLargest
           : listKind == 2 ? ListKind::kOldest
                           : ListKind::kNewest;
}

}  // namespace

bool CsvListFiles::Open(const std::vector<CsvList> &lists, std::string &error) {
    for (const CsvList &list : lists) {
        ListFile file{KindOf(list.kind), list.path, nullptr};
        file.file.reset(std::fopen(list.path.c_str(), "w"));
        if (!file.file) {
            error = "cannot write " + list.path + ": " + std::strerror(errno);
            // The files opened before this one stay in files_ until Close or the destructor.
            return false;
        }
        files_.push_back(std::move(file));
    }
    return true;
}

void CsvListFiles::Write(ListKind kind, const ListedFile &listed) const {
    const std::string size = std::to_string(listed.size);
    const std::string mtime = std::to_string(listed.mtime);
    for (const ListFile &file : files_) {
        // The largest list is written without a modification time. Results are not checked here;
        // the stream remembers an error for Close.
        if (file.kind == kind)
            WriteListFileLine(file.file.get(), listed.share.c_str(), listed.path.c_str(),
                              size.c_str(), kind == ListKind::kLargest ? nullptr : mtime.c_str());
    }
}

ListedVisit CsvListFiles::Writer() const {
    return [this](ListKind kind, const ListedFile &listed) {
        Write(kind, listed);
        return true;
    };
}

bool CsvListFiles::Close(std::string &error) {
    bool closed = true;
    for (ListFile &file : files_) {
        // The error flag must be read before fclose ends the stream.
        const bool failed = std::ferror(file.file.get()) != 0;
        // fclose stands first in the condition so that it runs for each file, also after a
        // failure; release() keeps the deleter from closing the file again. Only the first error
        // is kept.
        if ((std::fclose(file.file.release()) != 0 || failed) && closed) {
            error = "cannot write " + file.path + ": " + std::strerror(errno);
            closed = false;
        }
    }
    files_.clear();
    return closed;
}

}  // namespace tarn::tool
