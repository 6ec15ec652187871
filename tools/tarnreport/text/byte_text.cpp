/*
 * Turns counts into display text with functions that share no state.
 */
#include "text/byte_text.h"

#include <cstdio>

namespace tarn::tool {

std::string HumanBytes(uint64_t bytes) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // The second test keeps the index inside kUnits: the largest 64-bit count ends as "16.0 EiB".
    while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

std::string GroupedNumber(uint64_t number) {
    std::string digits = std::to_string(number);
    // Working from the right keeps the earlier positions valid after each insertion: 1234567 gets
    // a comma at 4, then at 1, giving 1,234,567. Up to three digits stay as they are.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

const char *NounFor(uint64_t count, const char *singular, const char *plural) {
    return count == 1 ? singular : plural;
}

std::string Counted(uint64_t count, const char *singular, const char *plural) {
    return GroupedNumber(count) + " " + NounFor(count, singular, plural);
}

}  // namespace tarn::tool
