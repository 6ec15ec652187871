// tarnreport status: what each profile's report run is doing, and how its last one ended.
#include <memory>

#include <tarn/env.h>
#include <tarn/tlibc.h>
#include <tarnreport/profiles.h>
#include <tarnreport/status.h>

#include "command.h"
#include "exit_status.h"
#include "option_checks.h"
#include "run_folders.h"
#include "run_log.h"

namespace tarn::tool {

namespace {

// A lookup result of 0 or less becomes "", so callers see that there is no value but not why.
std::string KeyValue(const char *file, const std::string &key) {
    char value[256] = "";
    const std::string path = tarn::platform::ResolvePath(file);
    if (TLIBCFileGetKeyValue(path.c_str(), key.c_str(), value, sizeof value, 0) <= 0)
        return "";
    return value;
}

void PrintStatus(const std::string &profile, FILE *out) {
    const std::string status = KeyValue("/tmp/tarnreport.status", profile);
    const std::string result = KeyValue("/usr/tarn/etc/tarnreport.result", profile);
    const bool running = TarnDarProfileRunning(profile.c_str()) != 0;
    // A live run wins over whatever the status file says; without one, an empty entry means that
    // the profile has never run.
    std::string state = running ? "running" : status.empty() ? "never run" : "idle";
    // An entry still in this phase without a live run was left by a process that ended early.
    // "4711,collect_data" gives "idle (the run of process 4711 died)": the text before the first
    // comma is the process.
    if (!running && status.find(",collect_data") != std::string::npos)
        state = "idle (the run of process " + status.substr(0, status.find(',')) + " died)";
    std::string latest;
    std::string error;
    // Having no report yet is not an error here: latest stays empty and prints as "-", and the
    // message in error is not shown.
    FindRunFolder(profile, "", latest, error);
    std::fprintf(out, "%-16s %-10s last result: %-8s latest report: %s\n", profile.c_str(),
                 state.c_str(), result.empty() ? "-" : result.c_str(),
                 latest.empty() ? "-" : (latest + "/report.html").c_str());
}

}  // namespace

// The profile name lives in shared storage because the parser fills it after this function returns
// and the lambda reads it later still.
CommandRun DefineStatusCommand(CLI::App &command) {
    auto profile = std::make_shared<std::string>();
    command.description("Whether each profile runs now, its last result and its latest report.");
    command.add_option("PROFILE", *profile, "only this profile")->check(ProfileName());
    return [profile](const ToolContext &) {
        FILE *out = UserOutput();
        // No PROFILE argument leaves the name empty, which selects the listing of all profiles
        // below.
        if (!profile->empty()) {
            PrintStatus(*profile, out);
            return static_cast<int>(kExitComplete);
        }
        TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
        if (list == nullptr || TarnDarEnumProfile(&list, 0) != 0) {
            TLIBCSzListFree(list);
            std::fprintf(stderr, "tarnreport status: cannot read the profiles\n");
            return static_cast<int>(kExitFailed);
        }
        for (int i = 0; i < list->nCount; ++i)
            PrintStatus(TLIBCSzListGet(list, i), out);
        TLIBCSzListFree(list);
        return static_cast<int>(kExitComplete);
    };
}

}  // namespace tarn::tool
