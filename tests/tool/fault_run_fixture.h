// What the tests of report runs under injected faults and crashes share: a small tree scanned
// once, the finished report it left, and the checks every later run must pass.
#ifndef TARN_TESTS_TOOL_FAULT_RUN_FIXTURE_H
#define TARN_TESTS_TOOL_FAULT_RUN_FIXTURE_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <tarn/bdb.h>

#include "support/mail_spool.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace tarn::test {

namespace fs = std::filesystem;

using Snapshot = std::map<std::string, std::string>;  // relative path -> content

inline Snapshot TakeSnapshot(const std::string &folder) {
    Snapshot files;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
    }
    return files;
}

inline std::set<std::string> Names(const Snapshot &files) {
    std::set<std::string> names;
    for (const auto &[name, content] : files)
        names.insert(name);
    return names;
}

// Whether every table file of a finished run opens and reads to its end.
inline bool TablesRead(const std::string &folder) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".db")
            continue;
        TARNBDB *db = TLIBCBdbOpen(entry.path().c_str(), TARNBDB_OPEN_READ, 0);
        if (db == nullptr)
            return false;
        TARNBDB_CURSOR_TYPE move = TARNBDB_CURSOR_FIRST;
        for (;;) {
            TLIBCBdbCursorSetType(db, move);
            void *key = nullptr;
            void *value = nullptr;
            int keyLength = 0;
            int valueLength = 0;
            if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0)
                break;
            std::free(key);
            std::free(value);
            move = TARNBDB_CURSOR_NEXT;
        }
        const bool ended = TLIBCErrGet() == TLIBC_ERR_BDB_END;
        if (TLIBCBdbClose(db) != 0 || !ended)
            return false;
    }
    return true;
}

// A program that is started with a fault armed, and can be killed where it stopped.
class PausedTool {
  public:
    PausedTool(const std::vector<std::string> &args, const std::string &fault)
        : out_(TempPath(".out")), err_(TempPath(".err")) {
        std::vector<std::string> all = {ToolPath()};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = Spawn(all, {"TARN_FAULT=" + fault}, out_, err_);
    }
    ~PausedTool() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    // True when the program stopped at the armed call; false when it ended before it.
    bool WaitForPause() {
        int status = 0;
        if (::waitpid(pid_, &status, WUNTRACED) != pid_)
            return false;
        if (WIFSTOPPED(status))
            return true;
        pid_ = -1;
        ::unlink(out_.c_str());
        ::unlink(err_.c_str());
        return false;
    }
    pid_t pid() const { return pid_; }
    ToolResult Wait() {
        const ToolResult result = Collect(pid_, out_, err_);
        pid_ = -1;
        return result;
    }

  private:
    pid_t pid_ = -1;
    std::string out_, err_;
};

class FaultRunTest : public TarnTest {
  protected:
    void SetUp() override {
        TARN_NEEDS_FAULT_SEAM();
        for (int i = 0; i < 12; ++i) {
            // Equal contents in different folders: duplicate groups to confirm.
            WriteFile(tree + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i % 4),
                      std::string(200 + 50 * (i % 4), "xyz"[i % 4 % 3]));
        }
        const ToolResult first = Scan();
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(Runs().size(), 1u);
        earlier = *Runs().begin();
        earlierFiles = TakeSnapshot(Profile() + "/" + earlier);
        ASSERT_TRUE(earlierFiles.count("report.html"));
    }

    ToolResult Scan(const std::string &fault = "") {
        std::vector<std::string> environment;
        if (!fault.empty())
            environment.push_back("TARN_FAULT=" + fault);
        return RunTool({"scan", "--set", "mail=admin@example.com", tree}, environment);
    }

    std::string Profile() const { return root.path() + "/reports/tarnreport/default"; }

    std::set<std::string> Runs() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(Profile()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // What every run must leave, however it ended: no running folder, the earlier report as
    // it was, and every finished run complete.
    void ExpectNoDamage() {
        const std::set<std::string> names = Runs();
        ASSERT_TRUE(names.count(earlier));
        EXPECT_EQ(TakeSnapshot(Profile() + "/" + earlier), earlierFiles);
        for (const std::string &name : names) {
            EXPECT_NE(name.rfind("tmp.", 0), 0u) << "a running folder is left: " << name;
            const std::string folder = Profile() + "/" + name;
            const Snapshot files = TakeSnapshot(folder);
            EXPECT_EQ(Names(files), Names(earlierFiles)) << name;
            const std::string page = files.count("report.html") ? files.at("report.html") : "";
            EXPECT_NE(page.find("</html>"), std::string::npos) << name;
            EXPECT_TRUE(TablesRead(folder)) << name;
        }
    }

    std::string tree = root.path() + "/tree";
    std::string earlier;
    Snapshot earlierFiles;
};

}  // namespace tarn::test

#endif
