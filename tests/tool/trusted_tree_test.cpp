// The tool runs as root in trees that other users write: the report location is a share, and a
// root may be writable by others. Links and folders that another user planted there are
// refused, nothing is written or removed through them, and what the tool creates gets modes of
// its own whatever the umask. Read-only commands work on a root that cannot be written.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/in_child.h"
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

constexpr uid_t kNobody = 65534;

// Runs a program as the user nobody, as another user of the file server would.
ToolResult AsNobody(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups", "--"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all);
}

// Every entry below folder with its bytes (folders and links by kind), to see that nothing in
// it changed.
std::map<std::string, std::string> Snapshot(const std::string &folder) {
    std::map<std::string, std::string> entries;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().string().substr(folder.size());
        if (entry.is_symlink())
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "folder";
        else
            entries[name] = ReadFile(entry.path().string());
    }
    return entries;
}

class TrustedTreeTest : public TarnTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "planting files as another user needs root and setpriv";
        // Other users reach the root's folders, as they reach a file server's shares.
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        WriteFile(victim + "/secret", "14 bytes here!");
        WriteFile(victim + "/tmp.keepme/data", "the victim's data");
        fs::permissions(victim, fs::perms::owner_all);
        WriteFile(data + "/a.txt", "some text");
    }

    // A fresh root of the tool's, set up, with its report share writable by everybody.
    std::string FreshRoot(const std::string &name) {
        const std::string folder = root.path() + "/" + name;
        const ToolResult setup = RunTool({"--root", folder, "share", "list"});
        EXPECT_EQ(setup.status, 0) << setup.err;
        fs::permissions(folder, fs::perms::all);
        fs::permissions(folder + "/reports", fs::perms::all);
        return folder;
    }

    ToolResult Scan(const std::string &toolRoot, const std::vector<std::string> &more = {}) {
        std::vector<std::string> args = {"--root", toolRoot, "scan"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(data);
        return RunTool(args);
    }

    const std::string victim = root.path() + "/victim";
    const std::string data = root.path() + "/data";
};

