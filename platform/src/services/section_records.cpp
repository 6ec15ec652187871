/*
 * Reads a sectioned text file into records and compares folder paths as text. ReadSectionRecords
 * loads the whole file before parsing, so a failed read leaves the caller's records untouched. The
 * path functions never ask the file system: "..", symbolic links and doubled slashes are not
 * resolved.
 */
#include "section_records.h"

#include <unordered_set>

#include "../core/config_lines.h"
#include "../core/file_replace.h"

namespace tarn::platform {

std::string SectionRecord::Get(const std::string &key) const {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

bool ReadSectionRecords(const std::string &path, std::vector<SectionRecord> &records) {
    std::string content;
    if (!ReadWholeFile(path, content))
        return false;
    records.clear();
    std::unordered_set<std::string> seen;
    SectionRecord *current = nullptr;
    for (const std::string &line : SplitLines(content)) {
        if (const auto name = ParseSectionHeader(line)) {
            current = nullptr;
            // A repeated name leaves current null, so the key lines under it are dropped instead
            // of being merged into the first section.
            if (seen.emplace(*name).second) {
                records.push_back(SectionRecord{std::string(*name), {}});
                current = &records.back();
            }
            continue;
        }
        const auto keyLine = ParseKeyLine(line);
        if (current != nullptr && keyLine)
            current->values[std::string(keyLine->key)] = std::string(keyLine->value);
    }
    return true;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool IsPathInFolder(const std::string &path, const std::string &folder) {
    const std::string base = WithoutTrailingSlashes(folder);
    if (base == "/")
        return !path.empty() && path.front() == '/';
    if (path.compare(0, base.size(), base) != 0)
        return false;
    // The next character decides: "/volume10" starts with "/volume1" but has "0" there, so it lies
    // outside.
    return path.size() == base.size() || path[base.size()] == '/';
}

}  // namespace tarn::platform
