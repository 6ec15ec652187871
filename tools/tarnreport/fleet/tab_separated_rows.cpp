/*
 * Fields are escaped so that a raw tab or line end in the output is a separator and not data,
 * which lets the parser split on those bytes alone. The builder appends to one buffer and puts the
 * tab before a field rather than after it, so a row needs EndRow to be closed and counted. Parsing
 * walks the text once and undoes the escapes as it goes.
 */
#include "fleet/tab_separated_rows.h"

namespace tarn::tool {

// A tab inside a name becomes a backslash and the letter t, so "a", tab, "b" takes four bytes.
// Bytes without a case, invalid UTF-8 included, pass unchanged.
void AppendTabSeparatedField(std::string &out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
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

namespace {

char Unescaped(char c) {
    switch (c) {
        case 't':
            return '\t';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case '0':
            return '\0';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        default:
            return c;  // \\, \' and any other escaped byte stand for themselves
    }
}

}  // namespace

std::vector<std::vector<std::string>> ParseTabSeparated(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The escaped byte is consumed here, so it cannot be taken for a separator. A lone
        // backslash at the very end of the text is kept as it is.
        if (c == '\\' && i + 1 < text.size()) {
            field += Unescaped(text[++i]);
        } else if (c == '\t') {
            row.push_back(std::move(field));
            // A moved-from string has no specified content, so it is cleared before reuse.
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    // A last row without a line end still counts, while text that ends in a line end adds no empty
    // row.
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

void TabSeparatedRows::Separate() {
    // The flag, not the buffer's length, tells whether a tab is due, so an empty first field is
    // still followed by one.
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

TabSeparatedRows &TabSeparatedRows::Fields(std::string_view escaped) {
    Separate();
    // Escaping again would double the backslashes. The text may hold several columns, whose tabs
    // are already in it.
    buffer_ += escaped;
    return *this;
}

void TabSeparatedRows::EndRow() {
    buffer_ += '\n';
    rowStarted_ = false;
    ++rows_;
}

// This also discards a row that was begun but not ended.
void TabSeparatedRows::Clear() {
    buffer_.clear();
    rows_ = 0;
    rowStarted_ = false;
}

}  // namespace tarn::tool
