#include "fleet/run_export.h"

#include <pwd.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include <tarnreport/collection.h>
#include <tarnreport/hash_cache.h>
#include <tarnreport/run_reader.h>

#include "fleet/batch_sender.h"
#include "fleet/cluster_shards.h"
#include "fleet/fleet_schema.h"
#include "fleet/saved_file_list.h"
#include "fleet/tab_separated_rows.h"

namespace tarn::tool {

namespace {

// Rows are sent once a table's batch holds this much text: large enough that a request costs
// little per row, small enough that memory stays flat however large the run.
constexpr std::size_t kBatchBytes = 32u << 20;
// Inserts in flight at once.
constexpr unsigned kConnections = 3;

// The categories by FileType value, as the fleet's tables name them.
constexpr std::array<const char *, kFileTypeCount> kTypeNames = {
    "other", "exe", "image", "video", "document", "audio", "web", "iso", "zip",
};

// Microseconds since the epoch, so a later export gets a larger id as long as the clock does not
// step back: one started at second 1,700,000,000 gets 1,700,000,000,000,000. PruneEarlierExports
// relies on this order when it deletes smaller ids.
uint64_t NewExportId() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// The rows of one table, sent in batches; every row starts with the run's four tag columns.
class TableBatch {
  public:
    // Builds the insert target once, for example "tarnreport.volume_samples_local (server,
    // profile, run_time, export_id, volume, sample_time, used, free)". The sender and the run are
    // held by reference and must outlive the batch.
    TableBatch(BatchSender &sender, std::string table, std::string columns, const RunIdentity &run,
               uint64_t exportId)
        : sender_(sender),
          into_(std::move(table) + " (server, profile, run_time, export_id, " + std::move(columns) +
                ")"),
          run_(run),
          exportId_(exportId) {}

    // Writes the four tag columns and returns the row builder, so the caller chains its own fields
    // in exactly the order of the column list given to the constructor. Each Row() must be closed
    // by EndRow().
    TabSeparatedRows &Row() {
        return rows_.Text(run_.server)
            .Text(run_.profile)
            .SignedNumber(run_.runTime)
            .Number(exportId_);
    }
    // Ends the row begun with Row(); queues the batch when it is full.
    [[nodiscard]] bool EndRow() {
        rows_.EndRow();
        // The size is checked only after a whole row, so a batch never splits a row and may pass
        // 33,554,432 bytes by part of the last one.
        return rows_.Bytes() < kBatchBytes || Send();
    }
    // Also needed after the last row of a walk: nothing sends the remainder on destruction, so
    // rows below the size limit would be lost without this call. An empty batch counts as success
    // and causes no request.
    [[nodiscard]] bool Send() {
        if (rows_.Rows() == 0)
            return true;
        const bool queued = sender_.Send(into_, rows_.Buffer(), rows_.Rows());
        rows_.Clear();
        return queued;
    }

  private:
    BatchSender &sender_;
    std::string into_;
    const RunIdentity &run_;
    uint64_t exportId_;
    TabSeparatedRows rows_;
};

// Caches the account name per uid, so that the many folder and share rows of one owner cost a
// single lookup.
class OwnerNames {
  public:
    const std::string &Of(uint32_t uid) {
        auto found = names_.find(uid);
        if (found != names_.end())
            return found->second;
        // The number itself is the fallback name, kept when the uid has no account, the lookup
        // fails or the entry does not fit the buffer. Files of deleted accounts thus still get a
        // distinct owner, such as "1034".
        std::string name = std::to_string(uid);
        struct passwd entry;
        struct passwd *result = nullptr;
        std::array<char, 4096> buffer;
        // getpwuid_r returns 0 with a null result when no such user exists, so both have to be
        // checked.
        if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 &&
            result != nullptr)
            name = result->pw_name;
        // The returned reference stays valid while the object lives, since an unordered_map does
        // not move its elements when it grows.
        return names_.emplace(uid, std::move(name)).first->second;
    }

