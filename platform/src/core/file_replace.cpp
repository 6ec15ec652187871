// Whole-file reads and atomic replacement for the configuration files.
#include "file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <tarn/env.h>
#include <tarn/tlibc.h>
#include <tarn/trusted_folders.h>
#include <tarn/unique_fd.h>

#include "error.h"
#include "fault_strike.h"

namespace tarn::platform {

namespace {

// Temporary names tried before giving up; a name is taken only when something already sits
// there, so more than a few collisions mean someone is planting names.
constexpr int kTemporaryNameAttempts = 16;

// A file that did not exist before: only its owner reads it.
constexpr mode_t kNewFileMode = 0600;

std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FirstTemporaryName(const std::string &name) {
    return "." + name + ".tmp." + std::to_string(::getpid());
}

// A name nobody can guess; the kernel's generator needs no state of ours (a per-thread
// generator would hold kilobytes of thread-local storage).
std::string RandomTemporaryName(const std::string &name) {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
        value ^= static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
    return FirstTemporaryName(name) + "." + std::to_string(value);
}

// Folders of the system below the root, which other users may be able to write.
constexpr const char *kSystemFolders[] = {"/etc/", "/tmp/", "/usr/", "/var/"};

// The folder holding path. One of the system's folders below the root is walked down from the
// root, so that a link or a folder another user planted there is refused (logged) rather than
// written through; any other folder (a run folder its caller made) is opened as it is. -1 with
// TLIBC_ERR_IO recorded.
int OpenFolderOf(const std::string &path) {
    std::string root = ResolvePath("/");
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string prefix = root == "/" ? "" : root;
    if (path.compare(0, prefix.size() + 1, prefix + "/") == 0) {
        const std::string system = path.substr(prefix.size());
        for (const char *systemFolder : kSystemFolders) {
            if (system.rfind(systemFolder, 0) != 0)
                continue;
            std::string problem;
            const int fd = OpenTrustedFolder(root, FolderOf(system), nullptr,
                                             LinkRule::kFollowTrusted, problem);
            if (fd < 0) {
                if (errno != ENOENT)
                    TLIBLogSetByVA("tarnplatform", 3, ("folder refused: " + problem).c_str(), 0);
                return TLIBC_FAIL(TLIBC_ERR_IO);
            }
            return fd;
        }
    }
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : TLIBC_FAIL(TLIBC_ERR_IO);
}

bool ReadAll(int fd, std::string &content) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
}

bool WriteAll(int fd, std::string_view content) {
    if (FaultStrikes(FaultPoint::kFileWrite))
        return false;
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

enum class ReadOutcome { kRead, kMissing, kFailed };

ReadOutcome TryRead(const std::string &path, std::string &content) {
    content.clear();
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return ReadOutcome::kMissing;
        TLIBC_FAIL(TLIBC_ERR_IO);
        return ReadOutcome::kFailed;
    }
    if (!ReadAll(file.get(), content)) {
        TLIBC_FAIL(TLIBC_ERR_IO);
        return ReadOutcome::kFailed;
    }
    return ReadOutcome::kRead;
}

// Creates a fresh temporary file beside name in folder; -1 with TLIBC_ERR_IO recorded when
// none could be.
int CreateTemporary(int folder, const std::string &name, mode_t mode, std::string &temporary) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporary = attempt == 0 ? FirstTemporaryName(name) : RandomTemporaryName(name);
        const int fd = ::openat(folder, temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    return TLIBC_FAIL(TLIBC_ERR_IO);
}

// Writes, syncs and closes the temporary file; false (TLIBC_ERR_IO recorded) on any failure.
bool FillTemporary(UniqueFd &file, std::string_view content, const struct stat *existing) {
    // fchmod, not the creation mode: the umask must neither narrow an existing file's bits nor
    // widen a new file's.
    const mode_t mode = existing != nullptr ? existing->st_mode & 07777 : kNewFileMode;
    const bool filled = ::fchmod(file.get(), mode) == 0 && WriteAll(file.get(), content) &&
                        ::fsync(file.get()) == 0;
    const bool closed = file.close();
    if (filled && closed)
        return true;
    TLIBC_FAIL(TLIBC_ERR_IO);
    return false;
}

// True when the file already holds exactly content and a replace would change nothing a reader
// sees: a regular file of the writing user, not linked elsewhere, of the same bytes. Then the
// write, its two syncs and the rename are spared (a run sets the same settings every time).
bool HoldsAlready(int folder, const std::string &name, const struct stat &existing,
                  std::string_view content) {
    if (!S_ISREG(existing.st_mode) || existing.st_uid != ::geteuid() || existing.st_nlink != 1 ||
        existing.st_size != static_cast<off_t>(content.size()))
        return false;
    UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string held;
    const bool same = file.get() >= 0 && ReadAll(file.get(), held) && held == content;
    errno = 0;
    return same;
}

}  // namespace

std::string FirstTemporaryPath(const std::string &path) {
    const std::string folder = FolderOf(path);
    return (folder == "/" ? "" : folder) + "/" + FirstTemporaryName(NameOf(path));
}

bool ReadWholeFile(const std::string &path, std::string &content) {
    switch (TryRead(path, content)) {
        case ReadOutcome::kRead:
            return true;
        case ReadOutcome::kMissing:
            TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
            return false;
        case ReadOutcome::kFailed:
            break;
    }
    return false;
}

bool ReadFileOrEmpty(const std::string &path, std::string &content) {
    return TryRead(path, content) != ReadOutcome::kFailed;
}

bool ReplaceFile(const std::string &path, std::string_view content) {
    UniqueFd folder(OpenFolderOf(path));
    if (folder.get() < 0)
        return false;
    const std::string name = NameOf(path);
    struct stat existing {};
    const bool exists =
        ::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode);
    if (exists && HoldsAlready(folder.get(), name, existing, content))
        return true;
    std::string temporary;
    UniqueFd file(CreateTemporary(folder.get(), name, kNewFileMode, temporary));
    if (file.get() < 0)
        return false;
    if (!FillTemporary(file, content, exists ? &existing : nullptr)) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        TLIBC_FAIL(TLIBC_ERR_IO);
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    // Makes the rename durable. Best effort: the new content is in place and visible already.
    ::fsync(folder.get());
    return true;
}

FileUpdateLock::FileUpdateLock(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (folder_ >= 0 && ::flock(folder_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FileUpdateLock::~FileUpdateLock() {
    if (folder_ >= 0)
        ::close(folder_);  // releases the lock
}

}  // namespace tarn::platform
