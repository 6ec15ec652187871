// Duplicate confirmation: candidate sets split by content hash into groups, written in place
// of dup.db up to the profile's file limit (the passes themselves: confirmation_pass.cpp).
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/options.h>
#include <tarnreport/tables.h>

#include "common/error_value.h"
#include "common/log.h"
#include "dup/candidate_runs.h"
#include "dup/confirmation_pass.h"
#include "dup/lost_candidates.h"

bool DupFileHandler::GroupList(const IdList &ids, std::unordered_map<unsigned long, IdList> &groups,
                               bool fullHash) {
    return tarn::dup::Confirmation::GroupList(*this, ids, groups, fullHash);
}

bool DupFileHandler::Compare(bool fullHash, uint32_t limit) {
    TARN_DUPLICATES_LEFT left{};
    return tarn::dup::Confirmation::Compare(*this, fullHash, limit, left);
}

void DupFileHandler::ClearRecord() {
    // Candidates still pending would be written into the cleared table by the next read and
    // come back as unconfirmed groups.
    pending_.clear();
    pendingCount_ = 0;
    dirty_ = false;
    runs_.reset();
    TARNBDB *temporaryHandle = nullptr;
    if (!CreateEmptyTmpDB(temporaryHandle)) {
        TARN_LOG(tarn::kLogError, "create db failed");
        return;
    }
    // Closed before the swap: the file must not be open twice once it is dup.db.
    errno = 0;
    if (TLIBCBdbClose(temporaryHandle) < 0)
        TARN_LOG_ERRNO(tarn::kLogError, "close db failed.");
    if (!UseTmpDB())
        TARN_LOG(tarn::kLogError, "failed to change handler db");
}

namespace {

// What the limit kept out since the last sample pass; one pass runs at a time in a process.
TARN_DUPLICATES_LEFT passesLeft{};

// The profile asks for the complete search: every candidate set, whatever the limit.
bool CompleteSearch(TLIBC_SZHASH *profile) {
    const char *value =
        profile != nullptr ? TLIBCSzHashGetValue(profile, "duplicate_complete") : nullptr;
    return value != nullptr && std::strcmp(value, "true") == 0;
}

tarn::dup::Confirmation::Outcome RunPass(bool fullPass, uint32_t limit, bool complete,
                                         TARN_DUPLICATES_LEFT &left) {
    using tarn::dup::Confirmation;
    if (!fullPass)
        return Confirmation::SamplePass(*dupHandler, limit, complete, left);
    return Confirmation::FullPass(*dupHandler, limit, complete, left)
               ? Confirmation::Outcome::kDone
               : Confirmation::Outcome::kSplitFailed;
}

// A failed pass leaves no groups anywhere.
void ClearGroups() {
    dupHandler->ClearRecord();
    tarn::dup::Confirmation::DropStoredGroups(*dupHandler);
    passesLeft = {};
}

}  // namespace

extern "C" int FindDuplicate(TLIBC_SZHASH *pProfile, int fullPass) {
    const tarn::ErrorStep step(fullPass == 0 ? "the sample pass over the duplicate candidates"
                                             : "the full pass over the duplicate groups");
    if (fullPass == 0)
        passesLeft = {};
    if (!dupHandler) {
        TARN_LOG(tarn::kLogError, "check sanity failed");
        return -1;
    }
    if (!blFindDup)
        return 0;
    const uint32_t limit = TarnDarDuplicateLimit(pProfile);
    using tarn::dup::Confirmation;
    if (fullPass == 0)
        tarn::dup::ForgetLostCandidates();
    TARN_DUPLICATES_LEFT left{};
    const Confirmation::Outcome outcome =
        RunPass(fullPass != 0, limit, CompleteSearch(pProfile), left);
    if (outcome == Confirmation::Outcome::kRankingFailed) {
        TARN_LOG(tarn::kLogError,
                 "sort duplicate file candidate failed, start to clear duplicate db");
        ClearGroups();
        return -1;
    }
    if (outcome == Confirmation::Outcome::kSplitFailed) {
        TARN_LOG(tarn::kLogError, "compare duplicate file failed, start to clear duplicate db");
        ClearGroups();
        return -1;
    }
    passesLeft.setsLeft += left.setsLeft;
    passesLeft.filesLeft += left.filesLeft;
    return 0;
}

extern "C" void TarnDarDuplicatesLeft(TARN_DUPLICATES_LEFT *pLeft) {
    if (pLeft != nullptr)
        *pLeft = passesLeft;
}
