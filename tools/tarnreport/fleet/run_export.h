// Sends one report run's records to a ClickHouse server: the run's shares and their usage by
// owner, type and extension, every folder with its subtree sums (also per owner), every file the
// database holds, the duplicate groups, and the volume samples given.
//
// The records are read through the process-wide tables of the scan database that DBInit opened
// (for writing during a run, read-only for a finished one); nothing is written to them. Rows go
// out in batches in the TabSeparated format; the run's row in `runs` goes last, so that a run
// whose export failed half-way is never seen by the fleet's views, and a run exported again
// replaces the earlier export as a whole (the views read the newest export of each run). A run
// being made sends its rows before its file table is trimmed and its row in `runs` only once
// it is finished: a run that fails or is killed in between is never seen.
#ifndef TARN_TOOL_RUN_EXPORT_H
#define TARN_TOOL_RUN_EXPORT_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "fleet/clickhouse_client.h"

namespace tarn::tool {

// What names a run in the fleet.
struct RunIdentity {
    std::string server;       // the exporting server's name
    std::string profile;      // the report profile
    std::time_t runTime = 0;  // seconds since 1970 (UTC)
    std::string timeZone;     // where the run's folder names its time, "CET +0100"
};

// The local time zone at that time, as "CET +0100".
std::string TimeZoneAt(std::time_t when);

struct VolumeSampleRow {
    std::string volume;
    std::time_t sampleTime = 0;
    uint64_t used = 0;
    uint64_t free = 0;
};

struct ExportFacts {
    bool fileTableTrimmed = false;  // a finished run: only the files its reports reach remain
    bool fullComparison = false;    // duplicates were confirmed by their whole content
    std::vector<VolumeSampleRow> volumes;
    // The files come from this saved list (saved_file_list.h) instead of the file table.
    std::string savedFilesFrom;
    // The files sent are also saved to this list, of at most savedFilesLimit compressed bytes.
    std::string saveFilesTo;
    uint64_t savedFilesLimit = 0;
    // The hash cache whose full hashes fill the files' content_hash; "" for none. Nothing is
    // hashed for the export: a file the cache holds no hash of exactly as it is has none.
    std::string hashCache;
};

struct ExportCounts {
    uint64_t shares = 0;
    uint64_t folders = 0;
    uint64_t files = 0;
    uint64_t duplicateFiles = 0;
    uint64_t rows = 0;
    uint64_t requests = 0;
    uint64_t bytesSent = 0;
    std::string savedFilesProblem;  // why the file list was not saved; "" when it was
    uint64_t hashedFiles = 0;       // files sent with a content hash
    std::string hashesProblem;      // why the hash cache could not be used; "" when it could
    // Shards of the cluster that did not answer: the rows were queued on the node for them.
    std::vector<std::string> unavailableShards;
};

// A run's row in `runs`, held back until the run is finished.
struct PendingRun {
    uint64_t exportId = 0;
    bool cluster = false;
    uint64_t shares = 0;
    uint64_t folders = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t filesExported = 0;
    bool fileTableTrimmed = false;
    bool fullComparison = false;
    bool queuedInserts = false;  // a shard did not answer: the node queues the rows
};

// The fleet schema on that server: its tables are created when missing. cluster names the
// ClickHouse cluster whose shards hold the rows (empty: the server alone).
[[nodiscard]] bool EnsureFleetSchema(ClickHouseClient &client, const std::string &cluster,
                                     std::string &error);

// Exports the run; false with error set (the server's or the database's failure). Rows of an
// export that failed stay invisible; a later export of the same run replaces them.
[[nodiscard]] bool ExportRun(ClickHouseClient &client, const RunIdentity &run,
                             const ExportFacts &facts, ExportCounts &counts, std::string &error);

// Sends every row of the run but its row in `runs`, which pending receives: until PublishRun
// sends it, no view shows the rows.
[[nodiscard]] bool ExportRunRows(ClickHouseClient &client, const RunIdentity &run,
                                 const ExportFacts &facts, ExportCounts &counts,
                                 PendingRun &pending, std::string &error);
// Sends the run's row: from now on the views show this export of the run, and no earlier one.
[[nodiscard]] bool PublishRun(ClickHouseClient &client, const RunIdentity &run,
                              const PendingRun &pending, std::string &error);

}  // namespace tarn::tool

#endif