  private:
    std::unordered_map<uint32_t, std::string> names_;
};

// A file of the table with its status, read by StatAll.
struct StatedFile {
    uint32_t id = 0;
    File file;
    std::string path;
    struct stat status {};
    bool found = false;  // lstat succeeded
};

// Files whose status is read together on several threads: after the walk, on a machine whose
// inode cache does not hold every file, each lstat waits for the disk, and one after the other
// they cost a multiple of the export itself.
constexpr std::size_t kStatBatch = 4096;
constexpr unsigned kStatThreads = 8;

void StatAll(std::vector<StatedFile> &files) {
    std::atomic<std::size_t> next{0};
    const auto work = [&files, &next] {
        for (std::size_t i = next++; i < files.size(); i = next++)
            files[i].found = ::lstat(files[i].path.c_str(), &files[i].status) == 0;
    };
    std::vector<std::thread> threads;
    for (unsigned thread = 1; thread < kStatThreads && thread * 64 < files.size(); ++thread)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
}

// Exports one run; the tables' walks feed the batches, the run's row goes last.
class RunExporter {
  public:
    RunExporter(ClickHouseClient &client, const RunIdentity &run, const ExportFacts &facts,
                ExportCounts &counts, bool cluster)
        : client_(client),
          run_(run),
          facts_(facts),
          counts_(counts),
          cluster_(cluster),
          exportId_(NewExportId()),
          sender_(client.Url(), client.TimeoutSeconds(), client.QueuesDistributedInserts(),
                  kConnections) {}

    // Every row but the run's own, which pending receives.
    [[nodiscard]] bool SendRows(PendingRun &pending, std::string &error) {
        const bool sent = ReadShares(error) && ExportFolders(error) && ExportShares(error) &&
                          ExportFiles(error) && ExportDuplicates(error) && ExportVolumes(error) &&
                          Finish(error);
        counts_.rows = sender_.Rows();
        counts_.bytesSent = sender_.Bytes();
        counts_.requests = sender_.Requests();
        pending.exportId = exportId_;
        pending.cluster = cluster_;
        pending.shares = counts_.shares;
        pending.folders = counts_.folders;
        pending.files = runFiles_;
        pending.bytes = runBytes_;
        pending.filesExported = counts_.files;
        pending.fileTableTrimmed = facts_.fileTableTrimmed && facts_.savedFilesFrom.empty();
        pending.fullComparison = facts_.fullComparison;
        return sent;
    }

  private:
    std::string Table(const std::string &name) const {
        return "tarnreport." + name + (cluster_ ? "" : "_local");
    }
    TableBatch Batch(const std::string &name, const std::string &columns) {
        return TableBatch(sender_, Table(name), columns, run_, exportId_);
    }
    // Waits for the rows queued so far; a failed insert's reason is the export's.
    [[nodiscard]] bool Finish(std::string &error) {
        std::string failure;
        if (sender_.Finish(failure))
            return true;
        if (error.empty())
            error = failure;
        return false;
    }
    // A batch could not be queued: an earlier insert failed, and Finish names why.
    [[nodiscard]] bool Refused(std::string &error) {
        static_cast<void>(Finish(error));
        return false;
    }
    const std::string &ShareName(uint32_t shareId) const {
        static const std::string none;
        auto found = shares_.find(shareId);
        return found == shares_.end() ? none : found->second.share.name;
    }

    [[nodiscard]] bool ReadShares(std::string &error) {
        return reader_.Visit(
            [this](uint32_t id, const Share &share, const Folder &root) {
                shares_[id] = {share, root};
                return true;
            },
            error);
    }

    [[nodiscard]] bool ExportFolders(std::string &error) {
        TableBatch folders = Batch("folders", "share, folder_id, parent_id, path, files, bytes");
        TableBatch owners =
            Batch("folder_owners", "share, folder_id, path, uid, owner, files, bytes");
        bool refused = false;
        const bool read = reader_.Visit(
            [&](uint32_t id, const Folder &folder) {
                refused = !ExportFolder(id, folder, folders, owners);
                return !refused;
            },
            error);
        if (refused)
            return Refused(error);
        return read && ((folders.Send() && owners.Send()) || Refused(error));
    }

