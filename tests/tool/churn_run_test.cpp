// Report runs of the real tool over a tree that changes under them: files swapped for links
// (to a password file outside, to a file outside of equal content), FIFOs and folders, folders
// swapped for links to like-named folders outside, deleted,
// truncated and rewritten, while the tree is walked and while the duplicate passes open the files
// again. The run finishes, follows no link, blocks on no FIFO, lists no changed file as a
// duplicate, and its figures agree with each other.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::PausedTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

constexpr std::time_t kWalkTime = 1600000000;  // the mtime every file of the tree starts with

// What a name of the tree can be turned into.
enum class Change {
    kLinkToPasswd,
    kLinkToEqualFileOutside,  // a link whose target has the content, size and mtime walked
    kFifo,
    kFolder,
    kDeleted,
    kTruncated,
    kRewritten,            // other content of the same size
    kRestoredLater,        // the same content, written again
    kFolderLinkedOutside,  // its folder moved away and made a link to a like-named folder outside
                           // holding a file of the content, size and mtime walked
    kRegular,              // a regular file again, as the walk may meet it
    kCount,
};

void SetWalkTime(const std::string &path) {
    const timespec times[2] = {{kWalkTime, 0}, {kWalkTime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Replaces whatever is at path. Links and FIFOs are made beside it and renamed over it, so that
// a reader finds the old entry or the new one; a folder takes the place of a file (or a file
// of a folder) in two steps.
void Apply(const std::string &path, Change change, const std::string &content,
           const std::string &outside) {
    const std::string beside = path + ".new";
    std::error_code ignored;
    fs::remove_all(beside, ignored);
    auto putInPlace = [&] {
        if (::rename(beside.c_str(), path.c_str()) != 0) {
            fs::remove_all(path, ignored);
            ::rename(beside.c_str(), path.c_str());
        }
    };
    auto writeFile = [&](const std::string &text, bool walkTime) {
        const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return;
        static_cast<void>(::write(fd, text.data(), text.size()));
        ::close(fd);
        if (walkTime)
            SetWalkTime(beside);
        putInPlace();
    };
    switch (change) {
        case Change::kLinkToPasswd:
            ::symlink((outside + "/passwd").c_str(), beside.c_str());
            putInPlace();
            break;
        case Change::kLinkToEqualFileOutside:
            ::symlink((outside + "/equal.txt").c_str(), beside.c_str());
            putInPlace();
            break;
        case Change::kFifo:
            ::mkfifo(beside.c_str(), 0644);
            putInPlace();
            break;
        case Change::kFolder:
            fs::remove_all(path, ignored);
            if (fs::create_directory(path, ignored)) {
                const int fd = ::open((path + "/inner.txt").c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd >= 0) {
                    static_cast<void>(::write(fd, content.data(), content.size()));
                    ::close(fd);
                }
            }
            break;
        case Change::kDeleted:
            fs::remove_all(path, ignored);
            break;
        case Change::kTruncated: {
            // Never through a link: the churn must not change what a link points at.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
            const bool cut = fd >= 0 && ::ftruncate(fd, 0) == 0;
            if (fd >= 0)
                ::close(fd);
            if (!cut)
                writeFile("", false);
            break;
        }
        case Change::kRewritten:
            writeFile(std::string(content.size(), '#'), false);
            break;
        case Change::kRestoredLater:
            writeFile(content, false);
            break;
        case Change::kFolderLinkedOutside: {
            const fs::path folder = fs::path(path).parent_path();
            const fs::path likeNamed = fs::path(outside) / folder.filename();
            const std::string equal = (likeNamed / fs::path(path).filename()).string();
            fs::create_directories(likeNamed, ignored);
            WriteFile(equal, content);
            SetWalkTime(equal);
            const std::string away = folder.string() + ".away";
            if (::rename(folder.c_str(), away.c_str()) == 0)
                ::symlink(likeNamed.c_str(), folder.c_str());
            break;
        }
        case Change::kRegular:
        case Change::kCount:
            writeFile(content, true);
            break;
    }
}

class ChurnRunTest : public TarnTest {
  protected:
    void SetUp() override {
        // A file outside with the content, size and mtime of the changed set: hashed through a
        // link, it would join their group.
        WriteFile(outside + "/equal.txt", kChanged);
        WriteFile(outside + "/passwd", "root:x:0:0:root:/root:/bin/sh\n");
        SetWalkTime(outside + "/equal.txt");
        // The same folders outside as inside: a walk that took a folder link would list them.
        for (int i = 0; i < kFolders; ++i)
            WriteFile(outside + "/sub/secret" + std::to_string(i) + ".txt", "secret");
        for (int i = 0; i < kFolders; ++i) {
            const std::string folder = tree + "/d" + std::to_string(i);
            for (const auto &[name, content] :
                 {std::pair<std::string, std::string>{"changed", kChanged}, {"kept", kKept}}) {
                WriteFile(folder + "/" + name, content);
                SetWalkTime(folder + "/" + name);
            }
            for (int j = 0; j < kFilesEach; ++j)
                WriteFile(folder + "/sub/f" + std::to_string(j), std::string(100 + j, 'a' + i));
        }
    }

    // Without the hash cache: the pauses are found by counting table puts, and the cache's
    // own puts after the passes would be counted among them.
    std::vector<std::string> Args() const {
        return {"scan", "--any-name", "--no-hash-cache",        "--top",
                "0",    "--set",      "mail=admin@example.com", tree};
    }

    std::string Profile() const { return root.path() + "/reports/tarnreport/default"; }

    // Whether the running folder of a stopped run holds the name.
    bool RunningFolderHolds(const std::string &name) const {
        std::error_code ignored;
        for (const auto &entry : fs::directory_iterator(Profile(), ignored)) {
            const std::string folder = entry.path().filename().string();
            if (folder.rfind("tmp.", 0) == 0 && fs::exists(entry.path() / name, ignored))
                return true;
        }
        return false;
    }

    // The first table put after the sample pass: the pass has written its groups, the content
    // pass has not opened a file yet. A run stopped at an earlier put has neither .tmpdup.db nor
    // the .tmpfile.db that follows it, nor has one stopped after the content pass: steps short
    // enough not to pass over the content pass, then halving.
    int PutBetweenThePasses() {
        auto afterTheSamplePass = [this](int nth) {
            PausedTool run(Args(), "bdb_put:" + std::to_string(nth) + ":pause");
            return !run.WaitForPause() || RunningFolderHolds(".tmpdup.db") ||
                   RunningFolderHolds(".tmpfile.db");
        };
        constexpr int kStep = 32;
        int low = 1;
        int high = kStep;
        while (!afterTheSamplePass(high)) {
            low = high + 1;
            high += kStep;
        }
        while (low < high) {
            const int middle = (low + high) / 2;
            if (afterTheSamplePass(middle))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }

    // Waits for the end of a continued run; a run that does not end in time is blocked.
    static ToolResult WaitOrKill(PausedTool &run) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        siginfo_t info{};
        while (std::chrono::steady_clock::now() < deadline) {
            info.si_pid = 0;
            if (::waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid != 0)
                return run.Wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the run did not end: blocked";
        ::kill(run.pid(), SIGKILL);
        return run.Wait();
    }

    // What every run over the changing tree must show: nothing of outside, nothing of the
    // password file, and totals that agree: the share's files and bytes are the root folder's.
    void ExpectNothingFollowed(const ToolResult &run) {
        for (const std::string *text : {&run.out, &run.err}) {
            EXPECT_EQ(text->find("secret"), std::string::npos) << *text;
            EXPECT_EQ(text->find(outside), std::string::npos) << *text;
            EXPECT_EQ(text->find("root:x:0:0"), std::string::npos) << *text;
        }
        const std::regex share("\\n  tree +([0-9,]+) files +[0-9,]+ folders +([^ ].*[^ ])  " +
                               tree + "\\n");
        const std::regex rootFolder("largest folders[^\\n]*\\n +([^ ].*[^ ]) +([0-9,]+)  " + tree +
                                    "\\n");
        std::smatch shareLine;
        std::smatch folderLine;
        ASSERT_TRUE(std::regex_search(run.out, shareLine, share)) << run.out;
        ASSERT_TRUE(std::regex_search(run.out, folderLine, rootFolder)) << run.out;
        EXPECT_EQ(shareLine[1], folderLine[2]) << run.out;
        EXPECT_EQ(shareLine[2], folderLine[1]) << run.out;
    }

    // The paths listed in duplicate groups.
    static std::vector<std::string> DuplicatePaths(const std::string &out) {
        std::vector<std::string> paths;
        std::istringstream lines(out.substr(out.find("\nduplicates: ") + 1));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
            if (line.rfind("      ", 0) == 0)
                paths.push_back(line.substr(6));
        }
        return paths;
    }

    static constexpr int kFolders = static_cast<int>(Change::kCount);
    static constexpr int kFilesEach = 20;
    const std::string kChanged = std::string(5000, 'c');
    const std::string kKept = std::string(6000, 'k');
    std::string tree = root.path() + "/tree";
    std::string outside = root.path() + "/outside";
};

// Stopped before the sample pass, and again after it with the content pass to come, the run
// finds every file of one duplicate set changed, each in another way: no changed file is
// listed as a duplicate, the unchanged set is, and nothing blocks.
TEST_F(ChurnRunTest, FilesChangedBeforeEachDuplicatePassAreNotListed) {
    const int between = PutBetweenThePasses();
    for (const std::string &fault :
         {std::string("bdb_commit:1:pause"), "bdb_put:" + std::to_string(between) + ":pause"}) {
        SCOPED_TRACE(fault);
        fs::remove_all(tree);
        SetUp();
        PausedTool run(Args(), fault);
        ASSERT_TRUE(run.WaitForPause());
        for (int i = 0; i < kFolders; ++i) {
            const std::string folder = tree + "/d" + std::to_string(i);
            Apply(folder + "/changed", static_cast<Change>(i), kChanged, outside);
        }
        ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
        const ToolResult finished = WaitOrKill(run);
        // Every changed file but the one rewritten as it was is a candidate lost, and said so.
        ASSERT_EQ(finished.status, 3) << finished.err;
        EXPECT_NE(finished.out.find("duplicates not examined: "), std::string::npos)
            << finished.out;
        ExpectNothingFollowed(finished);
        // Only the last of the changed set is as the walk saw it, and alone in its set; the
        // kept file of the folder that became a link is not reached either.
        std::vector<std::string> expected;
        for (int i = 0; i < kFolders; ++i) {
            if (static_cast<Change>(i) != Change::kFolderLinkedOutside)
                expected.push_back(tree + "/d" + std::to_string(i) + "/kept");
        }
        std::vector<std::string> listed = DuplicatePaths(finished.out);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, expected) << finished.out;
        EXPECT_NE(finished.out.find("\nduplicates: 1 group, 9 files, "), std::string::npos)
            << finished.out;
    }
}

// Another thread keeps changing files and folders of the tree, at random but from a fixed seed,
// for the whole of two runs (full and sampled): each run finishes, follows no link to a file
// or folder, and its totals agree.
TEST_F(ChurnRunTest, RunsOverATreeThatKeepsChangingFinish) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> changes{0};
    std::thread churn([&] {
        std::mt19937 random(20);
        while (!stop.load()) {
            const int folder = static_cast<int>(random() % kFolders);
            const std::string base = tree + "/d" + std::to_string(folder);
            auto change = static_cast<Change>(random() % static_cast<int>(Change::kCount));
            // Folders are swapped for links and back below; one left a link would take the
            // churn's later writes outside.
            if (change == Change::kFolderLinkedOutside)
                change = Change::kRegular;
            switch (random() % 4) {
                case 0:
                    Apply(base + "/changed", change, kChanged, outside);
                    break;
                case 1:
                    Apply(base + "/sub/f" + std::to_string(random() % kFilesEach), change,
                          std::string(100, 'a'), outside);
                    break;
                default: {
                    // A folder swapped for a link to the like-named folder outside, and back.
                    const std::string away = base + ".away";
                    if (::rename(base.c_str(), away.c_str()) == 0) {
                        ::symlink(outside.c_str(), base.c_str());
                        std::this_thread::yield();
                        ::unlink(base.c_str());
                        ::rename(away.c_str(), base.c_str());
                    }
                }
            }
            changes.fetch_add(1);
        }
    });
    std::vector<ToolResult> runs;
    for (const char *comparison : {"--full", "--sampled"}) {
        std::vector<std::string> args = Args();
        args.insert(args.begin() + 1, comparison);
        args.insert(args.begin(), {"/usr/bin/timeout", "120", tarn::test::ToolPath()});
        runs.push_back(tarn::test::RunProgram(args));
    }
    stop.store(true);
    churn.join();
    for (const ToolResult &run : runs) {
        EXPECT_TRUE(run.status == 0 || run.status == 3) << run.status << run.err;
        ExpectNothingFollowed(run);
    }
    std::printf("%llu changes made during the runs\n",
                static_cast<unsigned long long>(changes.load()));
    EXPECT_GT(changes.load(), 100u);
}

}  // namespace
