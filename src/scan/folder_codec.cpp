// The stored text of a Folder:
// {"name":["path",size,flaggedSize,count,flaggedCount,parentId,[subFolders],{"uid":sums}]}.
// blShareRoot is not stored.
#include <tarnreport/tables.h>

#include "scan/canonical_record.h"
#include "scan/record_json.h"

namespace tarn::scan {
namespace {

// Counts the array's elements from path to the owner object; it must change together with
// FolderText and ReadFolder.
constexpr rapidjson::SizeType kFolderFieldCount = 8;

std::string FolderText(const Folder &folder) {
    std::string text;
    // Eleven characters per subfolder fit the ten digits of the largest 32-bit id and a comma. The
    // sum is only an estimate, and the string grows if it falls short.
    text.reserve(folder.name.size() + folder.path.size() + 64 + 40 * folder.ownerSums.size() +
                 11 * folder.subFolders.size());
    text += '{';
    AppendText(text, folder.name);
    text += ":[";
    AppendText(text, folder.path);
    text += ',';
    AppendD(text, folder.sum.size);
    text += ',';
    AppendD(text, folder.sum.flaggedSize);
    text += ',';
    AppendU32(text, folder.sum.count);
    text += ',';
    AppendU32(text, folder.sum.flaggedCount);
    text += ',';
    AppendU32(text, folder.parentId);
    text += ",[";
    // Empty before the first element and a comma afterwards, so ids 3 and 7 give [3,7] and an
    // empty list gives [].
    const char *separator = "";
    for (const uint32_t id : folder.subFolders) {
        text += separator;
        AppendU32(text, id);
        separator = ",";
    }
    text += "],{";
    separator = "";
    // The map is unordered, so two folders with equal sums may list their owners differently;
    // their texts cannot be compared for equality. Uids are written as text because JSON member
    // names must be strings.
    for (const auto &[uid, sum] : folder.ownerSums) {
        text += separator;
        AppendText(text, std::to_string(uid));
        text += ':';
        AppendSumArray(text, sum);
        separator = ",";
    }
    text += "}]}";
    return text;
}

// Appends in stored order and stops at the first bad element, with the earlier ids already in the
// list.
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
        // A fresh sum for each owner keeps values from carrying over. If a uid occurs twice, the
        // later entry replaces the earlier one.
        FolderSum sum;
        if (!ReadSumArray(owner.value, SumArrayLength::kAtLeastFour, sum))
            return false;
        ownerSums[UidFromMemberName(owner.name)] = sum;
    }
    return true;
}

// The scalar fields are type-checked before name and path are assigned, but the two nested
// containers are read last. A failure there leaves the folder partly filled, so its content must
// not be used after false. blShareRoot is not set here; a root stored through InsertFolder can
// still be told by a parentId equal to its own id.
[[nodiscard]] bool ReadFolder(const rapidjson::Value &root, Folder &folder) {
    if (!root.IsObject() || root.MemberCount() == 0)
        return false;
    const auto &member = *root.MemberBegin();
    const rapidjson::Value &fields = member.value;
    if (!fields.IsArray() || fields.Size() != kFolderFieldCount)
        return false;
    if (!fields[0].IsString())
        return false;
    if (!ReadD(fields[1], folder.sum.size) || !ReadD(fields[2], folder.sum.flaggedSize)) {
        return false;
    }
    if (!IsU32(fields[3]) || !IsU32(fields[4]) || !IsU32(fields[5]))
        return false;
    folder.name = StringOf(member.name);
    folder.path = StringOf(fields[0]);
    folder.sum.count = fields[3].GetUint();
    folder.sum.flaggedCount = fields[4].GetUint();
    folder.parentId = fields[5].GetUint();
    return ReadSubFolders(fields[6], folder.subFolders) &&
           ReadOwnerSums(fields[7], folder.ownerSums);
}

}  // namespace

bool ReadGeneralFolder(const char *text, std::size_t length, Folder &folder) {
    return DecodeStoredRecord(text, length, "unrecognize format [%s]", ReadFolder, folder);
}

}  // namespace tarn::scan

// No merge with a stored record is needed: CommitFolder puts a folder once its own totals and
// those handed up by its committed subfolders are complete.
template <>
bool Parsor<unsigned int, Folder>::genString(TARNBDB *, const unsigned int &, const Folder &value,
                                             std::string &out) {
    out = tarn::scan::FolderText(value);
    return true;
}

template <>
bool Parsor<unsigned int, Folder>::getDataObject(const char *text, std::size_t length,
                                                 Folder &value) {
    return tarn::scan::ReadCanonicalFolder(text, length, value) ||
           tarn::scan::ReadGeneralFolder(text, length, value);
}
