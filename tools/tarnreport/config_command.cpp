// tarnreport config set: a key of the section "global" (the report location, the file types).
#include <memory>

#include <tarn/env.h>
#include <tarn/tlibc.h>

#include "command.h"
#include "exit_status.h"
#include "profile_hash.h"

namespace tarn::tool {

namespace {

constexpr const char *kConfigFile = "/usr/tarn/etc/tarnreport.conf";

// The parser fills this and SetGlobal reads it later, so one instance has to live from the
// definition of the command until it runs.
struct ConfigOptions {
    std::string key;
    std::string value;
};

int SetGlobal(const ConfigOptions &options) {
    HashPtr hash = NewHash();
    const std::string config = tarn::platform::ResolvePath(kConfigFile);
    // The file is written only when the hash took the key; either failure ends in the same
    // message. The format string gives the layout the default file uses: a tab, then "key =
    // value".
    if (!SetKey(hash, options.key, options.value) ||
        TLIBCFileSetSection(config.c_str(), "global", hash.get(), "\t%s = %s\n") != 0) {
        std::fprintf(stderr, "tarnreport config set: cannot write %s to %s\n", options.key.c_str(),
                     config.c_str());
        return kExitFailed;
    }
    return kExitComplete;
}

}  // namespace

CommandRun DefineConfigCommand(CLI::App &command) {
    // CLI11 keeps references to both strings and writes them while parsing, after this function
    // has returned. The copy of the pointer in the returned function keeps them alive.
    auto options = std::make_shared<ConfigOptions>();
    command.description("Settings shared by all profiles (the section \"global\").");
    command.require_subcommand(1);
    CLI::App *set = command.add_subcommand(
        "set",
        "set a global key: report_location (SHARE or SHARE/FOLDER), or a file type's "
        "extensions (reportUI_file_type_image = heic,avif)");
    set->add_option("KEY", options->key, "the key")
        ->required()
        ->check(CLI::Validator(
            [](std::string &key) -> std::string {
                // "report-location" is refused at its '-', while "report_location" passes.
                for (const char c : key) {
                    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_'))
                        return "'" + key + "' may hold only letters, digits and _";
                }
                // The loop lets an empty key through, so it is tested here. To CLI11 an empty
                // result means accepted.
                return key.empty() ? "the key is empty" : "";
            },
            "KEY"));
    set->add_option("VALUE", options->value, "its value")
        ->required()
        ->check(CLI::Validator(
            [](std::string &value) -> std::string {
                // A line break would end the "key = value" line early and leave the rest of the
                // value as lines of its own.
                return value.find_first_of("\r\n") == std::string::npos
                           ? ""
                           : "the value holds a line break";
            },
            "VALUE"));
    return [options](const ToolContext &) { return SetGlobal(*options); };
}

}  // namespace tarn::tool
