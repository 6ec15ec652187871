// A run's log.txt as a person reads it: a first line naming the profile, the shares and the
// options, a last line with the outcome, the totals and the time taken, every line under the
// program's name, and nothing of the programs the run started unless they failed.
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// Scans a small tree once and checks the log.txt beside the report page. SetUp writes files whose
// sizes give the expected totals, and Lines splits the log so that each line can be matched
// against one shape. The first line must then name the profile, share and options, and the last
// the outcome and totals. Expectations differ for root, which can read the folder closed to
// others.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RunLogTest : public TarnTest {
  protected:
    void SetUp() override {
        tree = root.path() + "/data/tree";
        // The copies hold 5 bytes each and secret.txt holds 1, so 11 bytes count once skip.tmp is
        // excluded.
        WriteFile(tree + "/a.txt", "alpha");
        WriteFile(tree + "/copy/a.txt", "alpha");
        WriteFile(tree + "/skip.tmp", "x");
        WriteFile(tree + "/closed/secret.txt", "s");
    }

    std::string tree;
};

TEST_F(RunLogTest, OpensWithWhatRanAndClosesWithHowItEnded) {
    ::chmod((tree + "/closed").c_str(), 0);
    const ToolResult scan = RunTool({"scan", "--limit", "50", "--exclude", "*.tmp", tree});
    ::chmod((tree + "/closed").c_str(), 0755);
    // Root reads the closed folder and gets 0. Another user gets 3 for the skipped folder.
    ASSERT_TRUE(scan.status == 0 || scan.status == 3) << scan.err;
    const std::string log = ReadFile(fs::path(scan.LastLine()).parent_path() / "log.txt");
    const std::vector<std::string> lines = Lines(log);
    ASSERT_GE(lines.size(), 2u) << log;
    const std::regex shape(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d tarnreport\[(\d+)\]: (info|warning|error): \S.*)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines.front(), match, shape)) << lines.front();
    // Copied out because the loop reuses match for every line.
    const std::string pid = match[1];
    for (const std::string &line : lines) {
        ASSERT_TRUE(std::regex_match(line, match, shape)) << "line: '" << line << "'\n" << log;
        // One pid throughout: lines from a program the run started would carry another.
        EXPECT_EQ(match[1], pid) << line;
        EXPECT_EQ(line.find("run cmd="), std::string::npos) << line;
        EXPECT_EQ(line.find("adding:"), std::string::npos) << line;
    }
    EXPECT_NE(lines.front().find(": info: run of profile 'default' started: shares tree (" + tree +
                                 "); duplicate_comparison=full, "),
              std::string::npos)
        << lines.front();
    // The log gives options under their setting names, so --limit 50 appears as
    // duplicate_number=50.
    EXPECT_NE(lines.front().find("duplicate_number=50"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("exclude_patterns=*.tmp"), std::string::npos) << lines.front();
    const bool root = ::geteuid() == 0;  // root reads the closed folder all the same
    // The three folders are tree, copy and closed. An unreadable folder still counts, only its
    // file is missing: 10 bytes instead of 11.
    const std::string totals = root ? "3 files, 3 folders, 11 B" : "2 files, 3 folders, 10 B";
    EXPECT_NE(lines.back().find(": info: run of profile 'default' finished: success; " + totals +
                                "; excluded 1 file and 0 folders; "),
              std::string::npos)
        << lines.back();
    // One of the two 5-byte copies must stay, so 5 bytes are reclaimable, not 10.
    EXPECT_NE(lines.back().find("duplicates: 1 group, 2 files, 5 B reclaimable; took "),
              std::string::npos)
        << lines.back();
    if (!root) {
        EXPECT_NE(log.find("]: warning: cannot read folder " + tree + "/closed: Permission"),
                  std::string::npos)
            << log;
    }
}

}  // namespace
