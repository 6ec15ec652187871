// The key text of every scan-database table: the id in decimal, zero-filled to 15 characters.
// Stored files and the walk order of every table depend on it: do not change it.
#ifndef TARN_SCAN_KEY_TEXT_H
#define TARN_SCAN_KEY_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::scan {

// Keys below this are zero-filled to the same width: their texts sort as their numbers.
inline constexpr uint64_t kFilledKeysBelow = 1000000000000000;  // 10^15

// "000000000000042" for 42. Keys of 10^15 and more keep all their digits without fill, so
// byte order equals numeric order only below 10^15. Tables receive the text with its NUL
// (size() + 1 bytes).
std::string KeyText(uint64_t key);

// Reads a key text as a table hands it back: decimal digits only, optionally followed by the
// terminating NUL, at most 20 digits and at most 2^64 - 1. False for anything else.
[[nodiscard]] bool ParseKeyText(std::string_view text, uint64_t &key);

}  // namespace tarn::scan

#endif
