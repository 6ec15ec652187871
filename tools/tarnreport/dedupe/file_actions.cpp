/*
 * Carries out the three ways to deal with a duplicate: replacing it by a hard link, sharing its
 * extents with the kept file, or removing it. The functions expect files already opened and
 * compared, and use the status snapshots taken then. Linking and removing work on names inside the
 * copy's open folder, by way of a temporary name, so that what the name really held can be
 * compared with the checked file before it is unlinked. Extent sharing works on the two
 * descriptors alone and leaves the names as they are.
 */
#include "dedupe/file_actions.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tarn::tool {

namespace {

// The kernel dedupes at most this much per call on some file systems.
constexpr uint64_t kDedupeChunk = uint64_t{16} << 20;

// Reads errno, so it must be called before any other system call can change it.
std::string Errno(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

ActionResult Refused(std::string why) {
    ActionResult result;
    result.why = std::move(why);
    return result;
}

// A name of our own in the folder, free at the moment of the call.
std::string TemporaryName() {
    // The process id separates concurrent processes and the counter separates calls within one, so
    // a retry gets a new name.
    static unsigned counter = 0;
    return ".tarnreport-dedupe." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

// Looks at the entry itself, not at a link's target; a missing name counts as not the same file.
bool SameFile(int folder, const std::string &name, const struct stat &expected) {
    struct stat named;
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == expected.st_dev && named.st_ino == expected.st_ino;
}

// Links kept's file under a new temporary name in folder; "" with why on failure.
std::string LinkUnderTemporaryName(const CheckedFile &kept, int folder, std::string &why) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName();
        // Links the open descriptor and not the kept file's path, so the link leads to the
        // compared file even if that path has since changed.
        int linked = ::linkat(kept.fd(), "", folder, name.c_str(), AT_EMPTY_PATH);
        if (linked != 0 && errno == ENOENT) {
            // Without CAP_DAC_READ_SEARCH an empty path is refused; the descriptor's /proc
            // link names the same open file.
            const std::string self = "/proc/self/fd/" + std::to_string(kept.fd());
            // AT_SYMLINK_FOLLOW is needed because the /proc entry is itself a link.
            linked = ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (linked == 0)
            return name;
        // Only a taken name is worth another attempt; any other error would come back with the
        // next name too.
        if (errno != EEXIST) {
            why = Errno("cannot make the link");
            return "";
        }
    }
    why = "no free temporary name in its folder";
    return "";
}

}  // namespace

ActionResult LinkToKept(const CheckedFile &kept, const CheckedFile &copy) {
    const struct stat &a = kept.status();
    const struct stat &b = copy.status();
    // A hard link cannot cross file systems.
    if (a.st_dev != b.st_dev)
        return Refused("it is on another file system than the kept file");
    // Hard links share one inode and with it owner, group and mode, so the copy's name would
    // silently take on the kept file's.
    if (a.st_uid != b.st_uid || a.st_gid != b.st_gid || a.st_mode != b.st_mode)
        return Refused("its owner, group or mode differ from the kept file's");
    std::string why;
    const std::string temporary = LinkUnderTemporaryName(kept, copy.folder(), why);
    if (temporary.empty())
        return Refused(why);
    const int folder = copy.folder();
    const char *name = copy.name().c_str();
    // The exchange is atomic: the copy's name leads to a file at every moment, first the old one
    // and then the kept one.
    if (::renameat2(folder, temporary.c_str(), folder, name, RENAME_EXCHANGE) == 0) {
        // The temporary name now holds what copy's name held: the checked file, unless it was
        // replaced in between, which then gets its name back.
        if (!SameFile(folder, temporary, b)) {
            static_cast<void>(
                ::renameat2(folder, temporary.c_str(), folder, name, RENAME_EXCHANGE));
            static_cast<void>(::unlinkat(folder, temporary.c_str(), 0));
            return Refused("its name led to another file at the last moment");
        }
        // The copy's name already leads to the kept file here; the reason names the leftover so
        // that it can be found.
        if (::unlinkat(folder, temporary.c_str(), 0) != 0)
            return Refused(Errno("linked, but its former file stays as " + temporary));
    } else {
        // Saved because the unlinkat below may overwrite errno before the message is built.
        const int exchangeError = errno;
        if (exchangeError != EINVAL && exchangeError != ENOSYS) {
            static_cast<void>(::unlinkat(folder, temporary.c_str(), 0));
            errno = exchangeError;
            return Refused(Errno("cannot put the link in its place"));
        }
        // No exchange on this file system: a rename over the name, checked just before.
        if (!SameFile(folder, copy.name(), b) ||
            ::renameat(folder, temporary.c_str(), folder, name) != 0) {
            const std::string failure = Errno("cannot put the link in its place");
            static_cast<void>(::unlinkat(folder, temporary.c_str(), 0));
            return Refused(failure);
        }
    }
    ActionResult result;
    result.done = true;
    // b is the snapshot from before the exchange. With a link count of 1 the removed name was the
    // last one and the file's bytes are counted; with 2 or more another name still holds them, so
    // 0.
    result.freed = b.st_nlink == 1 ? static_cast<uint64_t>(b.st_size) : 0;
    return result;
}

// Both files keep their own inode, so owner and mode need not match as they must for a hard link.
// A refusal midway leaves the earlier chunks shared, with the content unchanged.
ActionResult ShareExtents(const CheckedFile &kept, const CheckedFile &copy, uint64_t size) {
    if (kept.status().st_dev != copy.status().st_dev)
        return Refused("it is on another file system than the kept file");
    // The request struct ends in an array without a size of its own, so room for one destination
    // is added behind it.
    std::vector<char> buffer(sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info));
    auto *range = reinterpret_cast<file_dedupe_range *>(buffer.data());
    uint64_t offset = 0;
    while (offset < size) {
        // The kernel writes its results into the same buffer, so each round starts from zeros.
        std::fill(buffer.begin(), buffer.end(), 0);
        range->src_offset = offset;
        // A file of 40 MiB is requested as 16, 16 and 8 MiB, provided each request is shared in
        // full.
        range->src_length = std::min(kDedupeChunk, size - offset);
        range->dest_count = 1;
        range->info[0].dest_fd = copy.fd();
        range->info[0].dest_offset = offset;
        if (::ioctl(kept.fd(), FIDEDUPERANGE, range) != 0) {
            if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EINVAL || errno == EXDEV)
                return Refused(Errno("the file system cannot share extents (FIDEDUPERANGE)"));
            return Refused(Errno("FIDEDUPERANGE failed"));
        }
        // A successful ioctl only means that the request was taken; the outcome for the
        // destination is in its own status.
        const file_dedupe_range_info &info = range->info[0];
        if (info.status == FILE_DEDUPE_RANGE_DIFFERS)
            return Refused("the kernel found its content different from the kept file's");
        // A negative status is a negated error number, put into errno so that Errno can word it.
        if (info.status < 0) {
            errno = -info.status;
            if (errno == EOPNOTSUPP || errno == EINVAL)
                return Refused(Errno("the file system cannot share extents (FIDEDUPERANGE)"));
            return Refused(Errno("FIDEDUPERANGE failed"));
        }
        // Without this check an answer of 0 bytes would repeat the same request forever.
        if (info.bytes_deduped == 0)
            return Refused("the kernel shared no extent");
        // Advances by what was really shared, which may be less than requested.
        offset += info.bytes_deduped;
    }
    ActionResult result;
    result.done = true;
    result.freed = size;
    return result;
}

