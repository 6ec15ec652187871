// The report database of the volume usage history, opened for one call and closed with it.
#ifndef TARN_HISTORY_REPORT_DATABASE_H
#define TARN_HISTORY_REPORT_DATABASE_H

#include <tarn/services.h>

namespace tarn::history {

// Fixed paths, resolved below TARN_ROOT when opened.
inline constexpr const char *kReportDbPath = "/usr/tarn/etc/tarnreport.db";
inline constexpr const char *kReportSchemaPath = "/usr/tarn/tarnreport/sql/tarnreport.sql";

class ReportDatabase {
  public:
    ReportDatabase() = default;
    ~ReportDatabase();
    ReportDatabase(const ReportDatabase &) = delete;
    ReportDatabase &operator=(const ReportDatabase &) = delete;

    // Opens (creating the database from its schema when missing); false after
    // "Failed to open dar DB".
    [[nodiscard]] bool Open();
    TARNDB *handle() const { return db_; }

  private:
    TARNDB *db_ = nullptr;
};

}  // namespace tarn::history

#endif
