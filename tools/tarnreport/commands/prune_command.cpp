// tarnreport prune: a profile's older finished runs removed by hand.
#include <memory>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "commands/command.h"
#include "commands/configured_profiles.h"
#include "commands/option_checks.h"
#include "run/run_log.h"
#include "run/run_retention.h"

namespace tarn::tool {

namespace {

struct PruneOptions {
    std::string profile;
    unsigned keep = 0;
};

int RunPrune(const PruneOptions &options) {
    // Checked before anything is removed, so an unknown profile is a usage error and not a failed
    // pruning.
    if (!ProfileConfigured(options.profile)) {
        Complain("%s\n", NoSuchProfile(options.profile).c_str());
        return kExitUsage;
    }
    std::vector<std::string> removed;
    std::string error;
    const bool pruned = PruneRuns(options.profile, options.keep, removed, error);
    FILE *out = UserOutput();
    // Printed before the result is looked at, so that folders listed in removed are still reported
    // when pruning ends in an error.
    for (const std::string &folder : removed)
        std::fprintf(out, "removed %s\n", folder.c_str());
    if (!pruned) {
        Complain("%s\n", error.c_str());
        return kExitFailed;
    }
    // A failed flush means the list did not reach its reader, so the command reports failure
    // although the runs are already gone.
    return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
}

}  // namespace

CommandRun DefinePruneCommand(CLI::App &command) {
    // CLI11 writes into these fields while parsing, after this function has returned; the copy of
    // the pointer in the returned lambda keeps them alive until then.
    auto options = std::make_shared<PruneOptions>();
    command.footer(
        "Removes all but the newest N finished runs of the profile; a running run and the\n"
        "latest run are never removed. A removed run keeps a report.html that says so and links\n"
        "the newest report. The profile key keep_runs does the same after every run.");
    command.add_option("PROFILE", options->profile, "the profile whose runs are pruned")
        ->required()
        ->check(ProfileName());
    // Being required and at least 1, the option replaces the default of 0 before RunPrune sees it.
    command.add_option("--keep", options->keep, "finished runs to keep, the newest (at least 1)")
        ->type_name("N")
        ->required()
        ->check(CountBetween(1, 1000000));
    return [options](const ToolContext &) { return RunPrune(*options); };
}

}  // namespace tarn::tool
