// The one owner of file descriptors closes each exactly once, wherever it goes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

#include <tarn/unique_fd.h>

namespace tarn {
namespace {

using platform::UniqueFd;

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int OpenNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFdTest, ClosesWhatItHoldsOnceWhereverItGoes) {
    int fd = OpenNull();
    ASSERT_GE(fd, 0);
    {
        UniqueFd owner(fd);
        UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner.valid());
        EXPECT_EQ(moved.get(), fd);
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved.valid());
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));

    const int first = OpenNull();
    const int second = OpenNull();
    UniqueFd owner(first);
    owner.reset(second);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_TRUE(IsOpen(second));
    EXPECT_EQ(owner.release(), second);
    EXPECT_FALSE(owner.valid());
    EXPECT_TRUE(IsOpen(second));
    ::close(second);
}

TEST(UniqueFdTest, CloseReportsItsResultAndTheDestructorKeepsErrno) {
    UniqueFd owner(OpenNull());
    const int fd = owner.get();
    EXPECT_TRUE(owner.close());
    EXPECT_FALSE(owner.valid());
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_TRUE(owner.close());  // holds none: nothing to close

    {
        UniqueFd failing(OpenNull());
        errno = ENOSPC;  // the cause of a failed step, set before the owner goes
    }
    EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace tarn
