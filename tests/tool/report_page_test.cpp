// The report page in a real browser: a generated tree with hostile names is scanned by the built
// tool, the finished page is opened from disk in headless Chromium, and what it shows is
// compared with the scan database as the library reads it back. The browser side lives in
// report_page_browser.js; this side builds the tree and writes down what the page must show.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/history.h>
#include <tarnreport/language.h>
#include <tarnreport/report_rows.h>

#include "package_data.h"
#include "page/report_page.h"
#include "support/test_env.h"
#include "text/json_text.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::RunProgram;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;
using tarn::tool::Base64;
using tarn::tool::JsonWriter;

// Names that must show as text: quotes, markup, a script end made of a folder "<" and a file
// "script>", a comment opener, entities, a line break, a line separator, bytes that are not
// UTF-8.
const std::vector<std::string> kHostileNames = {
    "it's \"quoted\".txt",
    "<img src=x onerror=window.__pwned=1>.txt",
    "x<\\script>.txt",
    "<!--<script>.txt",
    "a&amp;b.txt",
    "two\nlines.txt",
    "line\xE2\x80\xA8sep.txt",
    "bad\xFF\xFE.txt",
};

// A program found on PATH, or "".
std::string SourceDir() {
    // When TARN_SOURCE_DIR is unset the result is ".", so the browser script is then looked up
    // relative to the working directory and the test has to be started from the source root.
    const char *source = std::getenv("TARN_SOURCE_DIR");
    return source != nullptr ? source : ".";
}

// The fields of every row of one reader pass, which must end complete.
template <size_t N, typename Call>
std::vector<std::vector<std::string>> ReadRows(Call call) {
    // The reader is called with first = 1 to start its pass and 0 to go on, and a non-zero return
    // ends the loop. Each row is copied into strings before the next call because the one pointer
    // array is reused for every row; a null field becomes "".
    std::vector<std::vector<std::string>> rows;
    char *row[N] = {};
    int end = 0;
    for (int first = 1; call(first, row, &end) == 0; first = 0) {
        std::vector<std::string> fields;
        for (size_t i = 0; i < N; ++i)
            fields.push_back(row[i] != nullptr ? row[i] : "");
        rows.push_back(fields);
    }
    // The loop stops in the same way at the end of the rows and on an error, so only the end flag
    // shows that the list is whole.
    EXPECT_EQ(end, 1);
    return rows;
}

// Each test gets its own tree and its own scan: SetUp fills the path members, and the writers
// below append to one JSON document that CheckInBrowser hands to the browser script.
class ReportPageTest : public TarnTest {
  protected:
    void SetUp() override {
        chromium = tarn::test::FindOnPath("chromium");
        node = tarn::test::FindOnPath("node");
        // A skip in SetUp also keeps the test body from running, so the paths set further down are
        // not used while empty. A missing node is a failure, not a skip.
        if (chromium.empty())
            GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs Debian's "
                            "chromium); the report page cannot be opened in a browser";
        ASSERT_FALSE(node.empty()) << "node is not installed (scripts/setup.sh installs it)";
        alpha = root.path() + "/tree/alpha";
        beta = root.path() + "/tree/beta";
        MakeTree();
        const ToolResult result = RunTool({"scan", "--limit", "5000", alpha, beta});
        ASSERT_EQ(result.status, 0) << result.err;
        // The tool's last output line is taken as the path of the finished page; the folder that
        // holds the page is also opened as the scan database.
        page = result.LastLine();
        database = fs::path(page).parent_path().string();
    }