    // The folder's row and its owners' rows; false when a batch could not be queued.
    [[nodiscard]] bool ExportFolder(uint32_t id, const Folder &folder, TableBatch &folders,
                                    TableBatch &owners) {
        const uint32_t shareId = ShareOfFolder(id, folder.parentId);
        const std::string &share = ShareName(shareId);
        folderCounts_[shareId] += 1;
        counts_.folders += 1;
        folders.Row()
            .Text(share)
            .Number(id)
            .Number(folder.parentId)
            .Text(folder.path)
            .Number(folder.sum.count)
            .Number(folder.sum.size);
        if (!folders.EndRow())
            return false;
        for (const auto &[uid, sum] : folder.ownerSums) {
            owners.Row()
                .Text(share)
                .Number(id)
                .Text(folder.path)
                .Number(uid)
                .Text(owners_.Of(uid))
                .Number(sum.count)
                .Number(sum.size);
            if (!owners.EndRow())
                return false;
        }
        folderPaths_[id] = folder.path;
        return true;
    }

    // Folders are numbered as they are entered, so a parent's id is below its children's and
    // its share is known when a child comes; a share's root folder is its own parent.
    uint32_t ShareOfFolder(uint32_t id, uint32_t parentId) {
        // With folders 1 (parent 1), 2 (parent 1), 5 (parent 5) and 6 (parent 5), the first two
        // belong to share 1 and the others to share 5. A share's id is therefore the id of its
        // root folder.
        const uint32_t share = parentId == id ? id : folderShares_[parentId];
        folderShares_[id] = share;
        return share;
    }

    [[nodiscard]] bool ExportShares(std::string &error) {
        TableBatch totals = Batch("shares", "share, path, folders, files, bytes");
        TableBatch usage = Batch("share_usage", "share, uid, owner, type, files, bytes");
        TableBatch extensions = Batch("share_extensions", "share, type, extension, files, bytes");
        for (const auto &[id, stored] : shares_) {
            const Share &share = stored.share;
            const Folder &root = stored.root;
            counts_.shares += 1;
            runFiles_ += root.sum.count;
            runBytes_ += root.sum.size;
            totals.Row()
                .Text(share.name)
                .Text(root.path)
                .Number(folderCounts_[id])
                .Number(root.sum.count)
                .Number(root.sum.size);
            if (!totals.EndRow())
                return Refused(error);
            for (const auto &[uid, types] : share.ownerTypeSums) {
                for (int type = 0; type < kFileTypeCount; ++type) {
                    if (types[type].count == 0)
                        continue;
                    usage.Row()
                        .Text(share.name)
                        .Number(uid)
                        .Text(owners_.Of(uid))
                        .Text(kTypeNames[type])
                        .Number(types[type].count)
                        .Number(types[type].size);
                    if (!usage.EndRow())
                        return Refused(error);
                }
            }
            for (int type = 0; type < kFileTypeCount; ++type) {
                for (const auto &[extension, sum] : share.typeExtSums[type]) {
                    extensions.Row()
                        .Text(share.name)
                        .Text(kTypeNames[type])
                        .Text(extension)
                        .Number(sum.count)
                        .Number(sum.size);
                    if (!extensions.EndRow())
                        return Refused(error);
                }
            }
        }
        return (totals.Send() && usage.Send() && extensions.Send()) || Refused(error);
    }

    // Joins the folder's path and the file's name, so "/volume1/docs" and "a.txt" give
    // "/volume1/docs/a.txt". An unknown folder leaves "/a.txt". The paths are there only after
    // ExportFolders.
    std::string FilePath(const File &file) const {
        auto folder = folderPaths_.find(file.folderId);
        return (folder == folderPaths_.end() ? std::string() : folder->second) + "/" + file.name;
    }

    TableBatch FileBatch() {
        return Batch("files",
                     "share, file_id, folder_id, path, size, mtime, atime, uid, owner, "
                     "allocated, ctime, content_hash");
    }

    // The full hashes the hash cache holds; the export goes on without them when it cannot
    // be read.
    void LoadHashes() {
        if (facts_.hashCache.empty())
            return;
        std::string problem;
        if (!hashes_.Load(facts_.hashCache, problem))
            counts_.hashesProblem = problem;
    }

