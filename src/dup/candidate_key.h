// The cheap key under which a file waits for duplicate confirmation: two files can only be
// confirmed as duplicates when their keys are equal.
#ifndef TARN_DUP_CANDIDATE_KEY_H
#define TARN_DUP_CANDIDATE_KEY_H

#include <cstdint>

#include <tarnreport/options.h>
#include <tarnreport/records.h>

namespace tarn::dup {

// Size, and unless the classifier leaves them out, the name's bytes and the modification
// time, folded by the hash-combine step. Keys are stored in dup.db and must stay stable
// across versions: do not change the formula. The upper 32 bits are always 0.
[[nodiscard]] uint64_t CandidateKey(const REP_FILE_INFO &file, const Classifier &criteria);

}  // namespace tarn::dup

#endif
