// The confirmation passes of DupFileHandler: candidate sets split by content hash into groups,
// the hashing spread over the machine's cores. Groups, their order and the log lines are those
// of a pass that hashes one file after the other; only files that such a pass would not reach
// before the limit may be hashed beyond it, and what they log is dropped.
#ifndef TARN_DUP_CONFIRMATION_PASS_H
#define TARN_DUP_CONFIRMATION_PASS_H

#include <cstdint>
#include <unordered_map>

#include <tarnreport/duplicates.h>
#include <tarnreport/tables.h>

namespace tarn::dup {

class GroupStoreWriter;

class Confirmation {
  public:
    enum class Outcome { kDone, kRankingFailed, kSplitFailed };

    // The sample pass of FindDuplicate: SortDBBySize followed by Compare of the sample hash,
    // with the ranked sets kept in memory instead of being written to dup.db and read back.
    // Only the sets of two or more files are kept; sets of one file form no group. A handler
    // that wrote every candidate of its table since it was empty knows the keys of those sets
    // and reads them alone; otherwise every set is walked. left: what the limit kept out of
    // the groups (TarnDarDuplicatesLeft), counted by reading the sets past the limit. The groups
    // of dup.db also go into dupgroups.db; a complete pass goes on beyond the limit, stores
    // every group there and leaves nothing out.
    static Outcome SamplePass(DupFileHandler &handler, uint32_t limit, bool complete,
                              TARN_DUPLICATES_LEFT &left);

    // The full pass of FindDuplicate. After a sample pass it splits the groups of dupgroups.db
    // (every stored group when complete, else those of dup.db) and writes both tables anew;
    // without dupgroups.db it is Compare.
    static bool FullPass(DupFileHandler &handler, uint32_t limit, bool complete,
                         TARN_DUPLICATES_LEFT &left);

    // Removes dupgroups.db and its scratch table, after a failed pass.
    static void DropStoredGroups(DupFileHandler &handler);

    // DupFileHandler::Compare, with what the limit kept out as SamplePass counts it; and
    // GroupList.
    static bool Compare(DupFileHandler &handler, bool fullHash, uint32_t limit,
                        TARN_DUPLICATES_LEFT &left);
    static bool GroupList(DupFileHandler &handler, const IdList &ids,
                          std::unordered_map<unsigned long, IdList> &groups, bool fullHash);

  private:
    // Compare, whose groups also go into store when one is given.
    static bool CompareInto(DupFileHandler &handler, bool fullHash, uint32_t limit,
                            TARN_DUPLICATES_LEFT &left, GroupStoreWriter *store);
    static bool CompleteFullPass(DupFileHandler &handler, GroupStoreWriter &store);
};

}  // namespace tarn::dup

#endif
