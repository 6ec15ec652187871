// Duplicate candidates that vanish, change or stop being regular files between the walk and the
// duplicate passes: the run names each on standard error, counts them in its summary and RUN,
// lists none of them in a group and exits 3; the log names them escaped, so that a name cannot
// write a line of its own into log.txt.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::PausedTool;
using tarn::test::ReadFile;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

constexpr std::time_t kWalkTime = 1600000000;

void SetWalkTime(const std::string &path) {
    const timespec times[2] = {{kWalkTime, 0}, {kWalkTime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class CandidateLossTest : public TarnTest {
  protected:
    // Two copies of content, in a/ and b/ of folder, with the walk's time.
    void WritePair(const std::string &folder, const std::string &name, const std::string &content) {
        for (const char *side : {"/a/", "/b/"}) {
            const std::string path = tree + "/" + folder + side + name;
            WriteFile(path, content);
            SetWalkTime(path);
        }
    }

    // Runs a scan stopped at its first commit (the walk is done, no candidate is hashed yet),
    // lets change alter the tree, and lets the run go on to its end.
    template <typename Change>
    ToolResult ScanChangedAfterTheWalk(Change change) {
        PausedTool run({"scan", "--top", "0", tree}, "bdb_commit:1:pause");
        EXPECT_TRUE(run.WaitForPause());
        change();
        EXPECT_EQ(::kill(run.pid(), SIGCONT), 0);
        return run.Wait();
    }

    static std::string RunFolderOf(const ToolResult &result) {
        return fs::path(result.LastLine()).parent_path().string();
    }

    std::string tree = root.path() + "/tree";
};

// Each way a candidate can be lost, one file of a pair each: every lost file is named with why,
// counted once in the summary and RUN, the pairs left whole are still groups, the exit is 3.
TEST_F(CandidateLossTest, CandidatesLostBetweenWalkAndPassesAreNamedCountedAndExitThree) {
    const std::vector<std::string> kinds = {"deleted", "grown", "fifo", "link", "folder", "kept"};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        WritePair(kinds[i], "f", std::string(1000 + 100 * i, static_cast<char>('a' + i)));
    const auto lost = [this](const std::string &kind) { return tree + "/" + kind + "/a/f"; };
    const ToolResult run = ScanChangedAfterTheWalk([&] {
        fs::remove(lost("deleted"));
        WriteFile(lost("grown"), std::string(5000, 'g'));
        fs::remove(lost("fifo"));
        ::mkfifo(lost("fifo").c_str(), 0600);
        fs::remove(lost("link"));
        fs::create_symlink(tree + "/link/b/f", lost("link"));
        fs::remove(lost("folder"));
        fs::create_directory(lost("folder"));
    });
    ASSERT_EQ(run.status, 3) << run.err << run.out;
    EXPECT_NE(run.err.find("duplicate candidate vanished since the walk, left out of the groups: " +
                           lost("deleted") + "\n"),
              std::string::npos)
        << run.err;
    for (const char *kind : {"grown", "fifo", "link", "folder"}) {
        EXPECT_NE(run.err.find("duplicate candidate changed since the walk, left out of the "
                               "groups: " +
                               lost(kind) + "\n"),
                  std::string::npos)
            << kind << "\n"
            << run.err;
    }
    EXPECT_NE(run.out.find("duplicates not examined: 5 candidates vanished, changed or could not "
                           "be read during the duplicate passes"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nduplicates: 1 group, 2 files, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n      " + tree + "/kept/a/f\n"), std::string::npos) << run.out;
    EXPECT_NE(ReadFile(RunFolderOf(run) + "/RUN").find("duplicate_files_lost=\"5\"\n"),
              std::string::npos);
    const ToolResult shown = tarn::test::RunTool({"show", "--json"});
    EXPECT_NE(shown.out.find("\"duplicate_files_lost\":5"), std::string::npos) << shown.out;
}

// A name that holds a line break and a terminal control, lost between the walk and the passes:
// every line the run logs about it keeps it on one line, escaped as the walker's messages do.
TEST_F(CandidateLossTest, ALostNameCannotForgeALogLine) {
    const std::string forged = "x\n2027-01-02 10:00:00 tarnreport[2]: FORGED run finished\033[2K";
    WritePair("evil", forged, std::string(3000, 'e'));
    const ToolResult run = ScanChangedAfterTheWalk([&] { fs::remove(tree + "/evil/a/" + forged); });
    ASSERT_EQ(run.status, 3) << run.err;
    const std::string log = ReadFile(RunFolderOf(run) + "/log.txt");
    EXPECT_EQ(log.find("\nFORGED"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n2027-01-02 10:00:00 tarnreport[2]: FORGED"), std::string::npos) << log;
    EXPECT_EQ(log.find('\033'), std::string::npos) << log;
    const std::string escaped =
        tree +
        "/evil/a/x\\n2027-01-02\\ 10:00:00\\ tarnreport[2]:\\ FORGED\\ run\\ finished\\033[2K";
    EXPECT_NE(log.find("stat file failed [" + escaped + "]."), std::string::npos) << log;
    EXPECT_NE(log.find(" hash failed [" + escaped + "]"), std::string::npos) << log;
    EXPECT_EQ(run.err.find('\033'), std::string::npos) << run.err;
}

// A file system mounted over a folder after the walk holds a file of the name, size, time and
// content walked: it is not the file the walk saw, and is never hashed as a copy.
TEST_F(CandidateLossTest, AFileSystemMountedOverAFolderAfterTheWalkIsNotHashed) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    const std::string content(2000, 'm');
    WritePair("over", "f", content);
    const ToolResult run = ScanChangedAfterTheWalk([&] {
        const std::string folder = tree + "/over/a";
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
        WriteFile(folder + "/f", content);
        SetWalkTime(folder + "/f");
    });
    ::umount2((tree + "/over/a").c_str(), MNT_DETACH);
    ASSERT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("duplicate candidate changed since the walk, left out of the groups: " +
                           tree + "/over/a/f\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\nduplicates: 0 groups"), std::string::npos) << run.out;
}

}  // namespace
