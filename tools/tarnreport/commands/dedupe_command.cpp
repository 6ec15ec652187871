// tarnreport dedupe: acts on a finished run's duplicate groups (hard links, shared extents or
// removal), after printing the plan; without --yes nothing is changed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "commands/command.h"
#include "commands/option_checks.h"
#include "common/name_escape.h"
#include "dedupe/dedupe_plan.h"
#include "model/report_data.h"
#include "run/run_check.h"
#include "run/run_folders.h"
#include "run/run_log.h"
#include "text/byte_text.h"

namespace tarn::tool {

namespace {

// The parser binds its options to these fields, so one shared instance must outlive parsing. The
// three action flags are mutually exclusive, and keep holds one of three checked words.
struct DedupeOptions {
    std::string run;
    std::string profile = "default";
    bool hardlink = false;
    bool reflink = false;
    bool remove = false;
    std::string keep = "first";
    std::string only;
    bool yes = false;
    bool yesSampled = false;
};

// Prints the reason and yields the failure status, so that each check in RunDedupe can leave with
// a single return.
int Refuse(const std::string &message) {
    Complain("%s\n", message.c_str());
    return kExitFailed;
}

// True when the prefix lies in a share and also when a share lies in the prefix. With a share at
// /data/home, both /data/home/ann and /data pass. /data/homes does not: the character after the
// ten shared ones is "s", neither the end nor a slash.
bool BelowSomeShare(const ReportData &data, const std::string &prefix) {
    for (const ShareFigures &share : data.shares) {
        const std::string &root = share.path;
        // A match at position 0 implies that prefix is at least as long as root, and equal lengths
        // are settled first, so the index is always in range.
        const bool inside = prefix.compare(0, root.size(), root) == 0 &&
                            (prefix.size() == root.size() || prefix[root.size()] == '/');
        const bool around = root.compare(0, prefix.size(), prefix) == 0 &&
                            (root.size() == prefix.size() || root[prefix.size()] == '/');
        if (inside || around)
            return true;
    }
    return false;
}

// The log of this action in the run folder, made exclusively (no link followed); null with
// the reason in error.
FILE *OpenLog(const std::string &folder, std::string &path, std::string &error) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    // The stamp has a resolution of one second, so runs started within the same second collide.
    // The first name has no number, the next ends in -2, and the last one tried ends in -99.
    for (int n = 1; n < 100; ++n) {
        path = folder + "/dedupe-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".log";
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return ::fdopen(fd, "w");
        // Only a taken name is worth another try; a missing permission or a full disk would fail
        // the same way for every number.
        if (errno != EEXIST)
            break;
    }
    error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
}

// Every check comes before the plan is made, and no duplicate is touched before CarryOut. Without
// --yes the function ends at the printed plan, before a log is created.
int RunDedupe(const DedupeOptions &options) {
    // The last arm removes files. It is reached only with --delete, because DefineDedupeCommand
    // refuses a call without an action and the parser refuses two; a new action needs its own arm
    // here.
    const DedupeAction action = options.hardlink  ? DedupeAction::kHardlink
                                : options.reflink ? DedupeAction::kReflink
                                                  : DedupeAction::kDelete;
    // The option accepts just "first", "newest" and "oldest", so the last arm stands for "first".
    const KeepRule rule = options.keep == "newest"   ? KeepRule::kNewest
                          : options.keep == "oldest" ? KeepRule::kOldest
                                                     : KeepRule::kFirst;
    std::string folder;
    std::string error;
    if (!FindRunFolder(options.profile, options.run, folder, error))
        return Refuse(error);
    if (!CheckFinishedRun(folder, error))
        return Refuse(error + "; nothing was changed");
    ReportData data;
    if (!ReadReportData(folder, data, error))
        return Refuse("the run cannot be read (" + error + "); nothing was changed");
    // Without this check, a run that never searched would look like one that found no duplicates.
    if (!data.facts.duplicatesSearched)
        return Refuse("the run did not look for duplicates; nothing was changed");
    if (!HasStoredGroups(folder))
        return Refuse(
            "the run keeps no file identities to check the files against (it was "
            "made by an older version): make a new run; nothing was changed");
    if (!data.facts.fullComparison && !options.yesSampled)
        return Refuse(
            "the run compared samples only: its groups are probable. Add --yes-sampled "
            "to act on them anyway (whole contents are compared before each action); "
            "nothing was changed");
    // An empty prefix means the whole run. A mistyped folder is refused here instead of ending as
    // a plan with nothing in it.
    if (!options.only.empty() && !BelowSomeShare(data, options.only))
        return Refuse("--only " + EscapeName(options.only) +
                      " lies outside every share of the run; nothing was changed");
    const std::vector<PlannedGroup> plan = PlanGroups(data, rule, options.only);
    FILE *out = UserOutput();
    std::fprintf(out, "run: %s\n", folder.c_str());
    if (!options.yes) {
        const DedupeCounts counts = PrintPlan(plan, action, out);
        std::fprintf(out,
                     "plan: %s %s in %s, %s (%s bytes) to free; nothing was changed (add --yes "
                     "to act)\n",
                     ActionVerb(action, false), Counted(counts.files, "file", "files").c_str(),
                     Counted(counts.groups, "group", "groups").c_str(),
                     HumanBytes(counts.freed).c_str(), GroupedNumber(counts.freed).c_str());
        // Output is buffered, so a full disk or closed pipe may show only at the flush; the status
        // reports it.
        return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
    }
    std::string logPath;
    // Opened before the first action, so that no file is changed when the log cannot be made.
    FILE *log = OpenLog(folder, logPath, error);
    if (log == nullptr)
        return Refuse(error + "; nothing was changed");
    std::fprintf(log, "tarnreport dedupe --%s --keep %s of %s\n",
                 action == DedupeAction::kHardlink  ? "hardlink"
                 : action == DedupeAction::kReflink ? "reflink"
                                                    : "delete",
                 options.keep.c_str(), folder.c_str());
    const DedupeCounts counts = CarryOut(plan, action, out, log);
    const std::string summary = std::string("dedupe: ") + ActionVerb(action, true) + " " +
                                Counted(counts.files, "file", "files") + " in " +
                                Counted(counts.groups, "group", "groups") + ", " +
                                HumanBytes(counts.freed) + " (" + GroupedNumber(counts.freed) +
                                " bytes) freed; " + Counted(counts.refused, "file", "files") +
                                " refused\n";
    std::fputs(summary.c_str(), out);
    std::fputs(summary.c_str(), log);
    // Closing writes out what is still buffered, so its result tells whether the end of the log
    // arrived. A failure is only noted here, since the files have been changed already and the
    // user still needs the summary and the refusals.
    const bool logged = std::fclose(log) == 0;
    std::fprintf(out, "log: %s\n", logPath.c_str());
    if (!logged)
        Complain("writing %s failed\n", logPath.c_str());
    if (counts.refused != 0)
        Complain("%s refused and left as they were (see above)\n",
                 Counted(counts.refused, "file", "files").c_str());
    // Lost output outranks refusals: with five files linked and one refused, the status is
    // kExitSkipped if the log was written and kExitFailed if it was not.
    if (std::fflush(out) != 0 || !logged)
        return kExitFailed;
    return counts.refused != 0 ? kExitSkipped : kExitComplete;
}

}  // namespace

