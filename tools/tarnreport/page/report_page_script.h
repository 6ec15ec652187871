// Texts of the report page's data block: every name from a scanned tree goes through the
// library's script escaper, so that no name can end the script element or the string.
#ifndef TARN_TOOL_REPORT_PAGE_SCRIPT_H
#define TARN_TOOL_REPORT_PAGE_SCRIPT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::tool {

// The text as a double-quoted script string literal. Bytes that are not valid UTF-8 become
// U+FFFD and control characters their visible pictures (a newline shows as U+2424), so that the
// page shows every name on one line and as it is; the rest is escaped by TarnDarEncodeJsString
// ("<" and ">" as \x3C and \x3E).
std::string ScriptString(std::string_view text);

// Appends the elements of one script array or object, with commas where they belong.
class ScriptList {
  public:
    explicit ScriptList(std::string &out, char open = '[');
    ~ScriptList();
    ScriptList(const ScriptList &) = delete;
    ScriptList &operator=(const ScriptList &) = delete;

    ScriptList &Text(std::string_view text);
    // A name or path from the scanned tree, escaped as the terminal shows it (EscapeShownName):
    // a newline as \n, an invalid byte as \377, a backslash as \\, so the exact bytes can be
    // told from the page.
    ScriptList &Name(std::string_view name);
    ScriptList &Number(uint64_t value);
    ScriptList &Signed(int64_t value);
    ScriptList &Bool(bool value);
    ScriptList &Null();
    // The key of the next member of an object.
    ScriptList &Key(std::string_view key);
    // The place of a nested array or object; open a ScriptList on the same text next.
    ScriptList &Nested();

  private:
    void Separate();

    std::string &out_;
    char close_;
    bool first_ = true;
    bool keyed_ = false;
};

}  // namespace tarn::tool

#endif
