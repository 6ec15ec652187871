#include "scan/canonical_record.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarn::scan {

namespace {

constexpr uint64_t kExactIntegers = uint64_t{1} << 53;  // what "N.0" holds without rounding

// Reads the canonical forms from a text; every step is false when the text takes another form.
class CanonicalCursor {
  public:
    CanonicalCursor(const char *text, std::size_t length) : at_(text), end_(text + length) {}

    bool Take(char expected) {
        if (at_ == end_ || *at_ != expected)
            return false;
        ++at_;
        return true;
    }

    bool Peek(char expected) const { return at_ != end_ && *at_ == expected; }

    // The writer's string: raw bytes from 0x20 on, and its escapes of the bytes below 0x20
    // but NUL, of the quotation mark and of the backslash.
    bool Text(std::string &out) {
        if (!Take('"'))
            return false;
        out.clear();
        while (at_ != end_) {
            const auto byte = static_cast<unsigned char>(*at_++);
            if (byte == '"')
                return true;
            if (byte < 0x20)
                return false;
            if (byte != '\\') {
                out += static_cast<char>(byte);
                continue;
            }
            if (at_ == end_)
                return false;
            const char escape = *at_++;
            switch (escape) {
                case '"':
                case '\\':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'u':
                    if (!ControlEscape(out))
                        return false;
                    break;
                default:
                    return false;
            }
        }
        return false;
    }

    // Kind U32: decimal digits without a leading 0, below 2^32, not followed by a fraction or
    // an exponent.
    template <typename Integer>
    bool U32(Integer &out) {
        uint64_t value = 0;
        if (!Digits(value, 10) || value > UINT32_MAX || EndsInFractionOrExponent())
            return false;
        out = static_cast<Integer>(value);
        return true;
    }

    // Kind D as written below 2^53: the integer's digits and ".0".
    bool D(uint64_t &out) {
        uint64_t value = 0;
        if (!Digits(value, 16) || value >= kExactIntegers || !Take('.') || !Take('0'))
            return false;
        if (at_ != end_ && (IsDigit(*at_) || *at_ == 'e' || *at_ == 'E'))
            return false;
        out = value;
        return true;
    }

    // The end of the text, or the NUL that ends it earlier.
    bool AtEnd() const { return at_ == end_ || *at_ == '\0'; }

  private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    static int HexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    // "\u00XX" for a byte from 0x01 to 0x1F; the "\u" is read already.
    bool ControlEscape(std::string &out) {
        if (end_ - at_ < 4 || at_[0] != '0' || at_[1] != '0')
            return false;
        const int high = HexValue(at_[2]);
        const int low = HexValue(at_[3]);
        if (high < 0 || low < 0)
            return false;
        const int byte = high * 16 + low;
        if (byte == 0 || byte >= 0x20)
            return false;
        out += static_cast<char>(byte);
        at_ += 4;
        return true;
    }

    // At most mostDigits digits, the first not 0 unless it is the only one.
    bool Digits(uint64_t &value, int mostDigits) {
        const char *const first = at_;
        while (at_ != end_ && IsDigit(*at_)) {
            if (at_ - first == mostDigits)
                return false;
            value = value * 10 + static_cast<uint64_t>(*at_ - '0');
            ++at_;
        }
        const std::ptrdiff_t count = at_ - first;
        return count > 0 && (count == 1 || *first != '0');
    }

    bool EndsInFractionOrExponent() const {
        return at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E');
    }

    const char *at_;
    const char *const end_;
};

// The record's one member: {"name":[ ... ]}; reads up to the array's first value.
bool OpenRecord(CanonicalCursor &cursor, std::string &name) {
    return cursor.Take('{') && cursor.Text(name) && cursor.Take(':') && cursor.Take('[');
}

bool CloseRecord(CanonicalCursor &cursor) {
    return cursor.Take(']') && cursor.Take('}') && cursor.AtEnd();
}

// An owner id as its member name: the decimal form the writer gives, which strtol reads back
// as the same id.
bool OwnerId(CanonicalCursor &cursor, std::string &scratch, uint32_t &uid) {
    if (!cursor.Text(scratch) || scratch.empty() || scratch.size() > 10)
        return false;
    if (scratch.size() > 1 && scratch[0] == '0')
        return false;
    uint64_t value = 0;
    for (const char c : scratch) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX)
        return false;
    uid = static_cast<uint32_t>(value);
    return true;
}

// [size,flaggedSize,count,flaggedCount]
bool SumArray(CanonicalCursor &cursor, FolderSum &sum) {
    return cursor.Take('[') && cursor.D(sum.size) && cursor.Take(',') &&
           cursor.D(sum.flaggedSize) && cursor.Take(',') && cursor.U32(sum.count) &&
           cursor.Take(',') && cursor.U32(sum.flaggedCount) && cursor.Take(']');
}

