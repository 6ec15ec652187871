// tarnreport fleet find over two exported trees, checked against an independent walk of them.
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "clickhouse_server.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// What the walk reads from the file system for one file, so that a query's answer can be checked
// without using anything the tool recorded.
struct WalkedFile {
    std::string path;
    uint64_t size;
    std::time_t mtime;
};

// Collects the regular files at any depth below top; folders are skipped. The order is whatever
// the iterator yields, which does no harm because Expected puts the paths in a set.
std::vector<WalkedFile> Walk(const std::string &top) {
    std::vector<WalkedFile> files;
    for (const auto &entry : fs::recursive_directory_iterator(top)) {
        if (!entry.is_regular_file())
            continue;
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        files.push_back(
            {entry.path().string(), static_cast<uint64_t>(status.st_size), status.st_mtime});
    }
    return files;
}

// The paths of a find answer in JSON (the test's names need no JSON escapes).
std::set<std::string> Paths(const std::string &json) {
    std::set<std::string> paths;
    const std::string key = "\"path\":\"";
    // The key ends with the value's opening quote, so in "path":"/a/b.iso" the value starts 8
    // characters after the match and runs to the next quote. An escaped quote inside a name would
    // cut it short.
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const size_t start = at + key.size();
        paths.insert(json.substr(start, json.find('"', start) - start));
    }
    return paths;
}

class FleetFindTest : public TarnTest {
  protected:
    void SetUp() override {
        if (!tarn::test::ClickHouseInstalled())
            GTEST_SKIP() << "clickhouse-server is not installed (Debian package clickhouse-server)";
        server = std::make_unique<tarn::test::ClickHouseServer>(root.make("clickhouse"));
        ASSERT_TRUE(server->Start()) << "the local ClickHouse server did not start";
        // 100 days is 8,640,000 seconds, well past the 30 days the age query asks for.
        const std::time_t old = std::time(nullptr) - 100 * 86400;
        for (const std::string name : {"alpha", "beta"}) {
            const std::string top = root.make("share/" + name);
            WriteFile(top + "/docs/report.pdf", std::string(3000, 'r'));
            WriteFile(top + "/docs/old/notes.txt", "notes of " + name);
            // Both sizes are above the 30,000 bytes of the combined query, and both exceed every
            // other file, which the --top 2 check relies on.
            WriteFile(top + "/media/disc.iso", std::string(name == "alpha" ? 40000 : 50000, 'i'));
            // The upper-case extension must not match *.iso, and the 20,000 bytes lie between the
            // two size limits the test uses.
            WriteFile(top + "/media/copy of disc.ISO", std::string(20000, 'c'));
            WriteFile(top + "/media/tiny.iso", "x");
            const std::string aged = top + "/docs/old/archive.tar";
            WriteFile(aged, std::string(12000, 'a'));
            // Access and modification time, in that order. They are set after the write, which
            // would reset the modification time, and before the scan that reads it.
            const struct timespec times[2] = {{old, 0}, {old, 0}};
            ::utimensat(AT_FDCWD, aged.c_str(), times, 0);
            trees.push_back(top);
            // Each tree is a profile of its own that exports its runs.
            const ToolResult scan =
                RunTool({"scan", "--profile", name, "--set", "export_url=" + server->Url(), top});
            ASSERT_EQ(scan.status, 0) << scan.err;
        }
        // Both trees are complete by now; the walk gives 12 files, 6 from each.
        for (const std::string &top : trees) {
            for (const WalkedFile &file : Walk(top))
                walked.push_back(file);
        }
    }

    // What the walk says a query finds.
    template <typename Keep>
    std::set<std::string> Expected(Keep keep) const {
        std::set<std::string> paths;
        for (const WalkedFile &file : walked) {
            if (keep(file))
                paths.insert(file.path);
        }
        return paths;
    }

    // Asks over both trees at once. The limit of 1000 is far above the 12 files, so --top cuts
    // nothing from the answer.
    std::set<std::string> Found(const std::vector<std::string> &options) {
        std::vector<std::string> args = {"fleet",  "--to",  server->Url(), "find",
                                         "--json", "--top", "1000"};
        args.insert(args.end(), options.begin(), options.end());
        const ToolResult found = RunTool(args);
        // An EXPECT, since GoogleTest's fatal ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(found.status, 0) << found.err;
        return Paths(found.out);
    }

    std::unique_ptr<tarn::test::ClickHouseServer> server;
    std::vector<std::string> trees;
    std::vector<WalkedFile> walked;
};

std::string Name(const std::string &path) {
    return fs::path(path).filename().string();
}

TEST_F(FleetFindTest, FindsWhatAnIndependentWalkFinds) {
    // Four paths: disc.iso and tiny.iso of each tree. Without a case-folding flag, fnmatch rejects
    // disc.ISO.
    EXPECT_EQ(Found({"--name", "*.iso"}), Expected([](const WalkedFile &file) {
                  return fnmatch("*.iso", Name(file.path).c_str(), 0) == 0;
              }));
    EXPECT_EQ(Found({"--name", "copy of*"}), Expected([](const WalkedFile &file) {
                  return Name(file.path).rfind("copy of", 0) == 0;
              }));
    EXPECT_EQ(Found({"--path", "*/docs/*"}), Expected([](const WalkedFile &file) {
                  return file.path.find("/docs/") != std::string::npos;
              }));
    // 10K means 10 * 1024 = 10240 bytes, which the 12,000-byte archive.tar exceeds.
    EXPECT_EQ(Found({"--larger-than", "10K"}),
              Expected([](const WalkedFile &file) { return file.size > 10240; }));
    // The tool reads the clock later than this line, but files are either new or 100 days old, so
    // a few seconds change nothing.
    const std::time_t cut = std::time(nullptr) - 30 * 86400;
    EXPECT_EQ(Found({"--older-than", "30"}),
              Expected([cut](const WalkedFile &file) { return file.mtime < cut; }));
    // The test process created the files, so its own numeric user id must find all of them.
    EXPECT_EQ(Found({"--owner", std::to_string(::geteuid())}),
              Expected([](const WalkedFile &) { return true; }));
    // An owner that matches nothing gives an empty answer with exit status 0, which Found checks,
    // not an error.
    EXPECT_EQ(Found({"--owner", "nobody-at-all"}), std::set<std::string>{});
    // Conditions narrow each other: tiny.iso matches the name but not the size, which leaves one
    // disc.iso per tree.
    const std::set<std::string> alpha = Found({"--name", "*.iso", "--larger-than", "30000"});
    EXPECT_EQ(alpha.size(), 2u);

    // A glob that matches everything is limited by --top: the largest files first.
    const ToolResult top =
        RunTool({"fleet", "--to", server->Url(), "find", "--name", "*", "--top", "2", "--json"});
    ASSERT_EQ(top.status, 0) << top.err;
    // The discs of 50,000 and 40,000 bytes come before the 20,000-byte copies. Comparing sets
    // leaves the order of the two unchecked.
    EXPECT_EQ(Paths(top.out),
              (std::set<std::string>{trees[0] + "/media/disc.iso", trees[1] + "/media/disc.iso"}));
    const ToolResult text = RunTool({"fleet", "--to", server->Url(), "find", "--name", "*.pdf"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("files of the newest runs:"), std::string::npos) << text.out;

    // Refused before anything is asked.
    EXPECT_EQ(RunTool({"fleet", "--to", server->Url(), "find", "--name", "[abc"}).status, 2);
    EXPECT_EQ(RunTool({"fleet", "--to", server->Url(), "find", "--larger-than", "lots"}).status, 2);
}

}  // namespace
