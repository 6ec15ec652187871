// The collector over small generated trees: what it feeds the scan database (each file once,
// regular files only, flagged names), what it leaves out and records (mount points, loops,
// excluded and named folders, unreadable entries), and how it stops when the disk is full.
#include "collect/collector.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/filetypes.h>
#include <tarnreport/options.h>

#include "support/test_env.h"

namespace tarn::tool {
namespace {

namespace fs = std::filesystem;
using test::TarnTest;
using test::WriteFile;

// Totals that the collector's own counters are held to. names counts directory entries and files
// counts distinct inodes, so names - files is the number of extra hard links.
struct Distinct {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t names = 0;
};

// What du -x would count of the regular files below the roots: each (device, inode) once.
Distinct DistinctFiles(const std::vector<std::string> &roots) {
    // Inode numbers are unique only within one device, so the device is part of the key. The set
    // spans the roots, which makes overlapping or repeated roots add nothing the second time.
    std::set<std::pair<dev_t, ino_t>> seen;
    Distinct distinct;
    for (const std::string &root : roots) {
        // The iterator does not follow symbolic links to folders by default, so a link such as
        // links/to-b in the linked tree adds no files here.
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            struct stat status;
            // lstat looks at the link itself, so a symbolic link to a regular file fails S_ISREG
            // and is left out, as is a fifo.
            if (::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            // Counted before the inode check, so a second name of a known file still raises names
            // while files and bytes stay as they are.
            ++distinct.names;
            if (seen.insert({status.st_dev, status.st_ino}).second) {
                ++distinct.files;
                distinct.bytes += static_cast<uint64_t>(status.st_size);
            }
        }
    }
    return distinct;
}

// Runs body in a child process and returns the text it reports; the child's own state (a
// mount namespace, another user, a full file system) ends with it.
std::string InChild(const std::function<std::string()> &body) {
    // Only the returned text crosses from the child to the parent. Members changed in body, such
    // as issues, and failed expectations there stay in the child's copy of memory, so whatever a
    // test wants to check must be put into the report.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The child must end in _exit below: returning from here would run the rest of the test a
        // second time, along with the parent's destructors and their clean-up of shared files.
        const std::string report = body();
        const ssize_t written = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    // The parent closed its own write end first. Otherwise read would never see the end of the
    // pipe, because a writer would still be open after the child has exited.
    std::string report;
    char buffer[4096];
    // Reads until end of file, before waitpid. Waiting first could hang on a report larger than
    // the pipe's buffer, with the child blocked in write and the parent blocked on the child.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return report;
}

// A private mount namespace, as root directly and otherwise in a user namespace of our own
// (as `unshare -rm` makes).
std::string EnterMountNamespace() {
    // Returns an empty string on success and a text starting with "skip:" otherwise. Must run
    // inside InChild, since unshare changes the calling process for good.
    if (::geteuid() != 0) {
        // Both ids are read before unshare. Inside the new user namespace they have no mapping
        // yet, and geteuid would return the overflow id instead of the real one.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("skip: no user namespace: ") + std::strerror(errno);
        // The kernel lets a process without privileges write gid_map only after setgroups has been
        // denied, so this line has to come before the gid_map line.
        WriteFile("/proc/self/setgroups", "deny");
        // One id is mapped: 0 inside stands for the caller's own id outside. For uid 1000 the line
        // reads "0 1000 1", which makes the child root within its namespace and lets it mount.
        WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("skip: no mount namespace: ") + std::strerror(errno);
    }
    // A new mount namespace can still share mount events with the one it was copied from. Making
    // the whole tree private keeps the test's mounts from showing up outside the child.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("skip: cannot make mounts private: ") + std::strerror(errno);
    return "";
}

// Turns an issue into one comparable line. A non-zero error means a failed system call, given as
// step, path and system message; zero means an entry left out on purpose, given as path and
// reason.
std::string IssueText(const CollectionIssue &issue) {
    if (issue.error != 0)
        return std::string(DescribeStep(issue.step)) + " " + issue.path + ": " +
               std::strerror(issue.error);
    return issue.path + ": " + DescribeSkip(issue.reason);
}

// Gives each test a temporary tree path, a database folder and the two hash tables the library
// calls take. The usual path is to write files below tree, call Collect, then compare its
// counters, the issues gathered and what is read back from the database.
class CollectorTest : public TarnTest {
  protected:
    void SetUp() override {
        // Only the path is set here. The tree folder comes into being when a test writes its first
        // file below it, which lets the test of overlong paths create it by itself with mkdirat.
        tree = root.path() + "/tree";
        database = root.path() + "/db";
        fs::create_directories(database);
        fileTypes = TLIBCSzHashAlloc(512);
        ASSERT_EQ(TarnDarInitFileTypeHash(&fileTypes), 0);
        profile = TLIBCSzHashAlloc(16);
    }
    void TearDown() override {
        TLIBCSzHashFree(fileTypes);
        TLIBCSzHashFree(profile);
    }

