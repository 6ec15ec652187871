// tarnreport config set: a setting of the section "global", shared by all profiles.
#include <memory>

#include <tarn/services.h>
#include <tarn/tlibc.h>

#include "base/failure_cause.h"
#include "commands/command.h"
#include "commands/configured_profiles.h"
#include "commands/exit_status.h"
#include "commands/option_checks.h"
#include "run/profile_hash.h"
#include "text/name_escape.h"

namespace tarn::tool {

namespace {

struct ConfigOptions {
    std::string key;
    std::string value;
};

// A report location names a share, then optionally a folder inside it; a share that is not
// registered would make every later run fail.
std::string LocationProblem(const std::string &location) {
    const std::string share = location.substr(0, location.find('/'));
    char path[4096] = "";
    if (TARNSharePathGet(share.c_str(), path, sizeof path) != 0)
        return "no share " + EscapeName(share) + " ('tarnreport share list' lists them)";
    return "";
}

int SetGlobal(const ConfigOptions &options) {
    if (options.key == "report_location") {
        const std::string problem = LocationProblem(options.value);
        if (!problem.empty()) {
            std::fprintf(stderr, "tarnreport config set: report_location: %s\n", problem.c_str());
            return kExitUsage;
        }
    }
    HashPtr hash = NewHash();
    const std::string config = ConfigFilePath();
    if (!SetKey(hash, options.key, options.value) ||
        TLIBCFileSetSection(config.c_str(), "global", hash.get(), "\t%s = %s\n") != 0) {
        std::fprintf(stderr, "tarnreport config set: cannot write %s: %s\n", config.c_str(),
                     PlatformCause().c_str());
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
        "reports go; reportUI_file_type_<category>, extensions counted under a file type.");
    command.require_subcommand(1);
    CLI::App *set = command.add_subcommand("set", "set one key of the section \"global\"");
    set->add_option("KEY", options->key,
                    "lower-case letters, digits and _, or reportUI_file_type_<category>")
        ->required()
        ->check(GlobalKey());
    set->add_option("VALUE", options->value, "the key's new value")
        ->required()
        ->check(ConfigValue());
    return [options, set](const ToolContext &) {
        return set->parsed() ? SetGlobal(*options) : static_cast<int>(kExitUsage);
    };
}

}  // namespace tarn::tool
