#include "scan/key_text.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>

namespace tarn::scan {

namespace {
constexpr std::size_t kKeyWidth = 15;
constexpr std::size_t kMaxDigits = 20;  // 2^64 - 1 has 20 digits
}  // namespace

std::string KeyText(uint64_t key) {
    char digits[kMaxDigits];
    const auto written = std::to_chars(digits, digits + kMaxDigits, key).ptr;
    const auto length = static_cast<std::size_t>(written - digits);
    // Built in place: a key text is made for every table operation.
    std::string text(std::max(length, kKeyWidth), '0');
    std::memcpy(text.data() + text.size() - length, digits, length);
    return text;
}

bool ParseKeyText(std::string_view text, uint64_t &key) {
    if (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    if (text.empty() || text.size() > kMaxDigits)
        return false;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    key = value;
    return true;
}

}  // namespace tarn::scan
