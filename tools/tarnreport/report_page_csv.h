// The CSV downloads of the report page: the library's file lists, written as list files by
// TarnDarGenListReport and turned into zipped UTF-16LE CSV files by TarnDarCsvFile.
#ifndef TARN_TOOL_REPORT_PAGE_CSV_H
#define TARN_TOOL_REPORT_PAGE_CSV_H

#include <string>
#include <vector>

#include "report_page.h"

namespace tarn::tool {

// Opens the database in folder read-only, writes every list and zips it; the archive is the
// list's path with ".zip". False with the reason in error when the database cannot be opened or
// a list cannot be written; the lists before it stay.
bool WriteCsvLists(const std::string &databaseFolder, const std::vector<CsvList> &lists,
                   std::string &error);

}  // namespace tarn::tool

#endif
