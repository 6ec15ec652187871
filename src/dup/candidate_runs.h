// Batches of duplicate candidates kept on disk while dup.db, which was found empty, is not read.
//
// Most candidate keys hold one file, and the sample pass replaces the whole table by its
// groups: written into dup.db as they come, the candidates of a collection are a million random
// puts that the table layer holds back, sorts and merges into a B-tree that the pass then
// drops. Kept as runs instead, a batch costs one write of 16 bytes a candidate; the runs are
// merged when the sets of several files are ranked, and written into dup.db, in ascending key
// order, only when the table itself is read or closed.
//
// A run is one batch ordered by key, the ids of a key in the order they came. Merged, a key's
// ids are those of the newest run first, as a later batch puts its ids in front of those
// stored. The file has no name (or loses it at once) and goes with Clear or the destructor.
// Not thread-safe.
#ifndef TARN_DUP_CANDIDATE_RUNS_H
#define TARN_DUP_CANDIDATE_RUNS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tarn/run_file.h>

#include "dup/candidate_batch.h"

namespace tarn::dup {

class CandidateRuns {
  public:
    // The file goes into directory, made at the first run.
    explicit CandidateRuns(std::string directory);
    ~CandidateRuns();
    CandidateRuns(const CandidateRuns &) = delete;
    CandidateRuns &operator=(const CandidateRuns &) = delete;

    bool Empty() const { return runs_.empty(); }

    // Writes the batch, which SortByKey has ordered, as the newest run. False with errno set
    // when the file cannot be made or written; the runs before stay.
    [[nodiscard]] bool Add(const Candidates &sorted);

    // Calls visit(key, ids) for every key of the runs in ascending order, with its ids in stored
    // order, until visit returns false. False when it did or when a run could not be read
    // (errno set then).
    using KeyVisitor = std::function<bool(unsigned long key, const std::vector<uint32_t> &ids)>;
    [[nodiscard]] bool Merge(const KeyVisitor &visit) const;
    // Merge of the keys that hold two or more ids alone. The first such merge since the last
    // run came keeps what it found in a second file, which the next one reads in place of every
    // run: the tool and the sample pass rank the same sets.
    [[nodiscard]] bool MergeSeveral(const KeyVisitor &visit);

    // Drops every run and the file.
    void Clear();

  private:
    struct Run {
        uint64_t begin = 0;  // bytes of the file
        uint64_t end = 0;
    };

    [[nodiscard]] bool ReadSeveral(const KeyVisitor &visit) const;
    void ForgetSeveral();

    std::string directory_;
    platform::RunFile file_;
    std::vector<Run> runs_;
    // The keys of several ids as one run, from the last MergeSeveral; none when a run came since.
    std::unique_ptr<platform::RunFile> several_;
};

}  // namespace tarn::dup

#endif
