// The row protocol's fields: heap copies the reader makes and its next call frees.
#ifndef TARN_REPORT_ROW_FIELDS_H
#define TARN_REPORT_ROW_FIELDS_H

#include <optional>
#include <string>
#include <vector>

#include <tarnreport/run_reader.h>

namespace tarn::report {

// False after logging "check sanity failed" when the handlers are not open or the row or end
// pointer is null.
[[nodiscard]] bool CheckRowArguments(bool handlersOpen, char **row, const int *end);

// Frees the row's fields that are set and sets them to NULL.
void ReleaseRow(char **row, int fieldCount);

// Sets the row's fields to heap copies of the texts, NULL for an absent one. False after
// logging when memory runs out; the row then holds NULLs.
[[nodiscard]] bool FillRow(char **row, const std::vector<std::optional<std::string>> &fields);

// Logs the record a row's file lookup failed on: "get file record failed [id]", "get folder
// record failed [id]", and for the share "get share record failed [id]" or, when the name comes
// from the share's root folder, "get share folder record failed [id]".
void LogLookupFailure(const LookupFailure &failure);

}  // namespace tarn::report

#endif
