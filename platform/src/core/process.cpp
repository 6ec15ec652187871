// Running programs from argument lists through posix_spawn, never through a shell, and the
// pipe streams of TLIBCPopen with the process behind each one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "fault_strike.h"

extern char **environ;

namespace {

// The process that writes each stream TLIBCPopen handed out, until TLIBCPclose.
class StreamProcesses {
  public:
    void add(FILE *stream, pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        pids_.emplace(stream, pid);
    }
    // The stream's process, forgotten from now on; -1 for a stream not handed out here.
    pid_t take(FILE *stream) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = pids_.find(stream);
        if (found == pids_.end())
            return -1;
        const pid_t pid = found->second;
        pids_.erase(found);
        return pid;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<FILE *, pid_t> pids_;
};

StreamProcesses &Streams() {
    static StreamProcesses streams;
    return streams;
}

// szArg0 and the variable arguments up to the terminating NULL, and a NULL at the end.
std::vector<char *> ArgumentList(const char *szArg0, va_list rest) {
    std::vector<char *> argv;
    for (const char *arg = szArg0; arg != nullptr; arg = va_arg(rest, const char *)) {
        argv.push_back(const_cast<char *>(arg));
    }
    argv.push_back(nullptr);
    return argv;
}

// A program that could not be started is logged here, the one place that knows why: callers
// (the library among them) wait for programs without looking at how they ended, so the cause
// would otherwise be lost.
void LogStartFailure(const char *szProgram, int error) {
    char text[4096];
    std::snprintf(text, sizeof text, "cannot start %s (%s:%d)(%s)", szProgram,
                  tarn::platform::SourceBaseName(__FILE__), __LINE__, std::strerror(error));
    TLIBLogSetByVA("tarnplatform", 3, text, 0);
}

// Starts the program; false with TLIBC_ERR_EXEC recorded (errno set) when it could not be.
[[nodiscard]] bool Spawn(const char *szProgram, char *const argv[],
                         const posix_spawn_file_actions_t *actions, pid_t &pid) {
    const int error = tarn::platform::FaultStrikes(tarn::platform::FaultPoint::kProgramRun)
                          ? errno
                          : ::posix_spawn(&pid, szProgram, actions, nullptr, argv, environ);
    if (error == 0)
        return true;
    LogStartFailure(szProgram, error);
    errno = error;
    TLIBC_FAIL(TLIBC_ERR_EXEC);
    return false;
}

// The child's exit status, or -1 when it was killed (TLIBC_ERR_EXEC) or could not be awaited.
[[nodiscard]] int AwaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return TLIBC_FAIL(TLIBC_ERR_IO);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : TLIBC_FAIL(TLIBC_ERR_EXEC);
}

// Starts the program with its standard output into a new pipe; the pipe's read end, or -1.
[[nodiscard]] int SpawnReading(const char *szProgram, char *const argv[], pid_t &pid) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return TLIBC_FAIL(TLIBC_ERR_IO);
    posix_spawn_file_actions_t actions;
    bool started = false;
    if (::posix_spawn_file_actions_init(&actions) == 0) {
        // dup2 leaves the copy open across exec; both pipe ends close there by O_CLOEXEC.
        started = ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO) == 0 &&
                  Spawn(szProgram, argv, &actions, pid);
        ::posix_spawn_file_actions_destroy(&actions);
    } else {
        TLIBC_FAIL(TLIBC_ERR_NOMEM);
    }
    ::close(ends[1]);
    if (started)
        return ends[0];
    ::close(ends[0]);
    return -1;
}

}  // namespace

extern "C" {

int TLIBCExecv(const char *szProgram, int, char *const argv[]) {
    if (szProgram == nullptr || *szProgram == '\0' || argv == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    pid_t pid = 0;
    if (!Spawn(szProgram, argv, nullptr, pid))
        return -1;
    return AwaitExit(pid);
}

int TLIBCExecvWithInput(const char *szProgram, int, char *const argv[], const char *szInputFile) {
    if (szProgram == nullptr || *szProgram == '\0' || argv == nullptr || szInputFile == nullptr) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    // Opened here rather than in the child, so that a missing input is told from a missing
    // program.
    const int input = ::open(szInputFile, O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return TLIBC_FAIL(errno == ENOENT ? TLIBC_ERR_NOT_FOUND : TLIBC_ERR_IO);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        ::close(input);
        return TLIBC_FAIL(TLIBC_ERR_NOMEM);
    }
    pid_t pid = 0;
    const bool started = ::posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO) == 0 &&
                         Spawn(szProgram, argv, &actions, pid);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    return started ? AwaitExit(pid) : -1;
}

int TLIBCExecl(const char *szProgram, int flags, const char *szArg0, ...) {
    if (szProgram == nullptr || *szProgram == '\0')
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    va_list rest;
    va_start(rest, szArg0);
    const int result = TLIBC_GUARDED(-1, [&] {
        const std::vector<char *> argv = ArgumentList(szArg0, rest);
        return TLIBCExecv(szProgram, flags, argv.data());
    });
    va_end(rest);
    return result;
}

FILE *TLIBCPopen(const char *szProgram, const char *szMode, const char *szArg0, ...) {
    if (szProgram == nullptr || *szProgram == '\0' || szMode == nullptr ||
        std::strcmp(szMode, "r") != 0) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return nullptr;
    }
    va_list rest;
    va_start(rest, szArg0);
    FILE *stream = TLIBC_GUARDED(static_cast<FILE *>(nullptr), [&]() -> FILE * {
        const std::vector<char *> argv = ArgumentList(szArg0, rest);
        pid_t pid = 0;
        const int fd = SpawnReading(szProgram, argv.data(), pid);
        if (fd < 0)
            return nullptr;
        FILE *opened = ::fdopen(fd, "r");
        if (opened == nullptr) {
            ::close(fd);                        // the program meets a closed pipe and ends
            static_cast<void>(AwaitExit(pid));  // reaped only: the failure to report is the stream
            TLIBC_FAIL(TLIBC_ERR_NOMEM);
            return nullptr;
        }
        try {
            Streams().add(opened, pid);
        } catch (...) {
            std::fclose(opened);
            static_cast<void>(AwaitExit(pid));  // reaped only: the failure to report is the stream
            throw;
        }
        return opened;
    });
    va_end(rest);
    return stream;
}

int TLIBCPclose(FILE *pStream) {
    if (pStream == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    const pid_t pid = Streams().take(pStream);
    if (pid < 0)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    std::fclose(pStream);
    return AwaitExit(pid);
}

int TLIBCProcAlive(pid_t pid) {
    // kill(0 or a negative id, 0) asks about process groups, not about one process.
    if (pid <= 0) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return 0;
    }
    if (::kill(pid, 0) == 0 || errno == EPERM)
        return 1;
    TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
    return 0;
}

}  // extern "C"