    void MakeTree() {
        const auto bytes = [](size_t size, char fill) { return std::string(size, fill); };
        // Every image and track has a size of its own (1000 to 2507 and 500 to 1171 bytes), so
        // none of them can join a duplicate group. The images spread over three year folders,
        // img0, img3, img6 and img9 going to 2020.
        for (int i = 0; i < 12; ++i) {
            WriteFile(alpha + "/photos/" + std::to_string(2020 + i % 3) + "/img" +
                          std::to_string(i) + ".jpg",
                      bytes(1000 + 137 * i, static_cast<char>('a' + i)));
            WriteFile(beta + "/music/track" + std::to_string(i) + ".mp3", bytes(500 + 61 * i, 'm'));
        }
        // Files at several depths make the drill-down sums differ by level: the tree under "deep"
        // holds 3 files of 4416 bytes, the one under its only subfolder l1 2 files of 4396 bytes.
        WriteFile(alpha + "/deep/l1/l2/l3/bottom.txt", bytes(4096, 'd'));
        WriteFile(alpha + "/deep/l1/side.doc", bytes(300, 's'));
        WriteFile(alpha + "/deep/top.txt", bytes(20, 't'));
        WriteFile(alpha + "/README", "no extension");
        // Written to alpha alone, so unlike the names below it has no second copy.
        WriteFile(alpha + "/hostile/</script>", bytes(777, 'h'));
        for (size_t i = 0; i < kHostileNames.size(); ++i) {
            // Size and fill letter change with the index, for example 2030 bytes of 'D' at index
            // 3, so each name pairs only with its copy in the other share. That brings every one
            // of these names into the duplicate list as well.
            const std::string content = bytes(2000 + 10 * i, static_cast<char>('A' + i));
            WriteFile(alpha + "/hostile/" + kHostileNames[i], content);
            WriteFile(beta + "/hostile/" + kHostileNames[i], content);
        }
        WriteFile(alpha + "/copies/same.bin", bytes(3333, 'c'));
        WriteFile(alpha + "/photos/same.bin", bytes(3333, 'c'));
        WriteFile(beta + "/same.bin", bytes(3333, 'c'));
        // Owners other than the test's own, where the test may give files away.
        if (::geteuid() == 0) {
            // Only root may change a file's owner. For another user all files keep the test's own
            // uid, which still works because the expected owners are read from the database and
            // not fixed here.
            for (const auto &entry : fs::recursive_directory_iterator(beta + "/music"))
                ASSERT_EQ(::chown(entry.path().c_str(), 1001, 1001), 0);
            ASSERT_EQ(::chown((alpha + "/deep/l1/side.doc").c_str(), 1002, 1002), 0);
        }
    }

    // What the page must show, read through the library from the run's scan database.
    std::string Expected() {
        // The database has to be open before the share, list, duplicate, owner and folder writers
        // run, as they read from it, and it is closed only after the last of them.
        TLIBC_SZHASH *profile = TLIBCSzHashAlloc(16);
        EXPECT_EQ(DBInit(profile, TARNBDB_OPEN_READ, database.c_str()), 0);
        JsonWriter json;
        json.BeginObject();
        WriteShares(json);
        WriteLists(json);
        WriteDuplicates(json);
        WriteOwnersAndTypes(json);
        WriteFolders(json);
        json.BeginArray("hostile");
        // Names travel as Base64 because some hold bytes that are not UTF-8, which JSON text
        // cannot carry.
        for (const std::string &name : kHostileNames)
            json.BeginObject().Text("b64", Base64(name)).EndObject();
        json.BeginObject().Text("b64", Base64("</script>")).EndObject();
        json.EndArray();
        WriteServed(json);
        json.EndObject();
        DBClose();
        TLIBCSzHashFree(profile);
        return json.str();
    }

    void WriteShares(JsonWriter &json) {
        json.BeginArray("shares");
        shareHandler->SetCursor(DB_OPT_ASCENDING);
        uint32_t id = 0;
        Share share;
        bool done = false;
        while (shareHandler->GetNext(id, share, done)) {
            Folder top;
            // A share's id is also the id of its top folder, so one key leads to both records.
            EXPECT_TRUE(folderHandler->Get(id, top));
            // Counted on disk, starting at 1 because the iterator does not return the top folder
            // itself: beta gives 3, for itself, music and hostile. is_directory() follows links,
            // hence the extra test that leaves linked folders out.
            uint64_t folders = 1;
            for (const auto &entry : fs::recursive_directory_iterator(top.path))
                folders += entry.is_directory() && !entry.is_symlink();
            json.BeginObject().Text("name", share.name).Number("files", top.sum.count);
            json.Number("bytes", top.sum.size).Number("folders", folders).EndObject();
        }
        // GetNext returns false at the end and on a failure alike; done tells the two apart.
        EXPECT_TRUE(done);
        json.EndArray();
    }

    void WriteLists(JsonWriter &json) {
        const std::pair<const char *, int> lists[] = {{"largest", 0}, {"newest", 1}, {"oldest", 2}};
        for (const auto &[name, type] : lists) {
            json.BeginArray(name);
            // The init capture is needed because a C++17 lambda cannot capture a structured
            // binding by its plain name.
            const auto rows =
                ReadRows<LIST_REPORT_ROW_FIELDS>([type = type](int first, char **row, int *end) {
                    return SeqGetListReportData(first, type, row, end);
                });
            for (const auto &row : rows) {
                json.BeginObject().Text("share", row[0]).Text("b64", Base64(row[1]));
                json.Number("size", std::stoull(row[2])).EndObject();
            }
            json.EndArray();
        }
    }

