/*
 * Fills a root with the embedded data files it does not have yet. InstallDataFiles goes through
 * DataFiles(), skips paths already taken and hands the rest to WriteNewFile, which syncs a
 * temporary sibling before renaming it. The first failure ends the call but keeps the files
 * installed so far, so a later call goes on with the rest.
 */
#include "package_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tarn::package {
namespace {

namespace fs = std::filesystem;

[[nodiscard]] bool Fail(std::string *error, const std::string &path, int code) {
    if (error != nullptr)
        *error = path + ": " + std::strerror(code);
    return false;
}

[[nodiscard]] bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A short write is no failure: the loop goes on with the bytes that remain.
        if (written <= 0)
            return false;
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Writes the file beside its place under an exclusive temporary name, then renames it there.
[[nodiscard]] bool WriteNewFile(const fs::path &target, std::string_view content,
                                std::string *error) {
    const std::string temporary =
        target.string() + ".tmp." + std::to_string(static_cast<long>(::getpid()));
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(error, temporary, errno);
    const bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
    // Saved at once, because close and unlink can overwrite errno.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int code = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return Fail(error, temporary, code);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return Fail(error, target.string(), code);
    }
    return true;
}

}  // namespace

bool InstallDataFiles(const std::string &root, std::string *error) {
    for (const DataFile &file : DataFiles()) {
        // Joining an absolute path would replace root, so the leading slash goes: /r and /usr/a
        // give /r/usr/a.
        const fs::path target = fs::path(root) / fs::path(file.path).relative_path();
        std::error_code failure;
        // Does not follow links, so even a dangling one counts as present.
        if (fs::symlink_status(target, failure).type() != fs::file_type::not_found)
            continue;
        fs::create_directories(target.parent_path(), failure);
        if (failure)
            return Fail(error, target.parent_path().string(), failure.value());
        if (!WriteNewFile(target, file.content, error))
            return false;
    }
    return true;
}

}  // namespace tarn::package
