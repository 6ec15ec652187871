// File list rows: the files of a ranked map (largest, newest, oldest), key by key.
#include <tarnreport/collection.h>
#include <tarnreport/report_rows.h>
#include <tarnreport/run_reader.h>

#include <string>

#include "common/log.h"
#include "report/row_fields.h"

using tarn::kLogError;
using tarn::report::CheckRowArguments;
using tarn::report::FillRow;
using tarn::report::LogLookupFailure;
using tarn::report::ReleaseRow;

namespace {

enum ListType : int {
    kLargest = 0,
    kOldest = 2,  // any other value: the newest
};

// The files of the current map key not delivered yet; shared by the three list kinds.
IdList pendingFiles;

// The pass's reader: it keeps the share names met in the pass.
tarn::RunReader reader;

}  // namespace

int SeqGetListReportData(int first, int type, char **row, int *end) {
    const std::shared_ptr<Map<unsigned long>> &map = type != kLargest ? mtimeMap : sizeMap;
    if (!CheckRowArguments(fileHandler && folderHandler && shareHandler && map, row, end))
        return -1;
    ReleaseRow(row, LIST_REPORT_ROW_FIELDS);
    if (first != 0) {
        map->SetCursor(type == kOldest ? DB_OPT_ASCENDING : DB_OPT_DESCENDING);
        pendingFiles.clear();
        reader = tarn::RunReader();
    }
    while (pendingFiles.empty()) {
        unsigned long key = 0;
        bool done = false;
        if (!map->GetNext(key, pendingFiles, done)) {
            if (!done)
                TARN_LOG(kLogError, "get file size record list failed");
            *end = done ? 1 : 0;
            return -1;
        }
    }
    // The file stays pending until its row is made, so a failure repeats on it.
    tarn::RunFile file;
    tarn::LookupFailure failure;
    if (!reader.Lookup(pendingFiles.front(), file, tarn::ShareNameFrom::kShareTable, failure)) {
        LogLookupFailure(failure);
        return -1;
    }
    std::optional<std::string> mtime;
    if (type != kLargest)
        mtime = std::to_string(file.file.mtime);
    if (!FillRow(row, {file.share, file.path, std::to_string(file.file.size), mtime}))
        return -1;
    pendingFiles.pop_front();
    return 0;
}
