/*
 * Settles where the fleet's records go, under which name and with what timeout, and gathers the
 * facts an export needs beside the run's database. Command line options win over tarnreport.conf,
 * which wins over built-in defaults. A run in progress goes through ExportRunningRun and then
 * PublishRunningRun, with the PendingRun carried from one to the other. A finished run gets its
 * facts from FinishedRunFacts, which picks up the file list that ExportRunningRun asked to have
 * saved in the run folder.
 */
#include "fleet/fleet_target.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <tarn/env.h>
#include <tarn/services.h>
#include <tarn/tlibc.h>
#include <tarnreport/hash_cache.h>

#include "fleet/saved_file_list.h"
#include "model/run_facts.h"

namespace tarn::tool {

namespace {

constexpr const char *kConfigFile = "/usr/tarn/etc/tarnreport.conf";
constexpr const char *kHistoryDatabase = "/usr/tarn/etc/tarnreport.db";

// A missing column value counts as 0, as does text that does not start with a number.
uint64_t Number(const char *text) {
    return text == nullptr ? 0 : std::strtoull(text, nullptr, 10);
}

// The volume samples of the history (profile "global") taken up to the run, as they are stored.
std::vector<VolumeSampleRow> HistoryUpTo(std::time_t runTime) {
    std::vector<VolumeSampleRow> samples;
    const std::string path = tarn::platform::ResolvePath(kHistoryDatabase);
    // A missing or unreadable history gives an empty list and no error, so an export goes on
    // without volume samples.
    if (!TLIBCFileExist(path.c_str()))
        return samples;
    TARNDB *db = TARNDBConnect(nullptr, nullptr, nullptr, path.c_str());
    if (db == nullptr)
        return samples;
    // The bound parameter is passed as text; until must stay alive through the call because params
    // holds only its pointer.
    const std::string until = std::to_string(runTime);
    const char *const params[] = {until.c_str()};
    TARNDB_RESULT *result = nullptr;
    if (TARNDBExecuteBound(db,
                           "SELECT volume, sizeUse, sizeFree, sampleDate FROM VolumeUsage WHERE "
                           "profile = 'global' AND sampleDate <= ? ORDER BY sampleDate",
                           params, 1, &result) == 0 &&
        result != nullptr) {
        TARNDB_ROW *row = nullptr;
        while (TARNDBFetchRow(result, &row) == 0) {
            const char *volume = TARNDBFetchField(result, row, "volume");
            VolumeSampleRow sample;
            sample.volume = volume == nullptr ? "" : volume;
            sample.used = Number(TARNDBFetchField(result, row, "sizeUse"));
            sample.free = Number(TARNDBFetchField(result, row, "sizeFree"));
            sample.sampleTime =
                static_cast<std::time_t>(Number(TARNDBFetchField(result, row, "sampleDate")));
            samples.push_back(std::move(sample));
        }
    }
    TARNDBFreeResult(result);
    TARNDBClose(db);
    return samples;
}

// The bytes of the files directly in the folder: a run folder's database.
uint64_t FolderBytes(const std::string &folder) {
    // Subfolders are not entered, and a folder that cannot be opened counts as 0 bytes.
    uint64_t bytes = 0;
    std::error_code failure;
    for (const auto &entry : std::filesystem::directory_iterator(folder, failure)) {
        if (entry.is_regular_file(failure))
            bytes += entry.file_size(failure);
    }
    return bytes;
}

// A key of a section of tarnreport.conf, or "".
std::string SectionValue(const std::string &section, const char *key) {
    const std::string config = tarn::platform::ResolvePath(kConfigFile);
    std::array<char, 4096> value{};
    // A key that cannot be read and a key set to nothing both come back as "", so callers treat
    // them alike as unset.
    if (TLIBCFileGetSectionValue(config.c_str(), section.c_str(), key, value.data(),
                                 static_cast<int>(value.size())) != 0)
        return "";
    return value.data();
}

}  // namespace

// The options write straight into target when the command line is parsed, so target must outlive
// the parse. The defaults named in the help texts are not filled in here: FleetUrl and
// FleetServerName apply them when a field is still empty.
void AddFleetTargetOptions(CLI::App &command, FleetTarget &target) {
    command
        .add_option("--to", target.url,
                    "the ClickHouse server's HTTP interface, for example "
                    "http://127.0.0.1:8123 (default: the profile's export_url)")
        ->type_name("URL");
    command
        .add_option("--server", target.server,
                    "the name the rows are tagged with (default: the export_server setting, else "
                    "this host's name)")
        ->type_name("NAME");
    command
        .add_option("--cluster", target.cluster,
                    "when the tables are missing, create them as Distributed tables over "
                    "this ClickHouse cluster's shards")
        ->type_name("NAME");
}

std::string FleetUrl(const FleetTarget &target, const std::string &profile) {
    if (!target.url.empty())
        return target.url;
    // Only the profile's own section is read, without the fallback to "global" that the timeout
    // and server name have. The result may be "", which the caller has to handle.
    return SectionValue(profile, kExportUrlKey);
}

unsigned FleetTimeout(const std::string &profile) {
    for (const std::string &section : {profile, std::string("global")}) {
        const std::string value = SectionValue(section, kExportTimeoutKey);
        char *end = nullptr;
        const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
        // The whole value must be a number in range: "90" is taken, while "90s" stops at the "s"
        // and "0" is too small. "-1" wraps to a huge number in strtoul and fails the upper limit.
        // A bad value in the profile does not end the search; "global" is tried next.
        if (!value.empty() && *end == '\0' && seconds >= 1 && seconds <= 86400)
            return static_cast<unsigned>(seconds);
    }
    return kDefaultRequestTimeout;
}

std::string FleetServerName(const FleetTarget &target, const std::string &profile) {
    if (!target.server.empty())
        return target.server;
    // Growth is filtered and grouped by this exact name, so changing the setting starts a new
    // series and leaves the earlier rows under the old name.
    for (const std::string &section : {profile, std::string("global")}) {
        std::string name = SectionValue(section, kExportServerKey);
        if (!name.empty())
            return name;
    }
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (gethostname(name.data(), name.size()) != 0)
        return "localhost";
    // POSIX does not promise a terminating zero when gethostname cuts a long name short, so the
    // last byte is set by hand.
    name.back() = '\0';
    return name.data();
}

ExportFacts FinishedRunFacts(const std::string &runFolder, std::time_t runTime) {
    ExportFacts facts;
    facts.volumes = HistoryUpTo(runTime);
    // Set in every case; savedFilesFrom is filled only when the run folder has a saved list, the
    // one source here for the complete files.
    facts.fileTableTrimmed = true;
    const std::string saved = runFolder + "/" + kSavedFileList;
    if (TLIBCFileExist(saved.c_str()))
        facts.savedFilesFrom = saved;
    facts.fullComparison = ReadRunFacts(runFolder).fullComparison;
    facts.hashCache = HashCache::DefaultPath();
    return facts;
}

bool ExportRunningRun(const std::string &url, unsigned timeoutSeconds, const RunIdentity &run,
                      bool fullComparison, const std::string &runFolder, ExportCounts &counts,
                      PendingRun &pending, std::string &error) {
    ExportFacts facts;
    facts.fullComparison = fullComparison;
    facts.volumes = HistoryUpTo(run.runTime);
    // The same path that FinishedRunFacts looks for, so a later export of this run can find the
    // list.
    facts.saveFilesTo = runFolder + "/" + kSavedFileList;
    // Measured before the export starts, so the list about to be written does not raise its own
    // limit.
    facts.savedFilesLimit = FolderBytes(runFolder);
    facts.hashCache = HashCache::DefaultPath();
    ClickHouseClient client(url, timeoutSeconds);
    // The schema comes first because the rows need its tables; when that step fails, no rows are
    // sent. error is shared by both steps.
    return EnsureFleetSchema(client, "", error) &&
           ExportRunRows(client, run, facts, counts, pending, error);
}

bool PublishRunningRun(const std::string &url, unsigned timeoutSeconds, const RunIdentity &run,
                       const PendingRun &pending, std::string &error) {
    // A new client is made, so nothing but pending links this call to ExportRunningRun. It must be
    // the PendingRun filled by a successful export of the same run.
    ClickHouseClient client(url, timeoutSeconds);
    return PublishRun(client, run, pending, error);
}

}  // namespace tarn::tool
