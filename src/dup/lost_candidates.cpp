/*
 * Keeps one process-wide list of files left out of a search, each with a reason code for C
 * callers. The C++ side clears and appends, while the two C functions count the list and read it
 * by index. Each takes the list's mutex for its own call only, so a count may be outdated by the
 * next call.
 */
#include "dup/lost_candidates.h"

#include <mutex>
#include <utility>
#include <vector>

#include <tarnreport/duplicates.h>

namespace tarn::dup {

namespace {

struct LostCandidate {
    std::string path;
    int kind = 0;
};

struct LostCandidates {
    std::mutex lock;
    std::vector<LostCandidate> files;
};

// Built on first use, which C++ makes safe even when several threads arrive at once.
LostCandidates &Lost() {
    static LostCandidates lost;
    return lost;
}

int KindOf(CandidateLoss loss) {
    switch (loss) {
        case CandidateLoss::kVanished:
            return TARN_DUP_VANISHED;
        case CandidateLoss::kChanged:
            return TARN_DUP_CHANGED;
        // Listed without a default, so the compiler can warn when a new loss is added.
        case CandidateLoss::kNone:
        case CandidateLoss::kUnreadable:
            break;
    }
    return TARN_DUP_UNREADABLE;
}

}  // namespace

void ForgetLostCandidates() {
    LostCandidates &lost = Lost();
    std::lock_guard<std::mutex> held(lost.lock);
    lost.files.clear();
}

void RememberLostCandidate(const std::string &path, CandidateLoss loss) {
    LostCandidates &lost = Lost();
    std::lock_guard<std::mutex> held(lost.lock);
    lost.files.push_back({path, KindOf(loss)});
}

}  // namespace tarn::dup

extern "C" int DuplicateLostCount(void) {
    auto &lost = tarn::dup::Lost();
    std::lock_guard<std::mutex> held(lost.lock);
    return static_cast<int>(lost.files.size());
}

extern "C" const char *DuplicateLostFile(int index, int *pKind) {
    auto &lost = tarn::dup::Lost();
    std::lock_guard<std::mutex> held(lost.lock);
    // A negative or too large index gives null and leaves *pKind untouched.
    if (index < 0 || static_cast<std::size_t>(index) >= lost.files.size())
        return nullptr;
    const auto &file = lost.files[static_cast<std::size_t>(index)];
    if (pKind != nullptr)
        *pKind = file.kind;
    return file.path.c_str();
}
