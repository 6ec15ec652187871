// The candidate sets of dup.db as the sample pass takes them: the sets of two or more files,
// ranked by the size of their first file, largest first, equal sizes by descending stored text.
// A set of one file has nothing to be confirmed against, so it needs no file record.
#ifndef TARN_DUP_CANDIDATE_SETS_H
#define TARN_DUP_CANDIDATE_SETS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tarn/bdb.h>
#include <tarnreport/tables.h>

#include "common/progress_hook.h"
#include "dup/candidate_runs.h"
#include "dup/spilled_sets.h"

namespace tarn::dup {

// The scratch table of a ranking, beside dup.db.
constexpr const char *kRankingTableName = ".rankdup.db";

struct CandidateSet {
    uint64_t size = 0;  // of the first file
    std::string text;   // the stored text, byte for byte, without its NUL
};

// The stored text of a set: its ids joined by ",".
void WriteSetText(const std::vector<uint32_t> &ids, std::string &text);

// True when the stored text names a single file.
[[nodiscard]] bool IsSingleFile(const std::string &text);

using SetVisitor = std::function<bool(const std::string &text, uint32_t firstId)>;

// The candidate table's sets of two or more files in rank order. They are ranked in memory
// up to a bound; beyond it they go through two scratch tables that sort them on disk, one by
// first id, walked to read the sizes in file.db's order, one by rank, so that the memory of a
// ranking does not grow with the number of sets.
class RankedSets {
  public:
    // The memory of the sets ranked in memory, some 250,000 sets of two files: beyond it they
    // all go through the scratch tables.
    static constexpr std::size_t kChunkBytes = std::size_t{16} << 20;

    // scratchPath: where the scratch tables may go (that path, and it with ".ids"); removed
    // when done with.
    explicit RankedSets(std::string scratchPath, std::size_t chunkBytes = kChunkBytes);

    // Without multiFileKeys it walks the table with the platform cursor; with them it reads
    // only the sets stored under these keys (ascending, every key of a set of two or more
    // files among them, more allowed). The sizes come from file.db, read in ascending order of
    // the first ids. False after logging: "set db cursor failed,.", "get cursor data
    // failed", "get file id failed", "get db cursor data failed.", "get key failed [key]." for
    // a read that cannot go on, "get file failed (id)" for the first set in table order whose
    // first file has no record, and what the scratch table logs.
    [[nodiscard]] bool Rank(TARNBDB *candidates, FileHandler &files,
                            const std::vector<uint64_t> *multiFileKeys = nullptr);
    // Rank of the sets the runs hold, as the table would hold them; a run that cannot be read
    // logs "read candidates failed".
    [[nodiscard]] bool Rank(CandidateRuns &runs, FileHandler &files);

    // The next set's stored text in rank order, and the size of its first file (kFailed after
    // logging, from the scratch table).
    Take Next(std::string &text, uint64_t *size = nullptr);

    // What the ranked sets hold: sets, files and their bytes, once Rank succeeded.
    struct Totals {
        uint64_t sets = 0;
        uint64_t files = 0;
        uint64_t bytes = 0;
    };
    const Totals &totals() const { return totals_; }

  private:
    [[nodiscard]] bool RankKept(FileHandler &files);
    [[nodiscard]] bool Keep(const std::string &text, uint32_t firstId);
    [[nodiscard]] bool SpillChunk();
    [[nodiscard]] bool RankSpilled(FileHandler &files);

    std::vector<CandidateSet> chunk_;  // in table order until ranked
    std::vector<uint32_t> firstIds_;   // of the chunk's sets
    const std::size_t mostChunkBytes_;
    std::size_t chunkBytes_ = 0;
    std::size_t next_ = 0;  // of the chunk, once ranked
    Totals totals_;
    std::unique_ptr<StepProgress> ranking_;  // while Rank runs
    SpilledSets byFirstId_;
    SpilledSets spilled_;  // by rank
};

// The walk of the candidate table: calls visit(text, first id) for every record in key order,
// and stops when it returns false. False when the walk stopped early: after logging (messages
// as above) when it could not go on, silently when visit returned false.
[[nodiscard]] bool WalkCandidateSets(TARNBDB *candidates, const SetVisitor &visit);

// Calls visit(text, first id) for the record of each key in the order given, skipping keys
// the table does not hold; stops as the walk does. The first read is a cursor step, which
// writes what the table layer held back, so that the gets read the table itself.
[[nodiscard]] bool ReadCandidateSets(TARNBDB *candidates, const std::vector<uint64_t> &keys,
                                     const SetVisitor &visit);

}  // namespace tarn::dup

#endif
