// Puts of a writable table held back from LMDB and written in key order. Random-order keys
// written as they come make every commit rewrite pages all over the table; written in key
// order, a series of commits walks the table once, each commit rewriting one stretch of it.
// The puts are found by hash and sorted once, when written: cheaper than keeping them in a
// tree.
//
// Keys and values are copied into chunks that never move, so the index's views, and a value
// returned by Find, stay valid until Clear.
#ifndef TARN_PLATFORM_BDB_WRITE_BUFFER_H
#define TARN_PLATFORM_BDB_WRITE_BUFFER_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn::platform {

class BdbWriteBuffer {
  public:
    // Stores the pair, replacing the value of a buffered key. The key is copied before it is
    // looked up, so that a new key costs one search; a replaced value leaves its key's copy
    // unused.
    void Put(std::string_view key, std::string_view value) {
        const std::string_view storedKey = Copy(key);
        const auto [place, added] = index_.try_emplace(storedKey);
        place->second = Copy(value);
        if (added && (index_.size() == 1 || storedKey > lastKey_))
            lastKey_ = storedKey;
    }

    [[nodiscard]] bool Find(std::string_view key, std::string_view &value) const {
        const auto found = index_.find(key);
        if (found == index_.end())
            return false;
        value = found->second;
        return true;
    }

    bool Empty() const { return index_.empty(); }
    // The greatest buffered key; the buffer must not be empty.
    std::string_view LastKey() const { return lastKey_; }
    // Memory held: the chunks, the index's nodes (a node, its allocation and its bucket are
    // about four pointers besides the pair) and the sorted copy that Drain makes.
    std::size_t Bytes() const {
        return chunkBytes_ + index_.size() * (2 * sizeof(Pair) + 4 * sizeof(void *));
    }

    // Calls write(key, value) for every pair in key order, stopping at the first non-zero
    // result, which it returns.
    template <typename Write>
    [[nodiscard]] int Drain(Write &&write) const {
        std::vector<Pair> sorted(index_.begin(), index_.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const Pair &a, const Pair &b) { return a.first < b.first; });
        for (const auto &[key, value] : sorted) {
            const int result = write(key, value);
            if (result != 0)
                return result;
        }
        return 0;
    }

    void Clear() {
        index_.clear();
        lastKey_ = std::string_view();
        chunks_.clear();
        chunkSize_ = 0;
        used_ = 0;
        chunkBytes_ = 0;
    }

  private:
    using Pair = std::pair<std::string_view, std::string_view>;
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

    std::string_view Copy(std::string_view bytes) {
        if (bytes.empty())
            return std::string_view();
        if (chunks_.empty() || used_ + bytes.size() > chunkSize_) {
            // A pair larger than a chunk gets a chunk of its own size.
            chunkSize_ = std::max(kChunkBytes, bytes.size());
            chunks_.emplace_back(new char[chunkSize_]);
            chunkBytes_ += chunkSize_;
            used_ = 0;
        }
        char *out = chunks_.back().get() + used_;
        std::memcpy(out, bytes.data(), bytes.size());
        used_ += bytes.size();
        return std::string_view(out, bytes.size());
    }

    std::unordered_map<std::string_view, std::string_view> index_;
    std::string_view lastKey_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t chunkSize_ = 0;  // of the last chunk
    std::size_t used_ = 0;       // bytes used in the last chunk
    std::size_t chunkBytes_ = 0;
};

}  // namespace tarn::platform

#endif
