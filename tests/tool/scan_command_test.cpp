// The tool end to end: a generated tree is scanned by the built program, and what it stored is
// checked against what find and a plain content comparison say of the same tree.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunProgram;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

using Group = std::set<std::string>;

// The bytes of every regular file below root, as find reports them.
unsigned long long FindBytes(const std::string &root, unsigned long long &files) {
    // The type test keeps folders and symbolic links out of the output, and each file found prints
    // its size in bytes on a line of its own.
    const ToolResult find = RunProgram({"/usr/bin/find", root, "-type", "f", "-printf", "%s\n"});
    EXPECT_EQ(find.status, 0);
    const std::string &sizes = find.out;
    unsigned long long bytes = 0;
    files = 0;
    size_t start = 0;
    // Each newline ends one number: "12\n300\n" adds 12 and then 300, giving 312 bytes in 2 files.
    // Empty output leaves both totals at 0.
    for (size_t end; (end = sizes.find('\n', start)) != std::string::npos; start = end + 1) {
        bytes += std::stoull(sizes.substr(start, end - start));
        ++files;
    }
    return bytes;
}

// Duplicate groups by the plain definition: same name, same size, same bytes.
std::set<Group> ContentGroups(const std::vector<std::string> &roots) {
    // The key is the file name, a NUL and the whole content. A file name cannot hold a NUL, so the
    // first one marks where the name ends, and two different pairs of name and content cannot give
    // the same key. Equal content implies equal size, so the size needs no part of its own.
    std::map<std::string, Group> byContent;
    for (const auto &root : roots) {
        for (const auto &entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            const std::string path = entry.path().string();
            byContent[entry.path().filename().string() + '\0' + ReadFile(path)].insert(path);
        }
    }
    std::set<Group> groups;
    for (const auto &[key, group] : byContent) {
        // A path alone under its key has no duplicate. The set holds paths, so two entries mean
        // two different files.
        if (group.size() > 1)
            groups.insert(group);
    }
    return groups;
}

// A test calls Scan first, which sets database, then OpenDatabase, and only then reads through the
// handlers or StoredGroups. TearDown undoes OpenDatabase.
class ScanCommandTest : public TarnTest {
  protected:
    void SetUp() override {
        shareA = root.path() + "/shares/alpha";
        shareB = root.path() + "/shares/beta";
        // The fixed seed makes the tree the same on each run, so a failure can be repeated.
        std::mt19937 random(7);
        // All calls draw from the one generator captured by reference. A call added or moved
        // changes the sizes and bytes of the files made after it.
        auto bytes = [&random](size_t size) {
            std::string text(size, '\0');
            for (char &c : text)
                c = static_cast<char>(random());
            return text;
        };
        // Odd numbers go to alpha and even ones to beta, 150 files each: file 20 becomes
        // beta/f3/g0/file20.dat. The number in the name makes it unique, so none of these files
        // can join a duplicate group.
        for (int i = 0; i < 300; ++i) {
            const std::string folder = (i % 2 ? shareA : shareB) + "/f" + std::to_string(i % 17) +
                                       "/g" + std::to_string(i % 5);
            // Sizes run from 0 to 19999 bytes.
            WriteFile(folder + "/file" + std::to_string(i) + ".dat", bytes(random() % 20000));
        }
        // One group of three paths, two in alpha at different depths and one in beta, so it needs
        // matching both within a share and across shares.
        const std::string same = bytes(30000);
        WriteFile(shareA + "/x/same.jpg", same);
        WriteFile(shareA + "/y/z/same.jpg", same);
        WriteFile(shareB + "/same.jpg", same);
        // Differs only between the three samples: one group by samples, two files apart by
        // content.
        std::string large = bytes(100000);
        WriteFile(shareA + "/near/large.iso", large);
        // Flipping one bit keeps the size at 100000, so name and size still match and the contents
        // differ in a single byte.
        large[20000] ^= 1;
        WriteFile(shareB + "/near/large.iso", large);
        // Files without content count as duplicates here: ContentGroups gives both the same key,
        // the name and nothing after the NUL.
        WriteFile(shareA + "/e1/empty.txt", "");
        WriteFile(shareB + "/e2/empty.txt", "");
        // Same name and size, other bytes: never a group.
        WriteFile(shareA + "/other/name.txt", "aaaa");
        WriteFile(shareB + "/other/name.txt", "bbbb");
    }

