// Share summary rows: each share's name and the totals of its root folder.
#include <tarnreport/collection.h>
#include <tarnreport/report_rows.h>
#include <tarnreport/run_reader.h>

#include <string>

#include "common/log.h"
#include "report/row_fields.h"

using tarn::kLogError;
using tarn::report::CheckRowArguments;
using tarn::report::FillRow;
using tarn::report::ReleaseRow;

namespace {

// The pass's reader of the shares.
tarn::RunReader reader;

}  // namespace

int SeqGetShareReportData(int first, char **row, int *end) {
    if (!CheckRowArguments(shareHandler && folderHandler, row, end))
        return -1;
    ReleaseRow(row, SHARE_REPORT_ROW_FIELDS);
    uint32_t id = 0;
    Share share;
    Folder root;
    bool done = false;
    if (!reader.NextShare(first != 0, id, share, root, done)) {
        // A missing root folder leaves end as it was.
        if (reader.ShareFailure().step == tarn::LookupStep::kFolder) {
            TARN_LOG(kLogError, "get folder record failed");
            return -1;
        }
        if (!done)
            TARN_LOG(kLogError, "get share record failed");
        *end = done ? 1 : 0;
        return -1;
    }
    // The share's totals are those of its root folder, whose id is the share's.
    const bool filled =
        FillRow(row, {share.name, std::to_string(root.sum.size),
                      std::to_string(root.sum.flaggedCount), std::to_string(root.sum.flaggedSize)});
    return filled ? 0 : -1;
}
