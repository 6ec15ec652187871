// duplicates.csv.zip in a run folder: every file of every duplicate group, one row each, for a
// script or a spreadsheet. UTF-8 CSV with a header row, the groups by bytes reclaimable.
#ifndef TARN_TOOL_DUPLICATES_CSV_H
#define TARN_TOOL_DUPLICATES_CSV_H

#include <cstdio>
#include <string>

#include "model/report_data.h"

namespace tarn::tool {

inline constexpr const char *kDuplicatesCsv = "duplicates.csv";

// The CSV text of the groups (in the order given): the header
// "group,bytes_each,copies,reclaimable,path,device,inode,mtime,owner", then one row per file.
// The groups are read one at a time from visit; false with a message in error when they
// cannot be read.
bool WriteDuplicatesCsvText(const DuplicateGroupVisit &groups, FILE *out, std::string &error);

// Writes <folder>/duplicates.csv.zip (zip holding duplicates.csv). False with the reason in
// error; no CSV file is left beside the archive.
bool WriteDuplicatesCsv(const std::string &folder, const DuplicateGroupVisit &groups,
                        std::string &error);

}  // namespace tarn::tool

#endif
