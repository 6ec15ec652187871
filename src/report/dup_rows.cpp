// Duplicate list rows: the files of each confirmed group of dup.db, numbered by group.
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

// The files of the current group not delivered yet, and the group's number in this pass.
IdList pendingFiles;
uint32_t groupNumber = 0;

// The pass's reader: it keeps the share names met in the pass.
tarn::RunReader reader;

}  // namespace

int SeqGetDupFileListReportData(int first, char **row, int *end) {
    if (!CheckRowArguments(folderHandler && dupHandler && fileHandler, row, end))
        return -1;
    ReleaseRow(row, DUP_REPORT_ROW_FIELDS);
    if (first != 0) {
        pendingFiles.clear();
        groupNumber = 0;
        reader = tarn::RunReader();
        dupHandler->SetCursor(DB_OPT_ASCENDING);
    }
    while (pendingFiles.empty()) {
        unsigned long key = 0;
        bool done = false;
        if (!dupHandler->GetNext(key, pendingFiles, done)) {
            if (!done)
                TARN_LOG(kLogError, "get duplicate file record failed");
            *end = done ? 1 : 0;
            return -1;
        }
        if (!pendingFiles.empty())
            ++groupNumber;
    }
    // The file stays pending until its row is made, so a failure repeats on it. A share's root
    // folder carries the share's name.
    tarn::RunFile file;
    tarn::LookupFailure failure;
    if (!reader.Lookup(pendingFiles.front(), file, tarn::ShareNameFrom::kRootFolder, failure)) {
        LogLookupFailure(failure);
        return -1;
    }
    if (!FillRow(row, {std::to_string(groupNumber), file.share, file.path,
                       std::to_string(file.file.size), std::to_string(file.file.mtime)})) {
        return -1;
    }
    pendingFiles.pop_front();
    return 0;
}
