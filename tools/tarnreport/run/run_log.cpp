#include "run/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <tarn/env.h>

#include "base/message_stream.h"

namespace tarn::tool {

namespace {

constexpr size_t kHeldLines = 1000;  // lines kept for log.txt before the run folder exists

// Lines come from the thread that runs the command and, on an interruption, from the thread that
// cleans up after it (which also closes log.txt): the run file and the held lines are kept
// under one lock.
struct LogState {
    std::mutex lock;
    FILE *user = stdout;
    FILE *runFile = nullptr;
    int nullFd = -1;
    std::vector<std::string> held;
};

LogState &State() {
    static LogState state;
    return state;
}

bool SystemHasSyslog() {
    struct stat status;
    return ::stat("/dev/log", &status) == 0 && S_ISSOCK(status.st_mode);
}

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Every line of this process goes under the program's name, whichever part wrote it, with
// the level in words.
const char *LevelWord(int level) {
    switch (level) {
        case 2:
            return "warning";
        case 3:
            return "error";
        default:
            return "info";
    }
}

std::string Tagged(int level, const std::string &text) {
    std::string line =
        "tarnreport[" + std::to_string(::getpid()) + "]: " + LevelWord(level) + ": " + text;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line + "\n";
}

void WriteElsewhere(int level, const std::string &text) {
    const char *target = std::getenv("TARN_LOG");
    if (target != nullptr && std::strcmp(target, "stderr") == 0) {
        StandardError().Write(Tagged(level, text));
    } else if (target != nullptr && *target != '\0') {
        if (FILE *file = std::fopen(target, "ae")) {
            std::fputs(Tagged(level, text).c_str(), file);
            std::fclose(file);
        }
    } else if (SystemHasSyslog()) {
        openlog("tarnreport", LOG_PID, LOG_USER);
        syslog(level, "%s: %s", LevelWord(level), text.c_str());
    }
}

// Every part's lines are written alike: the category does not show.
void Receive(const std::string &, int level, const std::string &text) {
    LogState &state = State();
    std::lock_guard<std::mutex> held(state.lock);
    WriteElsewhere(level, text);
    const std::string line = TimeStamp() + " " + Tagged(level, text);
    if (state.runFile != nullptr) {
        std::fputs(line.c_str(), state.runFile);
        std::fflush(state.runFile);
    } else if (state.held.size() < kHeldLines) {
        state.held.push_back(line);
    }
}

// Text still buffered in stdout is flushed first, so that it reaches the old target and not the
// new one.
void PointTracesAt(int fd) {
    std::fflush(stdout);
    if (fd >= 0)
        ::dup2(fd, STDOUT_FILENO);
}

void CloseRunFile(LogState &state) {
    if (state.runFile == nullptr)
        return;
    std::fclose(state.runFile);
    state.runFile = nullptr;
}

}  // namespace

void InstallRunLog() {
    LogState &state = State();
    std::fflush(stdout);
    // The copy gets a number of 3 or more, clear of the standard streams. If it fails, user stays
    // stdout and descriptor 1 is never redirected, which would swallow the user's output.
    const int userFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (userFd >= 0) {
        if (FILE *user = ::fdopen(userFd, "w"))
            state.user = user;
    }
    state.nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (state.user != stdout)
        PointTracesAt(state.nullFd);
    tarn::platform::SetLogSink(Receive);
}

FILE *UserOutput() {
    return State().user;
}

bool OpenRunLogFile(const std::string &path) {
    LogState &state = State();
    std::lock_guard<std::mutex> held(state.lock);
    CloseRunFile(state);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    state.runFile = ::fdopen(fd, "a");
    if (state.runFile == nullptr) {
        ::close(fd);
        return false;
    }
    for (const std::string &line : state.held)
        std::fputs(line.c_str(), state.runFile);
    state.held.clear();
    std::fflush(state.runFile);
    return true;
}

void CloseRunLogFile() {
    LogState &state = State();
    std::lock_guard<std::mutex> held(state.lock);
    CloseRunFile(state);
}

}  // namespace tarn::tool
