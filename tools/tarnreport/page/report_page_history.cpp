/*
 * Reads the stored volumes while standard output is pointed at /dev/null by a scope object, which
 * puts the old descriptor back on return.
 */
#include "page/report_page_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tarn::tool {

namespace {

// Standard output goes to /dev/null while it lives.
class QuietStdout {
  public:
    QuietStdout() {
        // Text already buffered must reach the real output before the switch.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Switched only when the old output could be saved, as it could not be restored otherwise.
        if (saved_ >= 0 && null >= 0)
            ::dup2(null, STDOUT_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStdout() {
        // What was printed meanwhile is flushed into /dev/null before the old output returns.
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

  private:
    int saved_ = -1;
};

}  // namespace

std::vector<StoredVolume> ReadVolumeHistory() {
    std::vector<StoredVolume> stored;
    QuietStdout quiet;
    if (!ReadStoredVolumes(stored))
        return {};
    return stored;
}

}  // namespace tarn::tool
