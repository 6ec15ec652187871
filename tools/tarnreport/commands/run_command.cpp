// tarnreport run: a whole report run of a configured profile, as a scheduled task starts it.
#include <memory>

#include "commands/command.h"
#include "commands/option_checks.h"
#include "commands/report_run_options.h"
#include "run/report_run.h"
#include "run/run_summary.h"

namespace tarn::tool {

namespace {

// With neither full nor sampled set, the profile's own comparison mode stands.
struct RunOptions {
    std::string profile;
    bool full = false;
    bool sampled = false;
    ReportRunOptions run;
};

int RunProfile(const RunOptions &options) {
    RunRequest request;
    request.profile = options.profile;
    request.threads = options.run.threads;
    // Set only to turn the cache off; without the flag the request keeps the value it was created
    // with.
    if (options.run.noHashCache)
        request.hashCache = false;
    // The two flags exclude each other, so full alone carries the choice: --full gives true,
    // --sampled gives false.
    if (options.full || options.sampled)
        request.fullComparison = options.full;
    RunOutcome outcome;
    const int status = RunReport(request, outcome);
    // The page, not the status, decides whether there is a summary: a run that left a page and
    // then failed still prints one and returns its own status.
    if (outcome.reportPage.empty())
        return status;
    return PrintRunSummary(outcome, options.run.top) ? status : 1;
}

}  // namespace

CommandRun DefineRunCommand(CLI::App &command) {
    // Shared ownership keeps the struct alive after this function returns: the parser writes into
    // it, and the returned callback reads it later.
    auto options = std::make_shared<RunOptions>();
    command.footer(
        "Runs a whole report of a configured profile: its shares, its duplicate options, its\n"
        "mail. Refused while the profile runs in another process.");
    command.add_option("PROFILE", options->profile, "the profile to run")
        ->required()
        ->check(ProfileName());
    CLI::Option *full =
        command.add_flag("--full", options->full,
                         "confirm duplicates by their whole content (the profile decides "
                         "when neither is given)");
    CLI::Option *sampled = command.add_flag("--sampled", options->sampled,
                                            "stop after the sample pass: groups are probable");
    full->excludes(sampled);
    AddReportRunOptions(command, options->run);
    return [options](const ToolContext &) { return RunProfile(*options); };
}

}  // namespace tarn::tool
