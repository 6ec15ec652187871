// A command's complaint names the command that runs, as the command line was parsed, and keeps
// the message whole, however long.
#include "base/complaint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace {

using tarn::tool::Complain;
using tarn::tool::SetCommandName;

// What the calls write to standard error while it runs.
template <typename Calls>
std::string StandardErrorOf(const Calls &calls) {
    const tarn::test::TempRoot root;
    const std::string path = root.path() + "/stderr";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    calls();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    return tarn::test::ReadFile(path);
}

TEST(ComplaintTest, NamesTheParsedCommandAndKeepsTheMessageWhole) {
    const std::string longName(10000, 'x');
    const std::string text = StandardErrorOf([&] {
        Complain("before the command line is parsed\n");
        SetCommandName("tarnreport share add");
        Complain("share %s exists already (path %s); remove it first\n", "photos", "/srv");
        SetCommandName("tarnreport profile delete");
        Complain("cannot write %s: %s\n", longName.c_str(), "No space left on device");
    });
    EXPECT_EQ(text,
              "tarnreport: before the command line is parsed\n"
              "tarnreport share add: share photos exists already (path /srv); remove it "
              "first\n"
              "tarnreport profile delete: cannot write " +
                  longName + ": No space left on device\n");
}

}  // namespace
