#include "scan/table_file.h"

#include <tarnreport/tables.h>

#include "common/log.h"

namespace tarn::scan {

std::string TablePath(const std::string &directory, const char *name) {
    return directory + "/" + name;
}

TARNBDB *OpenTableOrThrow(const std::string &path, int flags) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), flags, 0);
    if (db == nullptr) {
        TARN_LOG(kLogError, "open DB failed [%s].", path.c_str());
        throw ERR_OPENDB();
    }
    return db;
}

}  // namespace tarn::scan
