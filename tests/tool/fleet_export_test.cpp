// Runs exported to a real ClickHouse server (and to a cluster of two) and read back through the
// fleet's views: the answers must equal what the scan databases themselves say.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>

#include "clickhouse_server.h"
#include "dup/scan_fixture.h"
#include "fleet/clickhouse_client.h"
#include "fleet/cluster_shards.h"
#include "fleet/run_export.h"
#include "fleet/saved_file_list.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ClickHouseServer;
using tarn::test::TarnTest;
using tarn::test::WriteFile;
using tarn::tool::ClickHouseClient;
using tarn::tool::ExportCounts;
using tarn::tool::ExportFacts;
using tarn::tool::RunIdentity;

using Rows = std::vector<std::vector<std::string>>;

// Names that break naive quoting in SQL, TSV, JSON or HTML, and bytes that are not UTF-8.
const std::vector<std::string> kHostileNames = {
    "it's.txt",
    "tab\there.txt",
    "new\nline.txt",
    "back\\slash.txt",
    "<img src=x onerror=alert(1)>.html",
    "bad\xff\xfe.bin",
    "cr\rname.txt",
};

// Turns each byte into two uppercase digits, the form ClickHouse's hex() gives, so paths that hold
// tabs, newlines or bytes outside UTF-8 compare as plain text. A tab becomes "09" and the byte
// 0xff becomes "FF".
std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // The loop variable must be unsigned: where char is signed, 0xff would be negative, and the
    // shift would index before the start of digits.
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A query's rows; its texts must be plain (the queries select hex() for names).
Rows Query(ClickHouseClient &client, const std::string &sql) {
    std::string answer;
    // An EXPECT and not an ASSERT, since ASSERT returns without a value and this function returns
    // rows. After a failed query the callers still get a result, often an empty one, so they check
    // the row count before indexing where that matters.
    EXPECT_TRUE(client.Execute(sql + " FORMAT TabSeparated", &answer)) << client.Error() << "\n"
                                                                       << sql;
    Rows rows;
    size_t start = 0;
    // TabSeparated ends each row with a newline, so start lands on the answer's size after the
    // last row and the loop stops. An empty answer gives no rows, and a last line without a
    // newline is still taken, because substr clamps the length.
    while (start < answer.size()) {
        const size_t end = answer.find('\n', start);
        const std::string line = answer.substr(start, end - start);
        std::vector<std::string> fields;
        size_t from = 0;
        // Splits at every tab and keeps empty fields: "a\t\tb" gives three, and a line that ends
        // in a tab gives an empty last field. The file list test depends on this for its empty
        // content_hash column.
        while (true) {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        rows.push_back(fields);
        start = end == std::string::npos ? answer.size() : end + 1;
    }
    return rows;
}

// ClickHouse may carry out mutations in the background after the statement returns. This polls the
// whole server every 100 ms, up to 300 times, so it waits about 30 seconds before it fails the
// test.
void WaitForMutations(ClickHouseClient &client) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        const Rows rows = Query(client, "SELECT count() FROM system.mutations WHERE is_done = 0");
        // A failed query can leave no rows, so the emptiness test must come before the index.
        if (!rows.empty() && rows[0][0] == "0")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "mutations did not finish";
}

// What a run's scan database says, read through the library's tables.
struct RunTruth {
    // Keyed by the name of the share's root folder, which the tests expect to equal the share
    // column of the views.
    std::map<std::string, uint64_t> shareBytes;
    std::string largestFolder;
    uint64_t largestFolderBytes = 0;
    uint64_t groups = 0;
    uint64_t duplicateFiles = 0;
    // For each group the size of all copies but one: two copies of 3000 bytes add 3000.
    uint64_t wastedBytes = 0;
    // The key is the id as decimal text, to match toString(file_id) in the query that reads the
    // exported paths.
    std::map<std::string, std::string> hexPathById;  // file id -> hex of its stored path
};

