// A profile's section as the flat JSON object the web interface exchanges, with the profile's
// two scheduled tasks described by the scheduler's own JSON.
#include <tarnreport/profiles.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <json/json.h>
#include <tarn/services.h>

#include "common/error_value.h"
#include "common/log.h"
#include "common/sz_handles.h"
#include "profile/config_file.h"

namespace tarn::profile {

namespace {

constexpr int kHashRoom = 512;
constexpr int kTaskJsonSize = 81920;
constexpr const char *kScheduleKeys[] = {"schedule_create_id", "schedule_collect_id"};
// Members of the interface's schedule form, carried inside the task descriptions.
constexpr const char *kUnstoredKeys[] = {"week_day", "hour", "minute"};

long TaskId(const std::string &text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

// A member's value as the text stored in the section. The interface sends texts; other values
// keep their JSON form so that nothing is lost (numbers and booleans as written, arrays and
// objects as compact JSON); null is the empty text.
std::string MemberText(const Json::Value &value) {
    if (value.isNull())
        return std::string();
    if (value.isString())
        return value.asString();
    if (value.isArray() || value.isObject()) {
        std::string text = Json::FastWriter().write(value);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    return value.asString();
}

// The section's keys as string members; false after the messages of a failure.
bool HashToJson(const TLIBC_SZHASH *hash, Json::Value &object) {
    SzList keys(TLIBCSzListAlloc(kHashRoom));
    if (!keys) {
        TARN_LOG(kLogError, "malloc list failed\n");
        return false;
    }
    if (TLIBCSzHashEnumKey(hash, keys.address()) < 0) {
        TARN_LOG(kLogError, "enum hash failed");
        return false;
    }
    for (int i = 0; i < keys.get()->nCount; ++i) {
        const char *key = TLIBCSzListGet(keys.get(), i);
        const char *value = TLIBCSzHashGetValue(hash, key);
        object[key] = value == nullptr ? "" : value;
    }
    return true;
}

// Replaces a stored task id by the scheduler's description of the task, when it has one.
void DescribeTask(Json::Value &object, const char *key) {
    if (!object.isMember(key))
        return;
    const std::string idText = object[key].asString();
    if (idText.empty())
        return;
    const long id = TaskId(idText);
    std::vector<char> description(kTaskJsonSize, '\0');
    const int result = TARNSchedTaskConvertToJsonById(id, description.data(), kTaskJsonSize);
    if (result >= 0 || description[0] != '\0') {
        object[key] = description.data();
        return;
    }
    TARN_LOG(kLogMinor, "get task by id failed, id=%ld\n", id);
}

// Hands the member's task description to the scheduler and leaves the task's id in the member;
// the old task goes once a different one is in place, or when the member is cleared.
void SaveTask(Json::Value &object, const char *key, const TLIBC_SZHASH *current,
              const char *szProfile) {
    const char *stored = TLIBCSzHashGetValue(current, key);
    const std::string oldId = stored == nullptr ? std::string() : stored;
    const std::string description = object.isMember(key) ? MemberText(object[key]) : "";
    if (description.empty()) {
        if (!oldId.empty())
            TARNSchedTaskRemove(TaskId(oldId));
        object[key] = Json::Value();
        return;
    }
    const long id = TARNSchedTaskSaveFromJson(description.c_str(), TARN_SCHED_SAVE_UPSERT);
    if (id < 0) {
        object[key] = "";
        TARN_LOG(kLogMinor, "set scheduler for task failed, profile=%s\n", szProfile);
        return;
    }
    if (!oldId.empty() && TaskId(oldId) != id)
        TARNSchedTaskRemove(TaskId(oldId));
    object[key] = std::to_string(id);
}

// Adds the section, or replaces the content of the existing one; 0 or -1 after the message.
int WriteSection(const std::string &file, const char *szProfile, const TLIBC_SZHASH *hash) {
    const int added =
        TLIBCFileAddSection(file.c_str(), szProfile, nullptr, hash, kSectionLineFormat);
    if (added < 0) {
        TARN_LOG(kLogError, "TLIBCFileAddSection failed.(0x%04X)\n", TLIBCErrGet());
        return -1;
    }
    if (added > 0)
        return 0;
    if (TLIBCFileSetSection(file.c_str(), szProfile, hash, kSectionLineFormat) < 0) {
        TARN_LOG(kLogError, "TLIBCFileSetSection failed.(0x%04X)\n", TLIBCErrGet());
        return -1;
    }
    return 0;
}

}  // namespace

}  // namespace tarn::profile

using namespace tarn::profile;
using tarn::kLogError;

extern "C" int TarnDarProfileToJson(const char *szProfile, char *szOut, int size) {
    const tarn::ErrorStep step("reading the profile");
    if (!IsValidProfileName(szProfile) || szOut == nullptr || size < TARN_PROFILE_JSON_MIN_SIZE) {
        TARN_LOG(kLogError, "bad parameter\n");
        return -1;
    }
    tarn::SzHash section(TLIBCSzHashAlloc(kHashRoom));
    if (!section) {
        TARN_LOG(kLogError, "malloc hash failed\n");
        return -1;
    }
    if (TLIBCFileGetSection(ConfigFilePath().c_str(), szProfile, section.address()) < 1) {
        TARN_LOG(kLogError, "Get section failed, section=%s\n", szProfile);
        return -1;
    }
    Json::Value object(Json::objectValue);
    if (!HashToJson(section.get(), object)) {
        TARN_LOG(kLogError, "hash to json failed\n");
        return -1;
    }
    for (const char *key : kScheduleKeys)
        DescribeTask(object, key);
    const std::string text = Json::FastWriter().write(object);
    // A cut text would not parse; the caller learns that its buffer is too small instead.
    if (text.size() >= static_cast<size_t>(size)) {
        TARN_LOG(kLogError, "profile json too long, profile=%s, length=%zu\n", szProfile,
                 text.size());
        return -1;
    }
    std::memcpy(szOut, text.c_str(), text.size() + 1);
    return 0;
}

extern "C" int TarnDarProfileSaveByJson(const char *szProfile, const char *szJson) {
    const tarn::ErrorStep step("saving the profile");
    if (!IsValidProfileName(szProfile) || szJson == nullptr || *szJson == '\0') {
        TARN_LOG(kLogError, "bad parameter\n");
        return -1;
    }
    Json::Value object;
    Json::Reader reader;
    if (!reader.parse(szJson, object, false) || !object.isObject()) {
        TARN_LOG(kLogError, "parsing json failed, szJson=%s\n", szJson);
        return -1;
    }
    tarn::SzHash section(TLIBCSzHashAlloc(kHashRoom));
    if (!section) {
        TARN_LOG(kLogError, "malloc hash failed\n");
        return -1;
    }
    const std::string file = ConfigFilePath();
    TLIBCFileGetSection(file.c_str(), szProfile, section.address());
    for (const char *key : kScheduleKeys)
        SaveTask(object, key, section.get(), szProfile);
    for (const std::string &name : object.getMemberNames()) {
        if (TLIBCSzHashSetValue(section.address(), name.c_str(), MemberText(object[name]).c_str()) <
            0) {
            TARN_LOG(kLogError, "TLIBCSzHashSetValue failed [%s]\n", name.c_str());
            return -1;
        }
    }
    for (const char *key : kUnstoredKeys)
        TLIBCSzHashRemoveKey(section.get(), key);
    return WriteSection(file, szProfile, section.get());
}
