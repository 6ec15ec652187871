// duplicates.csv.zip in a run folder: every file of every duplicate group, one row each, for a
// script or a spreadsheet. UTF-8 CSV with a header row, the groups by bytes reclaimable.
#ifndef TARN_TOOL_DUPLICATES_CSV_H
#define TARN_TOOL_DUPLICATES_CSV_H

#include <cstdio>
#include <string>
#include <vector>

#include "run/report_data.h"

namespace tarn::tool {

inline constexpr const char *kDuplicatesCsv = "duplicates.csv";

// The CSV text of the groups (in the order given): the header
// "group,bytes_each,copies,reclaimable,path,device,inode,mtime,owner", then one row per file.
void WriteDuplicatesCsvText(const std::vector<DuplicateGroup> &groups, FILE *out);

// Writes <folder>/duplicates.csv.zip (zip holding duplicates.csv). False with the reason in
// error; no CSV file is left beside the archive.
bool WriteDuplicatesCsv(const std::string &folder, const std::vector<DuplicateGroup> &groups,
                        std::string &error);

}  // namespace tarn::tool

#endif
