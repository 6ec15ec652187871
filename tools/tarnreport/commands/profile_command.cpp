// tarnreport profile list | get | set | delete: the report profiles as the library exchanges
// them with the web interface, one flat JSON object each.
#include <memory>
#include <vector>

#include <json/json.h>
#include <tarn/tlibc.h>
#include <tarnreport/profiles.h>
#include <tarnreport/status.h>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "base/failure_cause.h"
#include "base/profile_hash.h"
#include "commands/command.h"
#include "commands/configured_profiles.h"
#include "commands/option_checks.h"
#include "commands/setting_keys.h"
#include "common/name_escape.h"
#include "run/run_log.h"

namespace tarn::tool {

namespace {

constexpr const char *kScheduleKeys[] = {"schedule_create_id", "schedule_collect_id"};
// A profile's JSON beyond this is not a profile but a mistake.
constexpr size_t kLargestJson = size_t{64} << 20;

struct ProfileOptions {
    std::string name;
    std::string json;
};

// The profile's JSON text, its tasks described by the scheduler; a section without keys gives
// "{}". False when the library refused.
bool ProfileJson(const std::string &name, std::string &json) {
    HashPtr section = NewHash();
    TLIBC_SZHASH *handle = section.release();
    const int keys = TLIBCFileGetSection(ConfigFilePath().c_str(), name.c_str(), &handle);
    section.reset(handle);
    if (keys == 0) {
        json = "{}";
        return true;
    }
    // The library never cuts the text: a profile too long for the buffer gets a larger one.
    for (size_t size = TARN_PROFILE_JSON_MIN_SIZE; keys > 0 && size <= kLargestJson; size *= 8) {
        std::vector<char> buffer(size, '\0');
        if (TarnDarProfileToJson(name.c_str(), buffer.data(), static_cast<int>(size)) == 0) {
            json = buffer.data();
            while (!json.empty() && json.back() == '\n')
                json.pop_back();
            return true;
        }
    }
    return false;
}

// The position of a byte of text as "line L, column C".
std::string Position(const std::string &text, size_t offset) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Members the scheduler takes (the task descriptions and their time), which the library hands
// on or drops and never stores as they are.
bool IsScheduleMember(const std::string &member) {
    for (const char *key :
         {"schedule_create_id", "schedule_collect_id", "week_day", "hour", "minute"}) {
        if (member == key)
            return true;
    }
    return false;
}

// The text the library stores for a member, false for an array or object.
bool StoredText(const Json::Value &value, std::string &text) {
    if (value.isNull()) {
        text.clear();
        return true;
    }
    if (value.isArray() || value.isObject())
        return false;
    text = value.asString();
    return true;
}

// What is wrong with one member of the object; a key the table does not know passes when the
// profile holds it already with that value, so that what 'profile get' printed can be saved
// again whatever program wrote the profile.
std::string MemberProblem(const std::string &member, const Json::Value &value,
                          const HashPtr &stored) {
    std::string problem = ConfigKeyProblem(member);
    if (!problem.empty())
        return problem;
    std::string text;
    if (IsScheduleMember(member))
        return StoredText(value, text) ? ConfigValueProblem(text) : "";
    if (!StoredText(value, text))
        return "the value is not a text";
    const char *kept = TLIBCSzHashGetValue(stored.get(), member.c_str());
    if (!KnownKey(KeyScope::kProfile, member) && kept != nullptr && text == kept)
        return ConfigValueProblem(text);
    return SettingProblem(KeyScope::kProfile, member, text);
}

// The reason the JSON cannot be saved as a profile, or "" when it can. The library reads it
// with the same reader (comments allowed); a member the configuration file cannot hold, a key
// the tool does not know and a value the key does not accept are refused here, before the
// scheduler is touched.
std::string JsonProblem(const std::string &name, const std::string &text, Json::Value &object) {
    if (text.empty())
        return "the text is empty";
    Json::Reader reader;
    if (!reader.parse(text, object, false)) {
        const auto errors = reader.getStructuredErrors();
        if (errors.empty())
            return "it does not parse";
        std::string message = errors.front().message;
        while (!message.empty() && message.back() == '.')
            message.pop_back();
        return Position(text, static_cast<size_t>(errors.front().offset_start)) + ": " + message;
    }
    if (!object.isObject())
        return "it is not a JSON object";
    HashPtr stored = NewHash();
    WithHandle(stored, [&name](TLIBC_SZHASH **handle) {
        return TLIBCFileGetSection(ConfigFilePath().c_str(), name.c_str(), handle);
    });
    for (const std::string &member : object.getMemberNames()) {
        const std::string problem = MemberProblem(member, object[member], stored);
        if (!problem.empty())
            return "member '" + EscapeName(member) + "': " + problem;
    }
    return "";
}

int ListProfiles() {
    FILE *out = UserOutput();
    for (const std::string &name : ConfiguredProfiles())
        std::fprintf(out, "%s\n", EscapeName(name).c_str());
    return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
}

int GetProfile(const ProfileOptions &options) {
    if (!ProfileConfigured(options.name)) {
        Complain("%s\n", NoSuchProfile(options.name).c_str());
        return kExitUsage;
    }
    std::string json;
    if (!ProfileJson(options.name, json)) {
        Complain("%s\n", LibraryCause().c_str());
        return kExitFailed;
    }
    FILE *out = UserOutput();
    std::fprintf(out, "%s\n", json.c_str());
    return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
}

// A task member the object leaves out keeps the profile's task: the library would remove it,
// as the web interface always sends the whole profile.
void KeepUnmentionedTasks(const std::string &name, Json::Value &object) {
    std::string json;
    Json::Value current;
    if (!ProfileConfigured(name) || !ProfileJson(name, json) ||
        !Json::Reader().parse(json, current, false))
        return;
    for (const char *key : kScheduleKeys) {
        if (!object.isMember(key) && !current[key].asString().empty())
            object[key] = current[key];
    }
}

int SetProfile(const ProfileOptions &options) {
    Json::Value object;
    const std::string problem = JsonProblem(options.name, options.json, object);
    if (!problem.empty()) {
        Complain("JSON: %s; nothing was changed\n", problem.c_str());
        return kExitUsage;
    }
    KeepUnmentionedTasks(options.name, object);
    const std::string json = Json::FastWriter().write(object);
    if (TarnDarProfileSaveByJson(options.name.c_str(), json.c_str()) != 0) {
        Complain("cannot save the profile: %s\n", LibraryCause().c_str());
        return kExitFailed;
    }
    int status = kExitComplete;
    for (const char *key : kScheduleKeys) {
        char id[64] = "";
        TLIBCFileGetSectionValue(ConfigFilePath().c_str(), options.name.c_str(), key, id,
                                 sizeof id);
        const Json::Value &given = object[key];
        const bool wanted = given.isObject() || (given.isString() && !given.asString().empty());
        if (wanted && id[0] == '\0') {
            Complain(
                "the scheduler refused the task in %s; the "
                "profile was saved without it\n",
                key);
            status = kExitFailed;
        }
    }
    return status;
}

// Removes the profile's scheduled tasks, then its section; its finished reports stay.
int DeleteProfile(const ProfileOptions &options) {
    if (!ProfileConfigured(options.name)) {
        Complain("%s\n", NoSuchProfile(options.name).c_str());
        return kExitUsage;
    }
    if (TarnDarProfileRunning(options.name.c_str()) != 0) {
        Complain(
            "profile '%s' is running in another process; "
            "nothing was changed\n",
            EscapeName(options.name).c_str());
        return kExitFailed;
    }
    const std::string config = ConfigFilePath();
    HashPtr section = NewHash();
    TLIBC_SZHASH *handle = section.release();
    TLIBCFileGetSection(config.c_str(), options.name.c_str(), &handle);
    section.reset(handle);
    for (const char *key : kScheduleKeys) {
        const std::string id = GetKey(section, key);
        // A task the scheduler no longer has is gone as it should be.
        if (TarnDarScheduleClean(options.name.c_str(), section.get(), key) < 0 &&
            TLIBCErrGet() != TLIBC_ERR_NOT_FOUND) {
            Complain(
                "cannot remove the scheduled task %s (%s); "
                "the profile stays\n",
                id.c_str(), key);
            return kExitFailed;
        }
    }
    if (TLIBCFileRemoveSection(config.c_str(), options.name.c_str()) != 0) {
        Complain("cannot write %s: %s\n", config.c_str(), PlatformCause().c_str());
        return kExitFailed;
    }
    return kExitComplete;
}

}  // namespace

CommandRun DefineProfileCommand(CLI::App &command) {
    auto options = std::make_shared<ProfileOptions>();
    command.footer(
        "Lists, prints, saves and deletes report profiles, each a flat JSON object of the\n"
        "profile's keys. A name that is not configured is a usage error (exit 2).");
    command.require_subcommand(1);
    CLI::App *list = command.add_subcommand("list", "print the names of the profiles");
    CLI::App *get = command.add_subcommand(
        "get", "print a profile as one line of JSON, its scheduled tasks described");
    get->add_option("NAME", options->name, "the profile")->required()->check(ProfileName());
    CLI::App *set = command.add_subcommand(
        "set",
        "save a JSON object into a profile, creating it when new; keys the object\n"
        "leaves out keep their values, its scheduled tasks included (\"\" removes one)");
    set->add_option("NAME", options->name, "the profile")->required()->check(ProfileName());
    set->add_option("JSON", options->json, "the object, for example '{\"mail\":\"a@b.example\"}'")
        ->required();
    CLI::App *remove = command.add_subcommand(
        "delete", "remove a profile and its scheduled tasks (its reports stay)");
    remove->add_option("NAME", options->name, "the profile")->required()->check(ProfileName());
    return [options, list, get, set, remove](const ToolContext &) {
        if (get->parsed())
            return GetProfile(*options);
        if (set->parsed())
            return SetProfile(*options);
        if (remove->parsed())
            return DeleteProfile(*options);
        return list->parsed() ? ListProfiles() : static_cast<int>(kExitUsage);
    };
}

}  // namespace tarn::tool
