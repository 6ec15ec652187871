// The web API runner: the methods of the appliance's web API that the report library calls,
// run in-process. TARN.Core.Desktop.UIString getjs writes a language's whole string table as
// a script that defines TARN_UI_STRINGS (section -> key -> text).
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <string_view>

#include <json/value.h>
#include <json/writer.h>

#include <tarn/env.h>
#include <tarn/language_code.h>
#include <tarn/services.h>

#include "../core/config_lines.h"
#include "../core/error.h"
#include "../core/file_replace.h"

namespace {

using tarn::platform::IsLanguageCode;

constexpr const char *kUiStringApi = "TARN.Core.Desktop.UIString";
constexpr const char *kTextsFolder = "/usr/tarn/tarnman/webui/texts/";

// Every section and key of a section file, read as the configuration readers read it: the
// first section of a name counts, and the last line of a key within it.
Json::Value ReadStringTable(const std::string &content) {
    Json::Value table(Json::objectValue);
    std::set<std::string, std::less<>> seen;
    std::string section;
    bool counts = false;
    for (const std::string &line : tarn::platform::SplitLines(content)) {
        if (const auto header = tarn::platform::ParseSectionHeader(line)) {
            section = std::string(*header);
            counts = seen.insert(section).second;
            if (counts)
                table[section] = Json::Value(Json::objectValue);
            continue;
        }
        const auto key = tarn::platform::ParseKeyLine(line);
        if (counts && key)
            table[section][std::string(key->key)] = std::string(key->value);
    }
    return table;
}

// The table as script text: ASCII only, so that no line separator or invalid byte can break
// the script, and no "<" or ">", so that the text can also stand inside a script element.
std::string ScriptOf(const Json::Value &table) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = false;
    const std::string json = Json::writeString(builder, table);
    std::string script = "var TARN_UI_STRINGS = ";
    for (const char c : json) {
        if (c == '<') {
            script += "\\u003c";
        } else if (c == '>') {
            script += "\\u003e";
        } else {
            script += c;
        }
    }
    script += ";\n";
    return script;
}

[[nodiscard]] bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

int Refuse(Json::Value &response, int code, const char *reason) {
    response["success"] = false;
    response["error"] = reason;
    return TLIBC_FAIL(code);
}

int GetUiStringScript(Json::Value &response, int fdOutput, const Json::Value &params) {
    const Json::Value &lang = params.isObject() ? params["lang"] : Json::Value::nullSingleton();
    if (!lang.isString() || !IsLanguageCode(lang.asString()))
        return Refuse(response, TLIBC_ERR_PARAM, "invalid lang");
    const std::string path =
        tarn::platform::ResolvePath(kTextsFolder) + lang.asString() + "/strings";
    std::string content;
    if (!tarn::platform::ReadWholeFile(path, content)) {
        response["success"] = false;
        response["error"] = "no string table";
        return -1;
    }
    if (!WriteAll(fdOutput, ScriptOf(ReadStringTable(content))))
        return Refuse(response, TLIBC_ERR_IO, "write failed");
    response["success"] = true;
    return 0;
}

}  // namespace

namespace TARN {

int APIRunner::Exec(Json::Value &response, int fdOutput, const std::string &api, int version,
                    const std::string &method, const Json::Value &params, const Json::Value &,
                    const std::string &) {
    return TLIBC_GUARDED(-1, [&] {
        response = Json::Value(Json::objectValue);
        if (api == kUiStringApi && version == 1 && method == "getjs")
            return GetUiStringScript(response, fdOutput, params);
        return Refuse(response, TLIBC_ERR_NOT_FOUND, "unknown method");
    });
}

}  // namespace TARN
