#include <tarnreport/hashing.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <functional>
#include <memory>
#include <new>

#include <tarn/unique_fd.h>

#include "common/log.h"
#include "common/name_escape.h"
#include "dup/bus_error_guard.h"
#include "dup/cached_hash.h"
#include "dup/candidate_hash.h"
#include "dup/full_hash_progress.h"
#include "dup/hash_combine.h"
#include "dup/murmurhash3.h"
#include "dup/open_beneath.h"

namespace {

using tarn::EscapeName;
using tarn::kLogError;
using tarn::kLogMinor;

static_assert(sizeof(off_t) == 8, "offsets beyond 2 GiB need a 64-bit off_t");

constexpr uint32_t kSeed = 0;
constexpr uint64_t kSampleBlockSize = 4096;
constexpr uint64_t kSampleBlockCount = 3;
constexpr uint64_t kSampleBufferSize = kSampleBlockSize * kSampleBlockCount;

// The full hash's value is defined by page-size segments, but mapping one page at a time costs
// several times the hashing; windows of many pages make mapping and faulting cheap beside it
// while keeping the address space in use small.
constexpr uint64_t kWindowSize = uint64_t{8} << 20;

// Files up to this size are read whole into a buffer of the thread instead: unmapping costs
// every other thread of the process an interrupt, which made hashing small files on many
// threads slower than on one.
constexpr uint64_t kReadWholeSize = uint64_t{1} << 20;

// How a file is opened for hashing: by a plain path, or below a share's root.
using Opener = std::function<int(int flags)>;

// Opens a file for reading without updating its access time, and never a link in the file's
// place. The kernel refuses O_NOATIME with EPERM to a caller that neither owns the file nor is
// privileged; such a caller still gets to hash the file, which then has its access time
// updated like by any reader. O_NONBLOCK keeps a FIFO put in the file's place after the type
// check from blocking the open.
[[nodiscard]] int OpenForHashing(const Opener &open) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
    const int fd = open(kFlags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
    return open(kFlags);
}

// Only regular files have content to hash: a FIFO or device would block or read as empty, a
// directory cannot be read, and a link is not the file the walk saw.
[[nodiscard]] bool IsRegularFile(const struct stat &status) {
    return S_ISREG(status.st_mode);
}

// What a failed look at a candidate's name says of it: a name that is gone, a link or mount
// point on the way (refused by the open below its share's root), or a file that cannot be read.
tarn::dup::CandidateLoss LossOf(int error) {
    using tarn::dup::CandidateLoss;
    if (error == ENOENT || error == ENOTDIR)
        return CandidateLoss::kVanished;
    if (error == ELOOP || error == EXDEV)
        return CandidateLoss::kChanged;
    return CandidateLoss::kUnreadable;
}

// The file at path opened for hashing with open, with the status of what was opened. False
// after logging, with the loss set: the status message when there is no such name, openMessage
// when it is not a regular file or cannot be opened. The type is checked again on the open
// descriptor, so a name replaced between the two looks is caught.
[[nodiscard]] bool OpenRegularFile(const std::string &path, const Opener &open,
                                   const char *openMessage, tarn::platform::UniqueFd &file,
                                   struct stat &status, tarn::dup::CandidateLoss &loss) {
    using tarn::dup::CandidateLoss;
    if (::lstat(path.c_str(), &status) != 0) {
        loss = LossOf(errno);
        TARN_LOG_ERRNO(kLogError, "stat file failed [%s].", EscapeName(path).c_str());
        return false;
    }
    if (!IsRegularFile(status)) {
        loss = CandidateLoss::kChanged;
        TARN_LOG(kLogError, openMessage, EscapeName(path).c_str());
        return false;
    }
    file.reset(OpenForHashing(open));
    if (!file.valid()) {
        loss = LossOf(errno);
        TARN_LOG_ERRNO(kLogError, openMessage, EscapeName(path).c_str());
        return false;
    }
    if (::fstat(file.get(), &status) != 0) {
        loss = CandidateLoss::kUnreadable;
        TARN_LOG_ERRNO(kLogError, "stat file failed [%s].", EscapeName(path).c_str());
        return false;
    }
    if (!IsRegularFile(status)) {
        loss = CandidateLoss::kChanged;
        TARN_LOG(kLogError, openMessage, EscapeName(path).c_str());
        return false;
    }
    return true;
}

[[nodiscard]] bool OpenRegularFile(const std::string &path, const char *openMessage,
                                   tarn::platform::UniqueFd &file, struct stat &status) {
    tarn::dup::CandidateLoss ignored = tarn::dup::CandidateLoss::kNone;
    return OpenRegularFile(
        path, [&path](int flags) { return ::open(path.c_str(), flags); }, openMessage, file, status,
        ignored);
}

// GetContent in one call instead of two: a short read (end of file) leaves the rest as it was.
[[nodiscard]] bool ReadBlock(int fd, uint64_t offset, uint64_t length, unsigned char *buffer) {
    if (::pread(fd, buffer, length, static_cast<off_t>(offset)) < 0) {
        TARN_LOG_ERRNO(kLogError, "read file failed.");
        return false;
    }
    return true;
}

[[nodiscard]] bool ReadSample(int fd, uint64_t size, unsigned char *sample) {
    if (size < kSampleBufferSize)
        return ReadBlock(fd, 0, size, sample);
    const uint64_t offsets[kSampleBlockCount] = {0, size / 2, size - kSampleBlockSize};
    for (uint64_t block = 0; block < kSampleBlockCount; ++block) {
        if (!ReadBlock(fd, offsets[block], kSampleBlockSize, sample + block * kSampleBlockSize))
            return false;
    }
    return true;
}

// How far a full hash got, kept where the jump back from the bus-error handler finds it:
// outside the frame that jumps, and volatile, so that every value is in memory before the next
// mapped byte is read.
struct SegmentScan {
    volatile uint64_t hash = 0;
    volatile uint64_t hashedBytes = 0;
    void *volatile window = nullptr;  // the mapping being read, or null
    volatile size_t windowLength = 0;
};

enum class ScanEnd { kDone, kMapFailed, kReadFailed, kHashFailed, kFileShrank };

void UnmapWindow(SegmentScan &scan) {
    if (scan.window == nullptr)
        return;
    ::munmap(scan.window, scan.windowLength);
    scan.window = nullptr;
}

// A multiple of the segment size, so that every window starts on a segment.
uint64_t WindowSize(uint64_t segmentSize) {
    return std::max(segmentSize, kWindowSize / segmentSize * segmentSize);
}

[[nodiscard]] bool HashWindowSegments(const unsigned char *window, uint64_t length,
                                      uint64_t segmentSize, SegmentScan &scan) {
    for (uint64_t at = 0; at < length; at += segmentSize) {
        const uint64_t segmentLength = std::min(segmentSize, length - at);
        uint64_t value = 0;
        if (!FileHasher::CalHash(window + at, segmentLength, value))
            return false;
        scan.hash = tarn::dup::HashCombine(scan.hash, value);
        scan.hashedBytes = scan.hashedBytes + segmentLength;
        // The handler must find this segment counted if the next one faults.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        tarn::dup::ReportFullHashProgress(scan.hashedBytes);
    }
    return true;
}

// Maps the file a window at a time and hashes its segments into scan. A bus error while mapped
// bytes are read (the file shrank below them) jumps back to the start of this function. The
// jump skips destructors, so nothing in this frame or below it while mapped bytes are read may
// have one, and what is read after the jump lives in scan.
[[nodiscard]] ScanEnd ScanSegments(int fd, uint64_t size, uint64_t segmentSize, SegmentScan &scan,
                                   tarn::dup::BusErrorGuard &guard) {
    if (sigsetjmp(guard.JumpPoint(), 0) != 0) {
        UnmapWindow(scan);
        return ScanEnd::kFileShrank;
    }
    const uint64_t windowSize = WindowSize(segmentSize);
    while (scan.hashedBytes < size) {
        const uint64_t offset = scan.hashedBytes;
        const uint64_t length = std::min(windowSize, size - offset);
        void *window = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, offset);
        if (window == MAP_FAILED)
            return ScanEnd::kMapFailed;
        scan.windowLength = length;
        scan.window = window;
        // Only advice: the hash is the same without it.
        (void)::madvise(window, length, MADV_SEQUENTIAL);
        const bool hashed = HashWindowSegments(static_cast<const unsigned char *>(window), length,
                                               segmentSize, scan);
        UnmapWindow(scan);
        if (!hashed)
            return ScanEnd::kHashFailed;
    }
    return ScanEnd::kDone;
}

