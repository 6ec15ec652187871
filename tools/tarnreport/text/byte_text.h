// Byte counts and numbers as a person reads them.
#ifndef TARN_TOOL_BYTE_TEXT_H
#define TARN_TOOL_BYTE_TEXT_H

#include <cstdint>
#include <string>

namespace tarn::tool {

// "1.5 GiB", "512 B".
std::string HumanBytes(uint64_t bytes);

// "1,234,567".
std::string GroupedNumber(uint64_t number);

// The noun's form for the count: singular for 1, plural for every other count (0 included).
const char *NounFor(uint64_t count, const char *singular, const char *plural);

// "1 file", "0 files", "1,234 files".
std::string Counted(uint64_t count, const char *singular, const char *plural);

}  // namespace tarn::tool

#endif
