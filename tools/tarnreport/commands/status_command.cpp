// tarnreport status: what the status files say of each profile's report runs.
#include <cstdlib>
#include <memory>
#include <vector>

#include <tarn/env.h>
#include <tarn/tlibc.h>
#include <tarnreport/status.h>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "commands/command.h"
#include "commands/configured_profiles.h"
#include "commands/option_checks.h"
#include "common/name_escape.h"
#include "fleet/export_record.h"
#include "run/run_folders.h"
#include "run/run_log.h"

namespace tarn::tool {

namespace {

// Both files are keyed by profile name, and their paths are resolved below the platform's root
// when read.
constexpr const char *kStatusFile = "/tmp/tarnreport.status";
constexpr const char *kResultFile = "/usr/tarn/etc/tarnreport.result";

struct StatusOptions {
    std::string profile;
};

// The profile's value in a key file below the root, or "" when it has none.
std::string KeyFileValue(const char *file, const std::string &profile) {
    char value[256] = "";
    const std::string path = tarn::platform::ResolvePath(file);
    // A missing key, an unreadable file and an empty value all end as "", so callers need only one
    // test.
    return TLIBCFileGetKeyValue(path.c_str(), profile.c_str(), value, sizeof value, 0) > 0 ? value
                                                                                           : "";
}

// The status a profile's last run left: its process and what it was doing, "success" or "fail".
struct LastStatus {
    std::string process;
    std::string text;
};

LastStatus LastStatusOf(const std::string &profile) {
    const std::string status = KeyFileValue(kStatusFile, profile);
    const size_t comma = status.find(',');
    return {comma == std::string::npos ? "" : status.substr(0, comma),
            comma == std::string::npos ? status : status.substr(comma + 1)};
}

// A run whose process ended with a status other than a result, or that left its running
// folder, was killed before it could record one (SIGKILL, a crash, a power cut).
bool Interrupted(const std::string &profile, const LastStatus &last) {
    if (TarnDarProfileRunning(profile.c_str()) != 0)
        return false;
    const bool withoutResult =
        !last.text.empty() && last.text != "success" && last.text != "fail" &&
        TLIBCProcAlive(static_cast<pid_t>(std::atol(last.process.c_str()))) == 0;
    return withoutResult || KilledRunLeft(profile);
}

// "running (process 42)", "not running", or "not running (last status: collect_data of
// process 42)" for a run that ended without a result.
std::string RunState(const std::string &profile) {
    const auto [process, text] = LastStatusOf(profile);
    if (TarnDarProfileRunning(profile.c_str()) != 0)
        return "running (process " + process + ")";
    if (ProfileFolderLocked(profile))
        return "running";
    if (text.empty() || text == "success" || text == "fail")
        return "not running";
    return "not running (last status: " + EscapeName(text) +
           (process.empty() ? "" : " of process " + EscapeName(process)) + ")";
}

int ShowStatus(const StatusOptions &options) {
    std::vector<std::string> profiles = ConfiguredProfiles();
    if (!options.profile.empty()) {
        if (!ProfileConfigured(options.profile)) {
            Complain("%s\n", NoSuchProfile(options.profile).c_str());
            return kExitUsage;
        }
        profiles = {options.profile};
    }
    FILE *out = UserOutput();
    for (const std::string &profile : profiles) {
        const std::string result = Interrupted(profile, LastStatusOf(profile))
                                       ? "interrupted"
                                       : KeyFileValue(kResultFile, profile);
        std::string latest;
        std::string error;
        const bool finished = FindRunFolder(profile, "", latest, error);
        std::fprintf(out, "%s: %s; last result: %s; latest report: %s\n",
                     EscapeName(profile).c_str(), RunState(profile).c_str(),
                     result.empty() ? "none" : EscapeName(result).c_str(),
                     finished ? EscapeName(latest + "/report.html").c_str() : "none");
        const std::string exportFailure = finished ? ExportFailure(latest) : "";
        if (!exportFailure.empty())
            std::fprintf(out, "%s: export failed: %s\n", EscapeName(profile).c_str(),
                         exportFailure.c_str());
    }
    return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
}

}  // namespace

CommandRun DefineStatusCommand(CLI::App &command) {
    auto options = std::make_shared<StatusOptions>();
    command.footer(
        "Prints for each profile (or the one named) whether a report run of it is running,\n"
        "the result of its last run (success, fail or none) and its latest report page;\n"
        "a line \"export failed: <cause>\" when the latest run's export failed.");
    command.add_option("PROFILE", options->profile, "only this profile")->check(ProfileName());
    return [options](const ToolContext &) { return ShowStatus(*options); };
}

}  // namespace tarn::tool