    // The file's full hash as 16 hex digits, "" when none was computed of it as it is.
    std::string ContentHash(const struct stat &status) {
        uint64_t hash = 0;
        if (!hashes_.Find(status, hash))
            return {};
        counts_.hashedFiles += 1;
        char text[17];
        std::snprintf(text, sizeof text, "%016" PRIx64, hash);
        return text;
    }

    // The files of the file table; when asked, saved to a list in the run folder too.
    [[nodiscard]] bool ExportFiles(std::string &error) {
        if (!facts_.savedFilesFrom.empty())
            return ExportSavedFiles(error);
        LoadHashes();
        std::unique_ptr<SavedFileListWriter> saved;
        if (!facts_.saveFilesTo.empty())
            saved =
                std::make_unique<SavedFileListWriter>(facts_.saveFilesTo, facts_.savedFilesLimit);
        TableBatch files = FileBatch();
        TabSeparatedRows fields;
        std::vector<StatedFile> batch;
        batch.reserve(kStatBatch);
        const auto sendBatch = [&] {
            StatAll(batch);
            for (const StatedFile &stated : batch) {
                if (!ExportFile(stated, fields, files, saved.get()))
                    return false;
            }
            batch.clear();
            return true;
        };
        bool refused = false;
        const bool read = reader_.Visit(
            [&](uint32_t id, const File &file) {
                batch.push_back({id, file, FilePath(file), {}, false});
                refused = batch.size() == kStatBatch && !sendBatch();
                return !refused;
            },
            error);
        if (refused || (read && !sendBatch()))
            return Refused(error);
        if (!read)
            return false;
        if (saved && !saved->Finish())
            counts_.savedFilesProblem = saved->Problem();
        return files.Send() || Refused(error);
    }

    // The file's row, and its line in the saved list; false when the batch could not be queued.
    // The file table keeps no owner, blocks, change time or hash; the file, just walked, tells
    // them (nothing when it is gone).
    [[nodiscard]] bool ExportFile(const StatedFile &stated, TabSeparatedRows &fields,
                                  TableBatch &files, SavedFileListWriter *saved) {
        counts_.files += 1;
        fields.Clear();
        const File &file = stated.file;
        const struct stat &status = stated.status;
        const bool found = stated.found;
        fields.Text(ShareName(file.shareId))
            .Number(stated.id)
            .Number(file.folderId)
            .Text(stated.path)
            .Number(file.size)
            .SignedNumber(file.mtime)
            .SignedNumber(file.atime)
            .Number(found ? status.st_uid : 0)
            .Text(found ? owners_.Of(status.st_uid) : std::string())
            .Number(found ? static_cast<uint64_t>(status.st_blocks) * 512 : 0)
            .SignedNumber(found ? status.st_ctime : 0)
            .Text(found ? ContentHash(status) : std::string());
        files.Row().Fields(fields.Buffer());
        if (saved != nullptr)
            saved->Add(fields.Buffer());
        return files.EndRow();
    }

    // The complete file list the run saved when it was made.
    [[nodiscard]] bool ExportSavedFiles(std::string &error) {
        TableBatch files = FileBatch();
        bool refused = false;
        const bool read = ReadSavedFileList(facts_.savedFilesFrom, [&](std::string_view fields) {
            counts_.files += 1;
            const std::string row = CompleteSavedRow(fields);
            // The last column is the content hash: a row with one does not end in a tab.
            if (row.back() != '\t')
                counts_.hashedFiles += 1;
            files.Row().Fields(row);
            refused = !files.EndRow();
            return !refused;
        });
        if (refused)
            return Refused(error);
        if (!read) {
            error = facts_.savedFilesFrom + " could not be read";
            return false;
        }
        return files.Send() || Refused(error);
    }

