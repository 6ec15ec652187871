// tarnreport diff end to end: two runs of one tree changed in between, compared by the built
// program and by a walk of the tree before and after the change.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <json/json.h>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// Holds the output of diff against counts made without the tool. A test scans, alters the tree
// with ChangeTree and scans again. The main test also walks the tree on both sides of the change;
// Expected turns the two walks into rows of changes, and Shown turns the program's JSON into the
// same Rows type, so that plain equality compares them. The page test reads the changes embedded
// in the second run's page and compares them with diff's JSON by position. Apart from the bad
// input cases, diff needs both scans finished before it is called.
struct Figures {
    uint64_t files = 0;
    uint64_t bytes = 0;
};
using Totals = std::map<std::string, Figures>;

// Shares, folder subtrees and owners of the tree at share, as a walk with lstat counts them.
struct Snapshot {
    Totals shares;
    Totals folders;
    Totals owners;
};

// A uid without a passwd entry becomes its decimal number. The name is returned as a string of its
// own because getpwuid may reuse its storage on the next call.
std::string UserName(uid_t uid) {
    const struct passwd *user = ::getpwuid(uid);
    return user != nullptr ? user->pw_name : std::to_string(uid);
}

// Each file is added to the share, to its owner and to every folder above it up to the share, so a
// folder's figures cover its whole subtree: docs starts with 2 files and 5000 bytes. The share
// must come without a trailing slash, as its last component is the name and its text ends the
// climb through the parents.
Snapshot Walk(const std::string &share) {
    Snapshot snapshot;
    const std::string name = fs::path(share).filename();
    snapshot.shares[name];
    snapshot.folders[share];
    for (const auto &entry : fs::recursive_directory_iterator(share)) {
        const std::string path = entry.path().string();
        if (entry.is_directory()) {
            // Indexing alone creates the entry with zero figures. An emptied folder such as pics/b
            // is thus still present after the change, and counts as shrunk from 7000 bytes to 0,
            // not as disappeared.
            snapshot.folders[path];
            continue;
        }
        struct stat status;
        // lstat gives the size and owner of a symbolic link itself, not of its target.
        EXPECT_EQ(::lstat(path.c_str(), &status), 0);
        const auto size = static_cast<uint64_t>(status.st_size);
        const auto add = [size](Figures &figures) {
            ++figures.files;
            figures.bytes += size;
        };
        add(snapshot.shares[name]);
        add(snapshot.owners[UserName(status.st_uid)]);
        for (fs::path folder = entry.path().parent_path();; folder = folder.parent_path()) {
            add(snapshot.folders[folder.string()]);
            // The comparison is on text and comes after the add, so the share's own folder is
            // counted too. It is the loop's only way out.
            if (folder.string() == share)
                break;
        }
    }
    return snapshot;
}

// name -> change, files before and after, bytes before and after
using Row = std::tuple<std::string, uint64_t, uint64_t, uint64_t, uint64_t>;
using Rows = std::map<std::string, Row>;

// Joins the two sides by name; a null pointer means the name is missing on that side. The pointers
// refer to elements of before and after, which is why both loops bind by reference and not by
// copy.
Rows Expected(const Totals &before, const Totals &after) {
    Rows rows;
    std::map<std::string, std::pair<const Figures *, const Figures *>> names;
    for (const auto &[name, figures] : before)
        names[name].first = &figures;
    for (const auto &[name, figures] : after)
        names[name].second = &figures;
    for (const auto &[name, pair] : names) {
        // A missing side counts as zero files and zero bytes.
        const Figures was = pair.first != nullptr ? *pair.first : Figures();
        const Figures now = pair.second != nullptr ? *pair.second : Figures();
        std::string change;
        // Absence is decided first, then bytes, and the number of files only where the bytes are
        // equal. A folder going from 2 files and 27000 bytes to 1 file and 25000 bytes shrank. A
        // name with both figures unchanged gets no row.
        if (pair.first == nullptr)
            change = "appeared";
        else if (pair.second == nullptr)
            change = "disappeared";
        else if (was.bytes != now.bytes)
            change = now.bytes > was.bytes ? "grew" : "shrank";
        else if (was.files != now.files)
            change = now.files > was.files ? "grew" : "shrank";
        else
            continue;
        rows[name] = {change, was.files, now.files, was.bytes, now.bytes};
    }
    return rows;
}

// The map drops the order of the list, so a caller that cares about order must check it on the
// JSON itself.
Rows Shown(const Json::Value &list) {
    Rows rows;
    for (const Json::Value &row : list) {
        rows[row["name"].asString()] = {
            row["change"].asString(), row["files_before"].asUInt64(), row["files_after"].asUInt64(),
            row["bytes_before"].asUInt64(), row["bytes_after"].asUInt64()};
        // The unsigned difference wraps when bytes fall, and the cast brings back the sign: 28150
        // - 32350 becomes -4200.
        EXPECT_EQ(
            row["bytes_change"].asInt64(),
            static_cast<int64_t>(row["bytes_after"].asUInt64() - row["bytes_before"].asUInt64()));
    }
    return rows;
}

