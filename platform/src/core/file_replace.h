// Reading a whole file, and replacing one so that readers see the old or the new content,
// never a part of either.
#ifndef TARN_PLATFORM_CORE_FILE_REPLACE_H
#define TARN_PLATFORM_CORE_FILE_REPLACE_H

#include <string>
#include <string_view>

namespace tarn::platform {

// The file's bytes. A missing file records TLIBC_ERR_NOT_FOUND, another failure
// TLIBC_ERR_IO; both return false.
[[nodiscard]] bool ReadWholeFile(const std::string &path, std::string &content);

// Like ReadWholeFile, but a missing file reads as empty: the content a writer starts from.
[[nodiscard]] bool ReadFileOrEmpty(const std::string &path, std::string &content);

// Replaces the file at path by content: writes a temporary file in the same folder, created
// exclusively and without following a symbolic link at its name, syncs it and renames it over
// path, then syncs the folder, all through the folder's descriptor. A folder of the system below
// the root (/etc, /tmp, /usr, /var) is walked down from the root first: one that is another
// user's link or belongs to another user is refused with a logged line. An existing file's
// permission bits are kept; a new file gets 0600, whatever the umask. On failure
// (TLIBC_ERR_IO recorded) the old file is untouched and the temporary file is gone. A regular
// file of the writing user, linked nowhere else, that holds content already is left as it is.
[[nodiscard]] bool ReplaceFile(const std::string &path, std::string_view content);

// Held by a writer from its read of a file to its ReplaceFile, so that two processes updating
// one file do not both start from the old content and lose one update: an exclusive flock of
// the file's folder, which the rename leaves in place (a lock of the file itself would be on
// the replaced inode). When the folder cannot be locked the update goes on unlocked.
class FileUpdateLock {
  public:
    explicit FileUpdateLock(const std::string &path);
    ~FileUpdateLock();
    FileUpdateLock(const FileUpdateLock &) = delete;
    FileUpdateLock &operator=(const FileUpdateLock &) = delete;

  private:
    int folder_ = -1;
};

// The first temporary name ReplaceFile tries for path: ".<name>.tmp.<pid>" beside it. When
// that name is taken (by anything, a symbolic link included) it goes on with random names.
std::string FirstTemporaryPath(const std::string &path);

}  // namespace tarn::platform

#endif
