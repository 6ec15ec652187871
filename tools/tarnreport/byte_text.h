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

}  // namespace tarn::tool

#endif
