// tarnreport config set: a setting of the section "global", shared by all profiles.
#include <memory>

#include <tarn/tlibc.h>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "base/failure_cause.h"
#include "base/profile_hash.h"
#include "commands/command.h"
#include "commands/configured_profiles.h"
#include "commands/setting_keys.h"
#include "common/name_escape.h"

namespace tarn::tool {

namespace {

// Filled by CLI11 during parsing, after DefineConfigCommand has returned, hence held in a
// shared_ptr that the run function keeps alive.
struct ConfigOptions {
    std::string key;
    std::string value;
};

// The key and value are checked before the file is touched, so a refused setting ends with the
// usage status and an unchanged file, while a failed write ends with kExitFailed.
int SetGlobal(const ConfigOptions &options) {
    // An empty text means that the setting is acceptable; otherwise it is the reason for the
    // refusal.
    const std::string problem = SettingProblem(KeyScope::kGlobal, options.key, options.value);
    if (!problem.empty()) {
        Complain("%s: %s; nothing was changed\n", EscapeName(options.key).c_str(), problem.c_str());
        return kExitUsage;
    }
    HashPtr hash = NewHash();
    const std::string config = ConfigFilePath();
    // The order matters: the section is written only once the hash holds the pair.
    if (!SetKey(hash, options.key, options.value) ||
        TLIBCFileSetSection(config.c_str(), "global", hash.get(), "\t%s = %s\n") != 0) {
        Complain("cannot write %s: %s\n", config.c_str(), PlatformCause().c_str());
        return kExitFailed;
    }
    return kExitComplete;
}

}  // namespace

CommandRun DefineConfigCommand(CLI::App &command) {
    auto options = std::make_shared<ConfigOptions>();
    command.footer(
        "Changes the settings shared by all profiles (the section \"global\" of\n"
        "tarnreport.conf): report_location, a share and a folder inside it, where the\n"
        "reports go (never in a system folder or a share a profile scans); report_group,\n"
        "the group given read access to the reports; reportUI_file_type_<category>,\n"
        "extensions counted under a file type. A key or value that is refused changes\n"
        "nothing (exit 2).");
    command.require_subcommand(1);
    CLI::App *set = command.add_subcommand("set", "set one key of the section \"global\"");
    set->add_option("KEY", options->key,
                    "report_location, report_group or reportUI_file_type_<category>")
        ->required();
    // Required although it may be empty: leaving VALUE out is a parse error, so a setting is reset
    // only by an explicit "".
    set->add_option("VALUE", options->value, "the key's new value (\"\" for its default)")
        ->required();
    return [options, set](const ToolContext &) {
        return set->parsed() ? SetGlobal(*options) : static_cast<int>(kExitUsage);
    };
}

}  // namespace tarn::tool
