#include "dup/spilled_sets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/log.h"
#include "scan/platform_buffer.h"

namespace tarn::dup {

namespace {

// Text bytes a key holds: a valid set's order is settled within its first id, and a key stays
// well below the table's limit of 511 bytes.
constexpr std::size_t kTextInKey = 400;

void AppendHex(std::string &key, uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        key.push_back("0123456789abcdef"[(value >> shift) & 0xf]);
}

// Keys ascend as the ranks do. The size inverted puts the largest first; each text byte
// inverted, and a 0xff closing the text, put the greater text first, a text before the shorter
// texts it begins included. The number of the set ends the key, so that no set replaces
// another.
constexpr int kSizeDigits = 16;
constexpr int kNumberDigits = 8;

std::string RankKey(uint64_t size, const std::string &text, uint32_t number) {
    std::string key;
    key.reserve(kSizeDigits + std::min(text.size(), kTextInKey) + 1 + kNumberDigits);
    AppendHex(key, ~size, kSizeDigits);
    for (std::size_t i = 0; i < text.size() && i < kTextInKey; ++i)
        key.push_back(static_cast<char>(0xff - static_cast<unsigned char>(text[i])));
    key.push_back(static_cast<char>(0xff));
    AppendHex(key, number, kNumberDigits);
    return key;
}

std::string FirstIdKey(uint32_t firstId, uint32_t number) {
    std::string key;
    AppendHex(key, firstId, 8);
    AppendHex(key, number, kNumberDigits);
    return key;
}

uint64_t HexValue(const char *digits, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const char digit = digits[i];
        value = value * 16 + static_cast<uint64_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
    }
    return value;
}

uint32_t NumberOf(const char *key, int keyLength) {
    const int digits = std::min(keyLength, kNumberDigits);
    return static_cast<uint32_t>(HexValue(key + keyLength - digits, digits));
}

// The size a rank key begins with, inverted back.
uint64_t SizeOf(const char *key, int keyLength) {
    return keyLength < kSizeDigits ? 0 : ~HexValue(key, kSizeDigits);
}

}  // namespace

SpilledSets::SpilledSets(std::string path) : path_(std::move(path)) {}

SpilledSets::~SpilledSets() {
    Remove();
}

void SpilledSets::Remove() {
    added_ = 0;
    walking_ = false;
    if (table_ != nullptr) {
        // Scratch only: a failed close leaves nothing to keep.
        static_cast<void>(TLIBCBdbClose(table_));
        table_ = nullptr;
    }
    static_cast<void>(std::remove(path_.c_str()));
}

bool SpilledSets::Add(uint64_t size, const std::string &text) {
    return Put(RankKey(size, text, added_), text);
}

bool SpilledSets::AddByFirstId(uint32_t firstId, const std::string &text) {
    return Put(FirstIdKey(firstId, added_), text);
}

bool SpilledSets::Put(const std::string &key, const std::string &text) {
    if (table_ == nullptr) {
        // What a killed run left there is no set of this one.
        static_cast<void>(std::remove(path_.c_str()));
        errno = 0;
        table_ = TLIBCBdbOpen(path_.c_str(), TARNBDB_OPEN_CREATE, 0);
        if (table_ == nullptr) {
            TARN_LOG_ERRNO(kLogError, "open DB failed [%s].", path_.c_str());
            return false;
        }
    }
    ++added_;
    errno = 0;
    if (TLIBCBdbSet(table_, key.data(), static_cast<int>(key.size()), text.c_str(),
                    static_cast<int>(text.size() + 1)) < 0) {
        TARN_LOG_ERRNO(kLogError, "set db failed.");
        return false;
    }
    return true;
}

Take SpilledSets::Next(std::string &text, uint32_t *number, uint64_t *size) {
    if (table_ == nullptr)
        return Take::kEnd;
    if (TLIBCBdbCursorSetType(table_, walking_ ? TARNBDB_CURSOR_NEXT : TARNBDB_CURSOR_FIRST) < 0) {
        TARN_LOG(kLogError, "set db cursor failed,.");
        return Take::kFailed;
    }
    walking_ = true;
    scan::CursorRecord record;
    errno = 0;
    if (scan::ReadCursorRecord(table_, record) < 0) {
        if (TLIBCErrGet() == TLIBC_ERR_BDB_END)
            return Take::kEnd;
        TARN_LOG_ERRNO(kLogError, "get db cursor data failed.");
        return Take::kFailed;
    }
    text = scan::StoredText(record.value.get(), static_cast<std::size_t>(record.valueLength));
    if (number != nullptr)
        *number = NumberOf(static_cast<const char *>(record.key.get()), record.keyLength);
    if (size != nullptr)
        *size = SizeOf(static_cast<const char *>(record.key.get()), record.keyLength);
    return Take::kSet;
}

}  // namespace tarn::dup
