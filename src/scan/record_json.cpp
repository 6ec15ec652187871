#include "scan/record_json.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>

#include "common/log.h"
#include "scan/platform_buffer.h"

namespace tarn::scan {

namespace {

rapidjson::SizeType TextLength(const std::string &text) {
    return static_cast<rapidjson::SizeType>(std::strlen(text.c_str()));
}

// 2^64 as a double; every double below it converts to uint64_t without loss of range.
constexpr double kTwoToThe64 = 18446744073709551616.0;

// RapidJSON 1.1's full-precision number parser reads outside its table of powers and overflows
// for numbers of many digits or scaled by a large power of ten (a zero significand too). Our
// writer never stores such a number: sizes below 2^64 have at most 21 digits, the last a
// fraction of 0, at most 20 of them significant, and no exponent.
constexpr int kMostNumberDigits = 24;
constexpr int kMostSignificantDigits = 20;  // from the first digit not 0 to the last not 0
constexpr int kMostExponent = 22;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether every number outside the strings of the text stays within those bounds.
bool NumbersInRange(const char *text, std::size_t length) {
    const char *const end = text + length;
    for (const char *p = text; p < end && *p != '\0'; ++p) {
        if (*p == '"') {
            for (++p; p < end && *p != '\0' && *p != '"'; ++p) {
                if (*p == '\\' && p + 1 < end)
                    ++p;
            }
            if (p == end || *p == '\0')
                return true;  // an unterminated string: the parser refuses it
            continue;
        }
        if (!IsDigit(*p))
            continue;
        int digits = 0;
        int fractionDigits = 0;
        int significant = 0;    // digits since the first one not 0
        int trailingZeros = 0;  // of them, the 0s at the end
        bool fraction = false;
        for (; p < end && (IsDigit(*p) || *p == '.'); ++p) {
            fraction = fraction || *p == '.';
            if (!IsDigit(*p))
                continue;
            ++digits;
            fractionDigits += fraction ? 1 : 0;
            if (significant > 0 || *p != '0') {
                ++significant;
                trailingZeros = *p == '0' ? trailingZeros + 1 : 0;
            }
        }
        if (digits > kMostNumberDigits || significant - trailingZeros > kMostSignificantDigits)
            return false;
        int exponent = 0;
        bool negative = false;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            negative = p < end && *p == '-';
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            for (; p < end && IsDigit(*p); ++p) {
                exponent = exponent * 10 + (*p - '0');
                if (exponent > kMostExponent)
                    return false;
            }
        }
        // The power of ten the digits are scaled by, as the parser computes it.
        const int scale = (negative ? -exponent : exponent) - fractionDigits;
        if (scale < -kMostExponent || scale > kMostExponent)
            return false;
        --p;
    }
    return true;
}

}  // namespace

void AppendText(std::string &out, const char *text) {
    // The writer's escapes: the quotation mark, the backslash, and the bytes below 0x20.
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (const char *p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            out += *p;
            continue;
        }
        out += '\\';
        switch (byte) {
            case '"':
            case '\\':
                out += *p;
                break;
            case '\b':
                out += 'b';
                break;
            case '\t':
                out += 't';
                break;
            case '\n':
                out += 'n';
                break;
            case '\f':
                out += 'f';
                break;
            case '\r':
                out += 'r';
                break;
            default:
                out += "u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
        }
    }
    out += '"';
}

void AppendU32(std::string &out, uint64_t value) {
    char digits[16];
    const char *end = rapidjson::internal::u32toa(static_cast<uint32_t>(value), digits);
    out.append(digits, static_cast<std::size_t>(end - digits));
}

void AppendD(std::string &out, uint64_t value) {
    // Below 2^53 a double holds the integer exactly, and its shortest form is the integer's
    // digits: the writer gives them with ".0".
    constexpr uint64_t kExactIntegers = uint64_t{1} << 53;
    char digits[32];
    const char *end = value < kExactIntegers
                          ? rapidjson::internal::u64toa(value, digits)
                          : rapidjson::internal::dtoa(static_cast<double>(value), digits);
    out.append(digits, static_cast<std::size_t>(end - digits));
    if (value < kExactIntegers)
        out += ".0";
}

void AppendSumArray(std::string &out, const FolderSum &sum) {
    out += '[';
    AppendD(out, sum.size);
    out += ',';
    AppendD(out, sum.flaggedSize);
    out += ',';
    AppendU32(out, sum.count);
    out += ',';
    AppendU32(out, sum.flaggedCount);
    out += ']';
}

void WriteText(JsonWriter &writer, const std::string &text) {
    writer.String(text.c_str(), TextLength(text));
}

void WriteMemberName(JsonWriter &writer, const std::string &name) {
    writer.Key(name.c_str(), TextLength(name));
}

void WriteUidName(JsonWriter &writer, uint32_t uid) {
    WriteMemberName(writer, std::to_string(uid));
}

void WriteU32(JsonWriter &writer, uint64_t value) {
    writer.Uint(static_cast<uint32_t>(value));
}

void WriteD(JsonWriter &writer, uint64_t value) {
    writer.Double(static_cast<double>(value));
}

void WriteSumArray(JsonWriter &writer, const FolderSum &sum) {
    writer.StartArray();
    WriteD(writer, sum.size);
    WriteD(writer, sum.flaggedSize);
    WriteU32(writer, sum.count);
    WriteU32(writer, sum.flaggedCount);
    writer.EndArray();
}

bool ParseRecordJson(const char *text, std::size_t length, RecordDocument &document) {
    if (!NumbersInRange(text, length))
        return false;
    // Iterative: a stored text nested without end must be refused, not overflow the stack.
    document.get().Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(
        text, length);
    return !document.get().HasParseError();
}

bool ParseStoredRecord(const char *text, std::size_t length, const char *parseMessage,
                       RecordDocument &document) {
    if (text == nullptr || length == 0) {
        TARN_LOG(kLogError, "sanity check failed (invalid parameter)");
        return false;
    }
    if (!ParseRecordJson(text, length, document)) {
        TARN_LOG(kLogError, parseMessage, StoredText(text, length).c_str());
        return false;
    }
    return true;
}

bool RefuseIllegalField(const char *text, std::size_t length) {
    TARN_LOG(kLogError, "illegal field (wrong format) [%s]", StoredText(text, length).c_str());
    return false;
}

bool ReadD(const rapidjson::Value &value, uint64_t &out) {
    if (!value.IsNumber())
        return false;
    const double number = value.GetDouble();
    if (!(number >= 0.0))
        return false;
    out = number >= kTwoToThe64 ? UINT64_MAX : static_cast<uint64_t>(number);
    return true;
}

bool ReadSumArray(const rapidjson::Value &value, SumArrayLength length, FolderSum &sum) {
    if (!value.IsArray())
        return false;
    const rapidjson::SizeType size = value.Size();
    if (length == SumArrayLength::kExactlyFour ? size != 4 : size < 4)
        return false;
    if (!IsU32(value[2]) || !IsU32(value[3]))
        return false;
    if (!ReadD(value[0], sum.size) || !ReadD(value[1], sum.flaggedSize))
        return false;
    sum.count = value[2].GetUint();
    sum.flaggedCount = value[3].GetUint();
    return true;
}

uint32_t UidFromMemberName(const rapidjson::Value &name) {
    // strtol reports an out-of-range name through errno, which would otherwise reach the
    // next log line.
    const int savedErrno = errno;
    const long uid = std::strtol(name.GetString(), nullptr, 10);
    errno = savedErrno;
    return static_cast<uint32_t>(uid);
}

}  // namespace tarn::scan
