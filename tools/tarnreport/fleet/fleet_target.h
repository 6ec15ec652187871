// Where the fleet's records go and under which server name: the options that `export` and
// `fleet` share, and the facts of a finished run that its database does not hold.
#ifndef TARN_TOOL_FLEET_TARGET_H
#define TARN_TOOL_FLEET_TARGET_H

#include <ctime>
#include <string>

#include <CLI/CLI.hpp>

#include "fleet/run_export.h"

namespace tarn::tool {

struct FleetTarget {
    std::string url;      // the ClickHouse HTTP interface; "" for the profile's export_url
    std::string server;   // "" for this host's name
    std::string cluster;  // the ClickHouse cluster whose shards hold the tables; "" for none
};

// The profile key that makes every report run of the profile export itself.
constexpr const char *kExportUrlKey = "export_url";
// "false": a run whose export failed still succeeds (exit status 3); otherwise it fails.
constexpr const char *kExportRequiredKey = "export_required";
// Seconds one request to the fleet's server may take (profile or "global"; default 120).
constexpr const char *kExportTimeoutKey = "export_timeout";
// The name the fleet knows this server by (profile or "global"; default the host name).
constexpr const char *kExportServerKey = "export_server";

// --to URL, --server NAME, --cluster NAME.
void AddFleetTargetOptions(CLI::App &command, FleetTarget &target);

// The server to talk to: --to, else the profile's export_url (or "").
std::string FleetUrl(const FleetTarget &target, const std::string &profile);
// The profile's export_timeout, else the section "global"'s, else kDefaultRequestTimeout; a
// value that is no number of seconds from 1 to 86400 counts as unset.
unsigned FleetTimeout(const std::string &profile);
// The name rows are tagged with: --server, else the profile's export_server, else the section
// "global"'s, else the host name.
std::string FleetServerName(const FleetTarget &target, const std::string &profile);

// What a finished run's folder says of it beside its database: its complete file list when it
// kept one (else its file table has been trimmed), whether duplicates were confirmed in full
// (INFO), and the volume samples of the history (taken by `history sample`) up to its run
// time, in the unit they were stored in.
ExportFacts FinishedRunFacts(const std::string &runFolder, std::time_t runTime);

// Sends the rows of the run being made, from the tables it has open: after the duplicate
// passes and before the file table is trimmed, so that every file is sent, and keeps the
// complete file list in the run folder (no larger than the run's database). The history's
// samples up to now go with it. Its row in `runs` is held in pending for PublishRunningRun,
// once the run is finished. False with error set when the export failed; the run goes on.
[[nodiscard]] bool ExportRunningRun(const std::string &url, unsigned timeoutSeconds,
                                    const RunIdentity &run, bool fullComparison,
                                    const std::string &runFolder, ExportCounts &counts,
                                    PendingRun &pending, std::string &error);
// Makes the finished run visible in the fleet.
[[nodiscard]] bool PublishRunningRun(const std::string &url, unsigned timeoutSeconds,
                                     const RunIdentity &run, const PendingRun &pending,
                                     std::string &error);

}  // namespace tarn::tool

#endif
