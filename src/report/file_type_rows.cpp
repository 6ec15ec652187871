// File-type rows: share by share, the categories with bytes, for one owner or for all.
#include <tarnreport/collection.h>
#include <tarnreport/report_rows.h>

#include <string>

#include "common/log.h"
#include "index/file_types.h"
#include "report/row_fields.h"

using tarn::kLogError;
using tarn::report::CheckRowArguments;
using tarn::report::FillRow;
using tarn::report::ReleaseRow;

namespace {

// The current share: its category totals for the requested owners, its name, and the next
// category to consider (kFileTypeCount: the share is used up).
TypeSums shareTotals;
std::string shareName;
int nextCategory = kFileTypeCount;

// The first category from `from` on with bytes; kFileTypeCount when there is none.
int CategoryWithBytes(int from) {
    int category = from;
    while (category < kFileTypeCount && shareTotals[category].size == 0)
        ++category;
    return category;
}

void LoadShare(const Share &share, bool allOwners, uint32_t uid) {
    shareTotals = TypeSums();
    if (allOwners) {
        for (const auto &[owner, sums] : share.ownerTypeSums) {
            for (int category = 0; category < kFileTypeCount; ++category)
                shareTotals[category] += sums[category];
        }
    } else if (const auto found = share.ownerTypeSums.find(uid);
               found != share.ownerTypeSums.end()) {
        shareTotals = found->second;
    }
    shareName = share.name;
}

}  // namespace

int SeqGetFileTypeListByOwner(int first, char **row, int *end, int allOwners, uint32_t uid) {
    if (!CheckRowArguments(static_cast<bool>(shareHandler), row, end))
        return -1;
    *end = 0;
    ReleaseRow(row, FILE_TYPE_REPORT_ROW_FIELDS);
    if (first != 0) {
        shareHandler->SetCursor(DB_OPT_ASCENDING);
        nextCategory = kFileTypeCount;
    }
    int category = CategoryWithBytes(nextCategory);
    while (category == kFileTypeCount) {
        uint32_t id = 0;
        Share share;
        bool done = false;
        if (!shareHandler->GetNext(id, share, done)) {
            if (done) {
                *end = 1;
            } else {
                TARN_LOG(kLogError, "get share record failed");
            }
            return -1;
        }
        LoadShare(share, allOwners != 0, uid);
        category = CategoryWithBytes(0);
    }
    const FolderSum &sum = shareTotals[category];
    if (!FillRow(row, {std::string(tarn::index::KeyOfFileType(category)), shareName,
                       std::to_string(sum.size), std::to_string(sum.flaggedCount),
                       std::to_string(sum.flaggedSize)})) {
        return -1;
    }
    nextCategory = category + 1;
    return 0;
}
