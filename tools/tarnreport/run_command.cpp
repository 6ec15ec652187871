// tarnreport run: a whole report run of a configured profile, as its scheduled task starts it.
#include <memory>

#include <tarnreport/status.h>

#include "command.h"
#include "configured_profiles.h"
#include "exit_status.h"
#include "name_escape.h"
#include "option_checks.h"
#include "report_run.h"
#include "run_log.h"

namespace tarn::tool {

namespace {

struct RunOptions {
    std::string profile;
    bool full = false;
    bool sampled = false;
};

// Checks the cheap reasons to refuse first: an unknown profile is a usage error, a profile running
// elsewhere a failure, and neither reaches RunReport. After that the status of RunReport is passed
// on, unless the page path cannot be written out.
int RunProfile(const RunOptions &options) {
    if (!ProfileConfigured(options.profile)) {
        std::fprintf(stderr, "tarnreport run: %s\n", NoSuchProfile(options.profile).c_str());
        return kExitUsage;
    }
    if (TarnDarProfileRunning(options.profile.c_str()) != 0) {
        std::fprintf(stderr,
                     "tarnreport run: profile '%s' is running in another process; nothing was "
                     "started\n",
                     EscapeName(options.profile).c_str());
        return kExitFailed;
    }
    RunRequest request;
    request.profile = options.profile;
    // Without either flag request.fullComparison keeps its initial value, which leaves the choice
    // to the profile. The flags exclude each other, so options.full alone gives the answer: --full
    // sets true, --sampled sets false.
    if (options.full || options.sampled)
        request.fullComparison = options.full;
    RunFacts facts;
    const int status = RunReport(request, facts);
    // A run that skipped something still has a report page, so its path is printed as for a
    // complete run; with other statuses standard output stays empty.
    if (status == kExitComplete || status == kExitSkipped) {
        FILE *out = UserOutput();
        std::fprintf(out, "%s\n", facts.reportPage.c_str());
        if (std::fflush(out) != 0)
            return kExitFailed;
    }
    return status;
}

}  // namespace

CommandRun DefineRunCommand(CLI::App &command) {
    // The parser keeps references to these fields and fills them after this function has returned.
    // The returned callback holds a copy of the shared pointer, so the options are still alive
    // when it reads them.
    auto options = std::make_shared<RunOptions>();
    command.description(
        "Runs a whole report of a configured profile over the shares it selects, as its\n"
        "scheduled task does, and prints the path of the report page. Refused while the\n"
        "profile runs in another process (exit 1); a profile that is not configured is a\n"
        "usage error (exit 2).");
    command.add_option("PROFILE", options->profile, "the profile to run")
        ->required()
        ->check(ProfileName());
    CLI::Option *full =
        command.add_flag("--full", options->full,
                         "confirm duplicates by their whole content (default: the profile's "
                         "duplicate_comparison)");
    CLI::Option *sampled = command.add_flag(
        "--sampled", options->sampled,
        "stop after comparing three samples of each file: groups are only probable");
    full->excludes(sampled);
    return [options](const ToolContext &) { return RunProfile(*options); };
}

}  // namespace tarn::tool
