// The stored text of a File: {"name":[folderId,shareId,mtime,atime,size]}.
#include <tarnreport/tables.h>

#include "scan/canonical_record.h"
#include "scan/record_json.h"

namespace tarn::scan {
namespace {

constexpr rapidjson::SizeType kFileFieldCount = 5;

std::string FileText(const File &file) {
    std::string text;
    text.reserve(file.name.size() + 64);
    text += '{';
    AppendText(text, file.name);
    text += ":[";
    AppendU32(text, file.folderId);
    text += ',';
    AppendU32(text, file.shareId);
    text += ',';
    AppendU32(text, static_cast<uint64_t>(file.mtime));
    text += ',';
    AppendU32(text, static_cast<uint64_t>(file.atime));
    text += ',';
    AppendD(text, file.size);
    text += "]}";
    return text;
}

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

template <>
bool Parsor<unsigned int, File>::getDataObject(const char *text, std::size_t length, File &value) {
    return tarn::scan::ReadCanonicalFile(text, length, value) ||
           tarn::scan::ReadGeneralFile(text, length, value);
}
