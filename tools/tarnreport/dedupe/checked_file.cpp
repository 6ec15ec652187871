/*
 * Walks an absolute path one folder at a time from "/" and holds both the last folder and the file
 * open, so that later checks and actions work on those descriptors and not on the path again. Open
 * comes first and fills the descriptors and the status snapshot. The stored-state checks refresh
 * that snapshot, and SameContent measures against it whether either file changed during the
 * reading. Each failed check returns false with a reason worded to follow the file's path.
 */
#include "dedupe/checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarn::tool {

namespace {

// Bytes compared per round, so memory stays at two such blocks whatever the file size: 2.5 MiB is
// read as 1, 1 and 0.5 MiB.
constexpr size_t kCompareBlock = size_t{1} << 20;

std::string Errno(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

int64_t Nanoseconds(const struct timespec &time) {
    return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

// Reads exactly length bytes at offset; false at an error or an early end.
bool ReadFully(int fd, char *buffer, size_t length, off_t offset) {
    // pread may return less than asked, so the loop goes on until length is 0. A return of 0 is
    // the end of the file, which here means it is shorter than expected.
    while (length > 0) {
        const ssize_t got = ::pread(fd, buffer, length, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        length -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

// Compares against a snapshot taken before the reading. The change time is included because a
// program can set the modification time back, but not the change time.
bool Unchanged(const struct stat &before, int fd) {
    struct stat now;
    return ::fstat(fd, &now) == 0 && now.st_size == before.st_size &&
           Nanoseconds(now.st_mtim) == Nanoseconds(before.st_mtim) &&
           Nanoseconds(now.st_ctim) == Nanoseconds(before.st_ctim);
}

}  // namespace

CheckedFile::~CheckedFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (folder_ >= 0)
        ::close(folder_);
}

// Expects a fresh object, since it overwrites the descriptors without closing earlier ones. After
// a failure the object may hold a folder without a file; the destructor closes what was opened.
bool CheckedFile::Open(const std::string &path, int flags, std::string &why) {
    path_ = path;
    if (path.empty() || path.front() != '/') {
        why = "not an absolute path";
        return false;
    }
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        why = Errno("cannot open /");
        return false;
    }
    // For "/a/b/c.txt" the loop opens "a" and then "b", and leaves start at 5, so the file name is
    // "c.txt".
    size_t start = 1;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            break;
        const std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        // O_NOFOLLOW covers only the last part of a path, hence one openat per folder.
        const int next =
            ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // The reason is built before the close, which could overwrite errno.
            why = errno == ENOTDIR || errno == ELOOP
                      ? "the folder " + path.substr(0, slash) + " is a link or no folder"
                      : Errno(("cannot open the folder " + path.substr(0, slash)).c_str());
            ::close(folder);
            return false;
        }
        ::close(folder);
        folder = next;
    }
    folder_ = folder;
    name_ = path.substr(start);
    if (name_.empty() || name_ == "." || name_ == "..") {
        why = "no file name";
        return false;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular file check
    // below then refuses it.
    fd_ = ::openat(folder_, name_.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        why = errno == ELOOP ? "it is a link" : Errno("cannot open it");
        return false;
    }
    if (::fstat(fd_, &status_) != 0) {
        why = Errno("cannot look at it");
        return false;
    }
    if (!S_ISREG(status_.st_mode)) {
        why = "it is no regular file";
        return false;
    }
    return true;
}

bool CheckedFile::IsAsStored(const StoredCopy &stored, uint64_t size, std::string &why) {
    // Has to run first: it refreshes status_, from which the change time is then read.
    if (!HoldsStoredContent(stored, size, why))
        return false;
    if (Nanoseconds(status_.st_ctim) != stored.ctimeNs) {
        why = "it was changed since the run (change time)";
        return false;
    }
    return true;
}

bool CheckedFile::HoldsStoredContent(const StoredCopy &stored, uint64_t size, std::string &why) {
    if (::fstat(fd_, &status_) != 0) {
        why = Errno("cannot look at it");
        return false;
    }
    // Device and inode together identify a file, so a new file put under the same name is noticed
    // even when size and times match.
    if (static_cast<uint64_t>(status_.st_dev) != stored.device ||
        static_cast<uint64_t>(status_.st_ino) != stored.inode) {
        why = "it is another file than the run saw (device or inode differ)";
    } else if (static_cast<uint64_t>(status_.st_size) != size) {
        why = "its size changed since the run";
    } else if (Nanoseconds(status_.st_mtim) != stored.mtimeNs) {
        why = "it was modified since the run";
    } else {
        return true;
    }
    return false;
}

// Compares with the snapshot in status_, without following a link that may have taken the name.
bool CheckedFile::NameStillLeadsHere(std::string &why) const {
    struct stat named;
    if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        why = Errno("its name is gone");
        return false;
    }
    if (named.st_dev != status_.st_dev || named.st_ino != status_.st_ino) {
        why = "its name now leads to another file";
        return false;
    }
    return true;
}

bool SameContent(CheckedFile &kept, CheckedFile &copy, uint64_t size, std::string &why) {
    std::vector<char> a(kCompareBlock);
    std::vector<char> b(kCompareBlock);
    for (uint64_t offset = 0; offset < size;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kCompareBlock, size - offset));
        if (!ReadFully(kept.fd(), a.data(), length, static_cast<off_t>(offset)) ||
            !ReadFully(copy.fd(), b.data(), length, static_cast<off_t>(offset))) {
            why = "it cannot be read to its end";
            return false;
        }
        if (std::memcmp(a.data(), b.data(), length) != 0) {
            why = "its content differs from the kept file's";
            return false;
        }
        offset += length;
    }
    // Also reached for size 0, where no block is read. The kept file's snapshot must be recent, as
    // linking to it changes its change time.
    if (!Unchanged(kept.status(), kept.fd()) || !Unchanged(copy.status(), copy.fd())) {
        why = "it changed while it was compared";
        return false;
    }
    return true;
}

}  // namespace tarn::tool
