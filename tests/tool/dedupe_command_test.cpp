// tarnreport dedupe end to end: the plan changes nothing, the actions leave one file per group
// with its content, and every file that is not what the run saw is left alone and counted.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/private_tmpfs.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::FindOnPath;
using tarn::test::InChildWithTmpfs;
using tarn::test::kNoPrivateMount;
using tarn::test::ReadFile;
using tarn::test::RunProgram;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// What a file is: its inode, link count and bytes.
struct FileState {
    // The zeros and the empty content also stand for a path that lstat cannot read, so a missing
    // file compares unequal to one that is there.
    ino_t inode = 0;
    nlink_t links = 0;
    std::string content;
    // The link count is compared too, so a new hard link to a file shows even when its inode and
    // bytes are the same. Times, owner and mode are not part of the comparison.
    bool operator==(const FileState &other) const {
        return inode == other.inode && links == other.links && content == other.content;
    }
};

// A file's state by its path (folders on the way followed, the last part not).
FileState StateOf(const std::string &path) {
    FileState state;
    // lstat describes a link itself and not its target, so a file replaced by a link shows another
    // inode and, not being a regular file, empty content.
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return state;
    state.inode = status.st_ino;
    state.links = status.st_nlink;
    if (S_ISREG(status.st_mode))
        state.content = ReadFile(path);
    return state;
}

// Maps every path below the tree that is not a folder to its state. Two snapshots are equal only
// if no such name came or went and no inode, link count or content changed, which is how the tests
// prove that a command did nothing. Links are listed but not followed.
std::map<std::string, FileState> Snapshot(const std::string &tree) {
    std::map<std::string, FileState> files;
    for (const auto &entry : fs::recursive_directory_iterator(tree)) {
        struct stat status;
        if (::lstat(entry.path().c_str(), &status) != 0 || S_ISDIR(status.st_mode))
            continue;
        FileState &state = files[entry.path().string()];
        state.inode = status.st_ino;
        state.links = status.st_nlink;
        if (S_ISREG(status.st_mode))
            state.content = ReadFile(entry.path().string());
    }
    return files;
}

