/*
 * Loads two outside scripts as text and keeps what the page can use of them. The language script
 * is cut down to its JSON object and one section of labels, while the chart library is taken whole
 * or not at all. Neither function reports an error: the caller gets an empty map or no value.
 */
#include "page/report_page_sources.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

namespace tarn::tool {

namespace {

constexpr const char *kLabelSection = "reportUI";

bool ReadWhole(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return static_cast<bool>(in) || in.eof();
}

bool ContainsIgnoringCase(const std::string &text, const std::string &needle) {
    const auto found =
        std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
            // tolower is undefined for negative values, which a plain char above 0x7F can have,
            // hence the casts.
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return found != text.end();
}

}  // namespace

PageLabels ReadLanguageLabels(const std::string &path) {
    PageLabels labels;
    std::string script;
    if (path.empty() || !ReadWhole(path, script))
        return labels;
    // Cutting from the first "{" to the last "}" drops the assignment before the object and the
    // semicolon after it, which a JSON parser would refuse.
    const size_t open = script.find('{');
    const size_t close = script.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return labels;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value table;
    std::string failure;
    if (!reader->parse(script.data() + open, script.data() + close + 1, &table, &failure) ||
        !table.isObject())
        return labels;
    // A missing section reads as a null value, which the next test turns into an empty result.
    const Json::Value &section = table[kLabelSection];
    if (!section.isObject())
        return labels;
    for (const std::string &key : section.getMemberNames()) {
        if (section[key].isString())
            labels[key] = section[key].asString();
    }
    return labels;
}

std::optional<std::string> ReadChartLibrary(const std::string &path) {
    std::string script;
    if (path.empty() || !ReadWhole(path, script) || script.empty())
        return std::nullopt;
    // HTML matches tag names in any case, so "</SCRIPT" would end the element as well.
    if (ContainsIgnoringCase(script, "</script") || script.find("<!--") != std::string::npos)
        return std::nullopt;
    return script;
}

}  // namespace tarn::tool
