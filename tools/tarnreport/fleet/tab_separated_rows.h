// Rows in ClickHouse's TabSeparated format, built into one buffer that is sent as a batch.
//
// Texts are bytes: ClickHouse's String holds any bytes, and the escapes below are the ones its
// TabSeparated reader undoes, so a name with tabs, newlines, backslashes or invalid UTF-8
// arrives unchanged.
#ifndef TARN_TOOL_TAB_SEPARATED_ROWS_H
#define TARN_TOOL_TAB_SEPARATED_ROWS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::tool {

class TabSeparatedRows {
  public:
    TabSeparatedRows &Text(std::string_view text);
    TabSeparatedRows &Number(uint64_t value);
    TabSeparatedRows &SignedNumber(int64_t value);
    // Fields already in the TabSeparated form (escaped, separated by tabs, no line end).
    TabSeparatedRows &Fields(std::string_view escaped);
    // Ends the row.
    void EndRow();

    std::size_t Rows() const { return rows_; }
    std::size_t Bytes() const { return buffer_.size(); }
    const std::string &Buffer() const { return buffer_; }
    void Clear();

  private:
    void Separate();

    std::string buffer_;
    std::size_t rows_ = 0;
    bool rowStarted_ = false;
};

// The field as ClickHouse's TabSeparated writer escapes it; the reader gives back the text.
void AppendTabSeparatedField(std::string &out, std::string_view text);

// The rows of a TabSeparated answer, each field unescaped.
std::vector<std::vector<std::string>> ParseTabSeparated(std::string_view text);

}  // namespace tarn::tool

#endif
