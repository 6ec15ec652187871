// The last step of a table rewrite: the complete temporary table takes the place of the
// table file, and the handler reopens it.
#ifndef TARN_SCAN_TABLE_SWAP_H
#define TARN_SCAN_TABLE_SWAP_H

#include <cstdio>
#include <memory>
#include <string>

#include <tarnreport/tables.h>

#include "common/log.h"
#include "scan/table_file.h"

namespace tarn::scan {

// Closes the table, renames the temporary file over the table file and reopens that with
// reopenFlags. Each failure is logged and returns false. The file on disk changes only by
// the rename, so a failure before it leaves the old table file intact; after the close the
// table has no handle until the reopen succeeds, so its operations fail as on a null handle
// and its close succeeds without doing anything.
template <typename K, typename V>
[[nodiscard]] bool SwapInTemporaryTable(std::unique_ptr<DBHandler<K, V>> &table,
                                        const std::string &directory, const char *temporaryName,
                                        const char *tableName, int reopenFlags) {
    if (!table->close()) {
        TARN_LOG(kLogError, "close DB failed [%s]", directory.c_str());
        return false;
    }
    const std::string temporaryPath = TablePath(directory, temporaryName);
    const std::string path = TablePath(directory, tableName);
    if (std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        TARN_LOG_ERRNO(kLogError, "rename failed [%s].", temporaryPath.c_str());
        return false;
    }
    errno = 0;
    TARNBDB *reopened = TLIBCBdbOpen(path.c_str(), reopenFlags, 0);
    if (reopened == nullptr) {
        TARN_LOG_ERRNO(kLogError, "open DB failed [%s]", path.c_str());
        return false;
    }
    table = std::make_unique<DBHandler<K, V>>(reopened);
    return true;
}

}  // namespace tarn::scan

#endif