// Reads a file of at most kReadWholeSize bytes whole and hashes its segments into scan. A file
// that shrank before it was read is hashed as a mapping of it would be: up to the end of the
// page that holds its new end, zeros past that end.
[[nodiscard]] ScanEnd ReadWholeAndHash(int fd, uint64_t size, uint64_t segmentSize,
                                       SegmentScan &scan) {
    thread_local std::unique_ptr<unsigned char[]> buffer;
    if (buffer == nullptr)
        buffer.reset(new (std::nothrow) unsigned char[kReadWholeSize]);
    if (buffer == nullptr)
        return ScanEnd::kReadFailed;
    uint64_t got = 0;
    while (got < size) {
        const ssize_t read = ::pread(fd, buffer.get() + got, size - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return ScanEnd::kReadFailed;
        if (read == 0)
            break;
        got += static_cast<uint64_t>(read);
    }
    const uint64_t length =
        got == size ? size : std::min(size, (got + segmentSize - 1) / segmentSize * segmentSize);
    std::fill(buffer.get() + got, buffer.get() + length, 0);
    if (!HashWindowSegments(buffer.get(), length, segmentSize, scan))
        return ScanEnd::kHashFailed;
    return got == size ? ScanEnd::kDone : ScanEnd::kFileShrank;
}

[[nodiscard]] bool SampleHashOf(int fd, uint64_t size, uint64_t &hash) {
    unsigned char sample[kSampleBufferSize] = {};
    if (!ReadSample(fd, size, sample)) {
        TARN_LOG(kLogError, "get file content failed");
        return false;
    }
    if (!FileHasher::CalHash(sample, sizeof sample, hash)) {
        TARN_LOG(kLogError, "get buffer hash failed");
        return false;
    }
    return true;
}

// The full hash; a file cut while it was read hashes as what it had, with shrank set.
[[nodiscard]] bool FullHashOf(int fd, uint64_t size, uint64_t segmentSize, const std::string &path,
                              uint64_t &hash, bool &shrank) {
    hash = 0;
    if (size == 0)
        return true;
    SegmentScan scan;
    ScanEnd end = ScanEnd::kDone;
    if (size <= kReadWholeSize) {
        end = ReadWholeAndHash(fd, size, segmentSize, scan);
    } else {
        tarn::dup::BusErrorGuard guard;
        if (!guard.installed()) {
            TARN_LOG_ERRNO(kLogError, "install SIGBUS handler failed");
            return false;
        }
        end = ScanSegments(fd, size, segmentSize, scan, guard);
    }
    hash = scan.hash;
    switch (end) {
        case ScanEnd::kDone:
            return true;
        case ScanEnd::kMapFailed:
            TARN_LOG_ERRNO(kLogError, "mmap file failed [%s]", EscapeName(path).c_str());
            return false;
        case ScanEnd::kReadFailed:
            TARN_LOG_ERRNO(kLogError, "read file failed.");
            return false;
        case ScanEnd::kHashFailed:
            TARN_LOG(kLogError, "get buffer hash failed");
            return false;
        case ScanEnd::kFileShrank:
            TARN_LOG(kLogMinor, "file [%s] has been changed", EscapeName(path).c_str());
            shrank = true;
            return true;
    }
    return false;
}

}  // namespace

