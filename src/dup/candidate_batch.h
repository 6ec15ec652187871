// A batch of duplicate candidates as dup.db takes it: ordered by key, one id list per key.
#ifndef TARN_DUP_CANDIDATE_BATCH_H
#define TARN_DUP_CANDIDATE_BATCH_H

#include <vector>

#include <tarnreport/tables.h>

#include "dup/written_keys.h"

namespace tarn::dup {

using Candidates = std::vector<DupFileHandler::Candidate>;

// Orders the batch by key, keeping the ids of one key in their order (a stable radix sort over
// the key bytes that differ within the batch).
void SortByKey(Candidates &batch);

// Sorts the batch and puts each key's ids as one list, keys ascending, so the table sees one
// put per distinct key and writes in key order. Each put goes in front of the ids stored under
// its key; a key `written` has never seen is put without reading the table, and is added, and a
// key that comes to hold two or more ids is noted as repeated (known exactly while `written`
// knows every key of the table: a key whose bit is set is then looked up first). Removes
// what it wrote: on a failed put it logs "write data failed" and returns false, leaving that key's
// candidates and the later ones in the batch, in order.
[[nodiscard]] bool WriteCandidates(DBHandler<unsigned long, IdList> &table, WrittenKeys &written,
                                   Candidates &batch);

}  // namespace tarn::dup

#endif
