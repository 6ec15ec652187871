/*
 * Checks that folders and files below a base are opened, created, given modes and removed without
 * passing through a planted symbolic link or into another user's folder. The fixture puts a share
 * folder, the base, next to a victim tree; tests link from one to the other and then look at the
 * victim to see that nothing reached it. A refused open gives -1 and a text in problem that names
 * the offending path. Steps that need a foreign owner run as root alone, and a skip there ends the
 * rest of the test.
 */
#include <tarn/trusted_folders.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tarn/tlibc.h>

#include "core/file_replace.h"
#include "support/test_env.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using platform::CreationModes;
using platform::LinkRule;
using test::ReadFile;
using test::TarnTest;
using test::WriteFile;

// Serves as user and group id; the refusal text checked below expects it to resolve to the name
// nobody.
constexpr uid_t kNobody = 65534;

// lstat reports a link itself instead of its target. The 07777 mask keeps the setgid bit, without
// which 02750 and 0750 would look alike.
mode_t ModeOf(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class TrustedFoldersTest : public TarnTest {
  protected:
    const std::string base = root.path() + "/share";
    const std::string victim = root.path() + "/victim";
    void SetUp() override {
        fs::create_directories(base);
        WriteFile(victim + "/tmp.keepme/data", "kept");
    }
};

TEST_F(TrustedFoldersTest, CreatesMissingFoldersWithExactModesWhateverTheUmask) {
    // With umask 0 nothing is masked off, so 0700 can only come from the modes passed in. The old
    // umask is restored before the assertion, which on failure would leave the test with the
    // process still at 0.
    const mode_t previous = ::umask(0);
    const CreationModes modes;
    std::string problem;
    const int fd = platform::OpenTrustedFolder(base, "a/b/c", &modes, LinkRule::kRefuse, problem);
    ::umask(previous);
    ASSERT_GE(fd, 0) << problem;
    ::close(fd);
    for (const char *folder : {"/a", "/a/b", "/a/b/c"})
        EXPECT_EQ(ModeOf(base + folder), 0700u) << folder;
    fs::create_directories(base + "/open");
    fs::permissions(base + "/open", fs::perms::all);
    const int again = platform::OpenTrustedFolder(base, "open", &modes, LinkRule::kRefuse, problem);
    ASSERT_GE(again, 0) << problem;
    ::close(again);
    EXPECT_EQ(ModeOf(base + "/open"), 0777u) << "an existing folder keeps its mode";
}

TEST_F(TrustedFoldersTest, RefusesLinksForeignOwnersAndEscapes) {
    fs::create_directory_symlink(victim, base + "/link");
    fs::create_directories(base + "/real");
    WriteFile(base + "/file", "x");
    const CreationModes modes;
    struct Case {
        const char *relative;
        LinkRule links;
        std::string problem;
    };
    // The text names the first component that is refused, not the whole path: real/../link stops
    // at the .. after real, although the path as a whole stays below base.
    const std::vector<Case> cases = {
        {"link/tmp.keepme", LinkRule::kRefuse, base + "/link is a symbolic link"},
        {"real/../link", LinkRule::kRefuse, base + "/real/.. leaves " + base},
        {"file/x", LinkRule::kRefuse, base + "/file is not a folder"},
    };
    for (const Case &c : cases) {
        std::string problem;
        EXPECT_EQ(platform::OpenTrustedFolder(base, c.relative, &modes, c.links, problem), -1)
            << c.relative;
        EXPECT_EQ(problem, c.problem);
    }
    EXPECT_EQ(test::ReadFile(victim + "/tmp.keepme/data"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
    // A link that this user made is followed where the caller allows it (below the root).
    std::string problem;
    // kRefuse turned down this same path above; here the link belongs to the user running the
    // test, and kFollowTrusted accepts it.
    const int followed = platform::OpenTrustedFolder(base, "link/tmp.keepme", nullptr,
                                                     LinkRule::kFollowTrusted, problem);
    EXPECT_GE(followed, 0) << problem;
    ::close(followed);
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_EQ(::chown((base + "/real").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(platform::OpenTrustedFolder(base, "real", nullptr, LinkRule::kFollowTrusted, problem),
              -1);
    EXPECT_EQ(problem, base + "/real belongs to another user (user nobody)");
    // lchown changes the link and not victim, so the link followed a moment ago is now refused for
    // its owner alone.
    ASSERT_EQ(::lchown((base + "/link").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(platform::OpenTrustedFolder(base, "link", nullptr, LinkRule::kFollowTrusted, problem),
              -1);
    EXPECT_EQ(problem, base + "/link is a symbolic link");
}

TEST_F(TrustedFoldersTest, FilesAreNeverOpenedThroughALinkNorTruncated) {
    WriteFile(victim + "/secret", "14 bytes here!");
    fs::create_symlink(victim + "/secret", base + "/lock");
    WriteFile(base + "/held", "content");
    const int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    std::string problem;
    // O_TRUNC makes a followed link visible: the 14 bytes of the secret would be gone.
    EXPECT_EQ(platform::OpenTrustedFile(folder, "lock", O_RDWR | O_CREAT | O_TRUNC, 0600,
                                        base + "/lock", problem),
              -1);
    EXPECT_EQ(problem, base + "/lock is a symbolic link");
    EXPECT_EQ(ReadFile(victim + "/secret"), "14 bytes here!");
    const int held = platform::OpenTrustedFile(folder, "held", O_RDWR | O_CREAT | O_TRUNC, 0600,
                                               base + "/held", problem);
    ASSERT_GE(held, 0) << problem;
    ::close(held);
    EXPECT_EQ(ReadFile(base + "/held"), "content") << "never truncated";
    const mode_t previous = ::umask(0);
    const int fresh = platform::OpenTrustedFile(folder, "fresh", O_RDWR | O_CREAT, 0600,
                                                base + "/fresh", problem);
    ::umask(previous);
    ASSERT_GE(fresh, 0) << problem;
    ::close(fresh);
    EXPECT_EQ(ModeOf(base + "/fresh"), 0600u);
    ::close(folder);
}

TEST_F(TrustedFoldersTest, RemovalFollowsNoLinkAndModesReachEveryFile) {
    WriteFile(base + "/run/csv/a.csv.zip", "zip");
    WriteFile(base + "/run/report.html", "page");
    // Starting from 0777 shows that the 0640 below comes from ApplyModesBelow.
    fs::permissions(base + "/run/report.html", fs::perms::all);
    fs::create_directory_symlink(victim, base + "/run/inside");
    const int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const int run = ::openat(folder, "run", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(run, 0);
    CreationModes modes;
    modes.folder = 0750;
    modes.file = 0640;
    // A process may hand its own files to a group it belongs to, so this needs no root.
    modes.group = ::getegid();
    EXPECT_TRUE(platform::ApplyModesBelow(run, modes));
    ::close(run);
    // Folders get the setgid bit on top of the mode asked for: 0750 | 02000 = 02750. The folder
    // behind the descriptor is included, not just what lies below it.
    EXPECT_EQ(ModeOf(base + "/run"), 02750u);
    EXPECT_EQ(ModeOf(base + "/run/csv"), 02750u);
    EXPECT_EQ(ModeOf(base + "/run/report.html"), 0640u);
    EXPECT_EQ(ModeOf(base + "/run/csv/a.csv.zip"), 0640u);
    EXPECT_NE(ModeOf(victim), 02750u) << "the link's target is not touched";
    // The tree still holds the link to victim, which must go as a mere entry, without the walk
    // descending into its target.
    EXPECT_TRUE(platform::RemoveTreeAt(folder, "run"));
    ::close(folder);
    EXPECT_FALSE(fs::exists(base + "/run"));
    EXPECT_EQ(ReadFile(victim + "/tmp.keepme/data"), "kept");
}

// A system folder below the root that another user replaced by a link: a configuration file is
// not written through it, and the line says why.
TEST_F(TrustedFoldersTest, ReplacedFilesBelowTheRootAreNotWrittenThroughAPlantedFolder) {
    fs::create_directories(root.path() + "/usr/tarn");
    fs::create_directory_symlink(victim, root.path() + "/usr/tarn/etc");
    if (::geteuid() == 0)
        ASSERT_EQ(::lchown((root.path() + "/usr/tarn/etc").c_str(), kNobody, kNobody), 0);
    else
        GTEST_SKIP() << "a link of another user needs root to make";
    const std::string config = root.path() + "/usr/tarn/etc/tarnreport.conf";
    EXPECT_EQ(TLIBCFileSetKeyValue(config.c_str(), "a", "b", "%s=\"%s\"\n"), -1);
    EXPECT_FALSE(fs::exists(victim + "/tarnreport.conf"));
    EXPECT_TRUE(log.contains("folder refused: " + root.path() + "/usr/tarn/etc is a symbolic link"))
        << ::testing::PrintToString(log.messages());
    // This removes the link, not victim. With a real folder in its place the same call succeeds,
    // so the link was the reason for the refusal.
    fs::remove(root.path() + "/usr/tarn/etc");
    fs::create_directories(root.path() + "/usr/tarn/etc");
    // Umask 0 again, so 0600 is the mode the writer itself asks for.
    const mode_t previous = ::umask(0);
    EXPECT_EQ(TLIBCFileSetKeyValue(config.c_str(), "a", "b", "%s=\"%s\"\n"), 0);
    ::umask(previous);
    EXPECT_EQ(ReadFile(config), "a=\"b\"\n");
    EXPECT_EQ(ModeOf(config), 0600u);
}

}  // namespace
}  // namespace tarn
