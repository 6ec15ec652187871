// The package's data files, embedded at build time: what the appliance has below its root
// beside the library (the report database schema, the UI string tables). The tool sets up a
// root with them, and tests give each case's root the same files.
#ifndef TARN_DATA_PACKAGE_DATA_H
#define TARN_DATA_PACKAGE_DATA_H

#include <string>
#include <string_view>
#include <vector>

namespace tarn::package {

struct DataFile {
    std::string_view path;     // absolute as on the appliance, "/usr/tarn/tarnreport/sql/..."
    std::string_view content;  // the file's bytes
};

// Every data file, ordered by path.
const std::vector<DataFile> &DataFiles();

// Writes each data file that is missing below root (its folders created); files already
// there are kept as they are, so an administrator's edits survive. A file is written under a
// temporary name and renamed into place: no half-written data file is ever left. true, or
// false with the failing path and reason in *error.
[[nodiscard]] bool InstallDataFiles(const std::string &root, std::string *error);

}  // namespace tarn::package

#endif
