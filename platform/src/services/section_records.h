// The service files that list records, one section per record ("[name]" and its key lines),
// read whole: shares and volumes.
#ifndef TARN_PLATFORM_SERVICES_SECTION_RECORDS_H
#define TARN_PLATFORM_SERVICES_SECTION_RECORDS_H

#include <map>
#include <string>
#include <vector>

namespace tarn::platform {

struct SectionRecord {
    std::string name;
    std::map<std::string, std::string> values;  // the last line of a key counts

    // The key's value, or "" when absent.
    std::string Get(const std::string &key) const;
};

// The file's sections in file order, the first of a repeated name only. A missing file
// records TLIBC_ERR_NOT_FOUND, another failure TLIBC_ERR_IO; both return false.
[[nodiscard]] bool ReadSectionRecords(const std::string &path, std::vector<SectionRecord> &records);

// The folder path names, without trailing slashes ("/" stays "/"), for comparing paths.
std::string WithoutTrailingSlashes(std::string path);

// Whether path lies in folder: equal to it or below it at a "/" boundary.
bool IsPathInFolder(const std::string &path, const std::string &folder);

}  // namespace tarn::platform

#endif