class DiffCommandTest : public TarnTest {
  protected:
    // Six files of 32350 bytes in all. Expected figures come from walking the tree, so the sizes
    // may change as long as ChangeTree still produces each kind of change.
    void SetUp() override {
        share = root.path() + "/tree/share";
        WriteFile(share + "/docs/report.txt", std::string(1000, 'r'));
        WriteFile(share + "/docs/notes.txt", std::string(4000, 'n'));
        WriteFile(share + "/pics/a/photo.jpg", std::string(20000, 'p'));
        WriteFile(share + "/pics/b/old.jpg", std::string(7000, 'o'));
        WriteFile(share + "/gone/x.bin", std::string(300, 'x'));
        WriteFile(share + "/owned.txt", std::string(50, 'w'));
    }

    // The last line a scan prints is the path of a file in the run's folder, so its parent is the
    // folder. A failed scan is recorded with EXPECT, since ASSERT cannot be used in a function
    // that returns a value.
    std::string ScanRun(const std::string &profile = "default") {
        const ToolResult scan = RunTool({"scan", "--profile", profile, share});
        EXPECT_EQ(scan.status, 0) << scan.err;
        return fs::path(scan.LastLine()).parent_path().string();
    }

    // Files added, grown, shrunk and removed, a folder removed, an owner changed.
    void ChangeTree() {
        // The share's bytes change by +600, +5000, -2500, -7000 and -300, which makes -4200, and
        // its files go from 6 to 5.
        WriteFile(share + "/new/added.txt", std::string(600, 'a'));
        WriteFile(share + "/pics/a/photo.jpg", std::string(25000, 'p'));
        WriteFile(share + "/docs/notes.txt", std::string(1500, 'n'));
        // Only the file goes; its folder stays behind empty, unlike gone, which is removed whole.
        fs::remove(share + "/pics/b/old.jpg");
        fs::remove_all(share + "/gone");
        // Giving a file away needs root's privilege. The size stays the same, so only the owners'
        // figures move. A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(::chown((share + "/owned.txt").c_str(), 1, 1), 0);
    }

    std::string share;
};

TEST_F(DiffCommandTest, JsonEqualsAWalkOfTheTreeBeforeAndAfter) {
    const std::string first = ScanRun();
    // This walk must come before ChangeTree, or both snapshots would show the same tree.
    const Snapshot before = Walk(share);
    ChangeTree();
    const Snapshot after = Walk(share);
    // A run's folder takes the name of its second; two runs in one second wait for the next.
    const std::string second = ScanRun();
    ASSERT_NE(first, second);

    // No run is named, so the tool has to pick the profile's two runs itself, the earlier one as
    // before.
    const ToolResult diff = RunTool({"diff", "--json"});
    ASSERT_EQ(diff.status, 0) << diff.err;
    Json::Value shown;
    ASSERT_TRUE(Json::Reader().parse(diff.out, shown)) << diff.out;
    EXPECT_EQ(shown["before"]["folder"].asString(), first);
    EXPECT_EQ(shown["after"]["folder"].asString(), second);
    EXPECT_TRUE(shown["same_profile"].asBool());
    EXPECT_EQ(Shown(shown["shares"]), Expected(before.shares, after.shares));
    EXPECT_EQ(Shown(shown["folders"]), Expected(before.folders, after.folders));
    EXPECT_EQ(Shown(shown["owners"]), Expected(before.owners, after.owners));
    // Types are the classifier's: their changes add up to the share's.
    int64_t typeBytes = 0;
    int64_t typeFiles = 0;
    for (const Json::Value &row : shown["types"]) {
        typeBytes += row["bytes_change"].asInt64();
        typeFiles += row["files_change"].asInt64();
    }
    // The tree is a single share, so its one row must equal the sum over the types: -4200 bytes
    // and -1 file.
    EXPECT_EQ(typeBytes, shown["shares"][0]["bytes_change"].asInt64());
    EXPECT_EQ(typeFiles, shown["shares"][0]["files_change"].asInt64());

    // Sorted by the change of bytes, greatest first; --top cuts each list, a view selects one.
    const ToolResult top = RunTool({"diff", "--json", "--folders", "--top", "2"});
    ASSERT_EQ(top.status, 0) << top.err;
    Json::Value cut;
    ASSERT_TRUE(Json::Reader().parse(top.out, cut));
    EXPECT_FALSE(cut.isMember("shares"));
    // Seven folders changed, so a limit of 2 really cuts the list.
    ASSERT_EQ(cut["folders"].size(), 2u);
    const Json::Value &folders = shown["folders"];
    for (Json::ArrayIndex i = 1; i < folders.size(); ++i) {
        // Neighbours are compared by absolute value, since losses rank among gains: -7000, +5000,
        // -4200, -2500, -2000, +600, -300.
        EXPECT_GE(std::llabs(folders[i - 1]["bytes_change"].asInt64()),
                  std::llabs(folders[i]["bytes_change"].asInt64()));
    }
    // The text names each change.
    const ToolResult text = RunTool({"diff", first.substr(first.rfind('/') + 1)});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("disappeared"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("appeared"), std::string::npos) << text.out;
}

