// Names as `ls -b` prints them, so that a newline, a tab or an invalid byte in a file name
// cannot make one entry of a list look like two, or hide where a name ends.
#ifndef TARN_COMMON_NAME_ESCAPE_H
#define TARN_COMMON_NAME_ESCAPE_H

#include <string>
#include <string_view>

namespace tarn {

// Backslash, space and the C escapes (\n, \t, ...) are written with a backslash; other control
// bytes, DEL, bytes that are not valid UTF-8, and the bytes of C1 controls, bidirectional
// controls (U+202A-U+202E, U+2066-U+2069) and U+2028/U+2029 as a backslash and three octal
// digits each. Other valid UTF-8 characters stay as they are.
std::string EscapeName(std::string_view name);
// The same with spaces, bidirectional controls and separators left as they are, for the report
// page, where a name never runs into the next one: "a b\nc" shows as `a b\nc`.
std::string EscapeShownName(std::string_view name);

}  // namespace tarn

#endif
