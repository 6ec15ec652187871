/*
 * Writes the duplicate groups to a plain CSV file, packs it with the zip program and removes the
 * plain file again, on success and on failure. WriteDuplicatesCsvText passes a callback to the
 * group visit, so rows go out as each group arrives rather than being gathered first.
 * WriteDuplicatesCsv surrounds it with the creation of the file, the choice of the error message
 * and the clean-up.
 */
#include "run/duplicates_csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <tarnreport/rendering.h>

#include "base/failure_cause.h"

namespace tarn::tool {

namespace {

constexpr mode_t kArchiveMode = 0600;

// The modification time as UTC, to the nanosecond: "2026-12-24T17:01:10.000000000Z".
std::string TimeCell(int64_t nanoseconds) {
    // Splits the time into whole seconds for the calendar and the rest for the fraction:
    // 1500000000 gives second 1 and 500000000, shown as 1970-01-01T00:00:01.500000000Z.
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

bool WriteDuplicatesCsvText(const DuplicateGroupVisit &groups, FILE *out, std::string &error) {
    std::fputs("group,bytes_each,copies,reclaimable,path,device,inode,mtime,owner\r\n", out);
    std::string text;
    uint64_t number = 0;
    return groups(
        [&](DuplicateGroup &group) {
            ++number;
            // These four cells are the same for each file of the group, so they are built once.
            // Groups are numbered from 1 in the order they arrive.
            const std::string head = std::to_string(number) + "," + std::to_string(group.size) +
                                     "," + std::to_string(group.files.size()) + "," +
                                     std::to_string(group.Reclaimable()) + ",";
            for (size_t i = 0; i < group.files.size(); ++i) {
                text = head + CsvCell(group.files[i].path);
                // copies may be shorter than files. Rows past its end leave device, inode and
                // owner empty and take the time from the file's whole seconds; the bare commas
                // keep them at nine columns.
                if (i < group.copies.size()) {
                    const StoredCopy &copy = group.copies[i];
                    text += "," + std::to_string(copy.device) + "," + std::to_string(copy.inode) +
                            "," + TimeCell(copy.mtimeNs) + "," + CsvCell(UserName(copy.uid));
                } else {
                    text += ",,," + TimeCell(group.files[i].mtime * 1000000000) + ",";
                }
                text += "\r\n";
                // Failed writes are not noticed here: the stream remembers them, and the caller
                // asks with ferror.
                std::fwrite(text.data(), 1, text.size(), out);
            }
            return true;
        },
        error);
}

bool WriteDuplicatesCsv(const std::string &folder, const DuplicateGroupVisit &groups,
                        std::string &error) {
    const std::string csv = folder + "/" + kDuplicatesCsv;
    const std::string archive = csv + ".zip";
    {
        // It names files of every share: its owner's alone, made afresh, through no link.
        ::unlink(csv.c_str());
        const int fd =
            ::open(csv.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kArchiveMode);
        FILE *out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        // Counts as read when the file could not be opened, so that the message below blames the
        // writing; a failed visit keeps the reason it gave.
        const bool read = out == nullptr || WriteDuplicatesCsvText(groups, out, error);
        // fclose writes out the last buffer, so its result is part of whether the file was
        // written.
        const bool written = out != nullptr && !std::ferror(out) && std::fclose(out) == 0;
        if (!read || !written) {
            // After a successful fdopen the stream owns the descriptor; it is closed by hand only
            // when no stream was made.
            if (out == nullptr && fd >= 0)
                ::close(fd);
            if (read)
                error = "cannot write " + csv + ": " + std::strerror(errno);
            ::unlink(csv.c_str());
            return false;
        }
    }
    ::unlink(archive.c_str());
    // The stream was closed at the end of the block above, so zip finds the complete text. The
    // plain CSV goes before the status is examined, so none of the returns below leaves it behind.
    const int status = tarn::ZipFile(archive, csv, true);
    ::unlink(csv.c_str());
    if (status < 0) {
        error = PlatformCause() + " (running " + tarn::kZipProgram + ")";
        return false;
    }
    // A status of 0 is not enough, the archive must also exist; after a failure whatever zip left
    // of it is removed.
    if (status != 0 || ::access(archive.c_str(), F_OK) != 0) {
        error = "zip could not pack " + csv;
        ::unlink(archive.c_str());
        return false;
    }
    // As the other CSV downloads: the web server reaches them through the report tree's group.
    if (::chmod(archive.c_str(), kArchiveMode) != 0) {
        error = "cannot set the mode of " + archive + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tarn::tool
