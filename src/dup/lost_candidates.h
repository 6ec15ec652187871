// The duplicate candidates that the passes of one search could not hash, kept for the caller
// to name and count: a search that leaves files out must say so.
#ifndef TARN_DUP_LOST_CANDIDATES_H
#define TARN_DUP_LOST_CANDIDATES_H

#include <string>

#include "dup/candidate_hash.h"

namespace tarn::dup {

// Forgets the candidates of an earlier search (its sample pass starts a new one).
void ForgetLostCandidates();

// Remembers a candidate left out, with why; the loss is never kNone.
void RememberLostCandidate(const std::string &path, CandidateLoss loss);

}  // namespace tarn::dup

#endif
