/*
 * Runs small system programs through the exec, popen and process-alive calls and checks exit
 * statuses, passed arguments, error codes and log records. The exec calls wait and return the
 * status directly. A popen stream is read first, and its status comes from the matching pclose.
 * Programs that must not exist are named below the test root, and output that has to be inspected
 * goes to files there.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <tarn/tlibc.h>

#include "support/test_env.h"

namespace tarn {
namespace {

class ProcessTest : public test::TarnTest {};

std::string ReadAll(FILE *stream) {
    std::string text;
    char buffer[256];
    // fread may return less than a full buffer, so only the bytes it got are appended; 0 ends the
    // loop at end of file or on a read error.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        text.append(buffer, got);
    }
    return text;
}

TEST_F(ProcessTest, ExecReturnsTheExitStatus) {
    EXPECT_EQ(TLIBCExecl("/bin/sh", TLIBC_EXEC_DEFAULT, "sh", "-c", "exit 3", nullptr), 3);
    EXPECT_EQ(TLIBCExecl("/bin/true", TLIBC_EXEC_DEFAULT, "true", nullptr), 0);
    // The argument array wants pointers to non-const char, hence the casts on the literals. 255 is
    // the highest exit status and must come back as 255, distinct from the -1 of a failure.
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("exit 255"), nullptr};
    EXPECT_EQ(TLIBCExecv("/bin/sh", TLIBC_EXEC_DEFAULT, argv), 255);
}

TEST_F(ProcessTest, ExecPassesArgumentsUnchangedWithoutAShell) {
    const std::string out = root.path() + "/out";
    // A shell would expand or split each part of this text, so it arrives intact only if no shell
    // sees it as source on the way.
    const std::string text = "$HOME `id` ; 'quoted' *";
    // After the -c script, the next argument becomes $0. The second "sh" fills that place, which
    // makes the text $1 and the output path $2. Both are quoted in the script so that this shell
    // does not expand them either.
    ASSERT_EQ(TLIBCExecl("/bin/sh", TLIBC_EXEC_DEFAULT, "sh", "-c", "printf %s \"$1\" > \"$2\"",
                         "sh", text.c_str(), out.c_str(), nullptr),
              0);
    EXPECT_EQ(test::ReadFile(out), text);
}

TEST_F(ProcessTest, ExecFailsForAMissingOrKilledProgram) {
    const std::string missing = root.path() + "/no-such-program";
    EXPECT_EQ(TLIBCExecl(missing.c_str(), TLIBC_EXEC_DEFAULT, "x", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC);
    // Callers wait for programs without looking at how they ended: the log keeps why one could
    // not be started. A program that started and was killed is its callers' to tell.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].category, "tarnplatform");
    EXPECT_EQ(log.records()[0].level, 3);
    EXPECT_EQ(log.records()[0].message, "cannot start " + missing);
    // The compared ending is 28 characters long: 25 for the system's error text and 3 for the
    // brackets around it.
    EXPECT_EQ(log.records()[0].text.substr(log.records()[0].text.size() - 28),
              ")(No such file or directory)");
    // $$ is the shell's own process id, so it dies by a signal and has no exit status. The error
    // code equals that of a failed start, but the log must stay at one record, as checked at the
    // end.
    EXPECT_EQ(TLIBCExecl("/bin/sh", TLIBC_EXEC_DEFAULT, "sh", "-c", "kill -9 $$", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC);
    EXPECT_EQ(TLIBCExecl(nullptr, TLIBC_EXEC_DEFAULT, "x", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(ProcessTest, ExecWithInputFeedsTheFileToStandardInput) {
    const std::string input = test::WriteFile(root.make("schema.sql"), "line one\nline two\n");
    const std::string out = root.path() + "/copy";
    char *const argv[] = {const_cast<char *>("sh"),
                          const_cast<char *>("-c"),
                          const_cast<char *>("cat > \"$1\"; exit 4"),
                          const_cast<char *>("sh"),
                          const_cast<char *>(out.c_str()),
                          nullptr};
    // cat ends only when its input does, so this also shows that the program sees the end of the
    // file. The 4 shows that the program's own status is handed back.
    EXPECT_EQ(TLIBCExecvWithInput("/bin/sh", TLIBC_EXEC_DEFAULT, argv, input.c_str()), 4);
    EXPECT_EQ(test::ReadFile(out), "line one\nline two\n");

    const std::string missing = root.path() + "/missing.sql";
    // The two missing files give different codes: not found for the input, an exec error for the
    // program.
    EXPECT_EQ(TLIBCExecvWithInput("/bin/sh", TLIBC_EXEC_DEFAULT, argv, missing.c_str()), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    const std::string program = root.path() + "/no-such-program";
    EXPECT_EQ(TLIBCExecvWithInput(program.c_str(), TLIBC_EXEC_DEFAULT, argv, input.c_str()), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC);
}

TEST_F(ProcessTest, PopenReadsTheOutputAndPcloseGivesTheStatus) {
    // The doubled backslashes leave \n for the shell's printf to turn into line breaks.
    FILE *stream = TLIBCPopen("/bin/sh", "r", "sh", "-c", "printf 'one\\ntwo\\n'; exit 5", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "one\ntwo\n");
    EXPECT_EQ(TLIBCPclose(stream), 5);

    stream = TLIBCPopen("/bin/echo", "r", "echo", "a b", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "a b\n");
    EXPECT_EQ(TLIBCPclose(stream), 0);
}

TEST_F(ProcessTest, PopenRefusesWhatItCannotStart) {
    const std::string missing = root.path() + "/no-such-program";
    EXPECT_EQ(TLIBCPopen(missing.c_str(), "r", "x", nullptr), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC);
    // The program exists, so it is the mode "w" that is refused.
    EXPECT_EQ(TLIBCPopen("/bin/echo", "w", "echo", nullptr), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    // stdin is a valid stream, but TLIBCPopen did not open it, so there is no program to wait for.
    EXPECT_EQ(TLIBCPclose(stdin), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
}

// The descriptors a started program holds: an open pipe stream must not add one.
std::string DescriptorsOfAChild() {
    // /proc/self is resolved by ls, so the listing shows the descriptor numbers of the started
    // program, including the one ls opens on the directory. Numbers repeat from run to run, so two
    // listings can be compared.
    FILE *stream = TLIBCPopen("/bin/ls", "r", "ls", "/proc/self/fd", nullptr);
    if (stream == nullptr)
        return "popen failed";
    std::string listing = ReadAll(stream);
    TLIBCPclose(stream);
    return listing;
}

TEST_F(ProcessTest, OpenStreamsAreNotInheritedByLaterPrograms) {
    const std::string before = DescriptorsOfAChild();
    // A program that writes nothing: one writing into the unread pipe could die of SIGPIPE
    // once the stream is closed, and have no exit status.
    FILE *open = TLIBCPopen("/bin/true", "r", "true", nullptr);
    ASSERT_NE(open, nullptr);
    // The stream is still open here. If its descriptor passed to the new program, the listing
    // would have one more line than before.
    EXPECT_EQ(DescriptorsOfAChild(), before);
    EXPECT_EQ(TLIBCPclose(open), 0);
}

TEST_F(ProcessTest, ProcAliveAnswersForOneProcess) {
    EXPECT_NE(TLIBCProcAlive(::getpid()), 0);
    EXPECT_NE(TLIBCProcAlive(1), 0);  // not ours to signal, still alive
    const pid_t child = ::fork();
    // _exit leaves at once, without running the test program's exit handlers or flushing its
    // buffers a second time.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // The child has to be reaped first: until then it remains as a zombie and its process id still
    // exists.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(TLIBCProcAlive(child), 0);
    // To kill(), 0 and -1 stand for groups of processes, so they must not be answered as if they
    // named one.
    EXPECT_EQ(TLIBCProcAlive(0), 0);
    EXPECT_EQ(TLIBCProcAlive(-1), 0);
}

}  // namespace
}  // namespace tarn
