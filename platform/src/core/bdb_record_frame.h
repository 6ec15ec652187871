// How a table's writes are laid out when they are kept outside LMDB, in memory or in a file:
// a header with the two lengths, the key bytes, the value bytes.
#ifndef TARN_PLATFORM_BDB_RECORD_FRAME_H
#define TARN_PLATFORM_BDB_RECORD_FRAME_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarn::platform {

struct RecordFrame {
    std::uint32_t keyLength;
    std::uint32_t valueLength;

    static std::size_t Size(std::string_view key, std::string_view value) {
        return sizeof(RecordFrame) + key.size() + value.size();
    }

    // Writes the record at out, which has room for Size(key, value) bytes.
    static void Write(char *out, std::string_view key, std::string_view value) {
        const RecordFrame frame{static_cast<std::uint32_t>(key.size()),
                                static_cast<std::uint32_t>(value.size())};
        std::memcpy(out, &frame, sizeof frame);
        std::memcpy(out + sizeof frame, key.data(), key.size());
        // An empty value may come without bytes behind it (a null pointer).
        if (!value.empty())
            std::memcpy(out + sizeof frame + key.size(), value.data(), value.size());
    }

    static RecordFrame Read(const char *at) {
        RecordFrame frame;
        std::memcpy(&frame, at, sizeof frame);
        return frame;
    }

    std::size_t RecordSize() const { return sizeof(RecordFrame) + keyLength + valueLength; }
    std::string_view Key(const char *record) const {
        return std::string_view(record + sizeof(RecordFrame), keyLength);
    }
    std::string_view Value(const char *record) const {
        return std::string_view(record + sizeof(RecordFrame) + keyLength, valueLength);
    }
};

}  // namespace tarn::platform

#endif
