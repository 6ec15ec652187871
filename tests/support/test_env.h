// What every test needs: its own root for the system's fixed paths, a scratch folder, and the
// log lines the code under test wrote.
#ifndef TARN_TESTS_SUPPORT_TEST_ENV_H
#define TARN_TESTS_SUPPORT_TEST_ENV_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tarn/fault.h>

// Skips the test in a build without the fault seam (TARN_TEST_SEAMS=OFF), which its faults need.
#define TARN_NEEDS_FAULT_SEAM()              \
    if (!::tarn::platform::FaultSeamBuilt()) \
    GTEST_SKIP() << "this build has no fault seam (configure with -DTARN_TEST_SEAMS=ON)"

namespace tarn::test {

struct LogRecord {
    std::string category;
    int level = 0;
    std::string text;     // the whole line, location tail included
    std::string message;  // the line without its " (file:line)" or " (file:line)(error)" tail
    bool hadErrno = false;
};

// The message part of a logged line: the text before the location tail.
std::string StripLocationTail(const std::string &line, bool *hadErrno = nullptr);

// Collects every line the platform logger receives while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<LogRecord> &records() const { return records_; }
    std::vector<std::string> messages() const;
    bool contains(const std::string &message) const;
    void clear() { records_.clear(); }

  private:
    std::vector<LogRecord> records_;
};

// A fresh temporary folder used as TARN_ROOT, with TARN_LOG unset (log lines go where the code
// sends them by default), removed with everything below it at the end; the environment the
// developer's shell gave is restored then.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + relative, with the parent folders created.
    std::string make(const std::string &relative) const;

  private:
    std::string path_;
    // What the developer's shell set, restored at the end.
    struct Saved {
        const char *name;
        bool had = false;
        std::string value;
    };
    Saved savedRoot_{"TARN_ROOT", false, {}};
    Saved savedLog_{"TARN_LOG", false, {}};
};

// Writes a file (creating its folders) and returns its path.
std::string WriteFile(const std::string &path, const std::string &content);
std::string ReadFile(const std::string &path);

// The base of most tests: a root and a log capture per test case.
class TarnTest : public ::testing::Test {
  protected:
    TempRoot root;
    LogCapture log;
};

}  // namespace tarn::test

#endif
