#include "page/report_page_csv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tarnreport/collection.h>
#include <tarnreport/list_report.h>

#include "base/profile_hash.h"

namespace tarn::tool {

namespace {

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// One list into its list file. The script side of the writer goes nowhere: the page holds the
// lists in its own data block.
bool WriteList(const CsvList &list, std::string &error) {
    FilePtr script(std::fopen("/dev/null", "w"));
    FilePtr csv(std::fopen(list.path.c_str(), "w"));
    if (!script || !csv) {
        error = "cannot write " + list.path + ": " + std::strerror(errno);
        return false;
    }
    REP_LIST_OUTPUT output{};
    output.pScript = script.get();
    output.pCsv = csv.get();
    output.scriptLimit = 1;
    if (TarnDarGenListReport(&output, list.variable.c_str(), list.kind) != 0) {
        error = "the " + list.variable + " list cannot be read";
        return false;
    }
    if (std::fclose(csv.release()) != 0) {
        error = "cannot write " + list.path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool WriteCsvLists(const std::string &databaseFolder, const std::vector<CsvList> &lists,
                   std::string &error) {
    if (lists.empty())
        return true;
    HashPtr profile = NewHash();
    if (DBInit(profile.get(), TARNBDB_OPEN_READ, databaseFolder.c_str()) != 0) {
        error = "cannot open the scan database in " + databaseFolder;
        return false;
    }
    bool written = true;
    for (const CsvList &list : lists) {
        written = WriteList(list, error);
        if (!written)
            break;
    }
    DBClose();
    return written;
}

}  // namespace tarn::tool