// Bytes the distinct inodes of the tree take (apparent sizes).
uint64_t InodeBytes(const std::string &tree) {
    // Keyed by inode, so several names of one file count once: three hard links to 2000 bytes add
    // 2000, three separate copies 6000. Inode numbers are unique within one file system, so the
    // tree must not span two.
    std::map<ino_t, uint64_t> inodes;
    for (const auto &entry : fs::recursive_directory_iterator(tree)) {
        struct stat status;
        if (::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            inodes[status.st_ino] = static_cast<uint64_t>(status.st_size);
    }
    uint64_t bytes = 0;
    for (const auto &[inode, size] : inodes)
        bytes += size;
    return bytes;
}

// The exact byte count a summary line gives: "... (1,234 bytes) freed".
uint64_t BytesFreed(const std::string &out) {
    // Finds the end of the number first and then goes back to the bracket that opens it, so
    // earlier brackets in the output do no harm. The commas are dropped: "(1,234 bytes) freed"
    // gives 1234.
    const size_t end = out.find(" bytes) freed");
    if (end == std::string::npos)
        return UINT64_MAX;
    const size_t start = out.rfind('(', end);
    std::string digits;
    for (size_t i = start + 1; i < end; ++i) {
        if (out[i] != ',')
            digits += out[i];
    }
    return std::stoull(digits);
}

void SetMtime(const std::string &path, time_t seconds) {
    // Sets access and modification time alike, in whole seconds, and on a link itself if the path
    // is one. A failed assertion leaves this helper but not the test that called it.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// SetUp writes a tree with known duplicates, Scan makes a run of it, and Dedupe acts on that run.
// Dedupe adds no run's name to the arguments, so the tests count on the tool taking the run of the
// latest Scan. Some tests call SetUp again to get a fresh tree.
class DedupeCommandTest : public TarnTest {
  protected:
    void SetUp() override {
        ::umask(022);
        tree = root.path() + "/tree";
        // Group g has files of 1000 * (g + 1) bytes, all of one letter, in g % 3 + 2 copies: 2, 3,
        // 4, 2, 3 and 4 for groups 0 to 5. That is 18 files, 12 of them more than needed.
        for (int group = 0; group < 6; ++group) {
            const std::string content(1000 * (group + 1), static_cast<char>('a' + group));
            for (int copy = 0; copy <= group % 3 + 1; ++copy)
                WriteFile(Path(group, copy), content);
        }
        // A file without a twin, which no action may touch.
        WriteFile(tree + "/alone/one", "only one of me");
    }

    std::string Path(int group, int copy) const {
        return tree + "/g" + std::to_string(group) + "/c" + std::to_string(copy) + "/file";
    }

    ToolResult Scan(const std::vector<std::string> &options = {},
                    const std::vector<std::string> &paths = {}) {
        // Although --top is 1, the dedupe plan is expected to find all six groups.
        std::vector<std::string> args = {"scan", "--any-name", "--all-duplicates", "--top", "1"};
        args.insert(args.end(), options.begin(), options.end());
        if (paths.empty())
            args.push_back(tree);
        args.insert(args.end(), paths.begin(), paths.end());
        ToolResult result = RunTool(args);
        // EXPECT and not ASSERT, as a fatal assertion cannot stand in a function that returns a
        // value. A failed scan therefore does not stop the test here.
        EXPECT_EQ(result.status, 0) << result.err;
        run = fs::path(result.LastLine()).parent_path().string();
        return result;
    }

    ToolResult Dedupe(const std::vector<std::string> &options) {
        std::vector<std::string> args = {"dedupe"};
        args.insert(args.end(), options.begin(), options.end());
        return RunTool(args);
    }

    std::string tree;
    std::string run;
};

TEST_F(DedupeCommandTest, ThePlanChangesNothing) {
    Scan();
    const auto before = Snapshot(tree);
    for (const char *action : {"--hardlink", "--reflink", "--delete"}) {
        // No --yes is given, so each action must stop at its plan.
        const ToolResult plan = Dedupe({action});
        EXPECT_EQ(plan.status, 0) << plan.err;
        EXPECT_NE(plan.out.find("nothing was changed (add --yes to act)"), std::string::npos);
        EXPECT_NE(plan.out.find("in 6 groups"), std::string::npos) << plan.out;
        EXPECT_EQ(Snapshot(tree), before) << action;
    }
    // A dedupe that acts leaves a log named "dedupe-..." in the run's folder; a plan must leave
    // none.
    bool logged = false;
    for (const auto &entry : fs::directory_iterator(run))
        logged = logged || entry.path().filename().string().rfind("dedupe-", 0) == 0;
    EXPECT_FALSE(logged);
}

TEST_F(DedupeCommandTest, HardLinksLeaveOneInodePerGroupAndTheContents) {
    Scan();
    const auto before = Snapshot(tree);
    // Measured before the links are made, to be set against the sum the tool reports.
    const uint64_t bytesBefore = InodeBytes(tree);
    const ToolResult done = Dedupe({"--hardlink", "--yes"});
    ASSERT_EQ(done.status, 0) << done.out << done.err;
    const auto after = Snapshot(tree);
    // All names of a group must lead to one inode and still give the bytes they gave before.
    for (int group = 0; group < 6; ++group) {
        std::set<ino_t> inodes;
        for (int copy = 0; copy <= group % 3 + 1; ++copy) {
            inodes.insert(after.at(Path(group, copy)).inode);
            EXPECT_EQ(after.at(Path(group, copy)).content, before.at(Path(group, copy)).content);
        }
        EXPECT_EQ(inodes.size(), 1u) << "group " << group;
    }
    EXPECT_EQ(after.at(tree + "/alone/one"), before.at(tree + "/alone/one"));
    // The tool's number must equal what the tree really lost: 1000 + 2 * 2000 + 3 * 3000 + 4000 +
    // 2 * 5000 + 3 * 6000 = 46000 bytes for the surplus copies of the six groups.
    EXPECT_EQ(BytesFreed(done.out), bytesBefore - InodeBytes(tree)) << done.out;
    // The log tells the same, line for line.
    std::string log;
    for (const auto &entry : fs::directory_iterator(run)) {
        if (entry.path().filename().string().rfind("dedupe-", 0) == 0)
            log = ReadFile(entry.path().string());
    }
    // Every group has a copy 1, and it must be among the linked files, so the file kept by default
    // is a different one.
    for (int group = 0; group < 6; ++group)
        EXPECT_NE(log.find("linked   " + Path(group, 1)), std::string::npos) << log;
    EXPECT_NE(log.find(" bytes) freed; 0 files refused"), std::string::npos) << log;
}

// Each case spoils one copy of group 1 (three files) after the scan, or before it for what the
// run must already have seen; the spoilt file is refused, left as it is and counted.
TEST_F(DedupeCommandTest, AFileThatIsNotWhatTheRunSawIsRefusedAndLeftAlone) {
    struct Case {
        const char *name;
        // True where the run must record the odd owner or mode itself. The refusal then comes from
        // the difference within the group; the same change after the scan could be refused as a
        // change since the run.
        bool beforeScan;
        std::function<void(const std::string &copy, const std::string &kept)> spoil;
        const char *why;
    };
    const std::vector<Case> cases = {
        {"content changed, size and mtime restored", false,
         [](const std::string &copy, const std::string &) {
             struct stat status;
             ASSERT_EQ(::stat(copy.c_str(), &status), 0);
             std::string content = ReadFile(copy);
             // The content is all 'b', so this changes one byte and keeps the length of 2000.
             content[10] = 'x';
             WriteFile(copy, content);
             SetMtime(copy, status.st_mtim.tv_sec);
             // SetMtime leaves whole seconds, so the exact times, nanoseconds included, are put
             // back here from the status read before the write. Size and mtime now match the run
             // again, and the tool must notice the change by other means.
             const struct timespec times[2] = {status.st_atim, status.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
         },
         "changed since the run"},
        {"replaced by a link", false,
         [](const std::string &copy, const std::string &kept) {
             ASSERT_EQ(::unlink(copy.c_str()), 0);
             // The link leads to the kept file, so a comparison that followed it would find equal
             // bytes.
             ASSERT_EQ(::symlink(kept.c_str(), copy.c_str()), 0);
         },
         "it is a link"},
        {"a folder on its path replaced by a link", false,
         [](const std::string &copy, const std::string &) {
             const fs::path folder = fs::path(copy).parent_path();
             // The path still leads to the very same file, now through a link to the moved folder.
             // The file's own state gives no hint; the folders on the way have to be checked.
             fs::rename(folder, folder.string() + ".moved");
             fs::create_directory_symlink(folder.string() + ".moved", folder);
         },
         "is a link or no folder"},
        {"another owner", true,
         [](const std::string &copy, const std::string &) {
             ASSERT_EQ(::chown(copy.c_str(), 4321, 4321), 0);
         },
         "owner, group or mode differ"},
        {"another mode", true,
         [](const std::string &copy, const std::string &) {
             ASSERT_EQ(::chmod(copy.c_str(), 0600), 0);
         },
         "owner, group or mode differ"},
    };
    for (const Case &spoilt : cases) {
        SCOPED_TRACE(spoilt.name);
        const std::string copy = Path(1, 2);
        // Naming the kept file by its age fixes which file the others are linked to, so the spoilt
        // copy is never the one kept.
        const std::string kept = Path(1, 0);
        // The oldest, so that --keep oldest keeps it.
        SetMtime(kept, 1000000000);
        if (spoilt.beforeScan)
            spoilt.spoil(copy, kept);
        Scan();
        if (!spoilt.beforeScan)
            spoilt.spoil(copy, kept);
        // Taken after the spoiling, since the spoilt file must stay exactly as the test left it.
        const FileState before = StateOf(copy);
        const ToolResult done = Dedupe({"--hardlink", "--keep", "oldest", "--yes"});
        // Exit 3 tells that the command did its work but refused some files; the count further
        // down shows that it was just this one.
        EXPECT_EQ(done.status, 3) << done.out << done.err;
        EXPECT_NE(done.out.find("refused  " + copy + ": "), std::string::npos) << done.out;
        EXPECT_NE(done.out.find(spoilt.why), std::string::npos) << done.out;
        EXPECT_NE(done.out.find("; 1 file refused"), std::string::npos) << done.out;
        EXPECT_EQ(StateOf(copy), before);
        // The other copy of the group was linked all the same.
        EXPECT_EQ(StateOf(Path(1, 1)).inode, StateOf(kept).inode);
        // Back to a fresh tree for the next case.
        fs::remove_all(tree);
        // Called by hand to write the groups anew. The owner, mode, link or moved folder of the
        // last case went with the old tree.
        SetUp();
    }
}

TEST_F(DedupeCommandTest, AFileOnAnotherFileSystemIsRefused) {
    const std::string other = root.make("other/") + "mnt";
    fs::create_directories(other);
    const int status = InChildWithTmpfs(other, "size=1m", [&] {
        // The same bytes as group 0, so the scan of both paths puts this file in that group. Hard
        // links cannot cross file systems, so whichever file is kept, the one on the tmpfs must
        // come out unchanged.
        WriteFile(other + "/file", ReadFile(Path(0, 0)));
        Scan({}, {tree, other});
        const auto before = Snapshot(other);
        const ToolResult done = Dedupe({"--hardlink", "--yes"});
        EXPECT_EQ(done.status, 3) << done.out << done.err;
        EXPECT_NE(done.out.find("another file system"), std::string::npos) << done.out;
        EXPECT_EQ(Snapshot(other), before);
    });
    // A machine that forbids the mount gives this status of its own, which skips the test instead
    // of failing it.
    if (status == kNoPrivateMount)
        GTEST_SKIP() << "this machine lets no test mount a tmpfs in a private mount namespace";
    EXPECT_EQ(status, 0);
}

TEST_F(DedupeCommandTest, ASampledRunNeedsItsOwnYes) {
    Scan({"--sampled"});
    const auto before = Snapshot(tree);
    // --yes alone is not enough for a run made with --sampled, because its files were not compared
    // in full. The whole command is refused with exit 1 before it changes a file.
    const ToolResult refused = Dedupe({"--hardlink", "--yes"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("compared samples only"), std::string::npos) << refused.err;
    EXPECT_EQ(Snapshot(tree), before);
    const ToolResult done = Dedupe({"--hardlink", "--yes", "--yes-sampled"});
    EXPECT_EQ(done.status, 0) << done.err;
    // The first and the last of the four copies of group 2 are now one file, so the second flag
    // let the action through.
    EXPECT_EQ(Snapshot(tree).at(Path(2, 3)).inode, Snapshot(tree).at(Path(2, 0)).inode);
}

TEST_F(DedupeCommandTest, DeleteKeepsTheChosenFileAndNeverTheLastCopy) {
    // Group 2 has four copies with distinct times: c1 the newest, c3 the oldest.
    const std::vector<time_t> times = {1600000000, 1700000000, 1650000000, 1500000000};
    for (int copy = 0; copy < 4; ++copy)
        SetMtime(Path(2, copy), times[static_cast<size_t>(copy)]);
    // Pairs each rule with the copy of group 2 that must survive. For "first" the -1 means that
    // the test does not say which one stays, just that exactly one does.
    for (const auto &[keep, survivor] :
         std::vector<std::pair<std::string, int>>{{"newest", 1}, {"oldest", 3}, {"first", -1}}) {
        SCOPED_TRACE(keep);
        Scan();
        // Group 0's kept file vanished: its other copy is the last one and must stay.
        const ToolResult plan = Dedupe({"--delete", "--keep", keep});
        // The plan is read to learn which file of group 0 would be kept, so that this very file
        // can be removed before the action.
        const size_t group0 = plan.out.find("keep     " + tree + "/g0/");
        ASSERT_NE(group0, std::string::npos) << plan.out;
        // "keep" and its five spaces are 9 characters; the path begins after them and ends at the
        // line break.
        const std::string kept0 =
            plan.out.substr(group0 + 9, plan.out.find('\n', group0) - group0 - 9);
        const std::string other0 = kept0 == Path(0, 0) ? Path(0, 1) : Path(0, 0);
        ASSERT_EQ(::unlink(kept0.c_str()), 0);
        // The stored run still names the vanished file as the one to keep. Deleting the other copy
        // on the strength of that would lose the content, so the group must be refused as a whole,
        // which gives exit 3.
        const ToolResult done = Dedupe({"--delete", "--keep", keep, "--yes"});
        EXPECT_EQ(done.status, 3) << done.out << done.err;
        EXPECT_TRUE(fs::exists(other0));
        EXPECT_NE(done.out.find("refused  the whole group"), std::string::npos) << done.out;
        int left = 0;
        for (int copy = 0; copy < 4; ++copy) {
            if (fs::exists(Path(2, copy))) {
                ++left;
                if (survivor >= 0) {
                    EXPECT_EQ(copy, survivor);
                }
            }
        }
        EXPECT_EQ(left, 1);
        // Starts at 1, as group 0 was dealt with above. In the other groups one copy must be left,
        // neither none nor two.
        for (int group = 1; group < 6; ++group) {
            int kept = 0;
            for (int copy = 0; copy <= group % 3 + 1; ++copy)
                kept += fs::exists(Path(group, copy)) ? 1 : 0;
            EXPECT_EQ(kept, 1) << "group " << group;
        }
        fs::remove_all(tree);
        // The new files carry the current time, so the distinct times of group 2 have to be set
        // again before the next rule is tried.
        SetUp();
        for (int copy = 0; copy < 4; ++copy)
            SetMtime(Path(2, copy), times[static_cast<size_t>(copy)]);
    }
}

TEST_F(DedupeCommandTest, ReflinkIsRefusedWhereTheFileSystemCannotShareExtents) {
    const std::string mount = root.make("tmpfs/") + "mnt";
    fs::create_directories(mount);
    const int status = InChildWithTmpfs(mount, "size=4m", [&] {
        // Two equal files on a tmpfs, which has no shared extents to offer. The tool must refuse
        // and may not fall back to a hard link or a new copy; the snapshot would show either.
        WriteFile(mount + "/a/file", std::string(5000, 'q'));
        WriteFile(mount + "/b/file", std::string(5000, 'q'));
        Scan({}, {mount});
        const auto before = Snapshot(mount);
        const ToolResult done = Dedupe({"--reflink", "--yes"});
        EXPECT_EQ(done.status, 3) << done.out << done.err;
        EXPECT_NE(done.out.find("cannot share extents"), std::string::npos) << done.out;
        EXPECT_EQ(Snapshot(mount), before);
    });
    if (status == kNoPrivateMount)
        GTEST_SKIP() << "this machine lets no test mount a tmpfs in a private mount namespace";
    EXPECT_EQ(status, 0);
}

// The extents of the copy on XFS become the kept file's (filefrag flags them "shared"); the
// files stay files of their own with the same bytes.
TEST_F(DedupeCommandTest, ReflinkSharesTheExtentsOnXfs) {
    if (!fs::exists("/usr/sbin/mkfs.xfs") || FindOnPath("filefrag").empty())
        GTEST_SKIP() << "mkfs.xfs (xfsprogs) or filefrag is missing: could not make an XFS image";
    // truncate gives the image its size without writing the blocks, so it takes little real space.
    const std::string image = root.path() + "/xfs.img";
    const std::string mount = root.make("xfs/") + "mnt";
    fs::create_directories(mount);
    const std::string tool = tarn::test::ToolPath();
    // The mount lives in a mount namespace of its own: the whole scenario runs in it.
    const std::string script =
        "truncate -s 320M " + image + " && /usr/sbin/mkfs.xfs -q " + image + " && mount -o loop " +
        image + " " + mount + " || exit 77; set -e; mkdir " + mount + "/a " + mount +
        "/b; head -c 1048576 /dev/urandom > " + mount + "/a/f; cp " + mount + "/a/f " + mount +
        "/b/f; sync; " + tool + " scan --any-name --top 1 " + mount + " > /dev/null; " + tool +
        " dedupe --reflink --yes; sync; echo frag; filefrag -v " + mount +
        "/b/f; stat -c 'inode %i' " + mount + "/a/f " + mount + "/b/f; cmp " + mount + "/a/f " +
        mount + "/b/f && echo same bytes";
    // In the script, a failure up to the mount ends with 77, and set -e stands after that point.
    // So 77 means that there was no XFS to test on, while another status is a real failure. The
    // private namespace keeps the mount from the rest of the system and ends with the script.
    const ToolResult run =
        RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script});
    if (run.status == 77)
        GTEST_SKIP() << "could not make and mount an XFS image on a loop device: " << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("shared   " + mount + "/b/f"), std::string::npos) << run.out;
    // The search starts at the marker that the script prints before filefrag. The tool's own line
    // "shared   ..." comes earlier and would otherwise satisfy the check by itself.
    const std::string frag = run.out.substr(run.out.find("frag\n"));
    EXPECT_NE(frag.find("shared"), std::string::npos) << frag;
    EXPECT_NE(run.out.find("same bytes"), std::string::npos);
    // stat prints one such line for each file. If there were none, first + 1 would wrap to 0, the
    // second search would find nothing either, and the assertion would stop the test before substr
    // is reached.
    const size_t first = run.out.find("inode ");
    const size_t second = run.out.find("inode ", first + 1);
    ASSERT_NE(second, std::string::npos);
    // The inodes must differ: equal ones would mean that the tool had made a hard link instead of
    // sharing the extents.
    EXPECT_NE(run.out.substr(first, run.out.find('\n', first) - first),
              run.out.substr(second, run.out.find('\n', second) - second));
}

TEST_F(DedupeCommandTest, BadInputIsRefusedWithNothingLost) {
    Scan();
    const auto before = Snapshot(tree);
    // A run that does not exist ends with exit 1, as does a path outside the shares. Leaving out
    // the action altogether gives exit 2.
    const ToolResult missing = Dedupe({"--hardlink", "--yes", "1999-01-01_00-00-00"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(missing.err.empty());
    const ToolResult outside = Dedupe({"--hardlink", "--yes", "--only", "/nowhere/else"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("outside every share"), std::string::npos) << outside.err;
    const ToolResult none = Dedupe({"--yes"});
    EXPECT_EQ(none.status, 2);
    // A damaged run: its stored groups cut short.
    const std::string groups = run + "/dupgroups.db";
    // This has to come last, because the run stays damaged and would be refused whatever the other
    // arguments were.
    ASSERT_EQ(::truncate(groups.c_str(), 100), 0);
    const ToolResult damaged = Dedupe({"--hardlink", "--yes"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("nothing was changed"), std::string::npos) << damaged.err;
    // One comparison at the end covers all four commands.
    EXPECT_EQ(Snapshot(tree), before);
}

TEST_F(DedupeCommandTest, AReadOnlyFileSystemAndAFullOneLoseNoFile) {
    Scan();
    const auto before = Snapshot(tree);
    // The tree read-only (a read-only bind mount in a private namespace): every link fails.
    const int readOnly = tarn::test::InChild([&] {
        // The new namespace is made private first, so that the mounts do not spread outside. The
        // tree is then bound onto itself to become a mount of its own, and made read-only in a
        // second call, since the call that makes a bind mount ignores the read-only flag. _exit
        // ends the child at once with the status that the parent turns into a skip.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(tree.c_str(), tree.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, tree.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ::_exit(kNoPrivateMount);
        const ToolResult done = Dedupe({"--hardlink", "--yes"});
        EXPECT_EQ(done.status, 3) << done.out << done.err;
        EXPECT_NE(done.out.find("Read-only file system"), std::string::npos) << done.out;
        EXPECT_EQ(Snapshot(tree), before);
    });
    if (readOnly == kNoPrivateMount)
        GTEST_SKIP() << "this machine lets no test make a private read-only mount";
    EXPECT_EQ(readOnly, 0);
    // Looks again from outside the namespace, where the tree was writable all along.
    EXPECT_EQ(Snapshot(tree), before);

    // A tmpfs without a free inode: a hard link takes one there, so the link cannot be made,
    // and the file keeps its name.
    const std::string full = root.make("full/") + "mnt";
    fs::create_directories(full);
    const int fullDisk = InChildWithTmpfs(full, "size=1m,nr_inodes=8", [&] {
        WriteFile(full + "/a/file", "same bytes");
        WriteFile(full + "/b/file", "same bytes");
        // The scan comes before the filling, so the run knows the two equal files and the shortage
        // meets dedupe alone.
        Scan({}, {full});
        // The mount's root, two folders and two files take five of the eight inodes, so at most
        // three of these opens succeed. For the others close gets -1 and merely fails.
        for (int i = 0; i < 8; ++i)
            ::close(::open((full + "/fill" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600));
        // Taken after the filling, so the filler files belong to the state that must not change.
        const auto inside = Snapshot(full);
        const ToolResult done = Dedupe({"--hardlink", "--yes"});
        EXPECT_EQ(done.status, 3) << done.out << done.err;
        EXPECT_NE(done.out.find("No space left on device"), std::string::npos) << done.out;
        EXPECT_EQ(Snapshot(full), inside);
    });
    if (fullDisk == kNoPrivateMount)
        GTEST_SKIP() << "this machine lets no test mount a tmpfs in a private mount namespace";
    EXPECT_EQ(fullDisk, 0);
}

}  // namespace
