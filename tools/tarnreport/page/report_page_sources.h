// What the report page takes from outside the run: the labels of the language script and the
// chart library, both read when the page is written so that the page needs nothing else.
#ifndef TARN_TOOL_REPORT_PAGE_SOURCES_H
#define TARN_TOOL_REPORT_PAGE_SOURCES_H

#include <optional>
#include <string>

#include "page/report_page_data.h"

namespace tarn::tool {

// The texts of section "reportUI" of a language script ("var TARN_UI_STRINGS = {...};").
// Only its JSON is read, never run: empty when the file is missing or holds no such object.
PageLabels ReadLanguageLabels(const std::string &path);

// The chart library's script, when the file can be read and its text can stand inside a script
// element (no "</script" or "<!--" in it).
std::optional<std::string> ReadChartLibrary(const std::string &path);

}  // namespace tarn::tool

#endif