// Reads through the global handlers and takes no argument, so it describes whichever scan they
// currently serve. ScanAndExport therefore calls it before it closes the scan.
RunTruth ReadTruth() {
    RunTruth truth;
    shareHandler->SetCursor(DB_OPT_ASCENDING);
    uint32_t id = 0;
    bool done = false;
    // A share's id is also the id of its root folder, so the folder table gives both the share's
    // name and, in sum.size, its total bytes.
    while (shareHandler->GetNext(id, done)) {
        Folder root;
        EXPECT_TRUE(folderHandler->Get(id, root));
        truth.shareBytes[root.name] = root.sum.size;
    }
    folderHandler->SetCursor(DB_OPT_ASCENDING);
    Folder folder;
    done = false;
    while (true) {
        // The same object is reused for each record; clearing it keeps fields of the previous
        // folder from staying behind.
        folder.clear();
        if (!folderHandler->GetNext(id, folder, done))
            break;
        // The strict comparison keeps the first folder read when several have the same size.
        if (folder.sum.size > truth.largestFolderBytes) {
            truth.largestFolderBytes = folder.sum.size;
            truth.largestFolder = folder.path;
        }
    }
    // One file's size stands for the whole group, since copies of one content have equal sizes.
    // The movie pair of a tree with extra 0 adds 20000 × (2 − 1) = 20000 wasted bytes.
    for (const auto &[key, ids] : tarn::test::DupRecords()) {
        File first;
        EXPECT_TRUE(fileHandler->Get(ids.front(), first));
        truth.groups += 1;
        truth.duplicateFiles += ids.size();
        truth.wastedBytes += first.size * (ids.size() - 1);
    }
    fileHandler->SetCursor(DB_OPT_ASCENDING);
    File file;
    done = false;
    while (true) {
        file.clear();
        if (!fileHandler->GetNext(id, file, done))
            break;
        std::string path;
        EXPECT_TRUE(fileHandler->GetFilePath(id, path));
        truth.hexPathById[std::to_string(id)] = Hex(path);
    }
    return truth;
}

// Shared setup for tests that each start their own servers. ScanAndExport is the common path: it
// scans trees, confirms duplicates, exports the run and returns the scan's own numbers, which the
// tests then compare with what the views answer.
class FleetExportTest : public TarnTest {
  protected:
    // A skip in SetUp keeps the test body from running, so the bodies can take the server program
    // for granted.
    void SetUp() override {
        if (!tarn::test::ClickHouseInstalled())
            GTEST_SKIP() << "clickhouse-server is not installed (Debian package clickhouse-server)";
    }

    // A share tree of `extra` more megabytes than the base one, with copies and hostile names.
    std::string MakeTree(const std::string &name, int extra) {
        // The number is part of the folder name, so MakeTree("a", 0) and MakeTree("a", 30) build
        // trees/a0 and trees/a30, and the second does not touch the first.
        const std::string top = root.make("trees/" + name + std::to_string(extra));
        WriteFile(top + "/docs/report.pdf", std::string(3000, 'r'));
        WriteFile(top + "/docs/old/report.pdf", std::string(3000, 'r'));
        // Each unit of extra adds 1000 bytes to both copies of the movie, which stay alike. From 0
        // to 30 each copy grows from 20000 to 50000 bytes, so the files of the tree grow by 60000.
        WriteFile(top + "/media/movie.mkv", std::string(20000 + extra * 1000, 'm'));
        WriteFile(top + "/media/copy/movie.mkv", std::string(20000 + extra * 1000, 'm'));
        WriteFile(top + "/media/copy/other.mkv", std::string(5000, 'o'));
        // Each of these files holds its own name as content, so they differ from one another and
        // form no duplicate group.
        for (const std::string &hostile : kHostileNames)
            WriteFile(top + "/odd/" + hostile, hostile);
        return top;
    }