bool FileHasher::GetContent(int fd, uint64_t offset, uint64_t length, void *buffer) {
    if (buffer == nullptr || fd < 0) {
        TARN_LOG(kLogError, "check sanity failed (invalid parameter)");
        return false;
    }
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        TARN_LOG_ERRNO(kLogError, "lseek file failed.");
        return false;
    }
    if (::read(fd, buffer, length) < 0) {
        TARN_LOG_ERRNO(kLogError, "read file failed.");
        return false;
    }
    return true;
}

bool FileHasher::CalHash(const void *data, uint64_t length, uint64_t &hash) {
    if (data == nullptr || length == 0) {
        TARN_LOG(kLogError, "check sanity failed (invalid paramter)");
        return false;
    }
    hash = tarn::dup::Murmur3x86_32(data, length, kSeed);
    return true;
}

bool FileHasher::GetBlockHash(int fd, uint64_t offset, uint64_t length, uint64_t &hash) {
    // Zero-filled, so that the part of a block past the end of the file hashes as zeros, not as
    // whatever the memory held before.
    const std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[length]());
    if (block == nullptr || !GetContent(fd, offset, length, block.get())) {
        TARN_LOG(kLogError, "get file content failed");
        return false;
    }
    if (!CalHash(block.get(), length, hash)) {
        TARN_LOG(kLogError, "get buffer hash failed");
        return false;
    }
    return true;
}

