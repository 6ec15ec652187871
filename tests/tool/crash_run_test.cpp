// Report runs of the real tool killed with SIGKILL where an armed pause stopped them: the next
// run sees the profile as not running, removes what the killed run left and finishes, and the
// earlier report stays as it was.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "fault_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::FaultRunTest;
using tarn::test::PausedTool;
using tarn::test::RunTool;
using tarn::test::ToolResult;

// What the killed run was doing when it stopped, from the point and what its running folder
// holds.
std::string Phase(const std::string &point, const std::set<std::string> &names) {
    if (names.empty())
        return "start";
    if (names.count(".tmpfile.db"))
        return "trim swap";
    if (names.count(".tmpdup.db"))
        return "duplicate passes";
    if (names.count("report.html") || point == "exec" || point == "file_write")
        return "report";
    return point == "bdb_put" ? "collection" : "database close";
}

// A run killed with SIGKILL where it stopped at an armed call; the next run sees the profile
// as not running, removes what the killed one left and finishes; the earlier report stays.
TEST_F(FaultRunTest, KilledRunIsCleanedUpByTheNextOne) {
    std::set<std::string> phases;
    int crashes = 0;
    for (const std::string point : {"bdb_put", "bdb_commit", "exec", "file_write"}) {
        for (int nth = 1; nth < 400; nth += point == "bdb_put" ? 9 : 1) {
            const std::string fault = point + ":" + std::to_string(nth) + ":pause";
            SCOPED_TRACE(fault);
            std::set<std::string> left;
            {
                PausedTool run({"scan", "--set", "mail=admin@example.com", tree}, fault);
                ASSERT_GT(run.pid(), 0);
                if (!run.WaitForPause())
                    break;  // past the last call of the point
                for (const std::string &name : Runs()) {
                    if (name.rfind("tmp.", 0) != 0)
                        continue;
                    for (const auto &entry : fs::directory_iterator(Profile() + "/" + name))
                        left.insert(entry.path().filename().string());
                }
                ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
                EXPECT_EQ(run.Wait().signal, SIGKILL);
            }
            ++crashes;
            phases.insert(Phase(point, left));
            const ToolResult status = RunTool({"status", "default"});
            EXPECT_EQ(status.out.rfind("default: not running", 0), 0u) << status.out;
            std::set<std::string> finished;
            for (const std::string &name : Runs()) {
                if (name.rfind("tmp.", 0) != 0)
                    finished.insert(name);
            }
            const ToolResult next = Scan();
            ASSERT_EQ(next.status, 0) << next.err;
            ExpectNoDamage();
            finished.insert(fs::path(next.LastLine()).parent_path().filename().string());
            EXPECT_EQ(Runs(), finished)
                << "the killed run's folder is gone, the new run's is there";
            // Keep the folder of the earlier report and the newest one only.
            for (const std::string &name : Runs()) {
                if (name != earlier && name != fs::path(next.LastLine()).parent_path().filename())
                    fs::remove_all(Profile() + "/" + name);
            }
        }
    }
    std::printf("%d crashes survived, in: ", crashes);
    for (const std::string &phase : phases)
        std::printf("%s; ", phase.c_str());
    std::printf("\n");
    for (const char *phase : {"collection", "duplicate passes", "trim swap", "report"})
        EXPECT_TRUE(phases.count(phase)) << phase;
}

}  // namespace
