// The fleet export at scale: a generated run of many files is collected through the library,
// exported to a ClickHouse server of the benchmark's own, and every fleet view is timed.
//
//   fleet_export_bench [--files=N] [--keep]
//
// The run is exported twice, as two runs a week apart, and the newer once more. Prints the
// export's rows per second and bytes sent, the mutations on the server after each export, each
// view's, fleet find's and fleet duplicates' time, and the disk space the server's tables take per
// million files (after the server has merged what it received). The duplicate table holds the
// collection's candidate sets, unconfirmed: there are no file contents to hash, and the export
// sends the sets of two or more as it sends confirmed groups.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <tarn/bdb.h>
#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/options.h>

#include "clickhouse_server.h"
#include "fleet/fleet_duplicates.h"
#include "fleet/fleet_find.h"
#include "fleet/fleet_views.h"
#include "fleet/run_export.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Shares of 100 top folders, each with sub-folders of 20 files; every 50th file shares its name
// and size with one of an earlier folder, so that candidate sets exist.
bool Collect(const std::string &directory, uint64_t files) {
    TLIBC_SZHASH *profile = TLIBCSzHashAlloc(16);
    blFindDup = true;
    if (DBInit(profile, TARNBDB_OPEN_CREATE, directory.c_str()) != 0)
        return false;
    const uint64_t perShare = files / 4 + 1;
    uint64_t made = 0;
    struct stat status {};
    status.st_mode = S_IFREG | 0644;
    for (int share = 0; share < 4 && made < files; ++share) {
        const std::string shareName = "share" + std::to_string(share);
        const std::string sharePath = "/srv/" + shareName;
        REP_FOLDER_INFO root{};
        root.szPath = sharePath.c_str();
        root.szName = shareName.c_str();
        root.blShareRoot = 1;
        const uint32_t rootId = InsertFolder(root);
        NewShare(rootId, shareName.c_str());
        for (uint64_t inShare = 0; inShare < perShare && made < files;) {
            const uint64_t top = (inShare / 20) % 100;
            const std::string path =
                sharePath + "/dir" + std::to_string(top) + "/sub" + std::to_string(inShare / 2000);
            REP_FOLDER_INFO info{};
            info.szPath = path.c_str();
            info.szName = path.c_str() + path.rfind('/') + 1;
            info.parentId = rootId;
            const uint32_t folderId = InsertFolder(info);
            for (int i = 0; i < 20 && inShare < perShare && made < files; ++i, ++inShare, ++made) {
                const uint64_t name = made % 50 == 0 ? made % 5000 : made;
                const std::string fileName = "file" + std::to_string(name) + ".dat";
                status.st_size = static_cast<off_t>(4096 + name % 100000);
                status.st_uid = static_cast<uid_t>(1000 + name % 25);
                status.st_mtime = static_cast<time_t>(1600000000 + name);
                status.st_atime = status.st_mtime;
                REP_FILE_INFO file{};
                file.szName = fileName.c_str();
                file.szExt = "dat";
                file.szType = "reportUI_file_type_other";
                file.pStat = &status;
                file.folderId = folderId;
                file.shareId = rootId;
                if (InsertFile(file) != 0)
                    return false;
            }
            if (CommitFolder(folderId) != 0)
                return false;
        }
        if (CommitFolder(rootId) != 0 || CommitShare() != 0)
            return false;
    }
    TLIBCSzHashFree(profile);
    return true;
}

std::string Answer(tarn::tool::ClickHouseClient &client, const std::string &sql) {
    std::string answer;
    if (!client.Execute(sql, &answer))
        std::fprintf(stderr, "%s\n", client.Error().c_str());
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

}  // namespace