// A link or another user's folder planted in the report share, at each folder of the report
// tree: the run fails naming it, and the victim folder keeps every byte and every tmp. folder.
TEST_F(TrustedTreeTest, LinksPlantedInTheReportShareAreRefused) {
    struct Case {
        const char *name;
        std::function<void(const std::string &reports)> plant;
        const char *refused;  // the message's end, after the report share's path
    };
    const std::vector<Case> cases = {
        {"tarnreport as a link",
         [&](const std::string &reports) {
             ASSERT_EQ(AsNobody({"/bin/ln", "-s", victim, reports + "/tarnreport"}).status, 0);
         },
         "/tarnreport is a symbolic link"},
        {"tarnreport of another user holding the profile as a link",
         [&](const std::string &reports) {
             ASSERT_EQ(AsNobody({"/bin/mkdir", reports + "/tarnreport"}).status, 0);
             ASSERT_EQ(AsNobody({"/bin/ln", "-s", victim, reports + "/tarnreport/default"}).status,
                       0);
         },
         "/tarnreport belongs to another user (user nobody)"},
        {"the profile folder as a link in a writable tarnreport",
         [&](const std::string &reports) {
             fs::create_directories(reports + "/tarnreport");
             fs::permissions(reports + "/tarnreport", fs::perms::all);
             ASSERT_EQ(AsNobody({"/bin/ln", "-s", victim, reports + "/tarnreport/default"}).status,
                       0);
         },
         "/tarnreport/default is a symbolic link"},
        {"the language folder as a link in a writable tarnreport",
         [&](const std::string &reports) {
             fs::create_directories(reports + "/tarnreport");
             fs::permissions(reports + "/tarnreport", fs::perms::all);
             ASSERT_EQ(AsNobody({"/bin/ln", "-s", victim, reports + "/tarnreport/lang"}).status, 0);
         },
         "/tarnreport/lang is a symbolic link"},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string toolRoot = FreshRoot("case" + std::to_string(++number));
        const std::string reports = toolRoot + "/reports";
        c.plant(reports);
        const auto before = Snapshot(victim);
        const ToolResult run = Scan(toolRoot);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.err.find(reports + c.refused + " (opening the report tree)\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(Snapshot(victim), before);
        EXPECT_EQ(ReadFile(victim + "/tmp.keepme/data"), "the victim's data");
    }
}

// The lock file and the mail spool planted as links in a root that others may write: the lock's
// target is neither truncated nor written, and no mail lands in the spool's target.
TEST_F(TrustedTreeTest, LinksPlantedInTheRootAreRefused) {
    const std::string toolRoot = FreshRoot("root");
    fs::permissions(toolRoot + "/var", fs::perms::all);
    fs::permissions(toolRoot + "/var/run", fs::perms::all);
    ASSERT_EQ(AsNobody({"/bin/ln", "-s", victim + "/secret", toolRoot + "/var/run/tarnreport.lock"})
                  .status,
              0);
    const auto before = Snapshot(victim);
    const ToolResult locked = Scan(toolRoot);
    EXPECT_EQ(locked.status, 1) << locked.out;
    EXPECT_EQ(Snapshot(victim), before);
    EXPECT_EQ(ReadFile(victim + "/secret"), "14 bytes here!");
    EXPECT_NE(locked.err.find("cannot record the status collect_data: " + toolRoot +
                              "/var/run/tarnreport.lock is a symbolic link (opening the status "
                              "lock)\n"),
              std::string::npos)
        << locked.err;

    fs::remove(toolRoot + "/var/run/tarnreport.lock");
    fs::create_directories(toolRoot + "/var/spool/tarn");
    fs::permissions(toolRoot + "/var/spool/tarn", fs::perms::all);
    ASSERT_EQ(AsNobody({"/bin/ln", "-s", victim, toolRoot + "/var/spool/tarn/mail"}).status, 0);
    const ToolResult mailed = RunTool(
        {"--root", toolRoot, "scan", "--set", "mail=admin@example.org", data}, {"TARN_LOG=stderr"});
    EXPECT_EQ(mailed.status, 0) << mailed.err;
    EXPECT_NE(mailed.err.find("mail spool refused: " + toolRoot +
                              "/var/spool/tarn/mail is a symbolic link"),
              std::string::npos)
        << mailed.err;
    EXPECT_EQ(Snapshot(victim), before);
}

// The modes of one entry, and its group.
struct Mode {
    mode_t bits;
    gid_t group;
};

Mode ModeOf(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_mode & 07777, status.st_gid};
}