    void WriteDuplicates(JsonWriter &json) {
        const auto rows = ReadRows<DUP_REPORT_ROW_FIELDS>(SeqGetDupFileListReportData);
        std::map<std::string, std::pair<uint64_t, uint64_t>> groups;  // number: size, files
        json.BeginArray("duplicateFiles");
        for (const auto &row : rows) {
            // The first row of a group finds a fresh pair of zeros and makes the count 1; each
            // further row with the same number adds one.
            groups[row[0]] = {std::stoull(row[3]), groups[row[0]].second + 1};
            json.BeginObject().Text("b64", Base64(row[2])).Number("size", std::stoull(row[3]));
            json.EndObject();
        }
        json.EndArray();
        uint64_t reclaimable = 0;
        // One copy of each group has to stay: the three same.bin files of 3333 bytes count as 3333
        // * 2 = 6666 reclaimable bytes.
        for (const auto &[number, group] : groups)
            reclaimable += group.first * (group.second - 1);
        json.Number("duplicateGroups", groups.size()).Number("duplicateCount", rows.size());
        json.Number("reclaimable", reclaimable);
    }

    void WriteOwnersAndTypes(JsonWriter &json) {
        json.BeginArray("owners");
        for (const auto &row : ReadRows<FILE_OWNER_REPORT_ROW_FIELDS>(SeqGetFileOwnerData)) {
            json.BeginObject().Number("uid", std::stoull(row[0])).Text("share", row[1]);
            json.Number("files", std::stoull(row[2])).Number("bytes", std::stoull(row[3]));
            json.EndObject();
        }
        json.EndArray();
        json.BeginArray("types");
        const auto types =
            ReadRows<FILE_TYPE_REPORT_ROW_FIELDS>([](int first, char **row, int *end) {
                // This reader takes two more arguments than ReadRows passes, so the lambda fixes
                // them.
                return SeqGetFileTypeListByOwner(first, row, end, 1, 0);
            });
        for (const auto &row : types) {
            json.BeginObject().Text("share", row[1]).Number("bytes", std::stoull(row[2]));
            json.EndObject();
        }
        json.EndArray();
    }

    // The children of the share alpha's root and of its folder "deep", with their sums.
    void WriteFolders(JsonWriter &json) {
        // All folders are loaded before any child is looked for, since a record names its parent
        // by id and the match below needs the parent's path.
        std::map<uint32_t, Folder> folders;
        folderHandler->SetCursor(DB_OPT_ASCENDING);
        uint32_t id = 0;
        Folder folder;
        bool done = false;
        while (folderHandler->GetNext(id, folder, done))
            folders[id] = folder;
        EXPECT_TRUE(done);
        const auto childrenOf = [&folders, &json](const std::string &path, const char *key) {
            json.BeginArray(key);
            for (const auto &[childId, child] : folders) {
                const auto parent = folders.find(child.parentId);
                // A folder recorded as its own parent would otherwise be listed among its own
                // children.
                if (child.parentId == childId || parent == folders.end() ||
                    parent->second.path != path)
                    continue;
                json.BeginObject().Text("b64", Base64(fs::path(child.path).filename().string()));
                json.Number("files", child.sum.count).Number("bytes", child.sum.size).EndObject();
            }
            json.EndArray();
        };
        childrenOf(alpha, "alphaChildren");
        childrenOf(alpha + "/deep", "deepChildren");
    }

    // Where the report tree is served under the alias "dar", and the page's downloads, which
    // must be there.
    void WriteServed(JsonWriter &json) {
        // The base lies two levels above the database folder, so the page's relative path is two
        // folder names and the file name.
        const fs::path base = fs::path(database).parent_path().parent_path();
        json.BeginObject("served").Text("folder", base.string());
        json.Text("page", fs::relative(page, base).string());
        json.BeginArray("downloads");
        for (const char *name : {"largest", "newest", "oldest"}) {
            const std::string download = std::string("csv/") + name + ".csv.zip";
            EXPECT_TRUE(fs::is_regular_file(database + "/" + download)) << download;
            // An array element has no key, hence the empty name.
            json.Text("", download);
        }
        json.EndArray().EndObject();
    }

