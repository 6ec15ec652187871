/*
 * Runs two ways of opening a path below a root descriptor through the same checks: a plain file
 * opens, while links and parent steps are refused. The fixture builds a share and a folder outside
 * it, joined by symbolic links, and holds the root descriptor for the length of a test. Descriptor
 * counts taken around the calls reveal anything an opener leaves open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dup/open_beneath.h"
#include "dup/scan_fixture.h"
#include "support/test_env.h"

namespace tarn::dup {
namespace {

namespace fs = std::filesystem;
using test::TarnTest;

// O_NONBLOCK keeps an open from waiting, for example on a FIFO without a writer.
constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Both ways of opening: the kernel's and the walk used where the kernel has no openat2.
using Open = int (*)(int, const std::string &, int);
const std::vector<std::pair<const char *, Open>> kOpeners = {{"openat2", OpenBeneath},
                                                             {"walk", WalkBeneath}};

class OpenBeneathTest : public TarnTest {
  protected:
    void SetUp() override {
        share = root.make("share");
        outside = root.make("outside");
        test::WriteFile(share + "/a/b/file", "inside");
        test::WriteFile(outside + "/b/file", "outside");
        fs::create_directory_symlink(outside + "/b", share + "/a/linked");
        // This link stays inside the share, so its refusal shows that links are rejected as such,
        // not just those that lead out.
        fs::create_symlink(share + "/a/b/file", share + "/a/b/link");
        fs::create_directory_symlink(outside, share + "/up");
        // An O_PATH descriptor cannot be read from; it serves as the starting point for the
        // relative opens.
        rootFd = ::open(share.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(rootFd, 0);
    }
    void TearDown() override { ::close(rootFd); }

    std::string share;
    std::string outside;
    int rootFd = -1;
};

TEST_F(OpenBeneathTest, OpensTheFileBelowTheRoot) {
    struct stat expected {};
    ASSERT_EQ(::stat((share + "/a/b/file").c_str(), &expected), 0);
    for (const auto &[name, open] : kOpeners) {
        SCOPED_TRACE(name);
        const int before = test::OpenDescriptorCount();
        const int fd = open(rootFd, "a/b/file", kFlags);
        ASSERT_GE(fd, 0);
        struct stat opened {};
        ASSERT_EQ(::fstat(fd, &opened), 0);
        // Inode and device together identify a file, so a match proves it is the one stat found by
        // its full path.
        EXPECT_EQ(opened.st_ino, expected.st_ino);
        EXPECT_EQ(opened.st_dev, expected.st_dev);
        ::close(fd);
        EXPECT_EQ(test::OpenDescriptorCount(), before);
    }
}

TEST_F(OpenBeneathTest, RefusesEveryLinkAndEveryWayOut) {
    // The first three paths lead to files that SetUp created, so a plain open that followed links
    // would succeed on them.
    const std::vector<const char *> refused = {
        "a/linked/file",  // a folder on the path is a link out
        "up/b/file",      // so is one further up
        "a/b/link",       // the file itself is a link
        "a/../../outside/b/file",
        "../outside/b/file",
    };
    for (const auto &[name, open] : kOpeners) {
        for (const char *path : refused) {
            SCOPED_TRACE(std::string(name) + " " + path);
            const int before = test::OpenDescriptorCount();
            const int fd = open(rootFd, path, kFlags);
            EXPECT_EQ(fd, -1);
            // A descriptor returned against expectation is closed here, so the count below reports
            // leaks inside the opener alone.
            if (fd >= 0)
                ::close(fd);
            EXPECT_EQ(test::OpenDescriptorCount(), before);
        }
    }
}

}  // namespace
}  // namespace tarn::dup
