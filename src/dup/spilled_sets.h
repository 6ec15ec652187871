// Candidate sets that do not fit in memory, kept in a scratch table whose key order is the
// order they are wanted in (by rank, or by first id); the table layer sorts them on disk.
#ifndef TARN_DUP_SPILLED_SETS_H
#define TARN_DUP_SPILLED_SETS_H

#include <cstdint>
#include <string>

#include <tarn/bdb.h>

namespace tarn::dup {

enum class Take { kSet, kEnd, kFailed };

class SpilledSets {
  public:
    // The scratch table goes to path, which must not hold anything worth keeping: it is
    // removed before it is created and when the sets are done with.
    explicit SpilledSets(std::string path);
    ~SpilledSets();
    SpilledSets(const SpilledSets &) = delete;
    SpilledSets &operator=(const SpilledSets &) = delete;

    bool Empty() const { return table_ == nullptr; }

    // Adds a set of the first file's size with its stored text, to come in rank order:
    // largest size first, equal sizes by descending text. False after logging "open DB failed
    // [path]." or "set db failed.".
    [[nodiscard]] bool Add(uint64_t size, const std::string &text);
    // Adds a set to come in ascending order of its first id, as Add does otherwise.
    [[nodiscard]] bool AddByFirstId(uint32_t firstId, const std::string &text);

    // The next set's text, the number of sets added before it, and the size it was added with
    // (by Add; a set added by AddByFirstId has none). kFailed after logging "set db cursor
    // failed,." or "get db cursor data failed.".
    Take Next(std::string &text, uint32_t *number = nullptr, uint64_t *size = nullptr);

    // Drops the sets and the table file.
    void Remove();

  private:
    [[nodiscard]] bool Put(const std::string &key, const std::string &text);

    std::string path_;
    TARNBDB *table_ = nullptr;
    uint32_t added_ = 0;
    bool walking_ = false;
};

}  // namespace tarn::dup

#endif
