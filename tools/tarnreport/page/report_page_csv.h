// The CSV downloads of the report page: the library's file lists, written as list files by
// TarnDarGenListReport; the run turns them into zipped UTF-16LE CSV files (TarnDarCsvFile).
#ifndef TARN_TOOL_REPORT_PAGE_CSV_H
#define TARN_TOOL_REPORT_PAGE_CSV_H

#include <string>
#include <vector>

#include "page/report_page.h"

namespace tarn::tool {

// Opens the database in folder read-only and writes every list file. False with the reason in
// error when the database cannot be opened or a list cannot be written; the lists before it
// stay.
bool WriteCsvLists(const std::string &databaseFolder, const std::vector<CsvList> &lists,
                   std::string &error);

}  // namespace tarn::tool

#endif