    // Scans the trees as shares, confirms duplicates, exports the run and says what it held.
    RunTruth ScanAndExport(ClickHouseClient &client, const RunIdentity &run,
                           const std::map<std::string, std::string> &shares) {
        // Every scan gets a new folder (runs/1, runs/2 and so on), even when the same run identity
        // is exported twice.
        const std::string directory = root.make("runs/" + std::to_string(++scans_));
        fs::create_directories(directory);
        // Declared before the scan so that it is destroyed after it; the scan is built on
        // profile.get().
        tarn::test::Profile profile;
        tarn::test::TreeScan scan(directory, profile.get(), tarn::test::DefaultCriteria());
        for (const auto &[name, path] : shares)
            scan.Share(path, name);
        // Runs after all shares are scanned, so copies in different shares can be found, and
        // before the export and ReadTruth, which both need the confirmed groups.
        EXPECT_EQ(FindDuplicate(profile.get(), 1), 0);
        ExportFacts facts;
        facts.fullComparison = true;
        // The third value follows from the run time: 1000 plus its last three digits. Run times
        // that end in 000, such as 1700600000, give 1000.
        facts.volumes.push_back(
            {"/share/VOL1", run.runTime, 1000u + static_cast<uint64_t>(run.runTime % 1000), 5000});
        ExportCounts counts;
        std::string error;
        EXPECT_TRUE(tarn::tool::ExportRun(client, run, facts, counts, error)) << error;
        // The order matters: the truth is read while the scan is still open, then the scan is
        // closed, so that the next call starts with none open.
        RunTruth truth = ReadTruth();
        EXPECT_EQ(scan.Close(), 0);
        return truth;
    }

    // GoogleTest makes a new fixture object for each test, so the count starts again at 0 in each.
    int scans_ = 0;
};

TEST_F(FleetExportTest, ViewsAnswerWhatTheScanDatabasesSay) {
    ClickHouseServer server(root.make("clickhouse"));
    ASSERT_TRUE(server.Start()) << "the local ClickHouse server did not start";
    ClickHouseClient client(server.Url());
    std::string error;
    ASSERT_TRUE(tarn::tool::EnsureFleetSchema(client, "", error)) << error;
    // Applying the schema again changes nothing.
    ASSERT_TRUE(tarn::tool::EnsureFleetSchema(client, "", error)) << error;

    // Alpha has two runs 600000 seconds apart, and beta's single run lies between them. A view
    // that should use the newest run per server must pick alpha2, whose tree is larger, so taking
    // alpha1 by mistake would show in the numbers.
    const RunTruth alpha1 = ScanAndExport(client, {"alpha", "weekly", 1700000000, "UTC +0000"},
                                          {{"data", MakeTree("a", 0)}});
    const RunTruth alpha2 = ScanAndExport(client, {"alpha", "weekly", 1700600000, "UTC +0000"},
                                          {{"data", MakeTree("a", 30)}});
    const RunTruth beta = ScanAndExport(client, {"beta", "weekly", 1700300000, "UTC +0000"},
                                        {{"data", MakeTree("b", 5)}, {"home", MakeTree("h", 1)}});

    // Growth of alpha's share between its two runs.
    const Rows growth =
        Query(client,
              "SELECT previous_bytes, bytes, growth_bytes FROM tarnreport.share_growth "
              "WHERE server = 'alpha' AND share = 'data' ORDER BY run_time");
    // Stops the test before the indexes below could go past the end. Rows are in run_time order,
    // so row 0 is alpha1 and row 1 is alpha2.
    ASSERT_EQ(growth.size(), 2u);
    EXPECT_EQ(growth[1][0], std::to_string(alpha1.shareBytes.at("data")));
    EXPECT_EQ(growth[1][1], std::to_string(alpha2.shareBytes.at("data")));
    // The subtraction is unsigned and cannot wrap here, because alpha2's tree is the larger one.
    EXPECT_EQ(growth[1][2],
              std::to_string(alpha2.shareBytes.at("data") - alpha1.shareBytes.at("data")));
    // The first run has no earlier one to compare with, and the view must report no growth rather
    // than the full size.
    EXPECT_EQ(growth[0][2], "0");

    // The owner's growth is the share's: every file has the test's own owner.
    const Rows owners = Query(client,
                              "SELECT growth_bytes FROM tarnreport.owner_growth "
                              "WHERE server = 'alpha' ORDER BY run_time");
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[1][0], growth[1][2]);

    // The largest folder of each server's newest run.
    const Rows largest = Query(client,
                               "SELECT server, hex(path), bytes FROM tarnreport.largest_folders "
                               "WHERE server = 'alpha' LIMIT 1");
    // The query takes one row without an ORDER BY, so this also checks that the view itself puts
    // the largest folder first.
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0][1], Hex(alpha2.largestFolder));
    EXPECT_EQ(largest[0][2], std::to_string(alpha2.largestFolderBytes));

    // Duplicate waste per server, from the newest run only.
    const Rows waste =
        Query(client,
              "SELECT server, groups, files, wasted_bytes FROM tarnreport.duplicate_waste "
              "ORDER BY server");
    // Three runs were exported but two rows are expected, one per server: alpha's older run must
    // not appear.
    ASSERT_EQ(waste.size(), 2u);
    EXPECT_EQ(waste[0], (std::vector<std::string>{"alpha", std::to_string(alpha2.groups),
                                                  std::to_string(alpha2.duplicateFiles),
                                                  std::to_string(alpha2.wastedBytes)}));
    EXPECT_EQ(waste[1], (std::vector<std::string>{"beta", std::to_string(beta.groups),
                                                  std::to_string(beta.duplicateFiles),
                                                  std::to_string(beta.wastedBytes)}));
    // Without this, the comparisons above could pass with zeros on both sides.
    EXPECT_GT(alpha2.groups, 0u);

    // Every stored path, hostile names included, arrives byte for byte.
    const Rows paths = Query(client,
                             "SELECT toString(file_id), hex(path) FROM tarnreport.files WHERE "
                             "server = 'beta' AND profile = 'weekly'");
    std::map<std::string, std::string> exported;
    for (const auto &row : paths)
        exported[row[0]] = row[1];
    // Comparing whole maps catches a missing file, an extra one and a changed byte in a path
    // alike. Beta has a single run, so the query needs no run filter.
    EXPECT_EQ(exported, beta.hexPathById);

    // One volume with two samples: a forecast from the growth between them.
    const Rows volumes = Query(client,
                               "SELECT server, volume, used, free FROM tarnreport.volume_forecast "
                               "ORDER BY server");
    // One row per server and volume, not per sample: alpha's two samples share a row, and beta
    // appears although it has only one.
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0][1], "/share/VOL1");
}