    [[nodiscard]] bool ExportDuplicates(std::string &error) {
        TableBatch duplicates = Batch("duplicates", "group_id, size, share, file_id, path");
        bool refused = false;
        // Before confirmation the table holds candidate sets, most of one file: no group.
        const bool read = reader_.Visit(
            [&](uint64_t group, const std::vector<RunFile> &files) {
                for (const RunFile &file : files) {
                    counts_.duplicateFiles += 1;
                    duplicates.Row()
                        .Number(group)
                        .Number(file.file.size)
                        .Text(file.share)
                        .Number(file.id)
                        .Text(file.path);
                    refused = !duplicates.EndRow();
                    if (refused)
                        return false;
                }
                return true;
            },
            error, 2);
        if (refused)
            return Refused(error);
        return read && (duplicates.Send() || Refused(error));
    }

    // The samples come from the caller, not from the scan database; with none given, the final
    // Send has nothing to do and succeeds.
    [[nodiscard]] bool ExportVolumes(std::string &error) {
        TableBatch volumes = Batch("volume_samples", "volume, sample_time, used, free");
        for (const VolumeSampleRow &sample : facts_.volumes) {
            volumes.Row()
                .Text(sample.volume)
                .SignedNumber(sample.sampleTime)
                .Number(sample.used)
                .Number(sample.free);
            if (!volumes.EndRow())
                return Refused(error);
        }
        return volumes.Send() || Refused(error);
    }

    ClickHouseClient &client_;
    const RunIdentity &run_;
    const ExportFacts &facts_;
    ExportCounts &counts_;
    bool cluster_;
    uint64_t exportId_;
    BatchSender sender_;
    // The shares with their root folders, by id.
    struct StoredShare {
        Share share;
        Folder root;
    };
    RunReader reader_;
    std::map<uint32_t, StoredShare> shares_;
    std::unordered_map<uint32_t, uint32_t> folderShares_;
    std::unordered_map<uint32_t, std::string> folderPaths_;
    std::unordered_map<uint32_t, uint64_t> folderCounts_;
    OwnerNames owners_;
    CachedFullHashes hashes_;
    uint64_t runFiles_ = 0;
    uint64_t runBytes_ = 0;
};

// The engine of the table rows are inserted through: "View" on one server, "Distributed" on a
// cluster, empty when the schema is missing.
[[nodiscard]] bool EntryEngine(ClickHouseClient &client, std::string &engine, std::string &error) {
    // A missing table is no error for this query: it succeeds with no rows and leaves the engine
    // empty, which ExportRun reports in its own words.
    if (!client.Execute("SELECT engine FROM system.tables WHERE database = 'tarnreport' AND "
                        "name = 'runs' FORMAT TabSeparated",
                        &engine)) {
        error = client.Error();
        return false;
    }
    // The answer ends its row with a newline, and "Distributed\n" would not match the name
    // ExportRun compares with.
    while (!engine.empty() && engine.back() == '\n')
        engine.pop_back();
    return true;
}

// The views see only the newest export; on one server the rows of earlier exports of this run
// are also deleted (in the background, as ClickHouse deletes). A cluster's shards keep them
// hidden until they are pruned there. A run's first export deletes nothing: a deletion is a
// mutation that rewrites every part of the tables, whatever it deletes.
[[nodiscard]] bool PruneEarlierExports(ClickHouseClient &client, const RunIdentity &run,
                                       const PendingRun &pending, std::string &error) {
    if (pending.cluster)
        return true;
    const std::string where = " WHERE server = " + QuoteLiteral(run.server) +
                              " AND profile = " + QuoteLiteral(run.profile) +
                              " AND run_time = toDateTime(" + std::to_string(run.runTime) +
                              ") AND export_id < " + std::to_string(pending.exportId);
    // Every export sends its folders first: an earlier export that sent anything left some.
    std::string earlier;
    if (!client.Execute("SELECT count() FROM (SELECT 1 FROM tarnreport.folders_local" + where +
                            " LIMIT 1) FORMAT TabSeparated",
                        &earlier)) {
        error = client.Error();
        return false;
    }
    if (earlier == "0\n")
        return true;
    for (const std::string &table : kFleetTables) {
        if (!client.Execute("ALTER TABLE tarnreport." + table + "_local DELETE" + where)) {
            error = client.Error();
            return false;
        }
    }
    return true;
}

}  // namespace

std::string TimeZoneAt(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64] = "";
    std::strftime(text, sizeof text, "%Z %z", &local);
    return text;
}

