// Held-back puts that no longer fit in memory, kept as sorted runs in one unnamed file beside
// the table until they are written into it.
//
// Writing a buffer of random-order puts into a large B-tree touches pages all over it, and
// every commit copies each page it touched: the cost of a put grew with the table. A run is
// written in one sequential pass instead, and all runs go into the table together, merged in
// key order, when the table is walked or closed. A get searches the runs newest first; each
// run has a filter of its keys and the first key of every block in memory, so a search reads
// at most one block of a run that may hold the key.
//
// Not thread-safe.
//
// The file is created without a name (or unlinked at once), so it goes away with the table,
// however the process ends.
#ifndef TARN_PLATFORM_BDB_RUN_FILE_H
#define TARN_PLATFORM_BDB_RUN_FILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tarn/run_file.h>

#include "bdb_key_filter.h"

namespace tarn::platform {

// 0, an errno value, or MDB_NOTFOUND for a key no run holds.
using RunResult = int;

// Where a new run goes among the others: its values win over older runs' values of a key.
enum class RunAge { kNewest, kOldest };

class BdbRunFile {
  public:
    // The file goes into the directory, which must be on the table's file system.
    explicit BdbRunFile(std::string directory);
    ~BdbRunFile();
    BdbRunFile(const BdbRunFile &) = delete;
    BdbRunFile &operator=(const BdbRunFile &) = delete;

    // Drops the runs and closes the file; a later run opens a new one.
    void Close();

    bool Empty() const { return runs_.empty(); }

    // Takes one record; 0, or the failure to pass back.
    using RecordSink = std::function<RunResult(std::string_view key, std::string_view value)>;

    // Writes about `count` pairs as a new run. `drain` is called with a sink add(key, value,
    // hash), hash being the key's KeyHash, which takes them in ascending key order. A failed
    // run is dropped; the runs before it stay.
    template <typename Drain>
    [[nodiscard]] RunResult Append(std::size_t count, Drain &&drain, RunAge age = RunAge::kNewest) {
        RunResult result = StartRun(count);
        if (result == 0)
            result = WriteRun(drain);
        return result == 0 ? KeepRun(age) : DropRun(result);
    }

    // The records of all runs, a key counted once per run holding it.
    std::size_t Records() const { return records_; }

    // The value of the newest run holding the key, copied into `value`.
    [[nodiscard]] RunResult Find(std::string_view key, std::string &value);

    // Calls write(key, value) for every key of the runs in ascending order, with the value of
    // the newest run that holds it, stopping at the first non-zero result, which it returns.
    // Afterwards the runs are gone, whatever the result.
    [[nodiscard]] RunResult Merge(const RecordSink &write);

  private:
    struct Run;
    class Reader;

    [[nodiscard]] RunResult StartRun(std::size_t count);
    [[nodiscard]] RunResult AddRecord(std::string_view key, std::string_view value,
                                      std::uint64_t hash);
    template <typename Drain>
    [[nodiscard]] RunResult WriteRun(const Drain &drain) {
        const RunResult result =
            drain([this](std::string_view key, std::string_view value, std::uint64_t hash) {
                return AddRecord(key, value, hash);
            });
        return result == 0 ? FlushOutput() : result;
    }
    // The key of the open run's last record.
    std::string_view LastKeyAdded() const;
    [[nodiscard]] RunResult KeepRun(RunAge age);
    [[nodiscard]] RunResult DropRun(RunResult failure);
    [[nodiscard]] RunResult FlushOutput();
    [[nodiscard]] RunResult FindIn(const Run &run, std::string_view key, std::uint64_t hash,
                                   std::string &value);
    struct KeptBlock;
    [[nodiscard]] RunResult SearchBlock(KeptBlock &block, std::string_view key, std::string &value);
    [[nodiscard]] RunResult ReadBlock(std::uint64_t offset, std::size_t length, KeptBlock *&block);
    void ForgetBlocks();
    void Clear();

    RunFile file_;
    std::size_t records_ = 0;
    std::vector<std::unique_ptr<Run>> runs_;  // oldest first
    std::unique_ptr<Run> open_;               // the run being written
    std::vector<char> output_;                // its bytes not yet in the file
    std::size_t outputUsed_ = 0;
    std::size_t lastRecordAt_ = 0;  // where the last record added starts in output_

    // Blocks that searches read, by their offset in the file. A flush looks its keys up in
    // ascending order, so a key it finds in a run mostly lies in a block just read; a few
    // places serve the runs such keys are spread over.
    static constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};
    struct KeptBlock {
        std::uint64_t offset = kNoBlock;
        std::vector<char> bytes;
        std::size_t resumeAt = 0;  // the record where the last search stopped
    };
    std::array<KeptBlock, 8> keptBlocks_;
    std::size_t nextPlace_ = 0;
};

}  // namespace tarn::platform

#endif
