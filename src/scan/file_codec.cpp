// The stored text of a File: {"name":[folderId,shareId,mtime,atime,size]}.
#include <tarnreport/tables.h>

#include "scan/canonical_record.h"
#include "scan/file_text.h"
#include "scan/record_json.h"

namespace tarn::scan {

// Opens the object and the array that AppendFileTail closes, so the pieces must follow in the
// order head, ids, tail.
void AppendFileHead(std::string &out, const char *name) {
    out += '{';
    AppendText(out, name);
    out += ":[";
}

// Has no comma at either end, because the tail brings its own. InsertPreparedFiles can therefore
// build this piece once and reuse it for a whole batch.
void AppendFileIds(std::string &out, uint32_t folderId, uint32_t shareId) {
    AppendU32(out, folderId);
    out += ',';
    AppendU32(out, shareId);
}

// A time before 1970 does not survive: -1 is written as 4294967295 and read back as that positive
// number. A size above 2^53 may lose its lowest digits as a double.
void AppendFileTail(std::string &out, int64_t mtime, int64_t atime, uint64_t size) {
    out += ',';
    AppendU32(out, static_cast<uint64_t>(mtime));
    out += ',';
    AppendU32(out, static_cast<uint64_t>(atime));
    out += ',';
    AppendD(out, size);
    out += "]}";
}

namespace {

constexpr rapidjson::SizeType kFileFieldCount = 5;

std::string FileText(const File &file) {
    std::string text;
    // Four ten-digit numbers and eleven punctuation marks take 51 of the 64 characters, leaving 13
    // for the size; longer text merely reallocates.
    text.reserve(file.name.size() + 64);
    AppendFileHead(text, file.name.c_str());
    AppendFileIds(text, file.folderId, file.shareId);
    AppendFileTail(text, file.mtime, file.atime, file.size);
    return text;
}

// Looks at the first member only. Name, ids and times are assigned after every check has passed,
// and the IsU32 tests are what make the GetUint calls valid.
[[nodiscard]] bool ReadFile(const rapidjson::Value &root, File &file) {
    if (!root.IsObject() || root.MemberCount() == 0)
        return false;
    const auto &member = *root.MemberBegin();
    const rapidjson::Value &fields = member.value;
    if (!fields.IsArray() || fields.Size() != kFileFieldCount)
        return false;
    for (rapidjson::SizeType i = 0; i < 4; ++i) {
        if (!IsU32(fields[i]))
            return false;
    }
    if (!ReadD(fields[4], file.size))
        return false;
    file.name = StringOf(member.name);
    file.folderId = fields[0].GetUint();
    file.shareId = fields[1].GetUint();
    file.mtime = fields[2].GetUint();
    file.atime = fields[3].GetUint();
    return true;
}

}  // namespace

bool ReadGeneralFile(const char *text, std::size_t length, File &file) {
    return DecodeStoredRecord(text, length, "unrecognized data format [%s]", ReadFile, file);
}

}  // namespace tarn::scan

template <>
bool Parsor<unsigned int, File>::genString(TARNBDB *, const unsigned int &, const File &value,
                                           std::string &out) {
    out = tarn::scan::FileText(value);
    return true;
}

// The canonical reader goes first; text it refuses gets a second chance with the general JSON
// reader.
template <>
bool Parsor<unsigned int, File>::getDataObject(const char *text, std::size_t length, File &value) {
    return tarn::scan::ReadCanonicalFile(text, length, value) ||
           tarn::scan::ReadGeneralFile(text, length, value);
}