CommandRun DefineDedupeCommand(CLI::App &command) {
    auto options = std::make_shared<DedupeOptions>();
    command.description(
        "Acts on a finished run's duplicate groups: replaces copies by hard links to the kept\n"
        "file, shares their extents with it, or removes them. Without --yes it prints the plan\n"
        "and changes nothing. Each file is checked first: still the file the run saw, reached\n"
        "without a link, on the kept file's file system, and equal to it byte for byte; a file\n"
        "that fails is left as it is and named (exit status 3).");
    command.add_option("RUN", options->run,
                       "a run of the profile by its time or a run folder's path (default: the "
                       "latest run)");
    command.add_option("--profile", options->profile, "the profile whose runs are meant")
        ->type_name("NAME")
        ->check(ProfileName())
        ->capture_default_str();
    CLI::Option *hardlink = command.add_flag("--hardlink", options->hardlink,
                                             "replace each copy by a hard link to the kept file");
    CLI::Option *reflink = command.add_flag(
        "--reflink", options->reflink,
        "share each copy's extents with the kept file (FIDEDUPERANGE; XFS, btrfs)");
    CLI::Option *remove =
        command.add_flag("--delete", options->remove, "remove every copy but the kept file");
    // An exclusion works in both directions, so these three calls cover all pairs of the three
    // flags. That none was given is not caught by them; the run function checks it.
    hardlink->excludes(reflink)->excludes(remove);
    reflink->excludes(remove);
    command.add_option("--keep", options->keep, "which file of a group stays")
        ->check(CLI::IsMember({"first", "newest", "oldest"}))
        ->capture_default_str();
    command.add_option("--only", options->only, "act only on files below this folder")
        ->type_name("PATH-PREFIX");
    command.add_flag("--yes", options->yes, "act; without it the plan is printed only");
    command.add_flag("--yes-sampled", options->yesSampled,
                     "act on a run that compared samples only");
    return [options](const ToolContext &) {
        if (!options->hardlink && !options->reflink && !options->remove) {
            Complain("one of --hardlink, --reflink or --delete is needed\n");
            return static_cast<int>(kExitUsage);
        }
        return RunDedupe(*options);
    };
}

}  // namespace tarn::tool
