// The page is the embedded template with four holes: the style, the chart library, the data
// block and the page script. Only the data block depends on the run.
#include "page/report_page.h"

#include <optional>
#include <vector>

#include "model/report_data.h"
#include "page/page_template.h"
#include "page/report_page_csv.h"
#include "page/report_page_data.h"
#include "page/report_page_folders.h"
#include "page/report_page_history.h"
#include "page/report_page_sources.h"
#include "report_page_files.h"

namespace tarn::tool {

namespace {

// A relative path is taken from the database folder: "/db/run" and "../../lang/enu.js" give
// "/db/run/../../lang/enu.js". An empty path stays empty instead of turning into the folder
// itself.
std::string LanguageScriptPath(const ReportPageInput &input) {
    if (input.languageScript.empty() || input.languageScript[0] == '/')
        return input.languageScript;
    return input.databaseFolder + "/" + input.languageScript;
}

}  // namespace

bool ReadReportAndLists(const ReportPageInput &input, ReportData &data, std::string &error) {
    CsvListFiles lists;
    // The visitor refers to lists and looks up its files at each call, so it can be made before
    // Open.
    const ListedVisit write = lists.Writer();
    const bool read = lists.Open(input.csvLists, error) &&
                      ReadReportData(input.databaseFolder, data, error, true,
                                     input.csvLists.empty() ? nullptr : &write);
    std::string closing;
    // Close runs even after a failed Open or read, since some files may be open by then. Its error
    // is reported only when the reading went well, so the first cause is kept.
    const bool closed = lists.Close(closing);
    if (read && !closed)
        error = closing;
    return read && closed;
}

bool WriteReportPage(const ReportPageInput &input, std::ostream &out, std::string &error) {
    ReportData data;
    if (!ReadReportAndLists(input, data, error))
        return false;
    return WriteReportPage(input, data, out, error);
}

// Besides data, this needs the database folder, for the folder file table. Each failure before the
// template is written leaves out untouched.
bool WriteReportPage(const ReportPageInput &input, const ReportData &data, std::ostream &out,
                     std::string &error) {
    FolderFileTableIndex folderFiles;
    if (!folderFiles.Open(input.databaseFolder + "/" + kFolderFileTableName, error))
        return false;
    const PageFolders folders(data, folderFiles);
    std::string inlineChunks;
    // With no directory the chunks gather in inlineChunks and travel inside the page; otherwise
    // they go to files and inlineChunks stays empty.
    if (input.folderDataDirectory.empty()) {
        if (!ForEachChunkFile(
                folders,
                [&inlineChunks](const std::string &, const std::string &text) {
                    inlineChunks += text;
                    return true;
                },
                error))
            return false;
    } else if (!WriteFolderChunks(folders, input.folderDataDirectory, error)) {
        return false;
    }
    // A history that is set but empty counts as given, so the report database is not asked.
    const std::string script =
        PageDataScript(data, input, ReadLanguageLabels(LanguageScriptPath(input)),
                       input.history ? *input.history : ReadVolumeHistory(), folders, inlineChunks);
    const std::optional<std::string> chart = ReadChartLibrary(input.chartLibrary);
    const std::string chartBlock = chart ? "<script>\n" + *chart + "\n</script>" : "";
    WritePageTemplate(page::kReportHtml,
                      {{"@@STYLE@@", page::kReportCss},
                       {"@@CHART_LIBRARY@@", chartBlock},
                       {"@@DATA@@", script},
                       {"@@SCRIPT@@", page::kReportJs}},
                      out);
    // Buffered output may fail only when flushed, so the check comes after it.
    out.flush();
    if (!out) {
        error = "writing the page failed";
        return false;
    }
    return true;
}

}  // namespace tarn::tool
