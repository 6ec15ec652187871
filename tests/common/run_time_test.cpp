/*
 * Checks the process-wide run time, given as date text and as seconds, the conversion of a seconds
 * string to local date text, and the logging of processor time. The first successful call for a
 * form renders and caches it, and both forms must name the same instant. Tests of that cache
 * therefore make their first call inside a child process and expect it to return 0. The conversion
 * tests need no child, but set TZ for their own duration.
 */
#include <tarnreport/time_list.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/in_child.h"
#include "support/test_env.h"

namespace {

using tarn::test::InChild;
using tarn::test::TarnTest;

// The run time is taken once per process, so every case that needs a fresh one runs in a child.
class RunTimeTest : public TarnTest {};

// Renders the expected text independently with the C library, in whatever zone the process has at
// the time of the call.
std::string LocalText(std::time_t seconds, const char *format) {
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[128];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

TEST_F(RunTimeTest, OneInstantForTheWholeProcess) {
    EXPECT_EQ(InChild([] {
                  const std::time_t before = std::time(nullptr);
                  char first[128];
                  ASSERT_EQ(TarnDarGetTimeString(first, sizeof first), 0);
                  ::usleep(1100 * 1000);
                  char again[128];
                  ASSERT_EQ(TarnDarGetTimeString(again, sizeof again), 0);
                  EXPECT_STREQ(again, first);
                  char seconds[128];
                  ASSERT_EQ(TarnDarGetTimeSecond(seconds, sizeof seconds), 0);
                  const std::time_t taken = std::strtoll(seconds, nullptr, 10);
                  EXPECT_GE(taken, before);
                  // One second of slack covers a clock that ticks over between reading before and
                  // the first call.
                  EXPECT_LE(taken, before + 1);
                  EXPECT_EQ(LocalText(taken, "%Y-%m-%d_%H-%M-%S"), first);
              }),
              0);
}

TEST_F(RunTimeTest, FirstRenderingTooSmallCachesNothingButKeepsTheInstant) {
    EXPECT_EQ(InChild([this] {
                  // The text has 19 characters and needs 20 bytes with its terminator, so ten
                  // bytes make strftime return 0.
                  char small[10];
                  EXPECT_EQ(TarnDarGetTimeString(small, sizeof small), -1);
                  EXPECT_EQ(log.messages(), std::vector<std::string>{"strftime returned 0"});
                  ::usleep(1100 * 1000);
                  char seconds[128];
                  ASSERT_EQ(TarnDarGetTimeSecond(seconds, sizeof seconds), 0);
                  char text[128];
                  // Succeeding here shows that the failed rendering was not cached as the text.
                  ASSERT_EQ(TarnDarGetTimeString(text, sizeof text), 0);
                  EXPECT_EQ(LocalText(std::strtoll(seconds, nullptr, 10), "%Y-%m-%d_%H-%M-%S"),
                            text);
              }),
              0);
}

TEST_F(RunTimeTest, CachedTextIsCutToTheBuffer) {
    EXPECT_EQ(InChild([this] {
                  char full[128];
                  ASSERT_EQ(TarnDarGetTimeString(full, sizeof full), 0);
                  // Five bytes hold four characters and the terminator, so a cached
                  // 2024-11-30_18-59-59 comes back as 2024. Only the cached text is cut; a first
                  // rendering that does not fit fails.
                  char cut[5];
                  ASSERT_EQ(TarnDarGetTimeString(cut, sizeof cut), 0);
                  EXPECT_EQ(std::string(cut), std::string(full).substr(0, 4));
                  // The seconds have not been rendered yet, so this is a first rendering and
                  // fails, although the date text is already cached.
                  char tooSmall[2];
                  ASSERT_EQ(TarnDarGetTimeSecond(tooSmall, sizeof tooSmall), -1);
                  EXPECT_EQ(log.messages(), std::vector<std::string>{"strftime returned 0\n"});
              }),
              0);
}

TEST_F(RunTimeTest, SecondsAreTracedOnceWhenFirstRendered) {
    EXPECT_EQ(InChild([] {
                  char seconds[128];
                  ::testing::internal::CaptureStdout();
                  ASSERT_EQ(TarnDarGetTimeSecond(seconds, sizeof seconds), 0);
                  ASSERT_EQ(TarnDarGetTimeSecond(seconds, sizeof seconds), 0);
                  // Pushes buffered output to the captured stream before it is read.
                  std::fflush(stdout);
                  const std::string out = ::testing::internal::GetCapturedStdout();
                  const std::string line = std::string(")get time second=") + seconds + "\n\n";
                  EXPECT_EQ(out.rfind("(run_time.cpp:", 0), 0u) << out;
                  // The first match must already lie at the very end, so a second trace of the
                  // same seconds would fail this.
                  EXPECT_EQ(out.find(line), out.size() - line.size()) << out;
              }),
              0);
}

TEST_F(RunTimeTest, BadBuffersAreRefused) {
    char out[128];
    EXPECT_EQ(TarnDarGetTimeString(nullptr, 128), -1);
    EXPECT_EQ(TarnDarGetTimeString(out, 0), -1);
    EXPECT_EQ(TarnDarGetTimeSecond(out, -1), -1);
    EXPECT_EQ(TarnDarTimeConvert(nullptr, out, sizeof out), -1);
    EXPECT_EQ(TarnDarTimeConvert("", out, sizeof out), -1);
    EXPECT_EQ(TarnDarTimeConvert("0", out, 0), -1);
    // One identical message for each of the six refused calls.
    EXPECT_EQ(log.messages(), std::vector<std::string>(6, "bad parameter\n"));
}

// Local time of the process, restored afterwards.
class TimeZone {
  public:
    // Copies the old value before setenv, which may invalidate the pointer getenv returned. The
    // tzset call makes the C library take up the new zone.
    explicit TimeZone(const char *zone) {
        const char *previous = std::getenv("TZ");
        if (previous != nullptr)
            previous_ = previous;
        hadPrevious_ = previous != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (hadPrevious_)
            ::setenv("TZ", previous_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::string previous_;
    // Tells an unset TZ from an empty one, since the two can select different zones and must be
    // restored differently.
    bool hadPrevious_ = false;
};

TEST_F(RunTimeTest, ConvertsSecondsToLocalDateText) {
    // Needs a name: an unnamed temporary would restore the old zone at the end of this statement.
    const TimeZone zone("UTC");
    struct Case {
        const char *seconds;
        const char *text;
    };
    // Digits are read up to the first other character, so the abc suffix changes nothing. The last
    // case exceeds 2147483647, the largest signed 32-bit value.
    for (const Case &c :
         {Case{"0", "1970/01/01 00:00:00"}, Case{"1732993199", "2024/11/30 18:59:59"},
          Case{"1732993199abc", "2024/11/30 18:59:59"},
          Case{"4102444800", "2100/01/01 00:00:00"}}) {
        SCOPED_TRACE(c.seconds);
        char out[64];
        ASSERT_EQ(TarnDarTimeConvert(c.seconds, out, sizeof out), 0);
        EXPECT_STREQ(out, c.text);
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(RunTimeTest, ConvertFollowsTheLocalZone) {
    const TimeZone zone("Asia/Tokyo");
    char out[64];
    ASSERT_EQ(TarnDarTimeConvert("0", out, sizeof out), 0);
    // Tokyo is nine hours ahead of UTC, so stamp 0 reads 1970/01/01 09:00:00 there.
    EXPECT_STREQ(out, LocalText(0, "%Y/%m/%d %H:%M:%S").c_str());
}

TEST_F(RunTimeTest, ConvertFailures) {
    char out[64];
    // Unlike trailing letters, leading ones leave no number to read.
    EXPECT_EQ(TarnDarTimeConvert("abc123", out, sizeof out), -1);
    char small[19];  // the text needs 20 bytes
    EXPECT_EQ(TarnDarTimeConvert("0", small, sizeof small), -1);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"translate time stamp failed, time stamp=abc123\n",
                                        "translate to time format failed, stamp=0\n"}));
}

TEST_F(RunTimeTest, PrintTimeLogsProcessorTicks) {
    // Volatile keeps the compiler from dropping the loop, which has to use enough processor time
    // for a count above zero.
    volatile unsigned long spin = 0;
    for (unsigned long i = 0; i < 20000000; ++i)
        spin = spin + i;
    EXPECT_EQ(TarnDarPrintTime("scan"), 0);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, 3);
    const std::string &message = log.records()[0].message;
    // Must hold before the number is parsed: the five characters skipped below are this prefix.
    ASSERT_EQ(message.rfind("scan=", 0), 0u) << message;
    EXPECT_GT(std::stoul(message.substr(5)), 0u);
}

}  // namespace
