#include "run/duplicates_csv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>

#include <tarn/tlibc.h>
#include <tarnreport/rendering.h>

#include "base/failure_cause.h"

namespace tarn::tool {

namespace {

constexpr const char *kZipProgram = "/usr/bin/zip";

// The modification time as UTC, to the nanosecond: "2026-12-24T17:01:10.000000000Z".
std::string TimeCell(int64_t nanoseconds) {
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    long fraction = static_cast<long>(nanoseconds % 1000000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%09ldZ", fraction < 0 ? 0 : fraction);
    return text;
}

}  // namespace

void WriteDuplicatesCsvText(const std::vector<DuplicateGroup> &groups, std::ostream &out) {
    out << "group,bytes_each,copies,reclaimable,path,device,inode,mtime,owner\r\n";
    std::string text;
    uint64_t number = 0;
    for (const DuplicateGroup &group : groups) {
        ++number;
        const std::string head = std::to_string(number) + "," + std::to_string(group.size) + "," +
                                 std::to_string(group.files.size()) + "," +
                                 std::to_string(group.Reclaimable()) + ",";
        for (size_t i = 0; i < group.files.size(); ++i) {
            text = head + CsvCell(group.files[i].path);
            if (i < group.copies.size()) {
                const StoredCopy &copy = group.copies[i];
                text += "," + std::to_string(copy.device) + "," + std::to_string(copy.inode) + "," +
                        TimeCell(copy.mtimeNs) + "," + CsvCell(UserName(copy.uid));
            } else {
                text += ",,," + TimeCell(group.files[i].mtime * 1000000000) + ",";
            }
            text += "\r\n";
            out << text;
            text.clear();
        }
    }
}

bool WriteDuplicatesCsv(const std::string &folder, const std::vector<DuplicateGroup> &groups,
                        std::string &error) {
    const std::string csv = folder + "/" + kDuplicatesCsv;
    const std::string archive = csv + ".zip";
    {
        std::ofstream out(csv, std::ios::binary | std::ios::trunc);
        WriteDuplicatesCsvText(groups, out);
        out.close();
        if (!out) {
            error = "cannot write " + csv + ": " + std::strerror(errno);
            ::unlink(csv.c_str());
            return false;
        }
    }
    ::unlink(archive.c_str());
    const int status = TLIBCExecl(kZipProgram, TLIBC_EXEC_DEFAULT, "zip", "-q", "-j",
                                  archive.c_str(), csv.c_str(), static_cast<const char *>(nullptr));
    ::unlink(csv.c_str());
    if (status < 0) {
        error = PlatformCause() + " (running " + kZipProgram + ")";
        return false;
    }
    if (status != 0 || ::access(archive.c_str(), F_OK) != 0) {
        error = "zip could not pack " + csv;
        ::unlink(archive.c_str());
        return false;
    }
    // Readable as the other CSV downloads of the page are.
    if (::chmod(archive.c_str(), 0644) != 0) {
        error = "cannot set the mode of " + archive + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tarn::tool