// Goes through three stages on one server: the same run exported twice, a run whose own row cannot
// be written, and an export after the server has stopped. The later stages reuse the tree and the
// state left by the earlier ones.
TEST_F(FleetExportTest, ExportAgainReplacesTheRunAndAFailedExportShowsNothing) {
    ClickHouseServer server(root.make("clickhouse"));
    ASSERT_TRUE(server.Start()) << "the local ClickHouse server did not start";
    ClickHouseClient client(server.Url());
    std::string error;
    ASSERT_TRUE(tarn::tool::EnsureFleetSchema(client, "", error)) << error;

    const RunIdentity run{"alpha", "weekly", 1700000000, "UTC +0000"};
    const std::string tree = MakeTree("a", 0);
    const RunTruth first = ScanAndExport(client, run, {{"data", tree}});
    const RunTruth again = ScanAndExport(client, run, {{"data", tree}});
    // The next query counts rows stored in files_local itself, so mutations still under way could
    // make its result depend on timing.
    WaitForMutations(client);
    const Rows files = Query(client, "SELECT count() FROM tarnreport.files_local");
    // The count must be that of one scan; rows left from the first export would raise it.
    EXPECT_EQ(files[0][0], std::to_string(again.hexPathById.size()));
    const Rows runs = Query(client, "SELECT count() FROM tarnreport.current_runs");
    EXPECT_EQ(runs[0][0], "1");
    const Rows waste = Query(client, "SELECT files FROM tarnreport.duplicate_waste");
    ASSERT_EQ(waste.size(), 1u);
    // Both scans read the same unchanged tree, so the first one's numbers also hold for the
    // second.
    EXPECT_EQ(waste[0][0], std::to_string(first.duplicateFiles));

    // The run's row cannot be written: its other rows arrive but no view shows the run.
    ASSERT_TRUE(client.Execute("RENAME TABLE tarnreport.runs_local TO tarnreport.runs_away"));
    // A later run time than the first, so this run would add a second row to share_growth if it
    // became visible.
    const RunIdentity broken{"alpha", "weekly", 1700900000, "UTC +0000"};
    {
        tarn::test::Profile profile;
        const std::string directory = root.make("runs/broken");
        fs::create_directories(directory);
        tarn::test::TreeScan scan(directory, profile.get(), tarn::test::DefaultCriteria());
        scan.Share(tree, "data");
        ExportCounts counts;
        EXPECT_FALSE(tarn::tool::ExportRun(client, broken, ExportFacts(), counts, error));
        EXPECT_NE(error.find("runs_local"), std::string::npos) << error;
        // Rows were sent before the failure, which shows that the export got past its start and
        // that hiding the run rests on the missing row in runs.
        EXPECT_GT(counts.rows, 0u);
        EXPECT_EQ(scan.Close(), 0);
    }
    // The table must have its name back before the view is read, and the result then shows that
    // the broken run stays hidden even with the table in place.
    ASSERT_TRUE(client.Execute("RENAME TABLE tarnreport.runs_away TO tarnreport.runs_local"));
    const Rows visible = Query(client, "SELECT count() FROM tarnreport.share_growth");
    // One row is the first run's single share; the broken run would make it 2.
    EXPECT_EQ(visible[0][0], "1");

    // A server that is not there: the export fails with the transport's reason.
    server.Stop();
    tarn::test::Profile profile;
    const std::string directory = root.make("runs/down");
    fs::create_directories(directory);
    tarn::test::TreeScan scan(directory, profile.get(), tarn::test::DefaultCriteria());
    scan.Share(tree, "data");
    ExportCounts counts;
    EXPECT_FALSE(tarn::tool::ExportRun(client, run, ExportFacts(), counts, error));
    EXPECT_NE(error.find(server.Url()), std::string::npos) << error;
    EXPECT_EQ(scan.Close(), 0);
}

