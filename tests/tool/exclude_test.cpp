// Excludes: `scan --exclude GLOB` and the profile key exclude_patterns leave exactly the
// matching files and folders (with all they hold) out of every total, as a plain walk of the
// same tree that applies the same rules counts them; skip_folder_names takes globs too.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <string>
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

// Compares what a scan counts under exclude rules with a separate walk that applies the same rules
// through fnmatch. PlainWalk fills a Walked from the tree, asking Excluded about each entry, and
// ExpectLikeThePlainWalk sets it against the JSON of the run just made. The globs given to the
// scan and to the walk must therefore be kept the same in each test. The scan has to come first,
// because the JSON is read without naming a run.
struct Walked {
    uint64_t files = 0;
    uint64_t folders = 1;  // the root
    uint64_t bytes = 0;
    uint64_t excludedFiles = 0;
    uint64_t excludedFolders = 0;
    std::vector<std::string> kept;  // paths of the files counted
};

// A glob without "/" against the name, one with "/" against the path below the root (a
// leading "/" only says so).
bool Excluded(const std::vector<std::string> &globs, const std::string &name,
              const std::string &relative) {
    for (const std::string &glob : globs) {
        // Decided before the leading slash is taken off, so "/build" is still matched as a path:
        // it hits the top build but not src/build.
        const bool path = glob.find('/') != std::string::npos;
        const std::string pattern = glob[0] == '/' ? glob.substr(1) : glob;
        if (::fnmatch(pattern.c_str(), path ? relative.c_str() : name.c_str(),
                      path ? FNM_PATHNAME : 0) == 0)
            return true;
    }
    return false;
}

Walked PlainWalk(const std::string &root, const std::vector<std::string> &globs,
                 const std::vector<std::string> &skippedNames) {
    Walked walked;
    // The iterator is written out because disable_recursion_pending must be called on it before
    // the increment that would enter the folder.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        const std::string relative = fs::relative(it->path(), root).string();
        const bool folder = it->is_directory();
        // Excludes are tried before skipped names, so a folder matching both counts as excluded.
        // It counts as one folder, and nothing inside it is counted anywhere.
        if (Excluded(globs, name, relative)) {
            ++(folder ? walked.excludedFolders : walked.excludedFiles);
            if (folder)
                it.disable_recursion_pending();
            continue;
        }
        // Skipped names apply to folders only, and such a folder is left out of the totals without
        // adding to the excluded ones. The name is passed twice because these globs look at
        // nothing else.
        if (folder && Excluded(skippedNames, name, name)) {
            it.disable_recursion_pending();
            continue;
        }
        if (folder) {
            ++walked.folders;
        } else {
            ++walked.files;
            walked.bytes += fs::file_size(it->path());
            walked.kept.push_back(it->path().string());
        }
    }
    return walked;
}

class ExcludeTest : public TarnTest {
  protected:
    void SetUp() override {
        tree = root.path() + "/data/tree";
        const char *files[] = {"keep.txt",
                               "old.tmp",
                               ".hidden.tmp",
                               "a/cache/blob.bin",
                               "a/cache/deeper/more.bin",
                               "a/notes.md",
                               "a/web-cache/page.html",
                               "b/photos/2020/thumbs/t1.jpg",
                               "b/photos/2020/full/p1.jpg",
                               "b/photos/2021/thumbs/t2.jpg",
                               "b/photos/thumbs/top.jpg",
                               "b/photos/2021/x/thumbs/deep.jpg",
                               "c/d/e/cache/z.tmp",
                               "c/d/e/f.txt",
                               "build/out.o",
                               "src/build/keep.c"};
        // The sizes run from 100 to 1600 bytes, all different, so taking one file in place of
        // another shows in the bytes even when the number of files agrees.
        int size = 1;
        for (const char *file : files)
            WriteFile(tree + "/" + file, std::string(static_cast<size_t>(size++) * 100, 'x'));
    }

    Json::Value Show() {
        const ToolResult show = RunTool({"show", "--json", "--shares", "--largest"});
        EXPECT_EQ(show.status, 0) << show.err;
        Json::Value json;
        EXPECT_TRUE(Json::Reader().parse(show.out, json)) << show.out;
        return json;
    }

