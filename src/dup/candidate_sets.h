// The candidate sets of dup.db as the sample pass takes them: the sets of two or more files,
// ranked by the size of their first file, largest first, equal sizes by descending stored text.
// A set of one file has nothing to be confirmed against, so it needs no file record.
#ifndef TARN_DUP_CANDIDATE_SETS_H
#define TARN_DUP_CANDIDATE_SETS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tarn/bdb.h>
#include <tarnreport/tables.h>

namespace tarn::dup {

struct CandidateSet {
    uint64_t size = 0;  // of the first file
    std::string text;   // the stored text, byte for byte, without its NUL
};

// True when the stored text names a single file.
[[nodiscard]] bool IsSingleFile(const std::string &text);

using SetVisitor = std::function<bool(const std::string &text, uint32_t firstId)>;

// Returns the candidate table's sets of two or more files in rank order. Without
// multiFileKeys it walks the table with the platform cursor; with them it reads only the sets
// stored under these keys (ascending, every key of a set of two or more files among them,
// more allowed). The sizes come from file.db, read in ascending order of the first ids.
// False after logging: "set db cursor failed,.", "get cursor data failed", "get file id failed",
// "get db cursor data failed.", "get key failed [key]." for a read that cannot go on,
// "get file failed (id)" for the first set in table order whose first file has no record.
[[nodiscard]] bool RankMultiFileSets(TARNBDB *candidates, FileHandler &files,
                                     std::vector<CandidateSet> &ranked,
                                     const std::vector<uint64_t> *multiFileKeys = nullptr);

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