    // Opens the database for writing and sets up duplicate finding and the classifier before any
    // file is fed. A non-zero duplicates value switches the finder on. Returns false if opening or
    // the classifier fails.
    bool OpenDatabase(int duplicates) {
        if (DBInit(profile, TARNBDB_OPEN_CREATE, database.c_str()) != 0)
            return false;
        SetDupFinder(duplicates);
        return SetClassifier(profile) == 0;
    }

    // Collects the roots as shares named r0, r1, ... and closes the database.
    Collector &Collect(const std::vector<std::string> &roots, CollectorOptions options = {},
                       int duplicates = 0) {
        // The reference returned below points at the collector member, so it is valid until the
        // next Collect, which replaces that object. Tests that collect twice must take the new
        // reference.
        EXPECT_TRUE(OpenDatabase(duplicates));
        // The callback is set before the first share is walked, so that issues met at a root
        // itself are gathered too.
        collector = std::make_unique<Collector>(fileTypes, std::move(options));
        collector->OnIssue(
            [this](const CollectionIssue &issue) { issues.push_back(IssueText(issue)); });
        // CollectShare is expected to return true even for a root that is missing or excluded.
        // That outcome shows in the share's collected flag and in the issues, while false is kept
        // for a collection that has to stop.
        for (size_t i = 0; i < roots.size(); ++i)
            EXPECT_TRUE(collector->CollectShare("r" + std::to_string(i), roots[i]));
        // The search for duplicates works on the database just filled, so it has to run before
        // DBClose.
        if (duplicates != 0) {
            EXPECT_EQ(FindDuplicate(profile, 0), 0);
        }
        EXPECT_EQ(DBClose(), 0);
        return *collector;
    }

    // The file counts and byte totals stored for each share's root folder, by path.
    std::map<std::string, std::pair<uint64_t, uint64_t>> StoredShares() {
        // Leaves the database open for reading; the caller calls DBClose before it opens it again.
        // A path that occurs for two shares would take one slot in the map.
        std::map<std::string, std::pair<uint64_t, uint64_t>> stored;
        EXPECT_EQ(DBInit(profile, TARNBDB_OPEN_READ, database.c_str()), 0);
        shareHandler->SetCursor(DB_OPT_ASCENDING);
        uint32_t id = 0;
        bool done = false;
        // GetNext returning false ends the loop, but that alone does not prove the end was
        // reached. The check of done afterwards tells a complete pass from one cut short.
        while (shareHandler->GetNext(id, done)) {
            Folder folder;
            EXPECT_TRUE(folderHandler->Get(id, folder));
            stored[folder.path] = {folder.sum.count, folder.sum.size};
        }
        EXPECT_TRUE(done);
        return stored;
    }

    // Counts the entries of the duplicates table. Unlike StoredShares it closes the database
    // itself, so it must be called while none is open.
    size_t StoredDuplicateGroups() {
        EXPECT_EQ(DBInit(profile, TARNBDB_OPEN_READ, database.c_str()), 0);
        dupHandler->SetCursor(DB_OPT_ASCENDING);
        size_t groups = 0;
        unsigned long key = 0;
        IdList ids;
        bool done = false;
        while (dupHandler->GetNext(key, ids, done))
            ++groups;
        EXPECT_TRUE(done);
        DBClose();
        return groups;
    }

