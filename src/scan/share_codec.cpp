// The stored text of a Share:
// {"name":[{"uid":[nine sum arrays by FileType],...},[nine objects {"ext":sum array,...}]]}.
// The id is the table key and is not stored.
#include <tarnreport/tables.h>

#include "common/log.h"
#include "scan/platform_buffer.h"
#include "scan/record_json.h"

namespace tarn::scan {
namespace {

// The two levels of a wrong shape carry different messages.
enum class ShareShape { kFits, kIllegalField, kIllegalFormat };

// Element order is the whole format: owners come first, extensions second, and ReadShare finds
// them by index. A share named "a" without any files becomes
// {"a":[{},[{},{},{},{},{},{},{},{},{}]]}.
std::string ShareText(const Share &share) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    WriteMemberName(writer, share.name);
    writer.StartArray();
    writer.StartObject();
    for (const auto &[uid, typeSums] : share.ownerTypeSums) {
        WriteUidName(writer, uid);
        writer.StartArray();
        // A category's number is its position here, so sums that are still zero are written too;
        // leaving one out would shift the later ones and fail the reader's count check.
        for (const FolderSum &sum : typeSums)
            WriteSumArray(writer, sum);
        writer.EndArray();
    }
    writer.EndObject();
    writer.StartArray();
    // A category without extensions still gets its empty object, for the same reason of position.
    for (const auto &extensions : share.typeExtSums) {
        writer.StartObject();
        for (const auto &[extension, sum] : extensions) {
            WriteMemberName(writer, extension);
            WriteSumArray(writer, sum);
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// owners must already be known to be an object, which ReadShare checks before the call. On false,
// the owners read before the bad one stay in the map.
[[nodiscard]] bool ReadOwnerTypeSums(const rapidjson::Value &owners,
                                     std::unordered_map<uint32_t, TypeSums> &ownerTypeSums) {
    for (const auto &owner : owners.GetObject()) {
        const rapidjson::Value &byType = owner.value;
        // The exact count is tested first because byType[type] below indexes without a test of its
        // own.
        if (!byType.IsArray() || byType.Size() != kFileTypeCount)
            return false;
        TypeSums sums;
        for (rapidjson::SizeType type = 0; type < kFileTypeCount; ++type) {
            // Owners are read with kAtLeastFour and extensions with kExactlyFour, so the two calls
            // do not accept the same arrays.
            if (!ReadSumArray(byType[type], SumArrayLength::kAtLeastFour, sums[type])) {
                return false;
            }
        }
        // Stored only once all nine sums were read, so no owner is entered half filled. A uid that
        // occurs twice keeps its last sums; they are not added up.
        ownerTypeSums[UidFromMemberName(owner.name)] = sums;
    }
    return true;
}

[[nodiscard]] bool ReadTypeExtSums(
    const rapidjson::Value &types,
    std::array<std::unordered_map<std::string, FolderSum>, kFileTypeCount> &typeExtSums) {
    if (!types.IsArray() || types.Size() != kFileTypeCount)
        return false;
    for (rapidjson::SizeType type = 0; type < kFileTypeCount; ++type) {
        const rapidjson::Value &extensions = types[type];
        if (!extensions.IsObject())
            return false;
        for (const auto &extension : extensions.GetObject()) {
            FolderSum sum;
            if (!ReadSumArray(extension.value, SumArrayLength::kExactlyFour, sum))
                return false;
            // The same extension may stand under several categories as separate entries; repeated
            // within one category, the last one wins.
            typeExtSums[type][StringOf(extension.name)] = sum;
        }
    }
    return true;
}

// Fills share as it goes and clears nothing first: entries already in its maps remain unless
// overwritten, and any result but kFits can leave it partly filled. Only the first member of the
// root is looked at.
[[nodiscard]] ShareShape ReadShare(const rapidjson::Value &root, Share &share) {
    if (!root.IsObject() || root.MemberCount() == 0)
        return ShareShape::kIllegalField;
    const auto &member = *root.MemberBegin();
    share.name = StringOf(member.name);
    const rapidjson::Value &fields = member.value;
    // Elements after the second are ignored. {"a":[{}]} is too short and ends here as an illegal
    // field, while {"a":[{},{}]} passes and is then an illegal format, because its second element
    // is not an array.
    if (!fields.IsArray() || fields.Size() < 2 || !fields[0].IsObject()) {
        return ShareShape::kIllegalField;
    }
    if (!ReadOwnerTypeSums(fields[0], share.ownerTypeSums) ||
        !ReadTypeExtSums(fields[1], share.typeExtSums)) {
        return ShareShape::kIllegalFormat;
    }
    return ShareShape::kFits;
}

[[nodiscard]] bool DecodeShare(const char *text, std::size_t length, Share &share) {
    RecordDocument document;
    if (!ParseStoredRecord(text, length, "unrecognized format [%s]", document))
        return false;
    switch (ReadShare(document.get(), share)) {
        case ShareShape::kFits:
            return true;
        case ShareShape::kIllegalField:
            return RefuseIllegalField(text, length);
        case ShareShape::kIllegalFormat:
            TARN_LOG(kLogError, "illegal format (wrong format) [%s]",
                     StoredText(text, length).c_str());
            return false;
    }
    // Each enumerator returns inside the switch; this covers the path past it.
    return false;
}

}  // namespace
}  // namespace tarn::scan

template <>
bool Parsor<unsigned int, Share>::genString(TARNBDB *, const unsigned int &, const Share &value,
                                            std::string &out) {
    out = tarn::scan::ShareText(value);
    return true;
}

// The key is not passed in, so value.id keeps what it held before; a reader has to take the id
// from the table key.
template <>
bool Parsor<unsigned int, Share>::getDataObject(const char *text, std::size_t length,
                                                Share &value) {
    return tarn::scan::DecodeShare(text, length, value);
}