namespace {

// Adds the column to a table of this node that lacks it (a table made by an earlier version).
[[nodiscard]] bool AddMissingColumn(ClickHouseClient &client, const std::string &table,
                                    const AddedColumn &column, std::string &error) {
    std::string found;
    if (!client.Execute("SELECT count() FROM system.columns WHERE database = 'tarnreport' AND "
                        "table = " +
                            QuoteLiteral(table) + " AND name = " + QuoteLiteral(column.name) +
                            " FORMAT TabSeparated",
                        &found)) {
        error = client.Error();
        return false;
    }
    if (found != "0\n")
        return true;
    if (!client.Execute("ALTER TABLE tarnreport." + table + " ADD COLUMN " + column.name + " " +
                        column.type)) {
        error = client.Error();
        return false;
    }
    return true;
}

}  // namespace

bool EnsureFleetSchema(ClickHouseClient &client, const std::string &cluster, std::string &error) {
    for (const std::string &statement : FleetSchemaStatements(cluster)) {
        if (!client.Execute(statement)) {
            error = client.Error();
            return false;
        }
    }
    std::string engine;
    if (!EntryEngine(client, engine, error))
        return false;
    for (const AddedColumn &column : kAddedColumns) {
        if (!AddMissingColumn(client, std::string(column.table) + "_local", column, error))
            return false;
        if (engine == "Distributed" && !AddMissingColumn(client, column.table, column, error))
            return false;
    }
    return true;
}

bool ExportRunRows(ClickHouseClient &client, const RunIdentity &run, const ExportFacts &facts,
                   ExportCounts &counts, PendingRun &pending, std::string &error) {
    if (!shareHandler || !folderHandler || !fileHandler || !dupHandler) {
        error = "no scan database is open";
        return false;
    }
    std::string engine;
    if (!EntryEngine(client, engine, error))
        return false;
    if (engine.empty()) {
        error = "the fleet tables are missing on " + client.Url();
        return false;
    }
    if (engine == "Distributed") {
        // A shard that does not answer would fail every insert over the cluster, also those
        // whose rows belong on another shard: the node queues them instead.
        std::string cluster;
        if (!FleetCluster(client, cluster, error) ||
            !UnavailableShards(client, cluster, counts.unavailableShards, error))
            return false;
        if (!counts.unavailableShards.empty())
            client.QueueDistributedInserts();
    }
    pending.queuedInserts = client.QueuesDistributedInserts();
    RunExporter exporter(client, run, facts, counts, engine == "Distributed");
    return exporter.SendRows(pending, error);
}

bool PublishRun(ClickHouseClient &client, const RunIdentity &run, const PendingRun &pending,
                std::string &error) {
    TabSeparatedRows row;
    row.Text(run.server)
        .Text(run.profile)
        .SignedNumber(run.runTime)
        .Number(pending.exportId)
        .SignedNumber(std::time(nullptr))
        .Number(pending.shares)
        .Number(pending.folders)
        .Number(pending.files)
        .Number(pending.bytes)
        .Number(pending.filesExported)
        .Number(pending.fileTableTrimmed ? 1 : 0)
        .Number(pending.fullComparison ? 1 : 0)
        .Text(run.timeZone)
        .EndRow();
    const std::string into = std::string("tarnreport.runs") + (pending.cluster ? "" : "_local") +
                             " (server, profile, run_time, export_id, exported_at, shares, "
                             "folders, files, bytes, files_exported, file_table_trimmed, "
                             "full_comparison, time_zone)";
    if (pending.queuedInserts)
        client.QueueDistributedInserts();
    if (!client.InsertTabSeparated(into, row.Buffer())) {
        error = client.Error();
        return false;
    }
    return PruneEarlierExports(client, run, pending, error);
}

bool ExportRun(ClickHouseClient &client, const RunIdentity &run, const ExportFacts &facts,
               ExportCounts &counts, std::string &error) {
    PendingRun pending;
    if (!ExportRunRows(client, run, facts, counts, pending, error) ||
        !PublishRun(client, run, pending, error))
        return false;
    counts.rows += 1;
    counts.requests += 1;
    return true;
}

}  // namespace tarn::tool
