// What a failed command tells its user: the cause in words and the library's step, from the
// library's error value. Never a code in hex, never the wording of a log line: every message
// the library or the platform logged is looked for in what the user read.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <tarn/share_registry.h>

#include "fault_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::FaultRunTest;
using tarn::test::ReadFile;
using tarn::test::RunProgram;
using tarn::test::RunTool;
using tarn::test::ToolPath;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// The messages of the failures logged (warnings and errors) in a TARN_LOG file, without their
// location tails: "tarnreport[12]: error: set DB failed (db.cpp:12)(No space left on device)"
// gives "set DB failed". A message may hold line ends.
std::vector<std::string> LoggedFailures(const std::string &logFile) {
    std::vector<std::string> messages;
    const std::string text = ReadFile(logFile);
    const std::regex failure(R"(\]: (warning|error): ([\s\S]*?)\s*\([A-Za-z_0-9.]+:[0-9]+\))");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), failure);
         match != std::sregex_iterator(); ++match) {
        if ((*match)[2].length() > 3)
            messages.push_back((*match)[2].str());
    }
    return messages;
}

class FailureCauseTest : public FaultRunTest {
  protected:
    // Runs the tool with its log lines sent to a file of the test's own.
    ToolResult Run(const std::vector<std::string> &args, const std::string &fault = "") {
        fs::remove(logFile);
        std::vector<std::string> environment = {"TARN_LOG=" + logFile};
        if (!fault.empty())
            environment.push_back("TARN_FAULT=" + fault);
        return RunTool(args, environment);
    }

    // The run in a private mount namespace in which the folder is read-only.
    ToolResult RunWithReadOnly(const std::string &folder, const std::vector<std::string> &args) {
        fs::remove(logFile);
        std::vector<std::string> command = {
            "/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 99; "
            "shift; exec \"$@\"",
            "sh",
            folder,
            ToolPath()};
        command.insert(command.end(), args.begin(), args.end());
        return RunProgram(command, {"TARN_LOG=" + logFile});
    }

    // The message is the expected line, and holds nothing that was logged.
    void ExpectTold(const ToolResult &result, int status, const std::string &pattern) {
        EXPECT_EQ(result.status, status) << result.err;
        EXPECT_TRUE(std::regex_search(result.err, std::regex(pattern)))
            << "expected " << pattern << "\n got " << result.err;
        EXPECT_FALSE(std::regex_search(result.err, std::regex("0x[0-9A-Fa-f]{2}"))) << result.err;
        const std::vector<std::string> logged = LoggedFailures(logFile);
        EXPECT_FALSE(logged.empty()) << "the failure was not logged";
        for (const std::string &message : logged)
            EXPECT_EQ(result.err.find(message), std::string::npos)
                << "the log line \"" << message << "\" is in " << result.err;
    }

    std::string logFile = root.path() + "/test-log.txt";
};

TEST_F(FailureCauseTest, AFullDiskIsNamedWithTheStepThatMetIt) {
    // The first put stores the first folder or file (the file records are put on a thread of
    // their own, and may come after); the first commit closes the scan database.
    ExpectTold(Run({"scan", tree}, "bdb_put:1"), 1,
               "^tarnreport: the scan stopped: the library refused (InsertFile|CommitFolder) for "
               ".*: No space left on device \\((storing a file|adding a folder's totals)\\)\n");
    ExpectTold(Run({"scan", tree}, "bdb_commit:1"), 1,
               ": No space left on device \\((storing a file|adding a folder's totals|the sample "
               "pass over the duplicate candidates|ranking the duplicate candidates|writing the "
               "duplicate groups|closing the scan database)\\)\n");
}

TEST_F(FailureCauseTest, AProgramThatCannotStartIsNamed) {
    // No program starts: the first one the run needs is zip, for a CSV download.
    ExpectTold(Run({"scan", tree}, "exec:1"), 1,
               "\ntarnreport: (cannot zip " + Profile() +
                   "/tmp\\.[-_0-9]+/csv/largest\\.csv: Resource temporarily unavailable "
                   "\\(running /usr/bin/zip\\)|writing duplicates\\.csv failed: Resource "
                   "temporarily unavailable \\(running /usr/bin/zip\\))\n$");
}

TEST_F(FailureCauseTest, AReadOnlyRootNamesTheFileAndTheCause) {
    const std::string etc = root.path() + "/usr/tarn/etc";
    const ToolResult config =
        RunWithReadOnly(etc, {"config", "set", "reportUI_file_type_image", "heic"});
    if (config.status == 99)
        GTEST_SKIP() << "a private read-only mount is not permitted here: " << config.err;
    EXPECT_EQ(config.status, 1) << config.err;
    EXPECT_EQ(config.err, "tarnreport config set: cannot write " + etc +
                              "/tarnreport.conf: Read-only file system\n");
    ExpectTold(RunWithReadOnly(etc, {"profile", "set", "weekly", R"({"mail":"a@example.com"})"}), 1,
               "^tarnreport profile set: cannot save the profile: Read-only file system "
               "\\(saving the profile\\)\n$");
}

TEST_F(FailureCauseTest, AMissingShareIsNamed) {
    const std::string store = root.make("store");
    fs::create_directories(store);
    ASSERT_EQ(RunTool({"share", "add", "store", store}).status, 0);
    ASSERT_EQ(RunTool({"config", "set", "report_location", "store"}).status, 0);
    ASSERT_TRUE(tarn::platform::UnregisterShare("store"));
    ExpectTold(Run({"scan", tree}), 1,
               "^tarnreport: no report location: not found \\(finding the share store of the "
               "report location\\)");
}

TEST_F(FailureCauseTest, ADamagedTableIsNamed) {
    const std::string run = Profile() + "/" + earlier;
    // A run made before manifests existed is read without one: the table's own check names
    // the damage.
    fs::remove(run + "/MANIFEST");
    WriteFile(run + "/RUN", "unreadable=\"0\"\n");
    WriteFile(run + "/file.db", std::string(8192, 'x'));
    ExpectTold(
        Run({"show", run}), 1,
        "cannot open the scan database in " + run + ": [^\n(]+ \\(opening the scan database\\)\n");
}

}  // namespace
