// The UTF-16LE form of UTF-8 text, as the CSV exports carry it. File names on Linux are
// arbitrary bytes, so the input need not be valid UTF-8: each maximal part of a sequence that
// cannot be completed (a stray continuation byte, a cut sequence, an overlong form, a surrogate,
// a code point above U+10FFFF) becomes one U+FFFD, as Unicode recommends.
#ifndef TARN_RENDER_UTF16LE_H
#define TARN_RENDER_UTF16LE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::render {

// The byte-order mark that starts a converted file.
inline constexpr std::string_view kUtf16leByteOrderMark = "\xFF\xFE";

// Appends the UTF-16LE form of the UTF-8 bytes to out and returns how many bytes it used. When
// more bytes follow (last false), a sequence that may still complete at the end of bytes is
// left unused, for the next call to take with the bytes after it.
std::size_t AppendUtf16le(std::string_view bytes, bool last, std::string &out);

// Writes the byte-order mark and the UTF-16LE form of the file at sourcePath to the open
// descriptor. False when the source cannot be opened or read or the target not written;
// errno then tells why.
[[nodiscard]] bool ConvertFileToUtf16le(const std::string &sourcePath, int targetFd);

}  // namespace tarn::render

#endif
