// Share summary rows: each share's name and the totals of its root folder.
#include <tarnreport/collection.h>
#include <tarnreport/report_rows.h>

#include <string>

#include "common/log.h"
#include "report/row_fields.h"

using tarn::kLogError;
using tarn::report::CheckRowArguments;
using tarn::report::FillRow;
using tarn::report::ReleaseRow;

int SeqGetShareReportData(int first, char **row, int *end) {
    if (!CheckRowArguments(shareHandler && folderHandler, row, end))
        return -1;
    ReleaseRow(row, SHARE_REPORT_ROW_FIELDS);
    if (first != 0)
        shareHandler->SetCursor(DB_OPT_ASCENDING);
    uint32_t id = 0;
    Share share;
    bool done = false;
    if (!shareHandler->GetNext(id, share, done)) {
        if (!done)
            TARN_LOG(kLogError, "get share record failed");
        *end = done ? 1 : 0;
        return -1;
    }
    // The share's totals are those of its root folder, whose id is the share's.
    Folder root;
    if (!folderHandler->Get(id, root)) {
        TARN_LOG(kLogError, "get folder record failed");
        return -1;
    }
    const bool filled =
        FillRow(row, {share.name, std::to_string(root.sum.size),
                      std::to_string(root.sum.flaggedCount), std::to_string(root.sum.flaggedSize)});
    return filled ? 0 : -1;
}
