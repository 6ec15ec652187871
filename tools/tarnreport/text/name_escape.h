// Names as `ls -b` prints them, so that a newline, a tab or an invalid byte in a file name
// cannot make one entry of a list look like two, or hide where a name ends.
#ifndef TARN_TOOL_NAME_ESCAPE_H
#define TARN_TOOL_NAME_ESCAPE_H

#include <string>
#include <string_view>

namespace tarn::tool {

// Backslash, space and the C escapes (\n, \t, ...) are written with a backslash; other control
// bytes, DEL and bytes that are not valid UTF-8 as a backslash and three octal digits. Valid
// UTF-8 characters stay as they are.
std::string EscapeName(std::string_view name);
// The same with spaces left as they are, for the report page, where a name never runs into the
// next one: "a b\nc" shows as `a b\nc`.
std::string EscapeShownName(std::string_view name);

}  // namespace tarn::tool

#endif
