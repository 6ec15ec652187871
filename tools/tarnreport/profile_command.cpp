// tarnreport profile list|get|set|delete: the profiles as the web interface exchanges them.
#include <memory>
#include <vector>

#include <tarn/env.h>
#include <tarn/tlibc.h>
#include <tarnreport/profiles.h>

#include "command.h"
#include "exit_status.h"
#include "option_checks.h"
#include "profile_hash.h"
#include "run_log.h"

namespace tarn::tool {

namespace {

constexpr const char *kConfigFile = "/usr/tarn/etc/tarnreport.conf";
constexpr int kJsonRoom = 40960;

struct ProfileOptions {
    std::string name;
    std::string json;
};

// Reads the section into a hash that is dropped again; just the result counts. A negative result
// means there is no such section, while zero still counts as an existing profile.
bool ProfileExists(const std::string &name) {
    const std::string config = tarn::platform::ResolvePath(kConfigFile);
    HashPtr section = NewHash();
    return WithHandle(section, [&](TLIBC_SZHASH **handle) {
               return TLIBCFileGetSection(config.c_str(), name.c_str(), handle);
           }) >= 0;
}

// A wrong name is a mistake in the arguments, so it ends with kExitUsage and not with kExitFailed.
// The callers return this value as it is.
int Missing(const char *command, const std::string &name) {
    std::fprintf(stderr, "tarnreport profile %s: profile '%s' does not exist\n", command,
                 name.c_str());
    return kExitUsage;
}

int ListProfiles() {
    TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
    // The call gets the address of the list pointer and may change it, so everything after it, the
    // freeing included, uses the pointer as the call left it.
    if (list == nullptr || TarnDarEnumProfile(&list, 0) != 0) {
        TLIBCSzListFree(list);
        std::fprintf(stderr, "tarnreport profile list: cannot read the profiles\n");
        return kExitFailed;
    }
    // Names go to UserOutput() and failures to stderr, so that a caller can read the list apart
    // from the messages.
    FILE *out = UserOutput();
    for (int i = 0; i < list->nCount; ++i)
        std::fprintf(out, "%s\n", TLIBCSzListGet(list, i));
    TLIBCSzListFree(list);
    return kExitComplete;
}

// The existence test comes first so that an unknown name is told apart from a profile that cannot
// be converted.
int GetProfile(const ProfileOptions &options) {
    if (!ProfileExists(options.name))
        return Missing("get", options.name);
    // Twice kJsonRoom gives the library 81920 bytes to write into.
    std::vector<char> json(kJsonRoom * 2);
    if (TarnDarProfileToJson(options.name.c_str(), json.data(), static_cast<int>(json.size())) !=
        0) {
        std::fprintf(stderr, "tarnreport profile get: %s\n", LastLoggedFailure().c_str());
        return kExitFailed;
    }
    // Strips the newlines the library may have left at the end, so that the output ends with
    // exactly one.
    std::string text = json.data();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::fprintf(UserOutput(), "%s\n", text.c_str());
    return kExitComplete;
}

// There is no existence test here, because setting an unknown name creates the profile.
int SetProfile(const ProfileOptions &options) {
    if (TarnDarProfileSaveByJson(options.name.c_str(), options.json.c_str()) != 0) {
        std::fprintf(stderr, "tarnreport profile set: %s\n", LastLoggedFailure().c_str());
        // rfind with position 0 tests for a prefix. Malformed JSON is the user's mistake and gives
        // kExitUsage; this depends on the wording of the library's message, so the two must change
        // together.
        return LastLoggedFailure().rfind("parsing json failed", 0) == 0 ? kExitUsage : kExitFailed;
    }
    return kExitComplete;
}

// The profile's scheduled tasks go first, then its section.
int DeleteProfile(const ProfileOptions &options) {
    if (!ProfileExists(options.name))
        return Missing("delete", options.name);
    const std::string config = tarn::platform::ResolvePath(kConfigFile);
    // ProfileExists kept nothing of the section, so it is read again here for the task clean-up
    // below.
    HashPtr section = NewHash();
    WithHandle(section, [&](TLIBC_SZHASH **handle) {
        return TLIBCFileGetSection(config.c_str(), options.name.c_str(), handle);
    });
    // The task ids are stored in the section, so it has to outlast the tasks. When a task cannot
    // be removed the profile stays, and the delete can be run again.
    for (const char *key : {"schedule_create_id", "schedule_collect_id"}) {
        if (TarnDarScheduleClean(options.name.c_str(), section.get(), key) < 0) {
            std::fprintf(stderr, "tarnreport profile delete: cannot remove the task %s: %s\n", key,
                         LastLoggedFailure().c_str());
            return kExitFailed;
        }
    }
    if (TLIBCFileRemoveSection(config.c_str(), options.name.c_str()) != 0) {
        std::fprintf(stderr, "tarnreport profile delete: cannot write %s\n", config.c_str());
        return kExitFailed;
    }
    return kExitComplete;
}

}  // namespace

CommandRun DefineProfileCommand(CLI::App &command) {
    // The parser writes into these members after this function has returned. The returned function
    // holds a share of the pointer, which keeps them alive until the command has run.
    auto options = std::make_shared<ProfileOptions>();
    command.description(
        "Profiles: which shares a report reads, its duplicate options, its mail and schedule,\n"
        "exchanged as flat JSON objects of text members.");
    // Exactly one subcommand is accepted, which is why get, set and delete can all bind their NAME
    // to the same member.
    command.require_subcommand(1);
    CLI::App *list = command.add_subcommand("list", "list the profiles");
    CLI::App *get = command.add_subcommand("get", "print a profile as JSON");
    get->add_option("NAME", options->name, "the profile")->required()->check(ProfileName());
    CLI::App *set = command.add_subcommand(
        "set", "create or change a profile from JSON (members not given keep their values)");
    set->add_option("NAME", options->name, "the profile")->required()->check(ProfileName());
    set->add_option("JSON", options->json, "for example '{\"limit_share\": \"photos\"}'")
        ->required();
    CLI::App *remove = command.add_subcommand("delete", "remove a profile and its scheduled tasks");
    remove->add_option("NAME", options->name, "the profile")->required()->check(ProfileName());
    return [options, list, get, set, remove](const ToolContext &) {
        if (list->parsed())
            return ListProfiles();
        if (get->parsed())
            return GetProfile(*options);
        if (set->parsed())
            return SetProfile(*options);
        if (remove->parsed())
            return DeleteProfile(*options);
        // The cast keeps every return of this lambda an int, which its deduced return type needs.
        return static_cast<int>(kExitUsage);
    };
}

}  // namespace tarn::tool
