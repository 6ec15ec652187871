// tarnreport scan: the one-shot report of folder trees.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include <tarn/env.h>
#include <tarn/services.h>
#include <tarn/share_registry.h>
#include <tarn/tlibc.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/status.h>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "base/profile_hash.h"
#include "commands/command.h"
#include "commands/folder_argument.h"
#include "commands/option_checks.h"
#include "commands/registered_shares.h"
#include "commands/report_run_options.h"
#include "common/name_escape.h"
#include "model/report_data.h"
#include "run/report_run.h"
#include "run/run_folders.h"
#include "run/run_log.h"
#include "run/run_summary.h"

namespace tarn::tool {

namespace {

// Passed through ResolvePath before use, so this is not necessarily the path that gets opened.
constexpr const char *kConfigFile = "/usr/tarn/etc/tarnreport.conf";

// The parser fills this, and RunScan works on a copy because it rewrites the paths. limit stays
// text so that empty can mean "not given", while a typed "0" is still stored.
struct ScanOptions {
    std::string profile = "default";
    std::vector<std::string> settings;
    bool full = false;
    bool sampled = false;
    bool noDuplicates = false;
    bool allDuplicates = false;
    bool anyName = false;
    bool sameMtime = false;
    std::string limit;
    std::vector<std::string> excludes;
    ReportRunOptions run;
    std::vector<std::string> paths;
};

// The share name of a folder: its last component, with what a share name cannot hold ("[",
// "]", the comma that separates the shares of a profile, control characters, blanks at either
// end) made "_" or dropped; "root" for "/".
std::string ShareNameOf(const std::string &path) {
    // "/data/a,b" gives "a_b". For "/" the slash is at 0 and nothing follows it, so the name ends
    // up as "root".
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char &c : name) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
        // otherwise be negative, count as below 0x20 and turn into "_".
        if (c == '[' || c == ']' || c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    }
    // A name of nothing but blanks finds no first character; it becomes empty here and then
    // "root".
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
    return name.empty() ? "root" : name;
}

// Each PATH as an absolute folder; the message names the path and what is wrong.
bool ResolvePaths(std::vector<std::string> &paths) {
    // The paths are rewritten in place, so RegisterShares compares and stores the resolved form.
    // The first bad path ends the loop.
    for (std::string &path : paths) {
        if (!ResolveFolderArgument(path))
            return false;
    }
    return true;
}

// The share of each path: the registered share with that path, else a new share named after
// its last folder (a name already taken gets a number). A path given twice is one share.
bool RegisterShares(const std::vector<std::string> &paths,
                    std::vector<std::pair<std::string, std::string>> &shares) {
    const auto registered = RegisteredShares();
    // Holds the names registered before plus those added by this call, so two new folders with the
    // same last component cannot get the same name.
    std::set<std::string> names;
    for (const auto &share : registered)
        names.insert(share.first);
    std::set<std::string> given;
    for (const std::string &path : paths) {
        if (!given.insert(path).second)
            continue;
        // Matching by path lets a repeated scan of the same folder reuse its share instead of
        // registering another one.
        const auto existing =
            std::find_if(registered.begin(), registered.end(),
                         [&path](const auto &share) { return share.second == path; });
        if (existing != registered.end()) {
            shares.push_back(*existing);
            continue;
        }
        const std::string base = ShareNameOf(path);
        std::string name = base;
        // With "photos" and "photos-2" taken, the loop tries "photos", "photos-2" and then settles
        // on "photos-3".
        for (int number = 2; names.count(name) != 0; ++number)
            name = base + "-" + std::to_string(number);
        tarn::platform::ShareRegistration share;
        share.name = name;
        share.path = path;
        // Shares registered earlier in the loop stay registered when a later one fails; the next
        // scan finds them by their path.
        if (!tarn::platform::RegisterShare(share)) {
            Complain("cannot register %s as the share %s in %s\n", EscapeName(path).c_str(),
                     EscapeName(name).c_str(), tarn::platform::SharesFilePath().c_str());
            return false;
        }
        names.insert(name);
        shares.emplace_back(name, path);
    }
    return true;
}

// The profile's keys for this scan: the defaults, then --set, then the short options.
bool WriteProfile(const ScanOptions &options,
                  const std::vector<std::pair<std::string, std::string>> &shares) {
    // Later assignments to the same key win, so the order of the steps below is the order of
    // precedence. Each key listed here is written on every scan, even when no option mentions it.
    std::map<std::string, std::string> keys = {
        {"duplicate_dupfind", "true"},
        {"duplicate_filename", "false"},
        {"duplicate_mtime", "true"},
        {"duplicate_number", std::to_string(TARN_DUPLICATE_LIMIT_DEFAULT)},
        {"duplicate_complete", "false"},
        {kComparisonKey, "full"},
        {kExcludePatternsKey, ""}};
    for (const std::string &setting : options.settings) {
        // Split at the first "=", so a value may hold more of them: "mail=a=b" sets mail to "a=b".
        const size_t equals = setting.find('=');
        keys[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
    std::string limitShare;
    for (const auto &share : shares)
        limitShare += (limitShare.empty() ? "" : ",") + share.first;
    // Assigned after the --set loop, so the shares of this scan replace a limit_share given with
    // --set.
    keys["limit_share"] = limitShare;
    // Each short option touches its key only when given; otherwise a value from --set, or else the
    // default, remains.
    if (options.noDuplicates)
        keys["duplicate_dupfind"] = "false";
    if (options.anyName)
        keys["duplicate_filename"] = "true";
    if (options.allDuplicates)
        keys["duplicate_complete"] = "true";
    // The key has the opposite sense of the option: "true" lets the modification times differ.
    if (options.sameMtime)
        keys["duplicate_mtime"] = "false";
    if (!options.limit.empty())
        keys["duplicate_number"] = options.limit;
    // Globs are appended to what --set gave: "exclude_patterns=a" with --exclude b results in
    // "a,b".
    for (const std::string &glob : options.excludes) {
        std::string &list = keys[kExcludePatternsKey];
        list += (list.empty() ? "" : ",") + glob;
    }
    if (options.full || options.sampled)
        keys[kComparisonKey] = options.full ? "full" : "sampled";
    HashPtr hash = NewHash();
    for (const auto &[key, value] : keys) {
        if (!SetKey(hash, key, value))
            return false;
    }
    const std::string config = tarn::platform::ResolvePath(kConfigFile);
    if (TLIBCFileSetSection(config.c_str(), options.profile.c_str(), hash.get(), "\t%s = %s\n") !=
        0) {
        Complain("cannot write the profile to %s\n", config.c_str());
        return false;
    }
    return true;
}

// Resolves the paths, checks that the profile is idle, registers the shares, writes the profile
// and then runs it. The order matters: the steps that can refuse the scan come before those that
// store something, and the run is started by the profile's name, so its keys must be in place by
// then.
int RunScan(const ScanOptions &given) {
    ScanOptions options = given;
    if (!ResolvePaths(options.paths))
        return kExitUsage;
    // A scan that will be refused changes nothing: not the shares, not the profile's keys.
    if (TarnDarProfileRunning(options.profile.c_str()) != 0 ||
        ProfileFolderLocked(options.profile)) {
        std::fprintf(stderr, "tarnreport: profile '%s' is running in another process\n",
                     options.profile.c_str());
        return kExitFailed;
    }
    // RegisterShares must fill this list before WriteProfile turns it into limit_share; when
    // registering fails, the profile is not written.
    std::vector<std::pair<std::string, std::string>> shares;
    if (!RegisterShares(options.paths, shares) || !WriteProfile(options, shares))
        return kExitFailed;

    // The comparison mode is not passed here because WriteProfile has stored it in the profile.
    // Threads and the hash cache choice go into the request instead and apply to this run, not to
    // later ones.
    RunRequest request;
    request.profile = options.profile;
    request.threads = options.run.threads;
    if (options.run.noHashCache)
        request.hashCache = false;
    RunOutcome outcome;
    const int status = RunReport(request, outcome);
    // A finished run is summed up even when it fails afterwards (its export).
    if (outcome.reportPage.empty())
        return status;

    return PrintRunSummary(outcome, options.run.top) ? status : kExitFailed;
}

}  // namespace

CommandRun DefineScanCommand(CLI::App &command) {
    // Owned jointly with the returned callback, which reads the values after this function has
    // ended.
    auto options = std::make_shared<ScanOptions>();
    command.description(
        "Registers each PATH as a share named after its last folder, writes the profile with\n"
        "those shares and the options given, runs a whole report and prints a summary; the\n"
        "last line is the path of the report page.");
    command.add_option("--profile", options->profile, "profile to write and run")
        ->type_name("NAME")
        ->check(ProfileName())
        ->capture_default_str();
    // An option bound to a vector would otherwise take several values after one --set and could
    // swallow the PATH arguments that follow it.
    command
        .add_option("--set", options->settings,
                    "set a profile key for this and later runs (once per key)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->check(ProfileSetting());
    CLI::Option *full = command.add_flag("--full", options->full,
                                         "confirm duplicates by their whole content (the default)");
    CLI::Option *sampled = command.add_flag(
        "--sampled", options->sampled,
        "stop after comparing three samples of each file: groups are only probable");
    // WriteProfile relies on this: it looks at full alone once either flag is set.
    full->excludes(sampled);
    command.add_flag("--no-duplicates", options->noDuplicates, "do not look for duplicate files");
    command.add_flag("--all-duplicates", options->allDuplicates,
                     "examine every candidate set and store every group, whatever --limit says "
                     "(the page and the ranked lists keep the limit)");
    command.add_flag("--any-name", options->anyName, "files of different names can be duplicates");
    command.add_flag("--same-mtime", options->sameMtime,
                     "duplicates must have the same modification time");
    command
        .add_option("--limit", options->limit,
                    "files listed in duplicate groups in all (default " +
                        std::to_string(TARN_DUPLICATE_LIMIT_DEFAULT) + "; 0 skips the search)")
        ->type_name("N")
        ->check(CountBetween(0, TARN_DUPLICATE_LIMIT_MAX));
    // One glob per --exclude, for the same reason as with --set: the words after it must remain
    // free to be PATH arguments.
    command
        .add_option(
            "--exclude", options->excludes,
            "leave out files and folders that match (repeatable): a glob without / matches\n"
            "a name, one with / the path below the share (\"*.tmp\", \"photos/*/thumbs\")")
        ->type_name("GLOB")
        ->allow_extra_args(false)
        ->check(ExcludeGlob());
    AddReportRunOptions(command, options->run);
    command.add_option("PATH", options->paths, "folder trees to report on")->required();
    return [options](const ToolContext &) { return RunScan(*options); };
}

}  // namespace tarn::tool
