// The everyday commands: --version, the manual page and the bash completion generated from the
// command definitions, scripts/report.sh with options that take values, a bare `show` after a
// scan of another profile, `status` from a run's first moment, and the platform's helper found
// where the build or the install puts it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

std::string BuildDir() {
    return std::getenv("TARN_BUILD_DIR");
}
std::string SourceDir() {
    return std::getenv("TARN_SOURCE_DIR");
}

// The command words the tool itself names when none is given.
std::vector<std::string> CommandWords() {
    const ToolResult bare = RunTool({});
    const std::string prefix = "tarnreport: a command is required: ";
    EXPECT_EQ(bare.err.rfind(prefix, 0), 0u) << bare.err;
    std::istringstream words(bare.err.substr(prefix.size(), bare.err.find('\n') - prefix.size()));
    std::vector<std::string> commands;
    for (std::string word; words >> word;)
        commands.push_back(word);
    EXPECT_GT(commands.size(), 5u);
    return commands;
}

class EverydayCommandsTest : public TarnTest {
  protected:
    void SetUp() override {
        tree = root.path() + "/data/tree";
        WriteFile(tree + "/a.txt", "alpha");
        WriteFile(tree + "/sub/b.txt", "beta");
    }

    std::string tree;
};

TEST_F(EverydayCommandsTest, VersionIsTheProjects) {
    const std::string cmake = ReadFile(SourceDir() + "/CMakeLists.txt");
    std::smatch version;
    ASSERT_TRUE(
        std::regex_search(cmake, version, std::regex("project\\(tarnreport VERSION ([0-9.]+)")));
    const ToolResult result = RunTool({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "tarnreport " + version[1].str() + "\n");
    EXPECT_FALSE(fs::exists(root.path() + "/usr")) << "--version sets nothing up";
}

// Every command is in the manual page and the completion; the completion, sourced by bash,
// completes commands, options, and the values of --profile.
TEST_F(EverydayCommandsTest, ManualPageAndCompletionCoverEveryCommand) {
    const std::string man = ReadFile(BuildDir() + "/tarnreport.1");
    const std::string completion = ReadFile(BuildDir() + "/tarnreport.bash");
    ASSERT_EQ(man.rfind(".\\\" Generated", 0), 0u);
    for (const std::string &command : CommandWords()) {
        EXPECT_NE(man.find(".SS \"tarnreport " + command), std::string::npos) << command;
        EXPECT_NE(completion.find("_tarnreport_options[\"tarnreport " + command + "\"]="),
                  std::string::npos)
            << command;
    }
    EXPECT_NE(man.find("\\fB\\-\\-exclude\\fR \\fIGLOB\\fR"), std::string::npos);
    ASSERT_EQ(RunTool({"profile", "set", "weekly", R"({"mail":""})"}).status, 0);
    const auto complete = [&](const std::string &line) {
        const std::string script = "source '" + BuildDir() + "/tarnreport.bash'; tarnreport() { '" +
                                   tarn::test::ToolPath() + "' \"$@\"; }; COMP_WORDS=(" + line +
                                   "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tarnreport; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"";
        const ToolResult result = RunProgram({"/bin/bash", "-c", script});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    };
    EXPECT_EQ(complete("tarnreport sc"), "scan\n");
    EXPECT_EQ(complete("tarnreport share a"), "add\n");
    EXPECT_EQ(complete("tarnreport --root /tmp scan --exc"), "--exclude\n");
    EXPECT_EQ(complete("tarnreport show --profile we"), "weekly\n");
    EXPECT_EQ(complete("tarnreport scan --limit 5"), "\n") << "a value is not completed";
}

// Options with their values apart pass on; a PATH is a word that is neither an option nor an
// option's value, and without one the current folder is reported.
TEST_F(EverydayCommandsTest, ReportScriptPassesOptionsWithTheirValues) {
    const std::string script = SourceDir() + "/scripts/report.sh";
    const std::string other = root.path() + "/other-root";
    fs::create_directories(other);
    const std::vector<std::string> environment = {"TARN_BUILD=" + BuildDir()};
    const ToolResult withRoot = RunProgram(
        {"/bin/sh", "-c",
         "cd '" + tree + "' && exec '" + script + "' --root '" + other + "' --limit 500 --top 1"},
        environment);
    ASSERT_EQ(withRoot.status, 0) << withRoot.err;
    EXPECT_EQ(withRoot.LastLine().rfind(other + "/reports/tarnreport/default/", 0), 0u)
        << withRoot.out;
    EXPECT_NE(withRoot.out.find(tree + "\n"), std::string::npos) << "the current folder";
    const ToolResult withPath =
        RunProgram({script, "--exclude", "sub", "--limit", "5", "--top", "3", tree}, environment);
    ASSERT_EQ(withPath.status, 0) << withPath.err;
    EXPECT_NE(withPath.out.find("excluded by pattern: 0 files and 1 folder"), std::string::npos)
        << withPath.out;
}

TEST_F(EverydayCommandsTest, BareShowFindsTheLatestRunOfAnyProfile) {
    ASSERT_EQ(RunTool({"scan", "--profile", "weekly", "--top", "0", tree}).status, 0);
    const ToolResult show = RunTool({"show", "--shares"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out.rfind("run: " + root.path() + "/reports/tarnreport/weekly/", 0), 0u)
        << show.out;
    const ToolResult json = RunTool({"show", "--json", "--shares"});
    EXPECT_NE(json.out.find("\"profile\":\"weekly\""), std::string::npos) << json.out;
    const ToolResult named = RunTool({"show", "--profile", "default"});
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("'default' has no finished run"), std::string::npos) << named.err;
    // Once default has a run, a bare show means it.
    ASSERT_EQ(RunTool({"scan", "--top", "0", tree}).status, 0);
    EXPECT_EQ(RunTool({"show", "--shares"})
                  .out.rfind("run: " + root.path() + "/reports/tarnreport/default/", 0),
              0u);
}

// A run holds its profile folder's lock from its first moment, a second before its status is
// recorded: status says running as long as the lock is held. A run that starts while status
// looks still runs.
TEST_F(EverydayCommandsTest, StatusSaysRunningWhileTheLockIsHeld) {
    ASSERT_EQ(RunTool({"scan", "--profile", "weekly", "--top", "0", tree}).status, 0);
    const std::string folder = root.path() + "/reports/tarnreport/weekly";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const ToolResult held = RunTool({"status", "weekly"});
    EXPECT_EQ(held.out.rfind("weekly: running; last result: success", 0), 0u) << held.out;
    const ToolResult refused = RunTool({"run", "weekly"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is running in another process"), std::string::npos);
    ::close(fd);
    EXPECT_EQ(RunTool({"status", "weekly"}).out.rfind("weekly: not running;", 0), 0u);

    tarn::test::RunningTool run({"run", "weekly"});
    for (int i = 0; i < 20; ++i)
        RunTool({"status", "weekly"});
    const ToolResult finished = run.Wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
}

TEST_F(EverydayCommandsTest, TheHostNameHelperIsFoundBesideTheTool) {
    const ToolResult scan = RunTool({"scan", "--top", "0", tree});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.err.find("cannot start"), std::string::npos) << scan.err;
    const std::string helper = root.path() + "/usr/tarn/sbin/tarnddnsinfo";
    EXPECT_EQ(fs::canonical(helper), fs::canonical(BuildDir() + "/tarnddnsinfo"));
    EXPECT_EQ(ReadFile(root.path() + "/reports/tarnreport/default/" +
                       fs::path(scan.LastLine()).parent_path().filename().string() + "/log.txt")
                  .find("tarnddnsinfo"),
              std::string::npos);
    // A helper of the appliance's own stays.
    fs::remove(helper);
    WriteFile(helper, "#!/bin/sh\necho appliance\n");
    ASSERT_EQ(RunTool({"status"}).status, 0);
    EXPECT_EQ(ReadFile(helper), "#!/bin/sh\necho appliance\n");
}

}  // namespace
