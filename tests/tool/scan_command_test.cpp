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

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::TarnTest;
using tarn::test::WriteFile;

using Group = std::set<std::string>;

std::string ToolPath() {
    const char *build = std::getenv("TARN_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/tarnreport";
}

// Runs a program with its arguments and returns what it printed, with its exit status.
std::string RunProgram(const std::vector<std::string> &args, int &status) {
    // The pipe runner takes a fixed argument list: room for twelve, the rest null.
    constexpr size_t kRoom = 12;
    EXPECT_LT(args.size(), kRoom);
    std::vector<const char *> argv;
    for (const auto &arg : args)
        argv.push_back(arg.c_str());
    argv.resize(kRoom, nullptr);
    FILE *out = TLIBCPopen(argv[0], "r", argv[0], argv[1], argv[2], argv[3], argv[4], argv[5],
                           argv[6], argv[7], argv[8], argv[9], argv[10], argv[11], nullptr);
    if (out == nullptr) {
        status = -1;
        return "";
    }
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, n);
    status = TLIBCPclose(out);
    return text;
}

// The bytes of every regular file below root, as find reports them.
unsigned long long FindBytes(const std::string &root, unsigned long long &files) {
    int status = 0;
    const std::string sizes =
        RunProgram({"/usr/bin/find", root, "-type", "f", "-printf", "%s\n"}, status);
    EXPECT_EQ(status, 0);
    unsigned long long bytes = 0;
    files = 0;
    size_t start = 0;
    for (size_t end; (end = sizes.find('\n', start)) != std::string::npos; start = end + 1) {
        bytes += std::stoull(sizes.substr(start, end - start));
        ++files;
    }
    return bytes;
}

// Duplicate groups by the plain definition: same name, same size, same bytes.
std::set<Group> ContentGroups(const std::vector<std::string> &roots) {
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
        if (group.size() > 1)
            groups.insert(group);
    }
    return groups;
}

class ScanCommandTest : public TarnTest {
  protected:
    void SetUp() override {
        shareA = root.path() + "/shares/alpha";
        shareB = root.path() + "/shares/beta";
        std::mt19937 random(7);
        auto bytes = [&random](size_t size) {
            std::string text(size, '\0');
            for (char &c : text)
                c = static_cast<char>(random());
            return text;
        };
        for (int i = 0; i < 300; ++i) {
            const std::string folder = (i % 2 ? shareA : shareB) + "/f" + std::to_string(i % 17) +
                                       "/g" + std::to_string(i % 5);
            WriteFile(folder + "/file" + std::to_string(i) + ".dat", bytes(random() % 20000));
        }
        const std::string same = bytes(30000);
        WriteFile(shareA + "/x/same.jpg", same);
        WriteFile(shareA + "/y/z/same.jpg", same);
        WriteFile(shareB + "/same.jpg", same);
        // Differs only between the three samples: one group by samples, two files apart by
        // content.
        std::string large = bytes(100000);
        WriteFile(shareA + "/near/large.iso", large);
        large[20000] ^= 1;
        WriteFile(shareB + "/near/large.iso", large);
        WriteFile(shareA + "/e1/empty.txt", "");
        WriteFile(shareB + "/e2/empty.txt", "");
        // Same name and size, other bytes: never a group.
        WriteFile(shareA + "/other/name.txt", "aaaa");
        WriteFile(shareB + "/other/name.txt", "bbbb");
        database = root.path() + "/db";
    }

    std::string Scan(const std::vector<std::string> &options) {
        std::vector<std::string> args = {ToolPath(), "scan", "--out", database};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(shareA);
        args.push_back(shareB);
        int status = -1;
        const std::string out = RunProgram(args, status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    // The groups stored in the scan database, as paths.
    std::set<Group> StoredGroups() {
        std::set<Group> groups;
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
        EXPECT_TRUE(done);
        return groups;
    }

    bool OpenDatabase() {
        profile = TLIBCSzHashAlloc(16);
        return profile != nullptr && DBInit(profile, TARNBDB_OPEN_READ, database.c_str()) == 0;
    }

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
    while (shareHandler->GetNext(id, done)) {
        Folder rootFolder;
        ASSERT_TRUE(folderHandler->Get(id, rootFolder));
        stored[rootFolder.path] = {rootFolder.sum.count, rootFolder.sum.size};
    }
    for (const auto &share : {shareA, shareB}) {
        unsigned long long files = 0;
        const unsigned long long bytes = FindBytes(share, files);
        EXPECT_EQ(stored[share].first, files) << share;
        EXPECT_EQ(stored[share].second, bytes) << share;
    }
    EXPECT_EQ(stored.size(), 2u);
}

TEST_F(ScanCommandTest, FullComparisonFindsExactlyTheFilesOfEqualContent) {
    const std::string out = Scan({"--full", "--limit", "5000"});
    ASSERT_TRUE(OpenDatabase());
    const std::set<Group> expected = ContentGroups({shareA, shareB});
    EXPECT_EQ(StoredGroups(), expected);
    EXPECT_NE(out.find("duplicates: " + std::to_string(expected.size()) + " groups"),
              std::string::npos)
        << out;
}

TEST_F(ScanCommandTest, SampleComparisonKeepsFilesThatDifferBetweenTheSamples) {
    Scan({});
    ASSERT_TRUE(OpenDatabase());
    const std::set<Group> groups = StoredGroups();
    const Group nearMiss = {shareA + "/near/large.iso", shareB + "/near/large.iso"};
    EXPECT_EQ(groups.count(nearMiss), 1u);
    EXPECT_EQ(groups.size(), ContentGroups({shareA, shareB}).size() + 1);
}

TEST_F(ScanCommandTest, RefusesBadUsageWithoutWritingAnything) {
    int status = 0;
    RunProgram({ToolPath(), "scan", "--out", database, root.path() + "/missing"}, status);
    EXPECT_EQ(status, 1);
    RunProgram({ToolPath(), "scan", "--limit", "many", shareA}, status);
    EXPECT_EQ(status, 2);
    RunProgram({ToolPath(), "frobnicate"}, status);
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(fs::exists(database));
    fs::create_directories(database);
    RunProgram({ToolPath(), "scan", "--out", database, shareA}, status);
    EXPECT_EQ(status, 1) << "an existing folder is not overwritten";
}

}  // namespace
