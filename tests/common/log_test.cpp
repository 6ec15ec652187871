/*
 * Checks the lines the logging macros produce, as the fixture's log records them. A record's text
 * ends in a location tail, while its message is the formatted text alone. The plain and errno
 * forms differ in whether the system's error text follows the location. Both reset errno, so a
 * test sets it before the call that should see it.
 */
#include "common/log.h"

#include <cerrno>
#include <string>

#include "support/test_env.h"

namespace tarn {
namespace {

using test::TarnTest;

class LogTest : public TarnTest {};

TEST_F(LogTest, WritesCategoryLevelAndLocationTail) {
    errno = 0;
    // The macro call must stay on the very next line, or the computed number no longer matches the
    // location in the tail.
    const int line = __LINE__ + 1;
    TARN_LOG(kLogError, "open DB failed [%s].", "/x/file.db");
    ASSERT_EQ(log.records().size(), 1u);
    const auto &record = log.records()[0];
    EXPECT_EQ(record.category, "Fathomer");
    EXPECT_EQ(record.level, 3);
    EXPECT_EQ(record.text,
              "open DB failed [/x/file.db]. (log_test.cpp:" + std::to_string(line) + ")");
    EXPECT_EQ(record.message, "open DB failed [/x/file.db].");
}

TEST_F(LogTest, TheErrnoFormAppendsTheErrorTextAndResetsErrno) {
    errno = ENOENT;
    TARN_LOG_ERRNO(kLogMinor, "stat file failed [%s].", "a");
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(log.records().size(), 1u);
    const auto &record = log.records()[0];
    EXPECT_EQ(record.level, 2);
    EXPECT_TRUE(record.hadErrno);
    // The search text begins with the parenthesis that closes the location, so the error text must
    // follow it directly.
    EXPECT_NE(record.text.find(")(No such file or directory)"), std::string::npos) << record.text;
    EXPECT_EQ(record.message, "stat file failed [a].");
}

// An errno that an earlier call left behind explains nothing about the failure logged now.
TEST_F(LogTest, ThePlainFormIgnoresAnErrnoLeftBehindAndResetsIt) {
    errno = EADDRNOTAVAIL;
    const int line = __LINE__ + 1;
    TARN_LOG(kLogMinor, "file [%s] has been changed", "a");
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].text,
              "file [a] has been changed (log_test.cpp:" + std::to_string(line) + ")");
}

TEST_F(LogTest, KeepsNewlinesThatBelongToTheMessage) {
    errno = 0;
    TARN_LOG(kLogError, "bad parameter\n");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "bad parameter\n");
}

// The tail stays: a message that names a long path keeps its location and the system's error.
TEST_F(LogTest, CutsAnOverlongMessageToTheLineBufferKeepingItsTail) {
    const std::string longText(5000, 'x');
    errno = 0;
    const int line = __LINE__ + 1;
    TARN_LOG(kLogError, "%s", longText.c_str());
    // Set only now, because the plain call above would have reset it.
    errno = ENOSPC;
    TARN_LOG_ERRNO(kLogError, "set DB failed [%s].", longText.c_str());
    ASSERT_EQ(log.records().size(), 2u);
    const std::string plainTail = " (log_test.cpp:" + std::to_string(line) + ")";
    // The limit counts the tail: with a two-digit line number the tail takes 18 characters,
    // leaving 4077 of the 5000.
    EXPECT_EQ(log.records()[0].text, std::string(4095 - plainTail.size(), 'x') + plainTail);
    const std::string &withError = log.records()[1].text;
    EXPECT_EQ(withError.size(), 4095u);
    // A reverse search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(withError.rfind("set DB failed [xxx", 0), 0u);
    const std::string errorTail = ")(No space left on device)";
    EXPECT_EQ(withError.substr(withError.size() - errorTail.size()), errorTail);
    EXPECT_TRUE(log.records()[1].hadErrno);
}

}  // namespace
}  // namespace tarn