    std::string tree, database;
    TLIBC_SZHASH *fileTypes = nullptr;
    TLIBC_SZHASH *profile = nullptr;
    std::unique_ptr<Collector> collector;
    std::vector<std::string> issues;
};

// A tree where one file has several names: hard links in other folders, under the same name.
class LinkedTreeTest : public CollectorTest {
  protected:
    void SetUp() override {
        CollectorTest::SetUp();
        // The distinct files are photo.jpg (5000 bytes), notes.txt (5), data.bin (70000) and empty
        // (0): 4 files with 75005 bytes. With the three hard links below they have 7 names.
        WriteFile(tree + "/a/photo.jpg", std::string(5000, 'p'));
        WriteFile(tree + "/a/notes.txt", "notes");
        WriteFile(tree + "/b/c/data.bin", std::string(70000, 'd'));
        WriteFile(tree + "/b/empty", "");
        fs::create_directories(tree + "/links");
        fs::create_hard_link(tree + "/a/photo.jpg", tree + "/links/photo.jpg");
        fs::create_hard_link(tree + "/a/photo.jpg", tree + "/b/photo.jpg");
        fs::create_hard_link(tree + "/b/c/data.bin", tree + "/links/data.bin");
        // Never fed: links, special files.
        fs::create_symlink(tree + "/a/photo.jpg", tree + "/links/symlink.jpg");
        // Were this link followed, the files below b would be met again by a second path.
        fs::create_directory_symlink(tree + "/b", tree + "/links/to-b");
        ASSERT_EQ(::mkfifo((tree + "/a/fifo").c_str(), 0600), 0);
    }
};

TEST_F(LinkedTreeTest, HardLinksAreFedOnceAndNeverPairedAsDuplicates) {
    // Duplicate finding is on here, because three names with the same content are just what a
    // finder working by path would report as a group.
    const Collector &collected = Collect({tree}, {}, 1);
    const Distinct distinct = DistinctFiles({tree});
    EXPECT_EQ(distinct.files, 4u);
    EXPECT_EQ(collected.Counts().files, distinct.files);
    EXPECT_EQ(collected.Counts().bytes, distinct.bytes);
    // 7 names less 4 files gives the 3 hard links expected.
    EXPECT_EQ(collected.Counts().hardLinks, distinct.names - distinct.files);
    EXPECT_EQ(collected.Counts().folders, 5u);  // tree, a, b, b/c, links
    const auto stored = StoredShares();
    // StoredShares left the database open, and StoredDuplicateGroups opens it anew.
    DBClose();
    ASSERT_EQ(stored.count(tree), 1u);
    EXPECT_EQ(stored.at(tree), std::make_pair(distinct.files, distinct.bytes));
    EXPECT_EQ(StoredDuplicateGroups(), 0u) << "names of one file are not duplicates";
    // The text after << is evaluated only when the expectation fails, so front is not called on an
    // empty vector. An empty list also shows that symbolic links and the fifo are passed over
    // without a record.
    EXPECT_TRUE(issues.empty()) << issues.front();
}

TEST_F(LinkedTreeTest, APathGivenTwiceOrNestedIsCollectedOnce) {
    const Distinct distinct = DistinctFiles({tree});
    struct Case {
        std::vector<std::string> roots;
        std::vector<std::string> skipped;
    };
    // The overlap is found whichever root comes first. With b before tree, the walk of tree leaves
    // out b; with tree before b, the whole second share is left out. The last case spells b/c as
    // a/../b/c, so comparing path texts would not be enough, and the issue keeps the spelling that
    // was given.
    const Case cases[] = {
        {{tree, tree}, {tree + ": collected already in another share"}},
        {{tree, tree + "/b"}, {tree + "/b: collected already in another share"}},
        {{tree + "/b", tree}, {tree + "/b: collected already in another share"}},
        {{tree + "/b/c", tree + "/b", tree + "/a/../b/c"},
         {tree + "/b/c: collected already in another share",
          tree + "/a/../b/c: collected already in another share"}},
    };
    for (const Case &c : cases) {
        issues.clear();
        // Each case starts with an empty database folder, so totals of the case before cannot
        // enter the sums read back.
        fs::remove_all(database);
        fs::create_directories(database);
        const Collector &collected = Collect(c.roots);
        // Where tree is among the roots, the union is the whole tree. In the last case it is b
        // alone: data.bin, empty and photo.jpg, 3 files with 75000 bytes.
        const Distinct expected =
            c.roots.back() == tree || c.roots[0] == tree ? distinct : DistinctFiles({tree + "/b"});
        EXPECT_EQ(collected.Counts().files, expected.files) << c.roots.back();
        EXPECT_EQ(collected.Counts().bytes, expected.bytes) << c.roots.back();
        EXPECT_EQ(issues, c.skipped);
        uint64_t storedFiles = 0;
        uint64_t storedBytes = 0;
        // The stored totals are added over the shares, since a file counted in one share must be
        // missing from the other. The sum catches a file stored twice even where the collector's
        // counters are right.
        for (const auto &[path, sum] : StoredShares()) {
            storedFiles += sum.first;
            storedBytes += sum.second;
        }
        DBClose();
        EXPECT_EQ(storedFiles, expected.files) << c.roots.back();
        EXPECT_EQ(storedBytes, expected.bytes) << c.roots.back();
    }
}

TEST_F(CollectorTest, AllocatedBytesAreCountedBesideApparentSizes) {
    WriteFile(tree + "/dense.bin", std::string(64 * 1024, 'x'));
    const int fd = ::open((tree + "/sparse.img").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate on an empty file sets its length to 1 GiB without writing data, so the file system
    // allocates next to nothing for it.
    ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);
    ::close(fd);
    struct stat dense, sparse;
    ASSERT_EQ(::stat((tree + "/dense.bin").c_str(), &dense), 0);
    ASSERT_EQ(::stat((tree + "/sparse.img").c_str(), &sparse), 0);
    const Collector &collected = Collect({tree});
    ASSERT_EQ(collected.Shares().size(), 1u);
    const ShareCounts &share = collected.Shares()[0];
    // 65536 + 1073741824 = 1073807360 bytes of apparent size.
    EXPECT_EQ(share.bytes, (64u << 10) + (1u << 30));
    // st_blocks counts units of 512 bytes whatever the block size of the file system is.
    EXPECT_EQ(share.allocatedBytes,
              static_cast<uint64_t>(dense.st_blocks + sparse.st_blocks) * 512u);
    // The bound is about 1.07 million bytes. The dense file takes around 65536, so the check holds
    // with room to spare unless the sparse file is counted by its length.
    EXPECT_LT(share.allocatedBytes, share.bytes / 1000);
    EXPECT_EQ(share.path, tree);
    EXPECT_EQ(share.name, "r0");
}

TEST_F(CollectorTest, FlagPatternsMarkMatchingNames) {
    for (const char *name : {"a.tmp", "b.TMP", "~lock", "keep.txt", "x/~$doc.docx", ".tmp"})
        WriteFile(tree + "/" + name, "12345");
    CollectorOptions options;
    // The blank before the first pattern is trimmed and the empty items after the last one are
    // dropped. An empty pattern kept in the list would show in the comparison below.
    options.flagPatterns = ParsePatternList(" *.tmp, ~*,,");
    EXPECT_EQ(options.flagPatterns, (std::vector<std::string>{"*.tmp", "~*"}));
    const Collector &collected = Collect({tree}, options);
    // "b.TMP" differs in case; "~$doc.docx" matches "~*"; ".tmp" matches "*.tmp".
    EXPECT_EQ(collected.Counts().flaggedFiles, 4u);
    EXPECT_EQ(collected.Counts().files, 6u);
}

TEST_F(CollectorTest, PatternListsAreTrimmedAndSplitAtCommas) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {" , ,", {}},
        {"*.bak", {"*.bak"}},
        {"*.bak,*.old", {"*.bak", "*.old"}},
        {"\t*.bak , ~* ", {"*.bak", "~*"}},
        {"a b*,", {"a b*"}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ParsePatternList(text), expected) << text;
}

TEST_F(CollectorTest, ExcludedPathsAndSkippedNamesAreNotEnteredAndAreRecorded) {
    WriteFile(tree + "/keep/a.txt", "aaaa");
    WriteFile(tree + "/reports/run/report.html", "<html>");
    WriteFile(tree + "/.snapshot/hourly/a.txt", "aaaa");
    WriteFile(tree + "/keep/#recycle/old.txt", "old");
    WriteFile(tree + "/.zfs/snapshot/x", "x");
    WriteFile(tree + "/keep/excluded.bin", "excluded");
    // Its folder differs from .snapshot by the leading dot alone, so it must be entered. With
    // keep/a.txt it makes up the 2 files expected.
    WriteFile(tree + "/snapshot/not-skipped.txt", "kept: only the exact names are skipped");
    CollectorOptions options;
    // An excluded path may name a folder or a single file. One that does not exist leaves no
    // issue, as the list below shows.
    options.excludedPaths = {tree + "/reports", tree + "/keep/excluded.bin",
                             root.path() + "/does-not-exist"};
    const Collector &collected = Collect({tree}, options);
    EXPECT_EQ(collected.Counts().files, 2u);
    // The order is part of the check: what is left out directly below tree is reported before the
    // walk goes down into keep.
    EXPECT_EQ(issues, (std::vector<std::string>{
                          tree + "/.snapshot: skipped by name",
                          tree + "/.zfs: skipped by name",
                          tree + "/reports: excluded",
                          tree + "/keep/#recycle: skipped by name",
                          tree + "/keep/excluded.bin: excluded",
                      }));
    EXPECT_EQ(collected.Counts().skipped, 5u);
    ASSERT_EQ(collected.Skipped().size(), 5u);
    // Index 2 is the reports folder, in the same order as the issues above.
    EXPECT_EQ(collected.Skipped()[2].reason, SkipReason::kExcluded);

    // A root that is excluded (the report tree given as a share) is not collected at all.
    issues.clear();
    // From here on collected must not be used, because the next Collect replaces the object it
    // refers to.
    fs::remove_all(database);
    fs::create_directories(database);
    const Collector &again = Collect({tree + "/reports"}, options);
    EXPECT_EQ(again.Counts().files, 0u);
    EXPECT_EQ(issues, (std::vector<std::string>{tree + "/reports: excluded"}));
    // An excluded root still has its entry in Shares, marked as not collected, so the share does
    // not vanish from the results.
    ASSERT_EQ(again.Shares().size(), 1u);
    EXPECT_FALSE(again.Shares()[0].collected);
}

TEST_F(CollectorTest, RecordsAreCappedWhileCountsGoOn) {
    for (int i = 0; i < 5; ++i)
        WriteFile(tree + "/d" + std::to_string(i) + "/#recycle/x", "x");
    CollectorOptions options;
    // The cap bounds the stored list alone. Five folders named #recycle are met, so the counter
    // and the callback reach 5 while the list stops at 2.
    options.maxRecorded = 2;
    const Collector &collected = Collect({tree}, options);
    EXPECT_EQ(collected.Counts().skipped, 5u);
    EXPECT_EQ(collected.Skipped().size(), 2u);
    EXPECT_EQ(issues.size(), 5u) << "every issue reaches the callback";
}

TEST_F(CollectorTest, AMissingRootIsRecordedAndTheNextShareIsCollected) {
    WriteFile(tree + "/a.txt", "aaaa");
    // The missing root comes first on purpose: the share after it shows that the run goes on.
    const Collector &collected = Collect({root.path() + "/missing", tree});
    EXPECT_EQ(collected.Counts().files, 1u);
    EXPECT_EQ(issues, (std::vector<std::string>{"cannot read folder " + root.path() +
                                                "/missing: No such file or directory"}));
    ASSERT_EQ(collected.Shares().size(), 2u);
    EXPECT_FALSE(collected.Shares()[0].collected);
    EXPECT_TRUE(collected.Shares()[1].collected);
    EXPECT_EQ(collected.Shares()[1].files, 1u);
}

TEST_F(CollectorTest, UnreadableFoldersAreRecordedAndTheRestIsCollected) {
    WriteFile(tree + "/open/a.txt", "aaaa");
    WriteFile(tree + "/closed/b.txt", "bbbb");
    WriteFile(tree + "/listable/c.txt", "cccc");
    WriteFile(tree + "/listable/d.txt", "dddd");
    ::chmod((tree + "/closed").c_str(), 0);
    ::chmod((tree + "/listable").c_str(), 0444);  // names readable, entries not
    // Root reads every folder: the child becomes a user without privileges first.
    const std::string report = InChild([&] {
        // The temporary folder is opened for passage and the database folder for writing, because
        // the user the child becomes owns neither.
        if (::geteuid() == 0) {
            ::chmod(root.path().c_str(), 0755);
            ::chmod(database.c_str(), 0777);
            // The group goes first. After setuid has given up root, the process may no longer
            // change its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return std::string("cannot drop privileges");
        }
        const Collector &collected = Collect({tree});
        std::string text = "files " + std::to_string(collected.Counts().files) + ", unreadable " +
                           std::to_string(collected.Counts().unreadableFolders) + ";";
        for (const std::string &issue : issues)
            text += " " + issue + ";";
        return text;
    });
    ::chmod((tree + "/closed").c_str(), 0755);
    ::chmod((tree + "/listable").c_str(), 0755);
    // closed cannot be listed at all. listable gives its names but not its entries, and that makes
    // one issue for the folder instead of one for each of c.txt and d.txt. The modes are restored
    // above so that the tree can be removed.
    EXPECT_EQ(report, "files 1, unreadable 2; cannot read folder " + tree +
                          "/closed: Permission denied; cannot enter folder " + tree +
                          "/listable: Permission denied;");
}

TEST_F(CollectorTest, APathTooLongToOpenIsRecorded) {
    // Made relative to each folder in turn: no single path of it may be longer than PATH_MAX.
    const std::string component(200, 'n');
    // fd holds the folder the next name is relative to. Opening the next level before closing the
    // last keeps the chain going without a full path.
    int fd = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdirat(fd, "tree", 0755), 0);
    // Level 0 opens tree, and later levels open the folder made in the round before. After the
    // loop fd is 24 components deep, and 24 * 201 = 4824 characters, already more than PATH_MAX
    // (4096).
    for (int level = 0; level < 25; ++level) {
        const int parent =
            ::openat(fd, level == 0 ? "tree" : component.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(parent, 0);
        ASSERT_EQ(::mkdirat(parent, component.c_str(), 0755), 0);
        fd = parent;
    }
    const int file = ::openat(fd, "lost.txt", O_CREAT | O_WRONLY, 0644);
    ::close(file);
    ::close(fd);
    const Collector &collected = Collect({tree});
    EXPECT_EQ(collected.Counts().files, 0u);
    // One error and not one for each deeper level: the walk cannot list the first folder whose
    // path is too long, so it learns nothing of those below it.
    ASSERT_EQ(collected.Errors().size(), 1u);
    EXPECT_EQ(collected.Errors()[0].error, ENAMETOOLONG);
    EXPECT_EQ(collected.Errors()[0].step, EntryStep::kList);
    EXPECT_GT(collected.Errors()[0].path.size(), 4096u);
    // std::filesystem cannot remove what it cannot name; rm walks relative to each folder.
    EXPECT_EQ(std::system(("rm -rf '" + tree + "'").c_str()), 0);
}

// Three entries are in play. The tmpfs has another device number than the tree, while the bind
// mount has the device and inode of tree itself, an ancestor of deep/er.
TEST_F(CollectorTest, MountPointsAndBindMountLoopsAreSkippedAndRecorded) {
    WriteFile(tree + "/a.txt", "aaaa");
    WriteFile(tree + "/mnt/hidden.txt", "under the mount");
    WriteFile(tree + "/deep/er/b.txt", "bbbb");
    const std::string report = InChild([&] {
        const std::string entered = EnterMountNamespace();
        if (!entered.empty())
            return entered;
        if (::mount("tmpfs", (tree + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        WriteFile(tree + "/mnt/on-tmpfs.txt", "other file system");
        // A walk that entered deep/er would find deep/er below it again. Bind mounts keep the
        // device number, so a check for another file system does not stop this one.
        if (::mount(tree.c_str(), (tree + "/deep/er").c_str(), nullptr, MS_BIND | MS_REC,
                    nullptr) != 0)
            return std::string("skip: cannot bind mount: ") + std::strerror(errno);
        const Collector &collected = Collect({tree});
        std::string text = "files " + std::to_string(collected.Counts().files) + ";";
        for (const std::string &issue : issues)
            text += " " + issue + ";";
        return text;
    });
    // GTEST_SKIP in the child would be lost with it, so the reason travels as text and the skip is
    // made here.
    if (report.rfind("skip:", 0) == 0)
        GTEST_SKIP() << report;
    // deep/er shows the tree itself again (its own b.txt hidden below the mount).
    EXPECT_EQ(report, "files 1; " + tree + "/mnt: mount point of another file system; " + tree +
                          "/deep/er: loop: the same folder as one above it;");
}

// A folder bind-mounted elsewhere in the tree, and inside a second share: each folder is walked
// once in the run, by the path met first, and the later paths are named. The single-link files
// count once, as the distinct files `find -xdev` lists.
TEST_F(CollectorTest, AFolderReachedASecondTimeIsSkippedAndRecorded) {
    WriteFile(tree + "/a/one.txt", std::string(5000, '1'));
    WriteFile(tree + "/a/sub/two.txt", std::string(5000, '2'));
    WriteFile(tree + "/a/three.txt", std::string(5000, '3'));
    std::filesystem::create_directories(tree + "/b");
    std::filesystem::create_directories(root.path() + "/other/inside");
    const std::string report = InChild([&] {
        const std::string entered = EnterMountNamespace();
        if (!entered.empty())
            return entered;
        // b shows the same folder as a, and other/inside the same folder as a/sub, which the first
        // share has walked by then. Neither is an ancestor of the place it appears at, so this is
        // a repeat and not a loop.
        if (::mount((tree + "/a").c_str(), (tree + "/b").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount((tree + "/a/sub").c_str(), (root.path() + "/other/inside").c_str(), nullptr,
                    MS_BIND, nullptr) != 0)
            return std::string("skip: cannot bind mount: ") + std::strerror(errno);
        const Collector &collected = Collect({tree, root.path() + "/other"});
        std::string text = "files " + std::to_string(collected.Counts().files) + ", bytes " +
                           std::to_string(collected.Counts().bytes) + ";";
        for (const std::string &issue : issues)
            text += " " + issue + ";";
        return text;
    });
    if (report.rfind("skip:", 0) == 0)
        GTEST_SKIP() << report;
    const std::string twice =
        ": reached a second time (a bind mount, or moved during the walk): "
        "counted once;";
    // Three files of 5000 bytes make 15000. They have one link each, so a check made for hard
    // links alone would count them again through b and other/inside.
    EXPECT_EQ(report, "files 3, bytes 15000; " + tree + "/b" + twice + " " + root.path() +
                          "/other/inside" + twice);
}

TEST_F(CollectorTest, AFullDiskStopsTheCollectionWithItsCause) {
    // More files than the table holds back before its first commit to disk.
    for (int i = 0; i < 12000; ++i)
        WriteFile(tree + "/d" + std::to_string(i % 120) + "/file-with-a-long-name-" +
                      std::to_string(i) + ".txt",
                  "");
    const std::string report = InChild([&] {
        const std::string entered = EnterMountNamespace();
        if (!entered.empty())
            return entered;
        // The small file system is mounted over the database folder alone, so the tree stays
        // readable and storing is what fails.
        if (::mount("tmpfs", database.c_str(), "tmpfs", 0, "size=256k") != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        if (!OpenDatabase(1))
            return std::string("cannot open the database");
        Collector stopped(fileTypes);
        const bool collected = stopped.CollectShare("full", tree);
        const CollectionFailure &failure = stopped.Failure();
        // Taken before the second CollectShare, so it covers the first run. A bound of 10 against
        // 12000 files shows that a full disk does not log a line for each file.
        const size_t logLines = log.records().size();
        return std::string(collected ? "went on" : "stopped") + " in " + failure.call + ": " +
               failure.cause + "; " + (stopped.Counts().files < 12000 ? "part fed" : "all fed") +
               "; " + (logLines < 10 ? "few log lines" : std::to_string(logLines) + " log lines") +
               "; again " + (stopped.CollectShare("next", tree) ? "went on" : "refused");
    });
    if (report.rfind("skip:", 0) == 0)
        GTEST_SKIP() << report;
    // "stopped in " has 11 characters. Checking the start on its own gives a plainer message when
    // the child failed for some other reason.
    EXPECT_EQ(report.substr(0, 11), "stopped in ") << report;
    // The cause comes from the library's error value: the system's error and the step.
    EXPECT_TRUE(std::regex_search(report, std::regex(": No space left on device \\((storing a "
                                                     "file|adding a (folder|share)'s totals)\\); "
                                                     "part "
                                                     "fed; few log lines; again refused")))
        << report;
}

TEST_F(LinkedTreeTest, ProgressCanBeReadWhileTheCollectionRuns) {
    // Each of the 30 folders gets 10 files, which gives the reader thread more to watch than the
    // small linked tree would.
    for (int i = 0; i < 300; ++i)
        WriteFile(tree + "/many/f" + std::to_string(i % 30) + "/x" + std::to_string(i), "12");
    std::atomic<bool> done{false};
    std::atomic<bool> monotonic{true};
    ASSERT_TRUE(OpenDatabase(0));
    Collector collecting(fileTypes);
    std::thread reader([&] {
        uint64_t files = 0;
        while (!done.load()) {
            // Relaxed order is enough here. Successive reads of one atomic by one thread do not go
            // back in its order of changes, so a smaller value can only mean that the collector
            // lowered the counter.
            const uint64_t now = collecting.Progress().files.load(std::memory_order_relaxed);
            if (now < files)
                monotonic = false;
            files = now;
        }
    });
    // Between the start of the thread and join an ASSERT must not be used: it would return with
    // the thread still joinable, which ends the program. The thread also refers to locals of this
    // function.
    EXPECT_TRUE(collecting.CollectShare("share", tree));
    done = true;
    reader.join();
    EXPECT_EQ(DBClose(), 0);
    EXPECT_TRUE(monotonic.load());
    // Progress and Counts are kept apart while running, and have to agree once the share is done.
    EXPECT_EQ(collecting.Progress().files.load(), collecting.Counts().files);
    EXPECT_EQ(collecting.Progress().folders.load(), collecting.Counts().folders);
    EXPECT_EQ(collecting.Progress().bytes.load(), collecting.Counts().bytes);
    EXPECT_EQ(collecting.Counts().files, DistinctFiles({tree}).files);
}

// Feeds a walk one file at a time through InsertFile, as a caller of the C interface does:
// the reference the collector's prepared records are held to.
class OneByOneFeed : public FolderVisitor {
  public:
    OneByOneFeed(const TLIBC_SZHASH *fileTypes, std::vector<std::string> flagPatterns)
        : fileTypes_(fileTypes), flagPatterns_(std::move(flagPatterns)) {}

    // Called when the walk enters a folder, parents before their children. It stores the folder,
    // then feeds its files one by one. The ids of the folders still open form a stack in open_,
    // whose top is the parent of the folder being entered.
    bool Enter(const FolderListing &folder) override {
        // An empty stack means no folder is open, so this one is the root of the share. It gets
        // parent 0 and the share's name in place of the folder's.
        const bool shareRoot = open_.empty();
        REP_FOLDER_INFO info{};
        info.szPath = folder.path.c_str();
        info.szName = shareRoot ? "r0" : folder.name.c_str();
        info.parentId = shareRoot ? 0 : open_.back();
        info.blShareRoot = shareRoot ? 1 : 0;
        const uint32_t id = InsertFolder(info);
        if (shareRoot) {
            shareId_ = id;
            NewShare(id, "r0");
        }
        open_.push_back(id);
        for (const FileEntry &entry : folder.files) {
            // Files with one link skip the set altogether. For the others the first name met is
            // fed and later ones are passed over, which must match the collector's choice for the
            // tables to agree.
            if (entry.status.st_nlink > 1 && !linked_.insert(FileIdOf(entry.status)).second)
                continue;
            const std::string extension = ExtensionOf(entry.name);
            const char *category =
                extension.empty() ? nullptr : TLIBCSzHashGetValue(fileTypes_, extension.c_str());
            struct stat status = entry.status;
            // The record holds plain pointers to the entry and to locals of this round, so
            // InsertFile has to be called before the round ends.
            REP_FILE_INFO file{};
            file.szName = entry.name.c_str();
            file.szExt = extension.c_str();
            // A file without an extension, or with one the table does not know, goes to the
            // category for other types.
            file.szType = category != nullptr ? category : "reportUI_file_type_other";
            file.pStat = &status;
            file.folderId = id;
            file.shareId = shareId_;
            file.blFlagged = Flagged(entry.name) ? 1 : 0;
            if (InsertFile(file) != 0)
                return false;
        }
        return true;
    }

    bool Leave(const FolderListing &) override {
        // Called once the folders below are done, so a child is committed before its parent. The
        // id is read from the stack before it is popped.
        if (CommitFolder(open_.back()) != 0)
            return false;
        open_.pop_back();
        // An empty stack after the pop means the root itself was left, and only then is the share
        // committed.
        return !open_.empty() || CommitShare() == 0;
    }

  private:
    bool Flagged(const std::string &name) const {
        for (const std::string &pattern : flagPatterns_) {
            if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
                return true;
        }
        return false;
    }

    // The stack, the share id and the set of linked files last for one walk; a feed is made for a
    // single share.
    const TLIBC_SZHASH *fileTypes_;
    std::vector<std::string> flagPatterns_;
    std::vector<uint32_t> open_;
    uint32_t shareId_ = 0;
    FileIdSet linked_;
};

// Every table as the standard dump tool prints it.
std::string DumpTable(const std::string &path) {
    // -n tells the tool that the path is a file and not a database folder, and -p prints readable
    // characters as they are.
    const std::string command = "/usr/bin/mdb_dump -n -p '" + path + "'";
    // The deleter is not run on a null pointer, and the loop tests pipe too, so a popen that fails
    // gives an empty dump. The caller's check for a first record turns that into a failure.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::string dump;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        dump.append(buffer, n);
    return dump;
}

// A tree of files whose stored fields take their extreme values where the file system lets
// them: names with every byte the record text escapes, sizes around 2^53 (sparse), times
// before 1970 and beyond 2038, owners up to 2^32 - 2, flagged names, a hard link.
void MakeExtremeTree(const std::string &tree) {
    std::string controls;
    // Adds the bytes 0x01 to 0x1F. Zero is left out, as it ends a C string and cannot stand in a
    // file name.
    for (char c = 1; c < 0x20; ++c)
        controls += c;
    const std::vector<std::string> names = {"\"quoted\\back\"",
                                            controls + "\x7F",
                                            "caf\xC3\xA9 \xE6\xBC\xA2.JPG",
                                            "bad\xFF\xFE.mp4",
                                            std::string(255, 'n'),
                                            "~lock",
                                            "a.tmp",
                                            ".profile",
                                            "archive.tar.GZ",
                                            "same.txt"};
    const std::vector<off_t> sizes = {
        0, 1, 4095, 4096, 4097, off_t{1} << 40, (off_t{1} << 44) - 4096};
    const std::vector<time_t> times = {
        INT32_MIN, -1, 0, INT32_MAX, time_t{UINT32_MAX}, time_t{1} << 32, 15000000000};
    // 4294967294 is the largest owner that can be set: one more is (uid_t)-1, which fchown takes
    // as "leave unchanged".
    const std::vector<uid_t> owners = {0, 65534, 4294967294u};
    size_t n = 0;
    // n runs on across the three folders, so the same name gets other values in each. same.txt is
    // n = 9, 19 and 29, which picks sizes[2], sizes[5] and sizes[1]: 4095, 2^40 and 1.
    for (const std::string folder : {"", "/sub\n\"x\"", "/sub\n\"x\"/deeper"}) {
        fs::create_directories(tree + folder);
        for (const std::string &name : names) {
            const std::string path = tree + folder + "/" + name;
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            ASSERT_GE(fd, 0) << path;
            // A size the file system refuses leaves a smaller file, as good a value.
            (void)::ftruncate(fd, sizes[n % sizes.size()]);
            // Giving files to another owner needs root. Otherwise they stay with the user running
            // the test, which the comparison allows since both feeds read the same tree.
            if (::geteuid() == 0) {
                EXPECT_EQ(::fchown(fd, owners[n % owners.size()], 0), 0);
            }
            // The first stamp is the access time and the second the modification time. The shift
            // by 3 keeps them different: n = 0 gets INT32_MAX and INT32_MIN. They are set last
            // because ftruncate changes the modification time.
            const struct timespec stamps[2] = {{times[(n + 3) % times.size()], 0},
                                               {times[n % times.size()], 0}};
            (void)::futimens(fd, stamps);
            ::close(fd);
            ++n;
        }
    }
    // Second name of a file that both feeds must store once, so the check for hard links is part
    // of the comparison.
    fs::create_hard_link(tree + "/same.txt", tree + "/sub\n\"x\"/linked.txt");
}

// The collector's prepared records against the one-at-a-time feed of the same walk: every table
// byte for byte alike, duplicate candidates included.
TEST_F(CollectorTest, PreparedFeedStoresWhatTheOneByOneFeedStores) {
    if (::access("/usr/bin/mdb_dump", X_OK) != 0)
        GTEST_SKIP() << "mdb_dump is not installed";
    MakeExtremeTree(tree);
    const std::vector<std::string> flagPatterns = {"*.tmp", "~*"};
    // The id counters are global and go on from whatever earlier feeds left, so their values are
    // kept here for the second feed.
    const uint32_t folderStart = folderIdx;
    const uint32_t fileStart = fileIdx;
    // The reference has its own folder beside database, because both sets of tables must exist at
    // once for the comparison.
    const std::string reference = root.path() + "/reference";
    fs::create_directories(reference);
    ASSERT_EQ(DBInit(profile, TARNBDB_OPEN_CREATE, reference.c_str()), 0);
    SetDupFinder(1);
    ASSERT_EQ(SetClassifier(profile), 0);
    OneByOneFeed feed(fileTypes, flagPatterns);
    WalkTree(tree, feed);
    ASSERT_EQ(DBClose(), 0);

    // The same ids again, so that the keys and the stored ids agree.
    folderIdx = folderStart;
    fileIdx = fileStart;
    // Duplicate finding is on as in the reference feed, since both have to store the same
    // candidates.
    ASSERT_TRUE(OpenDatabase(1));
    CollectorOptions options;
    options.flagPatterns = flagPatterns;
    Collector collector(fileTypes, options);
    // The share's name must be the "r0" that OneByOneFeed stores, or the tables would differ by
    // name.
    ASSERT_TRUE(collector.CollectShare("r0", tree));
    ASSERT_EQ(DBClose(), 0);
    EXPECT_EQ(collector.Counts().files, DistinctFiles({tree}).files);
    // "~lock" and "a.tmp" match in each of the three folders, which makes 6.
    EXPECT_EQ(collector.Counts().flaggedFiles, 6u);

    for (const char *table :
         {"file.db", "folder.db", "share.db", "dup.db", "size.db", "mtime.db", "atime.db"}) {
        const std::string expected = DumpTable(reference + "/" + table);
        // In the dump, record lines start with a blank, so this text is found only if at least one
        // record follows the header. Without this check two empty dumps would pass as equal.
        EXPECT_NE(expected.find("HEADER=END\n "), std::string::npos) << table << " is empty";
        EXPECT_EQ(DumpTable(database + "/" + table), expected) << table;
    }
}
}  // namespace
}  // namespace tarn::tool
