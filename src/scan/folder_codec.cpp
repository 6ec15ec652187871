// The stored text of a Folder:
// {"name":["path",size,flaggedSize,count,flaggedCount,parentId,[subFolders],{"uid":sums}]}.
// blShareRoot is not stored.
#include <tarnreport/tables.h>

#include "scan/record_json.h"

namespace tarn::scan {
namespace {

// ReadFolder refuses an array of any other length, so changing the number of fields makes the
// records already stored unreadable.
constexpr rapidjson::SizeType kFolderFieldCount = 8;

// Sizes go out as doubles and counts as plain integers, so 4096 bytes in 3 files give 4096.0 and
// 3. ReadFolder takes the fields by position, so both must keep the same order.
std::string FolderText(const Folder &folder) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    WriteMemberName(writer, folder.name);
    writer.StartArray();
    WriteText(writer, folder.path);
    WriteD(writer, folder.sum.size);
    WriteD(writer, folder.sum.flaggedSize);
    WriteU32(writer, folder.sum.count);
    WriteU32(writer, folder.sum.flaggedCount);
    WriteU32(writer, folder.parentId);
    // An empty list still gives [], and an empty owner map {}, so the array keeps its eight
    // elements.
    writer.StartArray();
    for (const uint32_t id : folder.subFolders)
        WriteU32(writer, id);
    writer.EndArray();
    writer.StartObject();
    // The map has no fixed order, so equal folders can give different texts; the reader goes by
    // uid, not by position.
    for (const auto &[uid, sum] : folder.ownerSums) {
        WriteUidName(writer, uid);
        WriteSumArray(writer, sum);
    }
    writer.EndObject();
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

[[nodiscard]] bool ReadSubFolders(const rapidjson::Value &ids, std::list<uint32_t> &subFolders) {
    if (!ids.IsArray())
        return false;
    for (const auto &id : ids.GetArray()) {
        if (!IsU32(id))
            return false;
        subFolders.push_back(id.GetUint());
    }
    return true;
}

[[nodiscard]] bool ReadOwnerSums(const rapidjson::Value &owners,
                                 std::unordered_map<uint32_t, FolderSum> &ownerSums) {
    if (!owners.IsObject())
        return false;
    for (const auto &owner : owners.GetObject()) {
        FolderSum sum;
        if (!ReadSumArray(owner.value, SumArrayLength::kAtLeastFour, sum))
            return false;
        // A uid named twice keeps its last sums; they are not added up.
        ownerSums[UidFromMemberName(owner.name)] = sum;
    }
    return true;
}

// False can leave folder partly filled, as the sizes are stored before the later checks.
[[nodiscard]] bool ReadFolder(const rapidjson::Value &root, Folder &folder) {
    if (!root.IsObject() || root.MemberCount() == 0)
        return false;
    // The folder's name is itself the member name, so the member is taken by position; further
    // members are ignored.
    const auto &member = *root.MemberBegin();
    const rapidjson::Value &fields = member.value;
    if (!fields.IsArray() || fields.Size() != kFolderFieldCount)
        return false;
    if (!fields[0].IsString())
        return false;
    if (!ReadD(fields[1], folder.sum.size) || !ReadD(fields[2], folder.sum.flaggedSize)) {
        return false;
    }
    // GetUint may only be called once the kind is known to fit.
    if (!IsU32(fields[3]) || !IsU32(fields[4]) || !IsU32(fields[5]))
        return false;
    folder.name = StringOf(member.name);
    folder.path = StringOf(fields[0]);
    folder.sum.count = fields[3].GetUint();
    folder.sum.flaggedCount = fields[4].GetUint();
    folder.parentId = fields[5].GetUint();
    // Ids are appended to what subFolders already holds, so the caller needs to pass a fresh
    // Folder.
    return ReadSubFolders(fields[6], folder.subFolders) &&
           ReadOwnerSums(fields[7], folder.ownerSums);
}

}  // namespace
}  // namespace tarn::scan

template <>
bool Parsor<unsigned int, Folder>::genString(TARNBDB *, const unsigned int &, const Folder &value,
                                             std::string &out) {
    out = tarn::scan::FolderText(value);
    return true;
}

template <>
bool Parsor<unsigned int, Folder>::getDataObject(const char *text, std::size_t length,
                                                 Folder &value) {
    return tarn::scan::DecodeStoredRecord(text, length, "unrecognize format [%s]",
                                          tarn::scan::ReadFolder, value);
}
