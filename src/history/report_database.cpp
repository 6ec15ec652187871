/*
 * Resolves the two fixed paths, opens the database through TarnDarDBOpen and closes it in the
 * destructor, so a caller may return early without releasing the handle itself.
 */
#include "history/report_database.h"

#include <string>

#include <tarn/env.h>
#include <tarnreport/history.h>

#include "common/log.h"

namespace tarn::history {

ReportDatabase::~ReportDatabase() {
    TarnDarDBClose(&db_);
}

bool ReportDatabase::Open() {
    const std::string db = platform::ResolvePath(kReportDbPath);
    const std::string schema = platform::ResolvePath(kReportSchemaPath);
    if (TarnDarDBOpen(&db_, db.c_str(), schema.c_str()) != 0) {
        TARN_LOG(kLogError, "Failed to open dar DB");
        return false;
    }
    return true;
}

}  // namespace tarn::history
