// tarnreport show: a finished run read back, as text or JSON.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "commands/command.h"
#include "commands/configured_profiles.h"
#include "commands/option_checks.h"
#include "model/report_data.h"
#include "run/run_check.h"
#include "run/run_folders.h"
#include "run/run_log.h"
#include "text/byte_text.h"
#include "text/json_views.h"
#include "text/text_views.h"

namespace tarn::tool {

namespace {

// An empty views set means every view. profileGiven tells a typed "--profile default" from the
// untouched default, which RunShow treats differently.
struct ShowOptions {
    std::string run;
    std::string profile = "default";
    bool profileGiven = false;
    std::set<View> views;
    bool json = false;
    size_t top = 20;
    size_t depth = 3;
};

// The latest finished run of any profile, by its time: what a bare `show` means when the
// profile "default" has none. False when no profile has one.
bool LatestRunOfAnyProfile(std::string &profile, std::string &folder) {
    // Run names are times written from year to second in fixed width, so comparing them as text
    // compares the times.
    std::string latest;
    for (const std::string &name : ConfiguredProfiles()) {
        std::string profileFolder;
        std::vector<std::string> runs;
        std::string ignored;
        // Takes the last entry as the profile's newest run, which relies on the list being in
        // ascending order. Profiles whose runs cannot be listed are passed over, and on equal
        // times the first profile stays.
        if (ListRunFolders(name, profileFolder, runs, ignored) && !runs.empty() &&
            runs.back() > latest) {
            latest = runs.back();
            profile = name;
            folder = profileFolder + "/" + latest;
        }
    }
    return !latest.empty();
}

// Finds the run folder, checks and loads the run, then prints it as JSON or as text. A run that
// cannot be found is a usage error; one that cannot be read or printed is a failure.
int RunShow(const ShowOptions &given) {
    ShowOptions options = given;
    std::string folder;
    std::string error;
    ReportData data;
    // The search across profiles happens only when neither a profile nor a RUN was named, so an
    // explicit choice is never replaced by another run. It also updates options.profile, which the
    // JSON output reports. If it finds nothing, the message from FindRunFolder is the one shown.
    if (!FindRunFolder(options.profile, options.run, folder, error) &&
        (options.profileGiven || !options.run.empty() ||
         !LatestRunOfAnyProfile(options.profile, folder))) {
        Complain("%s\n", error.c_str());
        return kExitUsage;
    }
    const auto wanted = [&options](View view) {
        return options.views.empty() || options.views.count(view) != 0;
    };
    // The groups are read one at a time where they are listed; counting them first also finds
    // an unreadable table before anything is printed.
    const DuplicateGroupVisit visit = StoredGroupsOf(folder, data);
    DuplicateTotals totals;
    // The order matters: the run must be finished before its data is read, and the groups are
    // counted last. When duplicates are not wanted the count is skipped and totals keeps its
    // initial state.
    if (!CheckFinishedRun(folder, error) || !ReadReportData(folder, data, error, false) ||
        (wanted(View::kDuplicates) && !CountDuplicateGroups(visit, totals, error))) {
        Complain("%s\n", error.c_str());
        return kExitFailed;
    }
    FILE *out = UserOutput();
    // The view limits are set up after this branch, so --top and --depth do not affect the JSON.
    if (options.json) {
        if (!WriteReportJson(data, options.views, options.profile, folder, totals, visit, out,
                             error)) {
            Complain("%s\n", error.c_str());
            return kExitFailed;
        }
        return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
    }
    ViewLimits limits;
    limits.top = options.top;
    limits.folderDepth = options.depth;
    std::fprintf(out, "run: %s\n", folder.c_str());
    if (wanted(View::kShares)) {
        PrintShares(data, out);
        std::fprintf(out,
                     "  allocated on disk: %s (the sizes are apparent sizes, as ls -l shows)\n",
                     HumanBytes(data.facts.allocatedBytes).c_str());
    }
    if (wanted(View::kFolders))
        PrintFolderTree(data, limits, out);
    if (wanted(View::kOwners))
        PrintOwners(data, limits, out);
    if (wanted(View::kTypes))
        PrintTypes(data, limits, out);
    // The order of this array is the order in which the lists are printed, whatever order the
    // options were given in.
    const std::pair<View, ListKind> lists[] = {{View::kLargest, ListKind::kLargest},
                                               {View::kNewest, ListKind::kNewest},
                                               {View::kOldest, ListKind::kOldest},
                                               {View::kUntouched, ListKind::kUntouched}};
    for (const auto &[view, kind] : lists) {
        if (wanted(view))
            PrintList(data, kind, limits, out);
    }
    if (wanted(View::kDuplicates)) {
        // The groups are read again through visit while they are printed, so this can still fail
        // after the counting pass went well; the views before it have been written by then.
        if (!PrintDuplicates(totals, data.facts, limits, visit, out, error)) {
            Complain("%s\n", error.c_str());
            return kExitFailed;
        }
    }
    // Write errors held back by buffering show up here and turn into a failed exit status.
    return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
}

}  // namespace

CommandRun DefineShowCommand(CLI::App &command) {
    // The option callbacks and the returned command each hold a copy of this pointer, so the
    // struct lives as long as one of them does.
    auto options = std::make_shared<ShowOptions>();
    command.description(
        "Reads a finished run back and prints its figures: without a view option, all of them.");
    command.add_option("RUN", options->run,
                       "a run of the profile by its time (2026-12-24_16-05-00) or a run folder's "
                       "path (default: the latest run)");
    // The each() callback runs for a value from the command line, not for the default, and that is
    // how profileGiven gets set.
    command
        .add_option("--profile", options->profile,
                    "the profile whose runs are meant (default: default, else the profile of "
                    "the latest run)")
        ->type_name("NAME")
        ->check(ProfileName())
        ->each([options](const std::string &) { options->profileGiven = true; });
    const std::pair<const char *, std::pair<View, const char *>> views[] = {
        {"--shares", {View::kShares, "totals of each share"}},
        {"--folders", {View::kFolders, "the largest folders as a tree by subtree size"}},
        {"--owners", {View::kOwners, "usage by owner"}},
        {"--types", {View::kTypes, "usage by type and extension"}},
        {"--largest", {View::kLargest, "the largest files"}},
        {"--newest", {View::kNewest, "the files modified last"}},
        {"--oldest", {View::kOldest, "the files modified longest ago"}},
        {"--untouched", {View::kUntouched, "files not read for 90 days"}},
        {"--duplicates", {View::kDuplicates, "the duplicate groups"}},
    };
    for (const auto &[name, view] : views) {
        // A copy for the lambda to capture: the views table is local and gone by the time the
        // parser calls it.
        const View shown = view.first;
        // Each flag adds its view to a set, so flags can be combined and repeating one changes
        // nothing.
        command.add_flag_callback(
            name, [options, shown] { options->views.insert(shown); }, view.second);
    }
    command.add_flag("--json", options->json, "print the figures as JSON, lists complete");
    // A typed 0 is allowed here and is passed on as the limit that stands for all entries.
    command.add_option("--top", options->top, "entries of each list; 0 for all")
        ->type_name("N")
        ->check(CountBetween(0, 1000000))
        ->capture_default_str();
    command.add_option("--depth", options->depth, "levels of the folder tree below each share")
        ->type_name("N")
        ->check(CountBetween(0, 1000))
        ->capture_default_str();
    return [options](const ToolContext &) { return RunShow(*options); };
}

}  // namespace tarn::tool