// The lists are read into a container, or, for a summary, checked and dropped.
struct Dropped {
    template <typename Item>
    void push_back(const Item &) {}
};

template <typename Ids>
bool SubFolders(CanonicalCursor &cursor, Ids &ids) {
    if (!cursor.Take('['))
        return false;
    if (cursor.Take(']'))
        return true;
    do {
        uint32_t id = 0;
        if (!cursor.U32(id))
            return false;
        ids.push_back(id);
    } while (cursor.Take(','));
    return cursor.Take(']');
}

template <typename Sums>
bool OwnerSums(CanonicalCursor &cursor, Sums &sums) {
    if (!cursor.Take('{'))
        return false;
    if (cursor.Take('}'))
        return true;
    std::string scratch;
    do {
        std::pair<uint32_t, FolderSum> owner;
        if (!OwnerId(cursor, scratch, owner.first) || !cursor.Take(':') ||
            !SumArray(cursor, owner.second))
            return false;
        sums.push_back(owner);
    } while (cursor.Take(','));
    return cursor.Take('}');
}

// The folder text up to its lists: {"name":["path",size,flaggedSize,count,flaggedCount,parentId,
bool FolderHead(CanonicalCursor &cursor, FolderSummary &head) {
    return OpenRecord(cursor, head.name) && cursor.Text(head.path) && cursor.Take(',') &&
           cursor.D(head.sum.size) && cursor.Take(',') && cursor.D(head.sum.flaggedSize) &&
           cursor.Take(',') && cursor.U32(head.sum.count) && cursor.Take(',') &&
           cursor.U32(head.sum.flaggedCount) && cursor.Take(',') && cursor.U32(head.parentId) &&
           cursor.Take(',');
}

}  // namespace

bool ReadCanonicalFolder(const char *text, std::size_t length, Folder &folder) {
    if (text == nullptr)
        return false;
    CanonicalCursor cursor(text, length);
    FolderSummary head;
    std::vector<uint32_t> subFolders;
    std::vector<std::pair<uint32_t, FolderSum>> ownerSums;
    const bool read = FolderHead(cursor, head) && SubFolders(cursor, subFolders) &&
                      cursor.Take(',') && OwnerSums(cursor, ownerSums) && CloseRecord(cursor);
    if (!read)
        return false;
    // As the general reader: lists are added to, and a repeated owner's last sums win.
    folder.name = std::move(head.name);
    folder.path = std::move(head.path);
    folder.sum = head.sum;
    folder.parentId = head.parentId;
    folder.subFolders.insert(folder.subFolders.end(), subFolders.begin(), subFolders.end());
    for (const auto &[uid, ownerSum] : ownerSums)
        folder.ownerSums[uid] = ownerSum;
    return true;
}

bool ReadCanonicalFolderSummary(const char *text, std::size_t length, FolderSummary &folder) {
    if (text == nullptr)
        return false;
    CanonicalCursor cursor(text, length);
    FolderSummary head;
    Dropped subFolders;
    Dropped ownerSums;
    if (!FolderHead(cursor, head) || !SubFolders(cursor, subFolders) || !cursor.Take(',') ||
        !OwnerSums(cursor, ownerSums) || !CloseRecord(cursor))
        return false;
    folder = std::move(head);
    return true;
}

bool ReadFolderSummary(const char *text, std::size_t length, FolderSummary &folder) {
    if (ReadCanonicalFolderSummary(text, length, folder))
        return true;
    Folder whole;
    if (!ReadGeneralFolder(text, length, whole))
        return false;
    folder.parentId = whole.parentId;
    folder.path = std::move(whole.path);
    folder.name = std::move(whole.name);
    folder.sum = whole.sum;
    return true;
}

bool ReadCanonicalFile(const char *text, std::size_t length, File &file) {
    if (text == nullptr)
        return false;
    CanonicalCursor cursor(text, length);
    std::string name;
    uint32_t fields[4] = {};
    uint64_t size = 0;
    const bool read = OpenRecord(cursor, name) && cursor.U32(fields[0]) && cursor.Take(',') &&
                      cursor.U32(fields[1]) && cursor.Take(',') && cursor.U32(fields[2]) &&
                      cursor.Take(',') && cursor.U32(fields[3]) && cursor.Take(',') &&
                      cursor.D(size) && CloseRecord(cursor);
    if (!read)
        return false;
    file.name = std::move(name);
    file.folderId = fields[0];
    file.shareId = fields[1];
    file.mtime = fields[2];
    file.atime = fields[3];
    file.size = size;
    return true;
}

}  // namespace tarn::scan
