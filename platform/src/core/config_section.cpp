// Section files: "[name]" lines, each followed by its "key = value" lines up to the next
// header. Lines before the first header belong to no section. When a name appears twice, the
// first section of that name is the one read and written; when a key appears twice in a
// section, its last line is the one read, and a write leaves one line for it.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "c_buffer.h"
#include "config_lines.h"
#include "error.h"
#include "file_replace.h"
#include "sz_hash.h"

namespace {

using Lines = std::vector<std::string>;
using tarn::platform::EndWithNewline;
using tarn::platform::ParseKeyLine;
using tarn::platform::ParseSectionHeader;

constexpr const char *kDefaultKeyFormat = "\t%s = %s\n";

// A section's lines: its header at `header`, its body up to (not including) `end`.
struct SectionSpan {
    size_t header;
    size_t end;
};

std::optional<SectionSpan> FindSection(const Lines &lines, std::string_view name) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (ParseSectionHeader(lines[i]) != name)
            continue;
        size_t end = i + 1;
        while (end < lines.size() && !ParseSectionHeader(lines[end]))
            ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

bool IsValidFile(const char *szFile) {
    return szFile != nullptr && *szFile != '\0';
}

bool IsValidSectionName(const char *szSection) {
    return szSection != nullptr && *szSection != '\0' && tarn::platform::IsSingleLine(szSection);
}

// The file's lines; false when it cannot be read (code recorded, NOT_FOUND when missing).
[[nodiscard]] bool ReadLines(const char *szFile, Lines &lines) {
    std::string content;
    if (!tarn::platform::ReadWholeFile(szFile, content))
        return false;
    lines = tarn::platform::SplitLines(content);
    return true;
}

// Like ReadLines, but a missing file has no lines.
[[nodiscard]] bool ReadLinesOrNone(const char *szFile, Lines &lines) {
    std::string content;
    if (!tarn::platform::ReadFileOrEmpty(szFile, content))
        return false;
    lines = tarn::platform::SplitLines(content);
    return true;
}

[[nodiscard]] int WriteLines(const char *szFile, const Lines &lines) {
    return tarn::platform::ReplaceFile(szFile, tarn::platform::JoinLines(lines)) ? 0 : -1;
}

// The hash's entries as the lines a writer stores, in the hash's order.
struct KeyLines {
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::string> lineOf;
};

// nullopt (TLIBC_ERR_PARAM recorded) when a key or value cannot be written as one line or the
// format is not a two-"%s" line format.
std::optional<KeyLines> FormatEntries(const TLIBC_SZHASH &hash, const char *szFormat) {
    KeyLines formatted;
    bool valid = true;
    tarn::platform::ForEachHashEntry(hash, [&](const std::string &key, const std::string &value) {
        std::optional<std::string> line;
        if (tarn::platform::IsWritableKey(key) && tarn::platform::IsSingleLine(value)) {
            line = tarn::platform::FormatKeyLine(szFormat, key, value);
        }
        if (!line) {
            valid = false;
            return;
        }
        formatted.keys.push_back(key);
        formatted.lineOf.emplace(key, std::move(*line));
    });
    if (!valid) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return std::nullopt;
    }
    return formatted;
}

void AppendSection(Lines &lines, std::string_view name, const KeyLines &entries) {
    if (!lines.empty())
        EndWithNewline(lines.back());
    lines.push_back("[" + std::string(name) + "]\n");
    for (const auto &key : entries.keys)
        lines.push_back(entries.lineOf.at(key));
}

// The section with every entry set: a key's line is replaced where it stands (its later
// duplicates dropped), keys the section lacks are added after its last key line.
Lines WithEntriesSet(const Lines &lines, SectionSpan span, const KeyLines &entries) {
    Lines updated(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(span.header) + 1);
    size_t insertAt = updated.size();
    std::unordered_set<std::string> written;
    for (size_t i = span.header + 1; i < span.end; ++i) {
        const auto keyLine = ParseKeyLine(lines[i]);
        const std::string key = keyLine ? std::string(keyLine->key) : std::string();
        const auto replacement = keyLine ? entries.lineOf.find(key) : entries.lineOf.end();
        if (replacement == entries.lineOf.end()) {
            updated.push_back(lines[i]);
        } else if (written.insert(key).second) {
            updated.push_back(replacement->second);
        } else {
            continue;
        }
        if (keyLine)
            insertAt = updated.size();
    }
    Lines added;
    for (const auto &key : entries.keys) {
        if (written.count(key) == 0)
            added.push_back(entries.lineOf.at(key));
    }
    if (!added.empty())
        EndWithNewline(updated[insertAt - 1]);
    updated.insert(updated.begin() + static_cast<ptrdiff_t>(insertAt), added.begin(), added.end());
    updated.insert(updated.end(), lines.begin() + static_cast<ptrdiff_t>(span.end), lines.end());
    return updated;
}