// Exports each server's tree both to a standalone server and to a cluster of two shards. The
// standalone server is the reference: both cluster nodes must give the same rows as it does.
TEST_F(FleetExportTest, ClusterKeepsEachServerOnOneShardAndAnswersAsOneServer) {
    ClickHouseServer single(root.make("single"));
    ClickHouseServer first(root.make("shard1"));
    ClickHouseServer second(root.make("shard2"));
    // The ports are known before any server starts, which is needed because both nodes are started
    // with the full list. Its order sets the shard numbers: first is shard 1, second is shard 2.
    const std::vector<int> shards = {first.TcpPort(), second.TcpPort()};
    ASSERT_TRUE(single.Start());
    ASSERT_TRUE(first.Start("fleet", shards));
    ASSERT_TRUE(second.Start("fleet", shards));
    ClickHouseClient alone(single.Url());
    ClickHouseClient node1(first.Url());
    ClickHouseClient node2(second.Url());
    std::string error;
    // An empty cluster name sets up a single server; with "fleet" the schema is applied to each
    // node in turn.
    ASSERT_TRUE(tarn::tool::EnsureFleetSchema(alone, "", error)) << error;
    ASSERT_TRUE(tarn::tool::EnsureFleetSchema(node1, "fleet", error)) << error;
    ASSERT_TRUE(tarn::tool::EnsureFleetSchema(node2, "fleet", error)) << error;

    const std::vector<std::string> servers = {"alpha", "beta", "gamma", "delta"};
    for (size_t i = 0; i < servers.size(); ++i) {
        const std::string tree = MakeTree(servers[i], static_cast<int>(i));
        const RunIdentity run{servers[i], "weekly", 1700000000 + static_cast<long>(i) * 1000,
                              "UTC +0000"};
        // The returned truth is not used, since this test compares servers with each other. The
        // same tree is scanned once for each destination.
        ScanAndExport(alone, run, {{"data", tree}});
        // Any node takes any server's rows.
        ScanAndExport(i % 2 == 0 ? node1 : node2, run, {{"data", tree}});
    }

    for (const std::string &server : servers) {
        const std::string count =
            "SELECT count() FROM tarnreport.files_local WHERE server = '" + server + "'";
        const std::string onFirst = Query(node1, count)[0][0];
        const std::string onSecond = Query(node2, count)[0][0];
        // Comparing the two results with != is an exclusive or: "0" and "12" pass, while "0" and
        // "0" (rows lost) or "5" and "7" (a server split over shards) fail.
        EXPECT_TRUE((onFirst == "0") != (onSecond == "0"))
            << server << ": " << onFirst << " rows on shard 1, " << onSecond << " on shard 2";
    }
    for (const char *view : {"share_growth", "owner_growth", "duplicate_waste"}) {
        // The sort makes the row order comparable between servers, and SELECT * puts every column
        // of the view into the comparison.
        const std::string sql =
            std::string("SELECT * FROM tarnreport.") + view + " ORDER BY server, run_time";
        const Rows expected = Query(alone, sql);
        // Two empty answers would be equal, so the reference must have rows.
        EXPECT_FALSE(expected.empty()) << view;
        EXPECT_EQ(Query(node1, sql), expected) << view;
        EXPECT_EQ(Query(node2, sql), expected) << view;
    }
    // Server and path break ties between folders of equal size; otherwise the order could differ
    // between servers. The path is read as hex because Query splits plain text at tabs and
    // newlines.
    const std::string largest =
        "SELECT server, hex(path), bytes FROM tarnreport.largest_folders ORDER BY bytes DESC, "
        "server, path";
    EXPECT_EQ(Query(node1, largest), Query(alone, largest));
}

