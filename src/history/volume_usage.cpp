// Storing volume usage samples and trimming the history to its newest sample times.
#include <tarnreport/history.h>

#include "common/error_value.h"
#include "common/log.h"
#include "history/report_database.h"

namespace {

// The placeholders are filled by position, so this column list and the values array of
// TarnDarDBVolumeUsageInsert must keep the same order.
constexpr const char *kInsertSql =
    "insert into VolumeUsage (profile, volume, sizeUse, sizeFree, percent, sampleDate) "
    "values (?, ?, ?, ?, ?, ?);";

// Removes the sample times ranked 1001 to 1005 from the newest: at most five a call.
constexpr const char *kRotateSql =
    "delete from VolumeUsage where sampleDate in (select distinct sampleDate from VolumeUsage "
    "order by sampleDate desc limit 1000,5);";

bool IsGiven(const char *text) {
    return text != nullptr && *text != '\0';
}

}  // namespace

using tarn::kLogError;

extern "C" {

int TarnDarDBVolumeUsageInsert(const char *szProfile, const char *szVolume, const char *szSizeUse,
                               const char *szSizeFree, const char *szPercent,
                               const char *szSampleDate) {
    const tarn::ErrorStep step("storing a volume usage sample");
    const char *const values[] = {szProfile,  szVolume,  szSizeUse,
                                  szSizeFree, szPercent, szSampleDate};
    for (const char *value : values) {
        if (!IsGiven(value)) {
            TARN_LOG(kLogError, "bad parameter");
            return -1;
        }
    }
    tarn::history::ReportDatabase database;
    if (!database.Open())
        return -1;
    if (TARNDBExecuteBound(database.handle(), kInsertSql, values, 6, nullptr) != 0) {
        TARN_LOG(kLogError, "Failed to insert volume usage DB, sql=%s", kInsertSql);
        return -1;
    }
    return 0;
}

int TarnDarDBVolumeUsageRotate(void) {
    const tarn::ErrorStep step("dropping old volume usage samples");
    tarn::history::ReportDatabase database;
    if (!database.Open())
        return -1;
    if (TARNDBExecute(database.handle(), kRotateSql, nullptr) != 0) {
        TARN_LOG(kLogError, "Failed to select volume usage DB, sql=%s", kRotateSql);
        return -1;
    }
    return 0;
}

}  // extern "C"