int main(int argc, char **argv) {
    uint64_t files = 10000000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0)
            files = std::strtoull(argv[i] + 8, nullptr, 10);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
    }
    if (!tarn::test::ClickHouseInstalled()) {
        std::fprintf(stderr, "clickhouse-server is not installed\n");
        return 1;
    }
    char pattern[] = "/tmp/tarn-fleet-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const std::string scratch = pattern;
    const std::string run = scratch + "/run";
    std::filesystem::create_directories(run);

    auto start = Clock::now();
    if (!Collect(run, files)) {
        std::fprintf(stderr, "the collection failed\n");
        return 1;
    }
    std::printf("collected %llu files in %.1f s\n", static_cast<unsigned long long>(files),
                Seconds(start));

    tarn::test::ClickHouseServer server(scratch + "/clickhouse");
    if (!server.Start()) {
        std::fprintf(stderr, "the ClickHouse server did not start\n");
        return 1;
    }
    tarn::tool::ClickHouseClient client(server.Url());
    std::string error;
    if (!tarn::tool::EnsureFleetSchema(client, "", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The same run exported as two runs a week apart, so that the growth views compare runs.
    const std::time_t now = std::time(nullptr);
    for (const std::time_t runTime : {now - 7 * 86400, now}) {
        tarn::tool::ExportCounts counts;
        start = Clock::now();
        if (!tarn::tool::ExportRun(client, {"bench", "default", runTime, "UTC +0000"}, {}, counts,
                                   error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const double seconds = Seconds(start);
        std::printf(
            "exported %llu rows (%llu files) in %.1f s: %.0f rows/s, %.0f files/s, "
            "%.1f MiB in %llu requests\n",
            static_cast<unsigned long long>(counts.rows),
            static_cast<unsigned long long>(counts.files), seconds, counts.rows / seconds,
            counts.files / seconds, counts.bytesSent / 1048576.0,
            static_cast<unsigned long long>(counts.requests));
        std::printf("mutations after this first export of the run: %s\n",
                    Answer(client, "SELECT count() FROM system.mutations").c_str());
    }
    // The newest run sent again replaces its first export: that costs mutations.
    {
        tarn::tool::ExportCounts counts;
        if (!tarn::tool::ExportRun(client, {"bench", "default", now, "UTC +0000"}, {}, counts,
                                   error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("mutations after the run was exported again: %s\n",
                    Answer(client, "SELECT count() FROM system.mutations").c_str());
    }
    DBClose();

    // fleet find by name over every file of the newest runs.
    for (const char *glob : {"*17.dat", "file1234*", "*"}) {
        tarn::tool::FindQuery find;
        find.name = glob;
        find.top = 100;
        start = Clock::now();
        const std::string found = Answer(client, tarn::tool::FindSql(find));
        std::printf("find --name '%s' %8.3f s, %zu bytes of answer\n", glob, Seconds(start),
                    found.size());
    }

    // fleet duplicates over the hashes of every file of the newest runs (the generated files
    // have none: this is the cost of the query's scan and grouping).
    {
        std::vector<tarn::tool::FleetDuplicateGroup> groups;
        start = Clock::now();
        if (!tarn::tool::QueryFleetDuplicates(client, {}, groups, error)) {
            std::fprintf(stderr, "duplicates: %s\n", error.c_str());
            return 1;
        }
        std::printf("fleet duplicates %8.3f s, %zu groups\n", Seconds(start), groups.size());
    }

    tarn::tool::FleetQuery query;
    for (const tarn::tool::FleetView &view : tarn::tool::FleetViews()) {
        tarn::tool::FleetAnswer answer;
        start = Clock::now();
        if (!tarn::tool::QueryFleetView(client, view, query, answer, error)) {
            std::fprintf(stderr, "%s: %s\n", view.name, error.c_str());
            return 1;
        }
        std::printf("view %-8s %8.3f s, %zu rows\n", view.name, Seconds(start), answer.rows.size());
    }
    static_cast<void>(Answer(client, "OPTIMIZE TABLE tarnreport.files_local FINAL"));
    const std::string bytes =
        Answer(client,
               "SELECT sum(bytes_on_disk) FROM system.parts WHERE database = 'tarnreport' AND "
               "active");
    const double perMillion = std::strtod(bytes.c_str(), nullptr) / (2 * files / 1e6) / 1048576.0;
    std::printf("ClickHouse disk: %.1f MiB in all, %.1f MiB per million exported files\n",
                std::strtod(bytes.c_str(), nullptr) / 1048576.0, perMillion);
    server.Stop();
    if (!keep)
        std::filesystem::remove_all(scratch);
    return 0;
}