// Finds out which servers live on shard 1, stops shard 2, then checks the views, the command line
// tool and a new export against the shard that is left.
TEST_F(FleetExportTest, OneShardDownIsLeftOutAndNamedAndExportsTryTheNextNode) {
    ClickHouseServer first(root.make("shard1"));
    ClickHouseServer second(root.make("shard2"));
    const std::vector<int> shards = {first.TcpPort(), second.TcpPort()};
    ASSERT_TRUE(first.Start("fleet", shards));
    ASSERT_TRUE(second.Start("fleet", shards));
    ClickHouseClient node1(first.Url());
    ClickHouseClient node2(second.Url());
    std::string error;
    ASSERT_TRUE(tarn::tool::EnsureFleetSchema(node1, "fleet", error)) << error;
    ASSERT_TRUE(tarn::tool::EnsureFleetSchema(node2, "fleet", error)) << error;
    const std::vector<std::string> servers = {"alpha", "beta", "gamma", "delta"};
    std::vector<std::string> onFirst;
    for (size_t i = 0; i < servers.size(); ++i) {
        const RunIdentity run{servers[i], "weekly", 1700000000 + static_cast<long>(i) * 1000,
                              "UTC +0000"};
        ScanAndExport(node1, run, {{"data", MakeTree(servers[i], static_cast<int>(i))}});
        // Reads runs_local, the node's own table, and so tells where the rows landed rather than
        // what the whole cluster holds.
        const std::string count =
            "SELECT count() FROM tarnreport.runs_local WHERE server = '" + servers[i] + "'";
        if (Query(node1, count)[0][0] != "0")
            onFirst.push_back(servers[i]);
    }
    // The test needs servers on both shards: with none on the first there is nothing to show, and
    // with all on it nothing is left out.
    ASSERT_FALSE(onFirst.empty());
    ASSERT_LT(onFirst.size(), servers.size()) << "every server landed on the first shard";

    second.Stop();
    // The views skip the shard that is down and name it; the live shard's servers are all there.
    ClickHouseClient client(first.Url());
    std::vector<std::string> unavailable;
    // Called on the same client that runs the queries below, and before them; it also fills the
    // list of shards that do not answer.
    ASSERT_TRUE(tarn::tool::PrepareFleetQueries(client, unavailable, error)) << error;
    EXPECT_EQ(
        unavailable,
        (std::vector<std::string>{"shard 2 (127.0.0.1:" + std::to_string(second.TcpPort()) + ")"}));
    Rows waste = Query(client, "SELECT server FROM tarnreport.duplicate_waste ORDER BY server");
    std::vector<std::string> shown;
    for (const auto &row : waste)
        shown.push_back(row[0]);
    // The query sorts by server, but the list above has gamma before delta, so onFirst needs
    // sorting before the two are compared.
    std::sort(onFirst.begin(), onFirst.end());
    EXPECT_EQ(shown, onFirst);
    const tarn::test::ToolResult fleet =
        tarn::test::RunTool({"fleet", "--to", first.Url(), "waste", "--json"});
    // A partial answer has its own exit status, 3: the tool still prints its JSON, which names the
    // shard left out.
    EXPECT_EQ(fleet.status, 3) << fleet.err;
    EXPECT_NE(fleet.err.find("shard 2 (127.0.0.1:" + std::to_string(second.TcpPort()) +
                             ") does not answer"),
              std::string::npos)
        << fleet.err;
    EXPECT_NE(fleet.out.find("\"unavailable_shards\":[\"shard 2"), std::string::npos) << fleet.out;

    // An export whose rows belong on the live shard goes in (the node queues them, as it would
    // any rows for the shard that is down); through a list of nodes whose first is down, the
    // next one takes it.
    ClickHouseClient replicas("http://127.0.0.1:1, " + first.Url());
    // The server already has one run on the live shard; a later run time makes this a second run
    // instead of a replacement, hence the count of 2 below.
    const RunIdentity again{onFirst.front(), "weekly", 1700500000, "UTC +0000"};
    ScanAndExport(replicas, again, {{"data", MakeTree(onFirst.front(), 9)}});
    // After the export the client reports the node that took it, not the first address of its
    // list.
    EXPECT_EQ(replicas.Url(), first.Url());
    const std::string runs =
        "SELECT count() FROM tarnreport.runs WHERE server = '" + onFirst.front() + "'";
    // The rows may arrive after the export has returned, so this polls for up to about 30 seconds.
    // The check that follows asks again, so a timeout reports the count actually seen.
    for (int attempt = 0; attempt < 300 && Query(client, runs)[0][0] != "2"; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Query(client, runs)[0][0], "2");
}

