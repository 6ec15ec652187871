// The CSV downloads of the report page: the largest, newest and oldest lists, written as list
// files line by line while the run is read for the page (ReadReportData hands every entry on),
// in the library's list file form; the run turns them into zipped UTF-16LE CSV files
// (TarnDarCsvFile).
#ifndef TARN_TOOL_REPORT_PAGE_CSV_H
#define TARN_TOOL_REPORT_PAGE_CSV_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/report_data.h"
#include "page/report_page.h"

namespace tarn::tool {

class CsvListFiles {
  public:
    // Creates (or empties) each list's file. False with the reason in error when one cannot be
    // made.
    bool Open(const std::vector<CsvList> &lists, std::string &error);
    // Writes each entry of a list to its file: what ReadReportData hands on. The files must
    // outlive it.
    ListedVisit Writer() const;
    // Closes the files; false with the reason when one could not be written.
    bool Close(std::string &error);

  private:
    struct FileCloser {
        void operator()(FILE *file) const { std::fclose(file); }
    };
    struct ListFile {
        ListKind kind;
        std::string path;
        std::unique_ptr<FILE, FileCloser> file;
    };

    void Write(ListKind kind, const ListedFile &listed) const;

    std::vector<ListFile> files_;
};

}  // namespace tarn::tool

#endif