bool FileHasher::GetSampleHash(const std::string &path, uint64_t &hash) {
    tarn::platform::UniqueFd file;
    struct stat status;
    if (!OpenRegularFile(path, "open file failed [%s].", file, status))
        return false;
    return SampleHashOf(file.get(), static_cast<uint64_t>(status.st_size), hash);
}

bool FileHasher::GetFullHash(const std::string &path, uint64_t &hash) {
    hash = 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        TARN_LOG(kLogError, "sysconf(_SC_PAGE_SIZE) command fail, segSize = %ld", pageSize);
        return false;
    }
    tarn::platform::UniqueFd file;
    struct stat status;
    if (!OpenRegularFile(path, "open file failed [%s].\n", file, status))
        return false;
    bool shrank = false;
    return FullHashOf(file.get(), static_cast<uint64_t>(status.st_size),
                      static_cast<uint64_t>(pageSize), path, hash, shrank);
}

namespace tarn::dup {

bool HashCandidate(const CandidateFile &candidate, bool fullHash, CandidateHash &result) {
    result.value = 0;
    result.loss = CandidateLoss::kUnreadable;
    const long pageSize = fullHash ? ::sysconf(_SC_PAGESIZE) : 1;
    if (pageSize <= 0) {
        TARN_LOG(kLogError, "sysconf(_SC_PAGE_SIZE) command fail, segSize = %ld", pageSize);
        return false;
    }
    tarn::platform::UniqueFd file;
    struct stat status;
    const char *openMessage = fullHash ? "open file failed [%s].\n" : "open file failed [%s].";
    if (candidate.root < 0) {
        TARN_LOG(kLogError, openMessage, EscapeName(candidate.path).c_str());
        return false;
    }
    const auto openBeneath = [&candidate](int flags) {
        return tarn::dup::OpenBeneath(candidate.root, candidate.beneath, flags);
    };
    if (!OpenRegularFile(candidate.path, openBeneath, openMessage, file, status, result.loss))
        return false;
    // Another file in its place, one written since the walk, or one on another file system
    // (mounted over a folder on its way after the walk): its content says nothing about the
    // file the walk recorded.
    const auto size = static_cast<uint64_t>(status.st_size);
    const int64_t mtime = status.st_mtim.tv_sec;
    if (size != candidate.size ||
        static_cast<uint32_t>(mtime) != static_cast<uint32_t>(candidate.mtime) ||
        status.st_dev != candidate.device) {
        result.loss = CandidateLoss::kChanged;
        TARN_LOG(kLogMinor, "file [%s] has been changed", EscapeName(candidate.path).c_str());
        return false;
    }
    result.device = status.st_dev;
    result.inode = status.st_ino;
    result.mtime = mtime;
    result.mtimeNs = mtime * 1000000000 + status.st_mtim.tv_nsec;
    result.ctimeNs = int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
    result.uid = status.st_uid;
    result.gid = status.st_gid;
    result.mode = status.st_mode;
    const FileIdentity identity = IdentityOf(status);
    if (FindCachedHash(identity, fullHash, result.value)) {
        result.loss = CandidateLoss::kNone;
        return true;
    }
    bool shrank = false;
    const bool hashed = fullHash ? FullHashOf(file.get(), size, static_cast<uint64_t>(pageSize),
                                              candidate.path, result.value, shrank)
                                 : SampleHashOf(file.get(), size, result.value);
    if (!hashed)
        return false;
    if (shrank) {
        result.loss = CandidateLoss::kChanged;
        return false;
    }
    // Only a hash of a file that stayed as it was while it was read is worth keeping.
    struct stat after;
    if (::fstat(file.get(), &after) == 0 && IdentityOf(after) == identity)
        KeepHash(identity, fullHash, result.value);
    result.loss = CandidateLoss::kNone;
    return true;
}

}  // namespace tarn::dup
