#include "dup/candidate_key.h"

#include "dup/hash_combine.h"

namespace tarn::dup {
namespace {

// Bytes count as signed values, so a byte of 0x80 and above adds a negative number.
uint64_t NameHash(const char *name) {
    uint64_t hash = 0;
    for (const char *p = name; *p != '\0'; ++p) {
        const auto byte = static_cast<int64_t>(static_cast<signed char>(*p));
        hash = HashCombine(hash, static_cast<uint64_t>(byte));
    }
    return hash;
}

}  // namespace

uint64_t CandidateKey(const REP_FILE_INFO &file, const Classifier &criteria) {
    uint64_t seed = static_cast<uint64_t>(file.pStat->st_size) + kGoldenRatio;
    if (criteria.anyFileName == 0) {
        seed = HashCombine(seed, NameHash(file.szName != nullptr ? file.szName : ""));
    }
    if (criteria.anyMtime == 0) {
        seed = HashCombine(seed, static_cast<uint64_t>(int64_t{file.pStat->st_mtim.tv_sec}));
    }
    return seed & 0xffffffffu;
}

}  // namespace tarn::dup