    // Runs the browser checks of report_page_browser.js on a page; their lines on failure.
    void CheckInBrowser(const std::string &pagePath, const std::string &expected) {
        const std::string expectedPath = WriteFile(root.path() + "/expected.json", expected);
        const ToolResult result =
            RunProgram({node, SourceDir() + "/tests/tool/report_page_browser.js",
                        "file://" + pagePath, expectedPath});
        std::printf("%s", result.out.c_str());
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        // Exit status 0 alone would also fit a script that ended before checking anything, so its
        // closing message is required too.
        EXPECT_NE(result.out.find("checks passed"), std::string::npos) << result.out << result.err;
    }

    std::string chromium, node, alpha, beta, page, database;
};

TEST_F(ReportPageTest, ShowsTheScanDatabasesFiguresTablesAndDrillDownAndNoNameAsMarkup) {
    CheckInBrowser(page, Expected());
}

TEST_F(ReportPageTest, TakesItsLabelsFromTheLanguageScriptAndShowsTheHistoryWithItsForecast) {
    std::string error;
    ASSERT_TRUE(tarn::package::InstallDataFiles(root.path(), &error)) << error;
    // This table holds just two labels, one with markup that must show as text. The literal is
    // split after \x9C because a hex escape takes in every hex digit that follows, and the "b" of
    // the next word is one.
    WriteFile(root.path() + "/usr/tarn/tarnman/webui/texts/deu/strings",
              "[reportUI]\n\tlargest_files = Gr\xC3\xB6\xC3\x9F"
              "te Dateien\n"
              "\tsummary = \xC3\x9C"
              "bersicht <b>\n");
    const std::string language = root.path() + "/deu.js";
    // Must follow the writing of the table above, from which the language script is made.
    ASSERT_EQ(TarnDarWriteLang("deu", language.c_str()), 0);
    // 1000 bytes a second more used over a day, 913,600,000 bytes left: 10 days.
    ASSERT_EQ(
        TarnDarDBVolumeUsageInsert("global", "/share/VOL1", "0", "1000000000", "0", "1700000000"),
        0);
    // The growth is 86,400,000 bytes in 86,400 seconds. At that rate 913,600,000 bytes last
    // 913,600 seconds, about 10.57 days, and the page is expected to show the whole days, 10.
    ASSERT_EQ(TarnDarDBVolumeUsageInsert("global", "/share/VOL1", "86400000", "913600000", "9",
                                         "1700086400"),
              0);
    // A single record gives no growth to measure, so no forecast is expected.
    ASSERT_EQ(TarnDarDBVolumeUsageInsert("global", "/share/VOL2", "5", "5", "50", "1700000000"), 0);
    // Stored by another program under a name longer than a volume record holds: one volume,
    // under the cut name, without a forecast.
    const std::string longName = "/share/" + std::string(40, 'L');
    for (const char *time : {"1700000000", "1700086400"}) {
        ASSERT_EQ(TarnDarDBVolumeUsageInsert("global", longName.c_str(), "1", "1", "50", time), 0);
    }
    // The second round names a chart library that does not exist: the page must still be written,
    // with the same labels and history but no charts. The input is built anew each time, so this
    // path cannot carry over.
    for (const bool withCharts : {true, false}) {
        tarn::tool::ReportPageInput input;
        input.databaseFolder = database;
        input.profile = "default";
        input.runTime = "2026-12-24_16-05-00";
        input.languageScript = language;
        if (!withCharts)
            input.chartLibrary = root.path() + "/no-chart.js";
        const std::string written = root.path() + "/page.html";
        std::ofstream out(written, std::ios::binary);
        ASSERT_TRUE(tarn::tool::WriteReportPage(input, out, error)) << error;
        // Closing flushes the page to disk before the browser opens it.
        out.close();
        JsonWriter json;
        json.BeginObject().Bool("charts", withCharts);
        json.BeginObject("labels").Text("largest_files",
                                        "Gr\xC3\xB6\xC3\x9F"
                                        "te Dateien");
        json.Text("summary",
                  "\xC3\x9C"
                  "bersicht <b>")
            .EndObject();
        json.BeginArray("history");
        json.BeginObject().Text("volume", "/share/VOL1").Number("days", 10).EndObject();
        json.BeginObject().Text("volume", "/share/VOL2").Null("days").EndObject();
        // The cut name keeps 31 characters, "/share/" and 24 of the 40 letters, and adds "...".
        // Both records must end up in this one entry.
        json.BeginObject().Text("volume", longName.substr(0, 31) + "...").Null("days").EndObject();
        json.EndArray().EndObject();
        CheckInBrowser(written, json.str());
    }
}

}  // namespace
