// The stored text of an id list: decimal ids joined by "," ("41,17,3"). A put never replaces
// the stored list: the new ids go in front of those already stored under the key.
#include <charconv>
#include <string_view>

#include <tarnreport/tables.h>

#include "common/log.h"
#include "scan/key_text.h"
#include "scan/platform_buffer.h"

namespace tarn::scan {
namespace {

constexpr char kSeparator = ',';

// Writes the ids' text into text, in place of what it held.
void WriteIdListText(const IdList &ids, std::string &text) {
    // Room for every id at its widest and a separator after each: written without regrowing.
    constexpr std::size_t kIdRoom = 11;
    text.assign(ids.size() * kIdRoom, '\0');
    char *out = text.data();
    for (const unsigned int id : ids) {
        if (out != text.data())
            *out++ = kSeparator;
        out = std::to_chars(out, out + kIdRoom, id).ptr;
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
}

// Appends "," and the text stored under the key, if any.
[[nodiscard]] bool AppendStoredIds(TARNBDB *db, uint64_t key, std::string &text) {
    const std::string keyText = KeyText(key);
    void *stored = nullptr;
    int storedLength = 0;
    errno = 0;
    if (TLIBCBdbGet(db, keyText.c_str(), static_cast<int>(keyText.size() + 1), &stored,
                    &storedLength) < 0) {
        if (TLIBCErrGet() == TLIBC_ERR_BDB_NOKEY)
            return true;
        TARN_LOG_ERRNO(kLogError, "get key failed [%s].", keyText.c_str());
        return false;
    }
    const PlatformBuffer owned(stored);
    text += kSeparator;
    text += StoredText(stored, static_cast<std::size_t>(storedLength));
    return true;
}

// One piece between separators: plain decimal digits of at most 2^32 - 1.
[[nodiscard]] bool ReadId(std::string_view piece, unsigned int &id) {
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    return error == std::errc() && end == piece.data() + piece.size();
}

[[nodiscard]] bool DecodeIdList(const char *text, std::size_t length, IdList &ids) {
    if (text == nullptr || length == 0) {
        TARN_LOG(kLogError, "sanity check failed (invalid parameter)");
        return false;
    }
    ids.clear();
    const std::string stored = StoredText(text, length);
    std::string_view rest = stored;
    while (!rest.empty()) {
        const std::size_t separator = rest.find(kSeparator);
        const std::string_view piece = rest.substr(0, separator);
        rest.remove_prefix(separator == std::string_view::npos ? rest.size() : separator + 1);
        if (piece.empty())
            continue;
        unsigned int id = 0;
        if (!ReadId(piece, id)) {
            TARN_LOG(kLogError, "illegal field (wrong format) [%s]", stored.c_str());
            return false;
        }
        ids.push_back(id);
    }
    return true;
}

}  // namespace
}  // namespace tarn::scan

template <>
bool Parsor<unsigned long, IdList>::genString(TARNBDB *db, const unsigned long &key,
                                              const IdList &value, std::string &out) {
    // Written straight into out: a flush makes one such text per candidate key.
    tarn::scan::WriteIdListText(value, out);
    return db == nullptr || tarn::scan::AppendStoredIds(db, key, out);
}

template <>
bool Parsor<unsigned long, IdList>::getDataObject(const char *text, std::size_t length,
                                                  IdList &value) {
    return tarn::scan::DecodeIdList(text, length, value);
}
