// The writes of a table's open transaction, kept until it commits: LMDB cannot commit a
// transaction that found the map full, so after growing the map they are written again.
#ifndef TARN_PLATFORM_BDB_WRITE_LOG_H
#define TARN_PLATFORM_BDB_WRITE_LOG_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarn::platform {

class BdbWriteLog {
  public:
    void Append(std::string_view key, std::string_view value) {
        AppendLength(key.size());
        AppendLength(value.size());
        bytes_.append(key);
        bytes_.append(value);
    }

    // Calls write(key, value) for every record in the order appended, stopping at the first
    // non-zero result, which it returns.
    template <typename Write>
    [[nodiscard]] int Replay(Write &&write) const {
        std::size_t pos = 0;
        while (pos < bytes_.size()) {
            const std::uint32_t keyLength = LengthAt(pos);
            const std::uint32_t valueLength = LengthAt(pos + sizeof(std::uint32_t));
            pos += 2 * sizeof(std::uint32_t);
            const std::string_view key(bytes_.data() + pos, keyLength);
            const std::string_view value(bytes_.data() + pos + keyLength, valueLength);
            pos += keyLength + valueLength;
            if (const int result = write(key, value); result != 0)
                return result;
        }
        return 0;
    }

    // Keeps the capacity: the next transaction needs about as much.
    void Clear() { bytes_.clear(); }

  private:
    void AppendLength(std::size_t length) {
        const auto stored = static_cast<std::uint32_t>(length);
        bytes_.append(reinterpret_cast<const char *>(&stored), sizeof stored);
    }
    std::uint32_t LengthAt(std::size_t pos) const {
        std::uint32_t length;
        std::memcpy(&length, bytes_.data() + pos, sizeof length);
        return length;
    }

    std::string bytes_;  // per record: key length, value length, key bytes, value bytes
};

}  // namespace tarn::platform

#endif
