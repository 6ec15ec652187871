// Duplicate confirmation: candidate sets split by content hash into groups, written in place
// of dup.db up to the profile's file limit (the passes themselves: confirmation_pass.cpp).
#include <cerrno>
#include <cstdint>
#include <unordered_map>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/options.h>
#include <tarnreport/tables.h>

#include "common/log.h"
#include "dup/candidate_runs.h"
#include "dup/confirmation_pass.h"
#include "dup/duplicate_limit.h"
#include "dup/lost_candidates.h"

bool DupFileHandler::GroupList(const IdList &ids, std::unordered_map<unsigned long, IdList> &groups,
                               bool fullHash) {
    return tarn::dup::Confirmation::GroupList(*this, ids, groups, fullHash);
}

bool DupFileHandler::Compare(bool fullHash, uint32_t limit) {
    return tarn::dup::Confirmation::Compare(*this, fullHash, limit);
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

extern "C" int FindDuplicate(TLIBC_SZHASH *pProfile, int fullPass) {
    if (!dupHandler) {
        TARN_LOG(tarn::kLogError, "check sanity failed");
        return -1;
    }
    if (!blFindDup)
        return 0;
    const char *limitText =
        pProfile != nullptr ? TLIBCSzHashGetValue(pProfile, "duplicate_number") : nullptr;
    const uint32_t limit = tarn::dup::DuplicateLimit(limitText);
    using tarn::dup::Confirmation;
    if (fullPass == 0)
        tarn::dup::ForgetLostCandidates();
    const Confirmation::Outcome outcome =
        fullPass == 0                      ? Confirmation::SamplePass(*dupHandler, limit)
        : dupHandler->Compare(true, limit) ? Confirmation::Outcome::kDone
                                           : Confirmation::Outcome::kSplitFailed;
    if (outcome == Confirmation::Outcome::kRankingFailed) {
        TARN_LOG(tarn::kLogError,
                 "sort duplicate file candidate failed, start to clear duplicate db");
        dupHandler->ClearRecord();
        return -1;
    }
    if (outcome == Confirmation::Outcome::kSplitFailed) {
        TARN_LOG(tarn::kLogError, "compare duplicate file failed, start to clear duplicate db");
        dupHandler->ClearRecord();
        return -1;
    }
    return 0;
}
