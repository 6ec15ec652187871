// Key files: one key="value" line per key, no sections (the system settings file). Reading
// takes the last line of a key, accepts white space around "=" and drops one pair of double
// quotes around the value; writing leaves one line per key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "c_buffer.h"
#include "config_lines.h"
#include "error.h"
#include "file_replace.h"

namespace {

using Lines = std::vector<std::string>;

constexpr const char *kDefaultKeyFormat = "%s=\"%s\"\n";

std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool IsKeyLineOf(const std::string &line, std::string_view key) {
    const auto keyLine = tarn::platform::ParseKeyLine(line);
    return keyLine && keyLine->key == key;
}

// The lines with the key's first line replaced by `line` and its later lines dropped, or
// `line` appended when the key has none.
Lines WithKeyLine(const Lines &lines, std::string_view key, const std::string &line) {
    Lines updated;
    bool written = false;
    for (const auto &existing : lines) {
        if (!IsKeyLineOf(existing, key)) {
            updated.push_back(existing);
        } else if (!written) {
            updated.push_back(line);
            written = true;
        }
    }
    if (!written) {
        if (!updated.empty())
            tarn::platform::EndWithNewline(updated.back());
        updated.push_back(line);
    }
    return updated;
}

}  // namespace

extern "C" {

int TLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szOut, int size, int) {
    if (szFile == nullptr || *szFile == '\0' || szKey == nullptr || szOut == nullptr || size < 1) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    return TLIBC_GUARDED(-1, [&] {
        std::string content;
        if (!tarn::platform::ReadWholeFile(szFile, content))
            return -1;
        std::optional<std::string_view> value;
        for (std::string_view rest(content); !rest.empty();) {
            const size_t newline = rest.find('\n');
            const auto keyLine = tarn::platform::ParseKeyLine(rest.substr(0, newline));
            if (keyLine && keyLine->key == szKey)
                value = Unquoted(keyLine->value);
            rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        }
        if (!value) {
            TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
            return 0;
        }
        tarn::platform::CopyToBuffer(*value, szOut, size);
        return static_cast<int>(value->size()) + 1;
    });
}

int TLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                         const char *szFormat) {
    const char *const keys[] = {szKey};
    const char *const values[] = {szValue};
    return TLIBCFileSetKeyValues(szFile, keys, values, 1, szFormat);
}

int TLIBCFileSetKeyValues(const char *szFile, const char *const aszKeys[],
                          const char *const aszValues[], int count, const char *szFormat) {
    if (szFile == nullptr || *szFile == '\0' || aszKeys == nullptr || aszValues == nullptr ||
        count < 1) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    for (int i = 0; i < count; ++i) {
        if (aszKeys[i] == nullptr || aszValues[i] == nullptr ||
            !tarn::platform::IsWritableKey(aszKeys[i]) ||
            !tarn::platform::IsSingleLine(aszValues[i])) {
            return TLIBC_FAIL(TLIBC_ERR_PARAM);
        }
    }
    return TLIBC_GUARDED(-1, [&] {
        const tarn::platform::FileUpdateLock lock(szFile);
        std::string content;
        if (!tarn::platform::ReadFileOrEmpty(szFile, content))
            return -1;
        Lines updated = tarn::platform::SplitLines(content);
        for (int i = 0; i < count; ++i) {
            const auto line = tarn::platform::FormatKeyLine(szFormat ? szFormat : kDefaultKeyFormat,
                                                            aszKeys[i], aszValues[i]);
            if (!line)
                return TLIBC_FAIL(TLIBC_ERR_PARAM);
            updated = WithKeyLine(updated, aszKeys[i], *line);
        }
        return tarn::platform::ReplaceFile(szFile, tarn::platform::JoinLines(updated)) ? 0 : -1;
    });
}

}  // extern "C"
