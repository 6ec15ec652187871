// The writes of a table's open transaction, kept until it commits: LMDB cannot commit a
// transaction that found the map full, so after growing the map they are written again.
#ifndef TARN_PLATFORM_BDB_WRITE_LOG_H
#define TARN_PLATFORM_BDB_WRITE_LOG_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace tarn::platform {

class BdbWriteLog {
  public:
    void Append(std::string_view key, std::string_view value) {
        const Header header{static_cast<std::uint32_t>(key.size()),
                            static_cast<std::uint32_t>(value.size())};
        char *out = Extend(sizeof header + key.size() + value.size());
        std::memcpy(out, &header, sizeof header);
        std::memcpy(out + sizeof header, key.data(), key.size());
        // An empty value may come without bytes behind it (a null pointer).
        if (!value.empty())
            std::memcpy(out + sizeof header + key.size(), value.data(), value.size());
    }

    // Calls write(key, value) for every record in the order appended, stopping at the first
    // non-zero result, which it returns.
    template <typename Write>
    [[nodiscard]] int Replay(Write &&write) const {
        for (std::size_t pos = 0; pos < size_;) {
            Header header;
            std::memcpy(&header, bytes_.get() + pos, sizeof header);
            const char *key = bytes_.get() + pos + sizeof header;
            pos += sizeof header + header.keyLength + header.valueLength;
            const int result = write(std::string_view(key, header.keyLength),
                                     std::string_view(key + header.keyLength, header.valueLength));
            if (result != 0)
                return result;
        }
        return 0;
    }

    // Keeps the buffer: the next transaction needs about as much.
    void Clear() { size_ = 0; }

  private:
    struct Header {
        std::uint32_t keyLength;
        std::uint32_t valueLength;
    };

    // Room for `length` more bytes; the buffer doubles, so appending costs one copy per byte.
    char *Extend(std::size_t length) {
        if (size_ + length > capacity_) {
            const std::size_t capacity = std::max(2 * capacity_, size_ + length);
            std::unique_ptr<char[]> bytes(new char[capacity]);
            if (size_ > 0)
                std::memcpy(bytes.get(), bytes_.get(), size_);
            bytes_ = std::move(bytes);
            capacity_ = capacity;
        }
        char *out = bytes_.get() + size_;
        size_ += length;
        return out;
    }

    std::unique_ptr<char[]> bytes_;  // per record: a header, the key bytes, the value bytes
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tarn::platform

#endif
