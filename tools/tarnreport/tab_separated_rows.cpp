/*
 * Builds tab-separated rows in one buffer. The value methods call Separate first, which puts a tab
 * before every field except a row's first, and EndRow ends the line and resets that state. Text is
 * escaped so that its own tabs and line breaks cannot pass for separators.
 */
#include "tab_separated_rows.h"

namespace tarn::tool {

void AppendTabSeparatedField(std::string &out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            // Escaping the backslash keeps a real tab, written \t, distinct from a backslash
            // followed by t, written \\t.
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += c;
        }
    }
}

void TabSeparatedRows::Separate() {
    // A flag is needed because an empty first field adds nothing to the buffer, yet the next one
    // still needs its tab.
    if (rowStarted_)
        buffer_ += '\t';
    rowStarted_ = true;
}

TabSeparatedRows &TabSeparatedRows::Text(std::string_view text) {
    Separate();
    AppendTabSeparatedField(buffer_, text);
    return *this;
}

TabSeparatedRows &TabSeparatedRows::Number(uint64_t value) {
    Separate();
    buffer_ += std::to_string(value);
    return *this;
}

TabSeparatedRows &TabSeparatedRows::SignedNumber(int64_t value) {
    Separate();
    buffer_ += std::to_string(value);
    return *this;
}

void TabSeparatedRows::EndRow() {
    buffer_ += '\n';
    rowStarted_ = false;
    ++rows_;
}

void TabSeparatedRows::Clear() {
    buffer_.clear();
    rows_ = 0;
    rowStarted_ = false;
}

}  // namespace tarn::tool