// The page's data of a run's page: the object after "since": (none on a profile's first run).
Json::Value SinceOnPage(const std::string &runFolder) {
    const std::string page = tarn::test::ReadFile(runFolder + "/report.html");
    const size_t at = page.find("\"since\":");
    Json::Value since;
    if (at == std::string::npos)
        return since;
    // The key with its quotes and colon is 8 characters long, so the text starts at the value.
    const std::string rest = page.substr(at + 8);
    std::string errors;
    Json::CharReaderBuilder builder;
    // The builder's default settings accept text after the first value, so the rest of the page
    // may follow the object. The caller owns the reader that newCharReader returns.
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(rest.data(), rest.data() + rest.size(), &since, &errors)) << errors;
    return since;
}

// The page of the second run shows the changes diff shows, in the same order.
TEST_F(DiffCommandTest, ThePageShowsTheChangesSinceTheLastRun) {
    const std::string first = ScanRun();
    EXPECT_TRUE(SinceOnPage(first).isNull());
    ChangeTree();
    const std::string second = ScanRun();
    const Json::Value since = SinceOnPage(second);
    EXPECT_EQ(since["run"].asString(), fs::path(first).filename().string());
    const ToolResult diff = RunTool({"diff", "--json"});
    ASSERT_EQ(diff.status, 0) << diff.err;
    Json::Value shown;
    ASSERT_TRUE(Json::Reader().parse(diff.out, shown));
    for (const char *dimension : {"shares", "folders", "owners", "types"}) {
        SCOPED_TRACE(dimension);
        const Json::Value &rows = since[dimension];
        const Json::Value &expected = shown[dimension];
        // Equal sizes are required before the loop, which indexes both lists with one counter.
        ASSERT_EQ(rows.size(), expected.size());
        for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
            // A row on the page is an array in fixed order: name, change, files before and after,
            // bytes before and after. Comparing index by index checks the order of the rows as
            // well.
            EXPECT_EQ(rows[i][0].asString(), expected[i]["name"].asString());
            EXPECT_EQ(rows[i][1].asString(), expected[i]["change"].asString());
            EXPECT_EQ(rows[i][2].asUInt64(), expected[i]["files_before"].asUInt64());
            EXPECT_EQ(rows[i][3].asUInt64(), expected[i]["files_after"].asUInt64());
            EXPECT_EQ(rows[i][4].asUInt64(), expected[i]["bytes_before"].asUInt64());
            EXPECT_EQ(rows[i][5].asUInt64(), expected[i]["bytes_after"].asUInt64());
        }
    }
}

// The cases build on each other: no run, one run, an unknown run, two profiles, then a damaged
// run. The damage comes last because it spoils the first run for good. Runs that cannot be found
// end with status 2, a damaged one with 1.
TEST_F(DiffCommandTest, BadInput) {
    const ToolResult none = RunTool({"diff"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err,
              "tarnreport diff: profile 'default' has no finished run; name the runs to "
              "compare (RUN_A RUN_B)\n");
    const std::string first = ScanRun();
    const ToolResult one = RunTool({"diff"});
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("has only one finished run"), std::string::npos) << one.err;
    const ToolResult missing = RunTool({"diff", "2001-01-01_00-00-00", first});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("2001-01-01_00-00-00: not a finished run"), std::string::npos)
        << missing.err;

    // Runs of two profiles may be compared; the command says so.
    ChangeTree();
    const std::string other = ScanRun("other");
    const ToolResult profiles = RunTool({"diff", "--json", first, other});
    EXPECT_EQ(profiles.status, 0) << profiles.err;
    // The note goes to the error stream, so the output stays pure JSON and the status 0.
    EXPECT_EQ(profiles.err,
              "tarnreport diff: note: the runs are of different profiles ('default' and "
              "'other')\n");
    Json::Value shown;
    ASSERT_TRUE(Json::Reader().parse(profiles.out, shown));
    EXPECT_FALSE(shown["same_profile"].asBool());

    // A damaged run is refused, not compared.
    WriteFile(first + "/folder.db", std::string(8192, '\x5A'));
    const ToolResult damaged = RunTool({"diff", first, other});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err, "tarnreport diff: run " + fs::path(first).filename().string() +
                               " is damaged: folder.db does not match its manifest\n");
    // The refusal comes before anything is printed.
    EXPECT_EQ(damaged.out, "");
}

}  // namespace
