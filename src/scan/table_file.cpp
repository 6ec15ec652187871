/*
 * Builds table paths and opens table files. Both openers log a failure, but a handler's table
 * throws ERR_OPENDB while a temporary one returns false, so a rewrite can stop without an
 * exception.
 */
#include "scan/table_file.h"

#include <tarnreport/tables.h>

#include "common/log.h"

namespace tarn::scan {

std::string TablePath(const std::string &directory, const char *name) {
    return directory + "/" + name;
}

TARNBDB *OpenTableOrThrow(const std::string &path, int flags) {
    // Cleared so that an errno left by earlier calls is not logged as this failure's cause.
    errno = 0;
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), flags, 0);
    if (db == nullptr) {
        TARN_LOG_ERRNO(kLogError, "open DB failed [%s].", path.c_str());
        throw ERR_OPENDB();
    }
    return db;
}

bool OpenTemporaryTable(const std::string &directory, const char *name, TARNBDB *&handle) {
    const std::string path = TablePath(directory, name);
    errno = 0;
    handle = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    if (handle == nullptr) {
        TARN_LOG_ERRNO(kLogError, "open DB failed [%s].", path.c_str());
        return false;
    }
    return true;
}

}  // namespace tarn::scan
