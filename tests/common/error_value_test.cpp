/*
 * Checks how log lines become the error that LastError returns. The tests open ErrorStep scopes,
 * log inside them and mostly read the error after the scopes have closed, so it must outlive them.
 * An outermost step starts with an empty error, while a nested one just names the place more
 * closely.
 */
#include "common/error_value.h"

#include <cerrno>
#include <string>
#include <thread>

#include <tarn/tlibc.h>
#include <tarnreport/errors.h>

#include "common/log.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using test::TarnTest;

class ErrorValueTest : public TarnTest {};

// Three lines compete here: the kLogError line replaces the earlier kLogMinor one, and the later
// "write data failed" does not replace it. The step is the innermost one open when that line was
// logged.
TEST_F(ErrorValueTest, KeepsTheFirstFailureWithTheStepItHappenedIn) {
    {
        const ErrorStep call("writing the table");
        TARN_LOG(kLogMinor, "a file went away");
        {
            const ErrorStep inner("opening share.db");
            errno = ENOSPC;
            TARN_LOG_ERRNO(kLogError, "set DB failed");
        }
        TARN_LOG(kLogError, "write data failed");
    }
    const tarnreport::Error error = tarnreport::LastError();
    EXPECT_TRUE(error.failed);
    EXPECT_EQ(error.systemError, ENOSPC);
    EXPECT_EQ(error.step, "opening share.db");
    EXPECT_EQ(error.message, "set DB failed");
    EXPECT_EQ(error.Describe(), "No space left on device (opening share.db)");
}

TEST_F(ErrorValueTest, AFailureTheOperationWentOnAfterIsKeptUntilOneThatStopsIt) {
    {
        const ErrorStep call("running /bin/mkdir");
        TARN_LOG(kLogMinor, "cannot run /bin/mkdir");
    }
    EXPECT_EQ(tarnreport::LastError().step, "running /bin/mkdir");
    {
        const ErrorStep call("storing a file");
        TARN_LOG(kLogMinor, "sample hash failed");
        TARN_LOG(kLogError, "get file failed");
        // A later minor failure lends the stopping one nothing.
        errno = ENOENT;
        TARN_LOG_ERRNO(kLogMinor, "vanished");
    }
    const tarnreport::Error error = tarnreport::LastError();
    EXPECT_EQ(error.message, "get file failed");
    // The winning line was logged without errno, so the error stays 0 despite the later ENOENT,
    // and Describe falls back to "failed" with the step.
    EXPECT_EQ(error.systemError, 0);
    EXPECT_EQ(error.Describe(), "failed (storing a file)");
}

TEST_F(ErrorValueTest, ACallStartsEmptyAndTheCodesOfEarlierCallsTellNothing) {
    {
        const ErrorStep first("first call");
        TARN_LOG(kLogError, "broken");
    }
    // Set between the two calls, this code must be gone once the second step opens; the one set
    // inside that step is reported.
    TLIBCErrSetEx(TLIBC_ERR_NOT_FOUND, "probe.cpp", 1);
    {
        const ErrorStep second("second call");
        EXPECT_FALSE(tarnreport::LastError().failed);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NONE);
        TLIBCErrSetEx(TLIBC_ERR_BDB, "bdb.cpp", 2);
        TARN_LOG(kLogError, "read failed");
    }
    const tarnreport::Error error = tarnreport::LastError();
    EXPECT_EQ(error.platformCode, TLIBC_ERR_BDB);
    EXPECT_EQ(error.Describe(), "a table file is damaged or cannot be used (second call)");
    TarnDarClearError();
    EXPECT_EQ(tarnreport::LastError().Describe(), "");
}

TEST_F(ErrorValueTest, LinesLoggedOnOtherThreadsCountWhereTheyAreSent) {
    DeferredLines lines;
    std::thread worker([&lines] {
        // Holds the worker's line back in lines, together with its errno.
        const LogDeferral deferral(lines);
        errno = EIO;
        TARN_LOG_ERRNO(kLogError, "read block failed");
    });
    worker.join();
    const ErrorStep call("hashing the files");
    // The worker has logged its failure by now, but it counts here from SendLines on, under the
    // step open on this thread.
    EXPECT_FALSE(tarnreport::LastError().failed);
    SendLines(lines);
    EXPECT_EQ(tarnreport::LastError().Describe(), "Input/output error (hashing the files)");
}

TEST_F(ErrorValueTest, EachThreadHasItsOwn) {
    {
        const ErrorStep call("here");
        TARN_LOG(kLogError, "failed here");
    }
    std::string there;
    // Reads the error on a thread that logged nothing, while this thread's failure is still
    // recorded.
    std::thread other([&there] { there = tarnreport::LastError().Describe(); });
    other.join();
    EXPECT_EQ(there, "");
    EXPECT_EQ(tarnreport::LastError().step, "here");
}

}  // namespace
}  // namespace tarn