    // Scans both shares; the run's folder, which holds the database, becomes database.
    std::string Scan(const std::vector<std::string> &options) {
        std::vector<std::string> args = {"scan"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(shareA);
        args.push_back(shareB);
        const ToolResult result = RunTool(args);
        EXPECT_EQ(result.status, 0) << result.err;
        // The last line of the output is taken as the path of a file directly in the run's folder.
        // Output that ends in another line would make OpenDatabase look in the wrong place.
        database = fs::path(result.LastLine()).parent_path().string();
        return result.out;
    }

    // The groups stored in the scan database, as paths.
    std::set<Group> StoredGroups() {
        std::set<Group> groups;
        // The cursor must be set before the first GetNext, which then hands out one group of file
        // ids per call.
        dupHandler->SetCursor(DB_OPT_ASCENDING);
        unsigned long key = 0;
        IdList ids;
        bool done = false;
        while (dupHandler->GetNext(key, ids, done)) {
            Group group;
            for (unsigned int id : ids) {
                std::string path;
                EXPECT_TRUE(fileHandler->GetFilePath(id, path));
                group.insert(path);
            }
            groups.insert(group);
        }
        // GetNext returns false both at the end and on a failure; done tells them apart. Without
        // this check a read that broke off early would pass as a shorter list of groups.
        EXPECT_TRUE(done);
        return groups;
    }

    // Needs the folder that Scan stored in database. Call it once per test: a second call would
    // overwrite profile and leak the first hash.
    bool OpenDatabase() {
        profile = TLIBCSzHashAlloc(16);
        return profile != nullptr && DBInit(profile, TARNBDB_OPEN_READ, database.c_str()) == 0;
    }

    // Runs after tests that never opened a database too, with profile still null. The database is
    // closed before the hash it was opened with is freed.
    void TearDown() override {
        DBClose();
        TLIBCSzHashFree(profile);
    }

    std::string shareA, shareB, database;
    TLIBC_SZHASH *profile = nullptr;
};

TEST_F(ScanCommandTest, SharesHoldWhatFindCounts) {
    Scan({"--no-duplicates"});
    ASSERT_TRUE(OpenDatabase());
    std::map<std::string, std::pair<unsigned long long, unsigned long long>> stored;
    shareHandler->SetCursor(DB_OPT_ASCENDING);
    uint32_t id = 0;
    bool done = false;
    // The id of a share is also the id of its root folder, whose sum is compared with what find
    // counts in the whole tree below it.
    while (shareHandler->GetNext(id, done)) {
        Folder rootFolder;
        ASSERT_TRUE(folderHandler->Get(id, rootFolder));
        stored[rootFolder.path] = {rootFolder.sum.count, rootFolder.sum.size};
    }
    for (const auto &share : {shareA, shareB}) {
        unsigned long long files = 0;
        const unsigned long long bytes = FindBytes(share, files);
        // By the files SetUp writes, find counts 155 in alpha and 154 in beta. A share missing
        // from stored is created here as a pair of zeros and so fails the comparison.
        EXPECT_EQ(stored[share].first, files) << share;
        EXPECT_EQ(stored[share].second, bytes) << share;
    }
    // Catches a stored share beyond the two scanned. A missing one shows in the loop above, since
    // indexing has added it by now.
    EXPECT_EQ(stored.size(), 2u);
}

TEST_F(ScanCommandTest, FullComparisonFindsExactlyTheFilesOfEqualContent) {
    // 5000 is the highest limit the tool accepts, far above the number of groups in this tree, so
    // the limit cannot cut the result.
    const std::string out = Scan({"--limit", "5000"});
    ASSERT_TRUE(OpenDatabase());
    // Two groups are expected: the three same.jpg and the two empty.txt. The summary must then say
    // "duplicates: 2 groups".
    const std::set<Group> expected = ContentGroups({shareA, shareB});
    EXPECT_EQ(StoredGroups(), expected);
    EXPECT_NE(out.find("duplicates: " + std::to_string(expected.size()) + " groups"),
              std::string::npos)
        << out;
}

TEST_F(ScanCommandTest, SampleComparisonKeepsFilesThatDifferBetweenTheSamples) {
    const std::string out = Scan({"--sampled"});
    EXPECT_NE(out.find("probable duplicates: "), std::string::npos) << out;
    ASSERT_TRUE(OpenDatabase());
    const std::set<Group> groups = StoredGroups();
    const Group nearMiss = {shareA + "/near/large.iso", shareB + "/near/large.iso"};
    EXPECT_EQ(groups.count(nearMiss), 1u);
    // The two groups of equal content plus the near miss make 3. A larger count would mean that
    // sampling also joined files such as the two name.txt.
    EXPECT_EQ(groups.size(), ContentGroups({shareA, shareB}).size() + 1);
}

TEST_F(ScanCommandTest, RefusesBadUsageWithoutWritingAnything) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string file = WriteFile(root.path() + "/plain.txt", "x");
    const std::vector<Case> cases = {
        {{"scan", root.path() + "/missing"},
         2,
         "tarnreport scan: PATH " + root.path() + "/missing: No such file or directory\n"},
        {{"scan", file}, 2, "tarnreport scan: PATH " + file + ": not a folder\n"},
        {{"scan", "--limit", "99999", shareA}, 2, "tarnreport: --limit: 99999 is more than 5000\n"},
        {{"scan", "--limit", "many", shareA},
         2,
         "tarnreport: --limit: 'many' is not a whole number\n"},
        {{"scan", "--threads", "0", shareA}, 2, "tarnreport: --threads: 0 is less than 1\n"},
        {{"scan", "--profile", "../x", shareA}, 2, "tarnreport: --profile: '../x' holds '/'\n"},
        {{"scan", "--set", "Bad Key=1", shareA},
         2,
         "tarnreport: --set: the key 'Bad Key' may hold only a-z, 0-9 and _\n"},
        {{"scan", "--full", "--sampled", shareA}, 2, "tarnreport: --full excludes --sampled\n"},
        {{"scan"}, 2, "tarnreport: PATH is required\n"},
        {{"frobnicate"}, 2, "tarnreport: unknown command 'frobnicate'\n"},
        {{},
         2,
         "tarnreport: a command is required: scan run show diff prune dedupe share profile "
         "config history status export fleet cache\n"},
        {{"share"}, 2, "tarnreport: 'share' needs one of: add list remove\n"},
        {{"show", "--top", "-1"}, 2, "tarnreport: --top: -1 is less than 0\n"},
        {{"run"}, 2, "tarnreport: PROFILE is required\n"},
        {{"--root"}, 2, "tarnreport: --root: 1 required DIR missing\n"},
    };
    // The cases share one root, so a case that wrote something would show in the check after the
    // loop.
    for (const Case &test : cases) {
        const ToolResult result = RunTool(test.args);
        // One case has no arguments at all, and back() must not be called on an empty vector.
        const std::string shown = test.args.empty() ? "" : test.args.back();
        EXPECT_EQ(result.status, test.status) << shown;
        // Only the first line of the messages is compared, including its newline. Without any
        // newline, npos + 1 wraps to 0 and the text compared is empty, which fails the case.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), test.message) << shown;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(fs::exists(root.path() + "/reports/tarnreport/default"));
}

TEST_F(ScanCommandTest, EveryCommandHasHelp) {
    const std::vector<std::vector<std::string>> commands = {{"--help"},
                                                            {"scan", "--help"},
                                                            {"run", "--help"},
                                                            {"show", "--help"},
                                                            {"share", "add", "--help"},
                                                            {"share", "list", "--help"},
                                                            {"profile", "--help"},
                                                            {"profile", "set", "--help"},
                                                            {"config", "set", "--help"},
                                                            {"history", "sample", "--help"},
                                                            {"status", "--help"}};
    for (const std::vector<std::string> &args : commands) {
        // Help that was asked for is a success and goes to standard output, unlike the usage
        // errors, which leave standard output empty.
        const ToolResult result = RunTool(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("Usage:"), std::string::npos) << result.out;
    }
}

}  // namespace