// Unlinking goes by name, so the name is first moved aside and then compared; a file that took the
// name in the meantime is noticed before anything is deleted.
ActionResult RemoveCopy(const CheckedFile &copy) {
    const int folder = copy.folder();
    const std::string temporary = TemporaryName();
    if (::renameat2(folder, copy.name().c_str(), folder, temporary.c_str(), RENAME_NOREPLACE) != 0)
        return Refused(Errno("cannot remove it"));
    if (!SameFile(folder, temporary, copy.status())) {
        // RENAME_NOREPLACE leaves alone any file that has been created under the name since; the
        // moved one then stays under its temporary name.
        static_cast<void>(
            ::renameat2(folder, temporary.c_str(), folder, copy.name().c_str(), RENAME_NOREPLACE));
        return Refused("its name led to another file at the last moment");
    }
    if (::unlinkat(folder, temporary.c_str(), 0) != 0) {
        // Worded before the rename back, which may change errno.
        const std::string failure = Errno("cannot remove it");
        static_cast<void>(
            ::renameat2(folder, temporary.c_str(), folder, copy.name().c_str(), RENAME_NOREPLACE));
        return Refused(failure);
    }
    ActionResult result;
    result.done = true;
    result.freed = copy.status().st_nlink == 1 ? static_cast<uint64_t>(copy.status().st_size) : 0;
    return result;
}

// The plain form serves plans and group headings, the past form the line of a finished file.
const char *ActionVerb(DedupeAction action, bool done) {
    switch (action) {
        case DedupeAction::kHardlink:
            return done ? "linked" : "link";
        case DedupeAction::kReflink:
            return done ? "shared" : "share";
        case DedupeAction::kDelete:
            return done ? "removed" : "remove";
    }
    return "";
}

}  // namespace tarn::tool