// What both section writers start from: the hash's keys as lines of the format, and the file's
// lines (none when it does not exist yet). False when either fails.
[[nodiscard]] bool PrepareSectionWrite(const char *szFile, const TLIBC_SZHASH &hash,
                                       const char *szFormat, KeyLines &entries, Lines &lines) {
    auto formatted = FormatEntries(hash, szFormat ? szFormat : kDefaultKeyFormat);
    if (!formatted)
        return false;
    entries = std::move(*formatted);
    return ReadLinesOrNone(szFile, lines);
}

}  // namespace

extern "C" {

int TLIBCFileGetSection(const char *szFile, const char *szSection, TLIBC_SZHASH **ppHash) {
    if (!IsValidFile(szFile) || szSection == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    return TLIBC_GUARDED(-1, [&] {
        Lines lines;
        if (!ReadLines(szFile, lines))
            return -1;
        const auto span = FindSection(lines, szSection);
        if (!span)
            return TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
        int count = 0;
        for (size_t i = span->header + 1; i < span->end; ++i) {
            const auto keyLine = ParseKeyLine(lines[i]);
            if (!keyLine)
                continue;
            const std::string key(keyLine->key), value(keyLine->value);
            if (TLIBCSzHashSetValue(ppHash, key.c_str(), value.c_str()) < 0)
                return -1;
            ++count;
        }
        return count;
    });
}

int TLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             char *szOut, int size) {
    if (!IsValidFile(szFile) || szSection == nullptr || szKey == nullptr || szOut == nullptr ||
        size < 1) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    return TLIBC_GUARDED(-1, [&] {
        Lines lines;
        if (!ReadLines(szFile, lines))
            return -1;
        const auto span = FindSection(lines, szSection);
        if (!span)
            return TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
        std::optional<std::string_view> value;
        for (size_t i = span->header + 1; i < span->end; ++i) {
            const auto keyLine = ParseKeyLine(lines[i]);
            if (keyLine && keyLine->key == szKey)
                value = keyLine->value;
        }
        if (!value)
            return TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
        tarn::platform::CopyToBuffer(*value, szOut, size);
        return 0;
    });
}

int TLIBCFileSetSection(const char *szFile, const char *szSection, const TLIBC_SZHASH *pHash,
                        const char *szFormat) {
    if (!IsValidFile(szFile) || !IsValidSectionName(szSection) || pHash == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    return TLIBC_GUARDED(-1, [&] {
        const tarn::platform::FileUpdateLock lock(szFile);
        KeyLines entries;
        Lines lines;
        if (!PrepareSectionWrite(szFile, *pHash, szFormat, entries, lines))
            return -1;
        const auto span = FindSection(lines, szSection);
        if (span) {
            lines = WithEntriesSet(lines, *span, entries);
        } else {
            AppendSection(lines, szSection, entries);
        }
        return WriteLines(szFile, lines);
    });
}

int TLIBCFileAddSection(const char *szFile, const char *szSection, const char *,
                        const TLIBC_SZHASH *pHash, const char *szFormat) {
    if (!IsValidFile(szFile) || !IsValidSectionName(szSection) || pHash == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    return TLIBC_GUARDED(-1, [&] {
        const tarn::platform::FileUpdateLock lock(szFile);
        KeyLines entries;
        Lines lines;
        if (!PrepareSectionWrite(szFile, *pHash, szFormat, entries, lines))
            return -1;
        if (FindSection(lines, szSection))
            return 0;
        AppendSection(lines, szSection, entries);
        return WriteLines(szFile, lines) < 0 ? -1 : 1;
    });
}

int TLIBCFileRemoveSection(const char *szFile, const char *szSection) {
    if (!IsValidFile(szFile) || szSection == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const tarn::platform::FileUpdateLock lock(szFile);
        Lines lines;
        if (!ReadLinesOrNone(szFile, lines))
            return -1;
        const auto span = FindSection(lines, szSection);
        if (!span)
            return 0;
        lines.erase(lines.begin() + static_cast<ptrdiff_t>(span->header),
                    lines.begin() + static_cast<ptrdiff_t>(span->end));
        return WriteLines(szFile, lines);
    });
}

int TLIBCFileEnumSection(const char *szFile, TLIBC_SZLIST **ppList) {
    if (!IsValidFile(szFile) || ppList == nullptr || *ppList == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    return TLIBC_GUARDED(-1, [&] {
        Lines lines;
        if (!ReadLines(szFile, lines))
            return -1;
        std::unordered_set<std::string> seen;
        int appended = 0;
        for (const auto &line : lines) {
            const auto name = ParseSectionHeader(line);
            if (!name || !seen.emplace(*name).second)
                continue;
            if (TLIBCSzListAdd(ppList, std::string(*name).c_str()) < 0)
                return -1;
            ++appended;
        }
        return appended;
    });
}

}  // extern "C"
