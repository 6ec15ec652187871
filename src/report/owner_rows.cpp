// Owner rows: every owner's totals in every share where it owns files, by owner.
#include <tarnreport/collection.h>
#include <tarnreport/report_rows.h>
#include <tarnreport/run_reader.h>

#include <list>
#include <map>
#include <string>

#include "common/log.h"
#include "report/row_fields.h"

using tarn::kLogError;
using tarn::report::CheckRowArguments;
using tarn::report::FillRow;
using tarn::report::ReleaseRow;

namespace {

struct OwnerShare {
    std::string shareName;
    FolderSum sum;
};

// What the pass has not delivered yet: by owner uid, its shares in share order. Entries are
// removed as they are delivered, so the next row is always the first entry of the first owner.
std::map<uint32_t, std::list<OwnerShare>> undelivered;

// Reads every share's root folder into the table; false after logging, with the table empty,
// so that no part of an incomplete table is delivered.
[[nodiscard]] bool BuildOwnerTable() {
    undelivered.clear();
    tarn::RunReader reader;
    std::string error;
    const bool read = reader.Visit(
        [](uint32_t, const Share &share, const Folder &root) {
            for (const auto &[uid, sum] : root.ownerSums)
                undelivered[uid].push_back({share.name, sum});
            return true;
        },
        error);
    if (read)
        return true;
    const tarn::LookupFailure &failure = reader.ShareFailure();
    if (failure.step == tarn::LookupStep::kFolder) {
        TARN_LOG(kLogError, "get folder record failed [%u]", failure.id);
    } else {
        TARN_LOG(kLogError, "get share record failed");
    }
    undelivered.clear();
    return false;
}

}  // namespace

int SeqGetFileOwnerData(int first, char **row, int *end) {
    if (!CheckRowArguments(shareHandler && folderHandler, row, end))
        return -1;
    ReleaseRow(row, FILE_OWNER_REPORT_ROW_FIELDS);
    if (first != 0 && !BuildOwnerTable())
        return -1;
    if (undelivered.empty()) {
        *end = 1;
        return -1;
    }
    const auto owner = undelivered.begin();
    const OwnerShare &entry = owner->second.front();
    if (!FillRow(row,
                 {std::to_string(owner->first), entry.shareName, std::to_string(entry.sum.count),
                  std::to_string(entry.sum.size), std::to_string(entry.sum.flaggedCount),
                  std::to_string(entry.sum.flaggedSize)})) {
        return -1;
    }
    owner->second.pop_front();
    if (owner->second.empty())
        undelivered.erase(owner);
    return 0;
}
