// tarnreport export: sends a finished run's records to the fleet's ClickHouse server.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "base/failure_cause.h"
#include "base/profile_hash.h"
#include "commands/command.h"
#include "commands/configured_profiles.h"
#include "commands/option_checks.h"
#include "common/name_escape.h"
#include "fleet/export_record.h"
#include "fleet/fleet_target.h"
#include "fleet/run_export.h"
#include "model/run_facts.h"
#include "run/run_check.h"
#include "run/run_folders.h"
#include "run/run_log.h"
#include "text/byte_text.h"

namespace tarn::tool {

namespace {

// DefineExportCommand binds these fields to the command line. An empty run leaves the choice to
// FindRunFolder, which takes the latest; with retry set neither run nor profile is read, since the
// configured profiles are gone through instead.
struct ExportOptions {
    FleetTarget target;
    std::string profile = "default";
    std::string run;
    bool retry = false;
};

// A run's time in seconds since 1970 and its time zone: from its RUN file, else (a run made
// before the RUN file held them) from its folder's name, in this host's local time.
bool RunTimeOfFolder(const std::string &folder, std::time_t &runTime, std::string &timeZone) {
    // A runTime of 0 or less counts as not recorded and leads to the folder name below. A recorded
    // time without a zone gets this host's zone as it stood at that time.
    const RunFacts facts = ReadRunFacts(folder);
    if (facts.runTime > 0) {
        runTime = static_cast<std::time_t>(facts.runTime);
        timeZone = facts.timeZone.empty() ? TimeZoneAt(runTime) : facts.timeZone;
        return true;
    }
    const std::string name = std::filesystem::path(folder).filename().string();
    std::tm local{};
    // strptime accepts text that goes on after the format, so the end is checked too:
    // 2026-12-24_16-05-00 is taken, 2026-12-24_16-05-00.old is refused although its start fits.
    const char *end = strptime(name.c_str(), "%Y-%m-%d_%H-%M-%S", &local);
    if (end == nullptr || *end != '\0')
        return false;
    // -1 makes mktime work out whether summer time applied. The 0 from the initialiser would mean
    // standard time, and a run named 16-05-00 in July would come out an hour late where clocks
    // change.
    local.tm_isdst = -1;
    runTime = std::mktime(&local);
    timeZone = TimeZoneAt(runTime);
    return runTime != -1;
}

// Sends one finished run; prints what was sent, or why it failed. A run exported in full loses
// its record of an earlier failed export.
// naming: messages name the run folder (one of several runs being sent).
int ExportFinishedRun(const ExportOptions &options, const std::string &profileName,
                      const std::string &folder, bool naming) {
    // Nothing of a damaged run is read, its RUN file neither.
    std::string damage;
    if (!CheckFinishedRun(folder, damage)) {
        Complain("%s\n", damage.c_str());
        return kExitFailed;
    }
    std::time_t runTime = 0;
    std::string timeZone;
    if (!RunTimeOfFolder(folder, runTime, timeZone)) {
        Complain("%s is not named after a run time\n", folder.c_str());
        return kExitFailed;
    }
    // The URL, server name and timeout are asked for profileName, not options.profile: under
    // --retry the two differ, and each run follows the settings of its own profile.
    const std::string url = FleetUrl(options.target, profileName);
    if (url.empty()) {
        Complain(
            "no server: give --to URL or set the profile's "
            "export_url\n");
        return kExitUsage;
    }
    const RunIdentity run{FleetServerName(options.target, profileName), profileName, runTime,
                          timeZone};
    HashPtr profile = NewHash();
    if (DBInit(profile.get(), TARNBDB_OPEN_READ, folder.c_str()) != 0) {
        Complain("the run's database cannot be read: %s\n", LibraryCause().c_str());
        return kExitFailed;
    }
    ExportFacts facts = FinishedRunFacts(folder, runTime);
    ExportCounts counts;
    std::string error;
    ClickHouseClient client(url, FleetTimeout(profileName));
    // The && keeps rows from being sent when the schema could not be set up; error then tells
    // which of the two steps failed.
    const bool exported = EnsureFleetSchema(client, options.target.cluster, error) &&
                          ExportRun(client, run, facts, counts, error);
    // Closed before the result is looked at, so that success and failure both release the database
    // before RetryFailedExports opens the next run's.
    DBClose();
    if (!exported) {
        // The joined string is a temporary that lives until the end of this statement, so its
        // c_str() stays valid for the whole call.
        Complain("%s%s\n", naming ? (folder + ": ").c_str() : "", error.c_str());
        return kExitFailed;
    }
    // Shards that do not answer and missing content hashes are only noted: the run still counts as
    // exported and its failure record is still cleared below.
    for (const std::string &shard : counts.unavailableShards)
        Complain(
            "note: %s does not answer: %s keeps the rows for it "
            "and sends them once it is back\n",
            shard.c_str(), client.Url().c_str());
    if (!counts.hashesProblem.empty())
        Complain("note: the files were exported without their content hashes: %s\n",
                 counts.hashesProblem.c_str());
    FILE *out = UserOutput();
    std::fprintf(out, "exported %s of %s to %s as server %s: %s rows in %s requests (%s)\n",
                 folder.c_str(), profileName.c_str(), client.Url().c_str(),
                 EscapeName(run.server).c_str(), GroupedNumber(counts.rows).c_str(),
                 GroupedNumber(counts.requests).c_str(), HumanBytes(counts.bytesSent).c_str());
    // A saved full list goes before the trimmed table, as counts.files then covers the whole run.
    // When neither holds, the count needs no explanation and nothing is printed.
    if (!facts.savedFilesFrom.empty())
        std::fprintf(out, "the run's complete file list, kept with it, was sent: %s\n",
                     Counted(counts.files, "file", "files").c_str());
    else if (facts.fileTableTrimmed)
        std::fprintf(out,
                     "the run is finished: its file table holds only the %s its reports "
                     "list, and those are what was exported\n",
                     Counted(counts.files, "file", "files").c_str());
    // Reached only after a full export, so a failed one keeps its record for --retry. If the
    // record cannot be removed the status stays complete, because the rows have been sent.
    if (!ClearExportFailed(folder))
        Complain("%s/%s cannot be removed: %s\n", folder.c_str(), kExportFailedFile,
                 std::strerror(errno));
    return kExitComplete;
}

// Every finished run of every profile whose export failed, sent again.
int RetryFailedExports(const ExportOptions &options) {
    unsigned tried = 0;
    unsigned failed = 0;
    for (const std::string &profile : ConfiguredProfiles()) {
        std::string profileFolder;
        std::vector<std::string> runs;
        std::string error;
        if (!ListRunFolders(profile, profileFolder, runs, error))
            continue;
        for (const std::string &run : runs) {
            const std::string folder = profileFolder + "/" + run;
            if (ExportFailure(folder).empty())
                continue;
            ++tried;
            // A failure is counted and the loop goes on, so one unreachable server does not hold
            // back the other runs. A usage status, from a profile without a URL, counts as failed
            // too.
            if (ExportFinishedRun(options, profile, folder, true) != kExitComplete)
                ++failed;
        }
    }
    // With 3 tried and 1 failed this prints "1 of 3 runs could not be exported" and the status is
    // failed. When all succeed, the line printed for each run is enough.
    if (tried == 0)
        std::fprintf(UserOutput(), "no run's export has failed\n");
    else if (failed != 0)
        Complain("%u of %u runs could not be exported\n", failed, tried);
    return failed == 0 ? kExitComplete : kExitFailed;
}

int RunExportCommand(const ExportOptions &options) {
    if (options.retry)
        return RetryFailedExports(options);
    std::string folder;
    std::string error;
    if (!FindRunFolder(options.profile, options.run, folder, error)) {
        Complain("%s\n", error.c_str());
        return kExitFailed;
    }
    // A RUN given as a path is still exported under options.profile, so --profile has to name the
    // profile that the run belongs to.
    return ExportFinishedRun(options, options.profile, folder, false);
}

}  // namespace

CommandRun DefineExportCommand(CLI::App &command) {
    // The parser writes into these fields after this function has returned; the lambda's copy of
    // the pointer keeps them alive until the command runs.
    auto options = std::make_shared<ExportOptions>();
    command.description(
        "Sends a finished run's shares, folders, files, duplicate groups and volume samples to a "
        "ClickHouse server (its HTTP interface), replacing an earlier export of the run.");
    CLI::Option *run = command.add_option(
        "RUN", options->run,
        "a run of the profile by its time (2026-12-24_16-05-00) or a run folder's "
        "path (default: the latest run)");
    command.add_option("--profile", options->profile, "the profile whose run is meant")
        ->type_name("NAME")
        ->check(ProfileName())
        ->capture_default_str();
    command
        .add_flag("--retry", options->retry,
                  "send again every finished run, of every profile, whose export failed")
        ->excludes(run);
    AddFleetTargetOptions(command, options->target);
    return [options](const ToolContext &) { return RunExportCommand(*options); };
}

}  // namespace tarn::tool
