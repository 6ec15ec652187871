// Runs the built tarnreport as a user would: a separate process, its own arguments, its
// standard output and error captured, its exit status or the signal that ended it.
#ifndef TARN_TESTS_TOOL_TOOL_PROCESS_H
#define TARN_TESTS_TOOL_TOOL_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program. Spawn copies it to give the child
// the test's own environment.
extern char **environ;

namespace tarn::test {

// The defaults, status -1 with signal 0, remain when the program could not be started or waited
// for, so a test can tell that from an exit and from a signal.
struct ToolResult {
    int status = -1;  // exit status, or -1 when a signal ended it
    int signal = 0;
    std::string out;
    std::string err;
    // The last line of standard output, without its newline.
    std::string LastLine() const;
};

// The path of the built program.
std::string ToolPath();

// The program of that name on PATH, or "" when there is none.
std::string FindOnPath(const std::string &name);

// Runs a program to its end; environment entries "NAME=value" are added to the test's own.
ToolResult RunProgram(const std::vector<std::string> &args,
                      const std::vector<std::string> &environment = {});
// Runs build/tarnreport with the arguments.
ToolResult RunTool(const std::vector<std::string> &args,
                   const std::vector<std::string> &environment = {});

// A tool process left running, for signals.
class RunningTool {
  public:
    explicit RunningTool(const std::vector<std::string> &args);
    // Kills and reaps a tool that Wait has not collected, so a test that returns early leaves no
    // process and no output files behind.
    ~RunningTool();
    pid_t pid() const { return pid_; }
    // Waits for the end and collects the output.
    ToolResult Wait();

  private:
    // Positive while there is a process to reap; -1 after a failed start or after Wait.
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

}  // namespace tarn::test

namespace tarn::test {

namespace tool_process_detail {

// A file that cannot be opened gives an empty string, not an error.
inline std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string TempPath(const char *what) {
    std::string pattern = std::string("/tmp/tarn-tool-XXXXXX") + what;
    // mkstemps replaces the six X in place and needs the suffix length to find them, 4 for ".out".
    // It also creates the file, which reserves the name. The descriptor is closed because the
    // child opens the file again by its path.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(std::strlen(what)));
    if (fd >= 0)
        ::close(fd);
    return pattern;
}

// Starts args[0] with its output sent to the two files and returns its pid, or -1 when it cannot
// be started. args must not be empty, and args[0] must be a path, since posix_spawn does not
// search PATH.
inline pid_t Spawn(const std::vector<std::string> &args,
                   const std::vector<std::string> &environment, const std::string &outPath,
                   const std::string &errPath) {
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // The list is completed before pointers are taken from it: a vector that grows moves its
    // strings, and the address of a short string's text moves with it.
    std::vector<std::string> envText;
    for (char **entry = environ; *entry != nullptr; ++entry)
        envText.push_back(*entry);
    envText.insert(envText.end(), environment.begin(), environment.end());
    std::vector<char *> envp;
    for (const std::string &entry : envText)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a program that reads it gets end of file at once instead of
    // waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    // posix_spawn returns the error number, and pid is unspecified after a failure, hence the
    // explicit -1 that Collect tests for.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blocks until the process ends, then reads and removes both files. Because output goes to files
// and not to pipes, a child that writes a lot cannot stall on a reader that is still waiting for
// its exit.
inline ToolResult Collect(pid_t pid, const std::string &outPath, const std::string &errPath) {
    ToolResult result;
    int status = 0;
    // The test for a positive pid matters: waitpid with -1 would wait for any child of the test
    // and report the wrong one.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

}  // namespace tool_process_detail

using namespace tool_process_detail;

// Drops all trailing newlines first, so "a\nb\n\n" gives "b". Text without a newline is returned
// whole, and empty output gives "".
inline std::string ToolResult::LastLine() const {
    std::string text = out;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

inline std::string FindOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    // For "/bin:/usr/bin" the passes take 0 to 4 and 5 to 13; start then becomes 14, past the size
    // of 13, and the loop ends.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

inline std::string ToolPath() {
    const char *build = std::getenv("TARN_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/tarnreport";
}

inline ToolResult RunProgram(const std::vector<std::string> &args,
                             const std::vector<std::string> &environment) {
    const std::string outPath = TempPath(".out");
    const std::string errPath = TempPath(".err");
    return Collect(Spawn(args, environment, outPath, errPath), outPath, errPath);
}

inline ToolResult RunTool(const std::vector<std::string> &args,
                          const std::vector<std::string> &environment) {
    // The program's path goes first because Spawn uses the first element both as the file to run
    // and as argv[0].
    std::vector<std::string> all = {ToolPath()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, environment);
}

inline RunningTool::RunningTool(const std::vector<std::string> &args)
    : outPath_(TempPath(".out")), errPath_(TempPath(".err")) {
    std::vector<std::string> all = {ToolPath()};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = Spawn(all, {}, outPath_, errPath_);
}

inline RunningTool::~RunningTool() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Collect(pid_, outPath_, errPath_);
    }
}

inline ToolResult RunningTool::Wait() {
    const ToolResult result = Collect(pid_, outPath_, errPath_);
    // Once reaped, the number may be given to another process, so the destructor must not signal
    // it.
    pid_ = -1;
    return result;
}

}  // namespace tarn::test

#endif