// Whatever the umask, everything the tool creates below its root is its owner's alone: the
// configuration, the shares, status, result and lock files, the history, the report tree.
TEST_F(TrustedTreeTest, ModesAreTheProgramsWhateverTheUmask) {
    for (const mode_t mask : {mode_t{000}, mode_t{022}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const std::string toolRoot = root.path() + "/mask" + std::to_string(mask);
        const mode_t previous = ::umask(mask);
        const ToolResult run = RunTool({"--root", toolRoot, "scan", data});
        const ToolResult history = RunTool({"--root", toolRoot, "history", "sample"});
        ::umask(previous);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(history.status, 0) << history.err;
        for (const char *file : {"usr/tarn/etc/tarnreport.conf", "etc/tarn/shares.conf",
                                 "tmp/tarnreport.status", "usr/tarn/etc/tarnreport.result",
                                 "var/run/tarnreport.lock", "usr/tarn/etc/tarnreport.db"}) {
            EXPECT_EQ(ModeOf(toolRoot + "/" + file).bits, 0600u) << file;
        }
        const std::string tree = toolRoot + "/reports/tarnreport";
        EXPECT_EQ(ModeOf(tree).bits, 0700u);
        size_t files = 0;
        for (const auto &entry : fs::recursive_directory_iterator(tree)) {
            const std::string path = entry.path().string();
            EXPECT_EQ(ModeOf(path).bits, entry.is_directory() ? 0700u : 0600u) << path;
            files += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_GT(files, 10u) << "the page, the log, INFO, RUN, the tables, the zips, the script";
    }
}

// report_group opens the report tree to a group (a web server's): folders 0750 with the
// set-group-id bit, files 0640, all of that group. A group that does not exist is refused and
// the configuration keeps its bytes.
TEST_F(TrustedTreeTest, ReportGroupMakesTheTreeReadableByThatGroup) {
    const struct group *nogroup = ::getgrgid(kNobody);
    if (nogroup == nullptr)
        GTEST_SKIP() << "no group with id 65534";
    const std::string groupName = nogroup->gr_name;
    const std::string toolRoot = root.path() + "/grouped";
    const ToolResult set =
        RunTool({"--root", toolRoot, "config", "set", "report_group", groupName});
    ASSERT_EQ(set.status, 0) << set.err;
    const std::string config = toolRoot + "/usr/tarn/etc/tarnreport.conf";
    const std::string configBytes = ReadFile(config);
    const ToolResult bad =
        RunTool({"--root", toolRoot, "config", "set", "report_group", "no-such-group-here"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("report_group: no group 'no-such-group-here'"), std::string::npos)
        << bad.err;
    EXPECT_EQ(ReadFile(config), configBytes);

    const mode_t previous = ::umask(077);
    const ToolResult run = RunTool({"--root", toolRoot, "scan", data});
    ::umask(previous);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string tree = toolRoot + "/reports/tarnreport";
    EXPECT_EQ(ModeOf(tree).bits, 02750u);
    size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(tree)) {
        const std::string path = entry.path().string();
        const Mode mode = ModeOf(path);
        EXPECT_EQ(mode.bits, entry.is_directory() ? 02750u : 0640u) << path;
        EXPECT_EQ(mode.group, kNobody) << path;
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_GT(files, 10u);
    EXPECT_EQ(ModeOf(config).bits, 0600u) << "only the report tree is opened to the group";
}

const std::vector<std::vector<std::string>> kReadingCommands = {
    {"show"},           {"show", "--json"},  {"status"},
    {"share", "list"},  {"profile", "list"}, {"profile", "get", "default"},
    {"history", "show"}};

// A finished root that an auditor may only read, or that is mounted read-only: every command
// that only reads works.
TEST_F(TrustedTreeTest, ReadingCommandsWorkOnAReadOnlyRoot) {
    const std::string toolRoot = root.path() + "/readonly";
    ASSERT_EQ(RunTool({"--root", toolRoot, "scan", data}).status, 0);
    WriteFile(data + "/b.txt", "more text");
    ASSERT_EQ(RunTool({"--root", toolRoot, "scan", data}).status, 0);  // two runs to compare
    ASSERT_EQ(RunTool({"--root", toolRoot, "history", "sample"}).status, 0);
    const int child = tarn::test::InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(toolRoot.c_str(), toolRoot.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, toolRoot.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                    nullptr) != 0) {
            ::_exit(77);
        }
        ASSERT_NE(::access(toolRoot.c_str(), W_OK), 0) << "the bind mount is read-only";
        for (const auto &command : kReadingCommands) {
            std::vector<std::string> args = {"--root", toolRoot};
            args.insert(args.end(), command.begin(), command.end());
            const ToolResult result = RunTool(args);
            EXPECT_EQ(result.status, 0) << command[0] << ": " << result.err;
            EXPECT_FALSE(result.out.empty()) << command[0];
        }
        const ToolResult scan = RunTool({"--root", toolRoot, "scan", data});
        EXPECT_EQ(scan.status, 1) << "a command that writes says why it cannot";
        EXPECT_NE(scan.err.find("not writable"), std::string::npos) << scan.err;
    });
    if (child == 77)
        GTEST_SKIP() << "bind mounts in a private mount namespace are not permitted here";
    EXPECT_EQ(child, 0);

    // The auditor: read access granted to everybody, writing to nobody but root.
    ASSERT_EQ(RunProgram({"/bin/chmod", "-R", "a+rX", toolRoot}).status, 0);
    for (const auto &command : kReadingCommands) {
        std::vector<std::string> args = {tarn::test::ToolPath(), "--root", toolRoot};
        args.insert(args.end(), command.begin(), command.end());
        const ToolResult result = AsNobody(args);
        EXPECT_EQ(result.status, 0) << command[0] << ": " << result.err;
    }
}

}  // namespace
