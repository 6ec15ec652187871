// The checksum of a file's content as the run manifest records it: XXH3-128 of every byte, read
// once from the start at the speed of a copy.
#ifndef TARN_WORKSPACE_CONTENT_CHECKSUM_H
#define TARN_WORKSPACE_CONTENT_CHECKSUM_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::workspace {

struct ContentChecksum {
    uint64_t size = 0;  // the bytes read, which the checksum covers
    std::string hex;    // 32 lower-case hex digits

    bool operator==(const ContentChecksum &other) const {
        return size == other.size && hex == other.hex;
    }
};

// Reads the file open at fd from its first byte to its end. False with the errno value in error
// when a read fails.
[[nodiscard]] bool ChecksumOfFile(int fd, ContentChecksum &sum, int &error);

// The 32 hex digits of XXH3-128 of bytes.
std::string ChecksumOfText(std::string_view bytes);

}  // namespace tarn::workspace

#endif
