// An owned file descriptor, closed when its owner goes. A platform extension: the platform,
// the library and the tool hold every descriptor they open through it.
#ifndef TARN_UNIQUE_FD_H
#define TARN_UNIQUE_FD_H

#include <unistd.h>

#include <cerrno>

namespace tarn::platform {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    // Closing on the way out keeps errno: it still tells the caller why the step failed.
    ~UniqueFd() {
        const int saved = errno;
        reset();
        errno = saved;
    }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over; the owner holds none afterwards.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (its result unseen) and holds fd.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now, so that a failing close (a write the file system could not keep) is seen:
    // false with errno set when it failed. True when none was held.
    [[nodiscard]] bool close() noexcept {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_ = -1;
};

}  // namespace tarn::platform

#endif