    // Totals alone could agree by chance, so the paths are compared too. Both lists are sorted
    // since neither comes in path order. The list of largest files has to hold every kept file, up
    // to 16 here, which limits how far the tree can grow.
    void ExpectLikeThePlainWalk(const Walked &walked) {
        const Json::Value json = Show();
        const Json::Value &share = json["shares"][0];
        EXPECT_EQ(share["files"].asUInt64(), walked.files);
        EXPECT_EQ(share["folders"].asUInt64(), walked.folders);
        EXPECT_EQ(share["bytes"].asUInt64(), walked.bytes);
        EXPECT_EQ(json["run"]["excluded_files"].asUInt64(), walked.excludedFiles);
        EXPECT_EQ(json["run"]["excluded_folders"].asUInt64(), walked.excludedFolders);
        std::vector<std::string> largest;
        for (const Json::Value &file : json["largest"])
            largest.push_back(file["path"].asString());
        std::sort(largest.begin(), largest.end());
        std::vector<std::string> kept = walked.kept;
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(largest, kept);
    }

    std::string tree;
};

TEST_F(ExcludeTest, NameAndPathGlobsLeaveExactlyTheirMatchesOut) {
    const ToolResult scan =
        RunTool({"scan", "--top", "0", "--exclude", "*.tmp", "--exclude", "cache", "--exclude",
                 "b/photos/*/thumbs", "--exclude", "/build", tree});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // Eight files of 7600 bytes remain. a/web-cache is among the kept folders, as "cache" must
    // match a whole name. The fixed counts below check the walk itself, so that it cannot agree
    // with the scan on a wrong reading of the globs.
    const Walked walked = PlainWalk(tree, {"*.tmp", "cache", "b/photos/*/thumbs", "/build"}, {});
    EXPECT_EQ(walked.excludedFiles, 2u);    // old.tmp, .hidden.tmp (z.tmp lies in a cache)
    EXPECT_EQ(walked.excludedFolders, 5u);  // two caches, two thumbs, the top build
    ExpectLikeThePlainWalk(walked);
    EXPECT_NE(scan.out.find("excluded by pattern: 2 files and 5 folders (not entered)\n"),
              std::string::npos)
        << scan.out;
}

TEST_F(ExcludeTest, ProfileKeyAndSkippedNameGlobs) {
    const ToolResult scan =
        RunTool({"scan", "--top", "0", "--set", "exclude_patterns=*.md, b/photos/2021", "--set",
                 "skip_folder_names=*cache*, .snapshot", tree});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // notes.md and the folder 2021 are the excluded ones; the three cache folders are skipped and
    // so missing from both excluded counts. The blanks after the commas are no part of the globs.
    ExpectLikeThePlainWalk(PlainWalk(tree, {"*.md", "b/photos/2021"}, {"*cache*", ".snapshot"}));
    // The profile keeps the key for its later runs.
    const ToolResult run = RunTool({"run", "default"});
    ASSERT_EQ(run.status, 0) << run.err;
    // This run was given no settings, so equal counts show that they came from the profile.
    ExpectLikeThePlainWalk(PlainWalk(tree, {"*.md", "b/photos/2021"}, {"*cache*", ".snapshot"}));
}

TEST_F(ExcludeTest, AGlobMatchingEverythingLeavesAnEmptyShare) {
    const ToolResult scan = RunTool({"scan", "--top", "0", "--exclude", "*", tree});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const Walked walked = PlainWalk(tree, {"*"}, {});
    EXPECT_EQ(walked.files, 0u);
    // Just the top level is counted, 3 files and 5 folders, because no excluded folder is entered.
    // The root is never matched against the globs, so the share still has one folder.
    EXPECT_EQ(walked.excludedFiles, 3u);
    EXPECT_EQ(walked.excludedFolders, 5u);
    ExpectLikeThePlainWalk(walked);
    // A scan without --exclude reads everything again.
    ASSERT_EQ(RunTool({"scan", "--top", "0", tree}).status, 0);
    // With no globs the walk counts all 16 files, 13600 bytes. Unlike a value given with --set,
    // --exclude holds for its own scan only.
    ExpectLikeThePlainWalk(PlainWalk(tree, {}, {}));
}

}  // namespace
