#include "workspace/content_checksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <xxhash.h>

namespace tarn::workspace {

namespace {

// Reads of this size stay in the core's cache between the copy and the hash, and their buffer
// on the heap: a buffer above malloc's threshold for a map of its own (128 KiB) costs a map and
// its page faults for every file, which doubled the time of a check in a new process.
constexpr std::size_t kReadBytes = 64 * 1024;

std::string Hex(const XXH128_hash_t &hash) {
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    return text;
}

struct StateFree {
    void operator()(XXH3_state_t *state) const { XXH3_freeState(state); }
};

}  // namespace

bool ChecksumOfFile(int fd, ContentChecksum &sum, int &error) {
    std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
    if (state == nullptr || XXH3_128bits_reset(state.get()) != XXH_OK) {
        error = ENOMEM;
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(kReadBytes);
    uint64_t size = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0)
            break;
        XXH3_128bits_update(state.get(), buffer.data(), static_cast<std::size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    sum.size = size;
    sum.hex = Hex(XXH3_128bits_digest(state.get()));
    return true;
}

std::string ChecksumOfText(std::string_view bytes) {
    return Hex(XXH3_128bits(bytes.data(), bytes.size()));
}

}  // namespace tarn::workspace
