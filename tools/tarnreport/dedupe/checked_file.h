// A file of a duplicate group opened for an action, and the checks that it is still the file the
// run compared: reached from "/" one folder at a time without following a link, a regular file
// with the device, inode, size, modification and change time the run stored.
#ifndef TARN_TOOL_CHECKED_FILE_H
#define TARN_TOOL_CHECKED_FILE_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include <tarnreport/duplicate_groups.h>

namespace tarn::tool {

class CheckedFile {
  public:
    CheckedFile() = default;
    ~CheckedFile();
    CheckedFile(const CheckedFile &) = delete;
    CheckedFile &operator=(const CheckedFile &) = delete;

    // Opens path (absolute) with flags beside O_NOFOLLOW and keeps its folder open. False with
    // the reason in why: a part that is a link or no folder, a last part that is a link or no
    // regular file, or the system's error.
    [[nodiscard]] bool Open(const std::string &path, int flags, std::string &why);
    // Whether the open file is the one the run saw, as of now; false with the reason.
    [[nodiscard]] bool IsAsStored(const StoredCopy &stored, uint64_t size, std::string &why);
    // IsAsStored without the change time, which linking to the file changes: for the kept file
    // of a group, before each file is compared with it.
    [[nodiscard]] bool HoldsStoredContent(const StoredCopy &stored, uint64_t size,
                                          std::string &why);
    // Whether the name in its folder still leads to the open file; false with the reason.
    [[nodiscard]] bool NameStillLeadsHere(std::string &why) const;

    int fd() const { return fd_; }
    int folder() const { return folder_; }
    const std::string &name() const { return name_; }
    const std::string &path() const { return path_; }
    const struct stat &status() const { return status_; }

  private:
    int fd_ = -1;
    int folder_ = -1;
    std::string name_;
    std::string path_;
    struct stat status_ {};
};

// Whether two open files hold the same bytes, size bytes each, read now; false with the reason
// (a difference, a read error, or either file changing while it was read).
[[nodiscard]] bool SameContent(CheckedFile &kept, CheckedFile &copy, uint64_t size,
                               std::string &why);

}  // namespace tarn::tool

#endif
