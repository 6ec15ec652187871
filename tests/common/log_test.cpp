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

TEST_F(LogTest, CutsAnOverlongMessageToTheLineBuffer) {
    errno = 0;
    const std::string longText(5000, 'x');
    TARN_LOG(kLogError, "%s", longText.c_str());
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].text.size(), 4095u);
}

}  // namespace
}  // namespace tarn
