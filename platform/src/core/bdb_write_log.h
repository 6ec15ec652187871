// The writes of a table's open transaction, kept until it commits: LMDB cannot commit a
// transaction that found the map full, so after growing the map they are written again.
#ifndef TARN_PLATFORM_BDB_WRITE_LOG_H
#define TARN_PLATFORM_BDB_WRITE_LOG_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "bdb_record_frame.h"

namespace tarn::platform {

class BdbWriteLog {
  public:
    void Append(std::string_view key, std::string_view value) {
        RecordFrame::Write(Extend(RecordFrame::Size(key, value)), key, value);
    }

    // Calls write(key, value) for every record in the order appended, stopping at the first
    // non-zero result, which it returns.
    template <typename Write>
    [[nodiscard]] int Replay(Write &&write) const {
        for (std::size_t pos = 0; pos < size_;) {
            const char *record = bytes_.get() + pos;
            const RecordFrame frame = RecordFrame::Read(record);
            pos += frame.RecordSize();
            const int result = write(frame.Key(record), frame.Value(record));
            if (result != 0)
                return result;
        }
        return 0;
    }

    // Keeps the buffer: the next transaction needs about as much.
    void Clear() { size_ = 0; }

  private:
    // The log of a commit interval takes megabytes. Grown from small by doubling, it frees an
    // old copy at every step, and each large block freed makes the allocator keep more of its
    // heap from then on: a scan's memory then grew with its length.
    static constexpr std::size_t kFirstBytes = std::size_t{4} << 20;

    // Room for `length` more bytes; the buffer doubles, so appending costs one copy per byte.
    // Pages of it not yet written take no memory.
    char *Extend(std::size_t length) {
        if (size_ + length > capacity_) {
            const std::size_t capacity = std::max({2 * capacity_, size_ + length, kFirstBytes});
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

    std::unique_ptr<char[]> bytes_;  // the records, framed
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tarn::platform

#endif