// A run folder's file list saved by an earlier version lacks the columns added since: its rows
// are sent with those empty, and today's rows as they are.
TEST_F(FleetExportTest, AFileListOfAnEarlierVersionIsSentWithTheAddedColumnsEmpty) {
    ClickHouseServer server(root.make("clickhouse"));
    ASSERT_TRUE(server.Start()) << "the local ClickHouse server did not start";
    ClickHouseClient client(server.Url());
    std::string error;
    ASSERT_TRUE(tarn::tool::EnsureFleetSchema(client, "", error)) << error;
    const std::string list = root.make("runs/files.tsv.gz");
    {
        // The block ends the writer's life before the export reads the list, and Finish is checked
        // inside it.
        tarn::tool::SavedFileListWriter writer(list, 1u << 20);
        // The three rows have 7, 11 and 12 fields: each later one adds columns at the end, so a
        // short row can be filled up from the right.
        writer.Add("data\t1\t1\t/data/first release\t5\t100\t200");
        writer.Add("data\t2\t1\t/data/owners added\t6\t100\t200\t7\tseven\t4096\t300");
        writer.Add(
            "data\t3\t1\t/data/today\t7\t100\t200\t7\tseven\t4096\t300\t"
            "00000000e2ca1321");
        ASSERT_TRUE(writer.Finish()) << writer.Problem();
    }
    const std::string directory = root.make("runs/scan");
    fs::create_directories(directory);
    tarn::test::Profile profile;
    tarn::test::TreeScan scan(directory, profile.get(), tarn::test::DefaultCriteria());
    // This tree holds 12 files, so the count of 3 below shows that the file rows came from the
    // saved list and not from the scan.
    scan.Share(MakeTree("old", 0), "data");
    ExportFacts facts;
    facts.savedFilesFrom = list;
    ExportCounts counts;
    const RunIdentity run{"alpha", "weekly", 1700000000, "UTC +0000"};
    EXPECT_TRUE(tarn::tool::ExportRun(client, run, facts, counts, error)) << error;
    EXPECT_EQ(scan.Close(), 0);
    EXPECT_EQ(counts.files, 3u);
    // Only the third row carries a content hash; the empty ones are not counted.
    EXPECT_EQ(counts.hashedFiles, 1u);
    const Rows files = Query(client,
                             "SELECT path, size, uid, owner, allocated, ctime, content_hash FROM "
                             "tarnreport.files ORDER BY file_id");
    // Missing columns arrive as 0 for numbers and as empty text for owner and content_hash.
    // Sorting by file_id returns the rows in the order they were written.
    const Rows expected = {{"/data/first release", "5", "0", "", "0", "0", ""},
                           {"/data/owners added", "6", "7", "seven", "4096", "300", ""},
                           {"/data/today", "7", "7", "seven", "4096", "300", "00000000e2ca1321"}};
    EXPECT_EQ(files, expected);
}

}  // namespace
