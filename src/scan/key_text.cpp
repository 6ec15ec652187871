#include "scan/key_text.h"

#include <charconv>
#include <cstddef>
#include <cstring>

namespace tarn::scan {

namespace {
constexpr std::size_t kKeyWidth = 15;
constexpr std::size_t kMaxDigits = 20;  // 2^64 - 1 has 20 digits
constexpr uint64_t kHalf = 100000000;   // 10^8

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digits are placed low byte first");

// The eight decimal digits of value (below 10^8), zero-filled, as the bytes of one word in
// text order. Each step splits every lane of the word at once: two halves of four digits in
// 32-bit lanes, pairs in 16-bit lanes, digits in bytes; multiplying by 10486 and shifting by 20
// divides a lane below 10^4 by 100 exactly, and 103 with 10 a lane below 100 by 10.
uint64_t EightDigits(uint32_t value) {
    const uint64_t halves = (value / 10000) | (uint64_t{value % 10000} << 32);
    const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007F;
    const uint64_t pairs = ((halves - 100 * hundreds) << 16) | hundreds;
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000F;
    const uint64_t digits = tens | ((pairs - 10 * tens) << 8);
    return digits | 0x3030303030303030;  // '0' in every byte
}
}  // namespace

std::string KeyText(uint64_t key) {
    // A key text is made for every table operation: the usual width is written without a
    // digit count and without a division per digit.
    if (key < kFilledKeysBelow) {
        const uint64_t halves[2] = {EightDigits(static_cast<uint32_t>(key / kHalf)),
                                    EightDigits(static_cast<uint32_t>(key % kHalf))};
        char digits[sizeof halves];
        std::memcpy(digits, halves, sizeof halves);
        return std::string(digits + sizeof digits - kKeyWidth, kKeyWidth);
    }
    char digits[kMaxDigits];
    const auto written = std::to_chars(digits, digits + kMaxDigits, key).ptr;
    return std::string(digits, written);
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
