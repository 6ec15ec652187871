/*
 * Checks reading and writing of key=value lines through the TLIBC calls, on a real file under a
 * per-test root. Reads are judged by return code and buffer, writes by the exact bytes left on
 * disk, and replacement of the file by its inode, mode, owner and link count. The expected bytes
 * pin down which lines survive, so a change to spacing, line order or final newlines in the writer
 * shows up here.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <tarn/tlibc.h>

#include "support/test_env.h"

namespace tarn {
namespace {

using test::ReadFile;
using test::WriteFile;

class ConfigKeyTest : public test::TarnTest {
  protected:
    // Initialised after the base class, so `root` is ready by then. The path's folder exists but
    // the file does not: tests that need contents write them first, and the others rely on its
    // absence.
    std::string file = root.make("etc/tarninfo.conf");
};

TEST_F(ConfigKeyTest, ReadsQuotedAndPlainValues) {
    WriteFile(file,
              "# system settings\n"
              "language=\"enu\"\n"
              "external_host_ip = \"nas.example.com\"\n"
              "external_port_zem_http=8080\n"
              "external_port_zem_https=\"\"\n"
              "quote_inside=\"a\"b\"\n"
              "dup=\"first\"\n"
              "dup=\"second\"\n"
              "#commented=\"x\"\n");
    // `result` is the value's length plus one, so an empty value (1) can be told from an absent
    // key (0): "enu" gives 4, "nas.example.com" gives 16.
    struct Case {
        const char *key;
        int result;
        const char *value;
    };
    const Case cases[] = {
        {"language", 4, "enu"},
        {"external_host_ip", 16, "nas.example.com"},
        {"external_port_zem_http", 5, "8080"},
        {"external_port_zem_https", 1, ""},
        {"quote_inside", 4, "a\"b"},
        {"dup", 7, "second"},
    };
    for (const auto &c : cases) {
        // Filled beforehand so that the empty value of `external_port_zem_https` has to be
        // written; an untouched buffer would still read "stale".
        char value[64] = "stale";
        EXPECT_EQ(TLIBCFileGetKeyValue(file.c_str(), c.key, value, sizeof value, 0), c.result)
            << c.key;
        EXPECT_STREQ(value, c.value) << c.key;
    }
    // Eight bytes hold seven characters and the terminator. The two lookups that find nothing must
    // leave the earlier text alone.
    char value[8] = "stale";
    EXPECT_EQ(TLIBCFileGetKeyValue(file.c_str(), "commented", value, sizeof value, 0), 0);
    EXPECT_EQ(TLIBCFileGetKeyValue(file.c_str(), "absent", value, sizeof value, 0), 0);
    EXPECT_STREQ(value, "stale");
    // Cut to the buffer, while the result still tells the whole length.
    EXPECT_EQ(TLIBCFileGetKeyValue(file.c_str(), "external_host_ip", value, sizeof value, 0), 16);
    EXPECT_STREQ(value, "nas.exa");
}

TEST_F(ConfigKeyTest, AMissingFileIsAFailure) {
    char value[8];
    EXPECT_EQ(TLIBCFileGetKeyValue(file.c_str(), "language", value, sizeof value, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
}

TEST_F(ConfigKeyTest, SetReplacesTheLineWhereItStandsOrAppendsOne) {
    // The first `language` line is rewritten in place and the later duplicate dropped. The last
    // line has no newline: it stays so after a replacement, but gets one before a new line is
    // appended, or the two would run together.
    WriteFile(file, "# keep me\nlanguage = \"deu\"\nother=\"x\"\nlanguage=\"old\"\nlast=\"y\"");
    ASSERT_EQ(TLIBCFileSetKeyValue(file.c_str(), "language", "enu", "%s=\"%s\"\n"), 0);
    EXPECT_EQ(ReadFile(file), "# keep me\nlanguage=\"enu\"\nother=\"x\"\nlast=\"y\"");
    ASSERT_EQ(TLIBCFileSetKeyValue(file.c_str(), "new_key", "with = sign", "%s=\"%s\"\n"), 0);
    EXPECT_EQ(ReadFile(file),
              "# keep me\nlanguage=\"enu\"\nother=\"x\"\nlast=\"y\"\nnew_key=\"with = sign\"\n");
    char value[32];
    // Only the first `=` splits the line, so the value keeps its own: 11 characters plus one.
    EXPECT_EQ(TLIBCFileGetKeyValue(file.c_str(), "new_key", value, sizeof value, 0), 12);
    EXPECT_STREQ(value, "with = sign");
}

TEST_F(ConfigKeyTest, SetCreatesAMissingFileAndKeepsAnExistingFilesMode) {
    // A null format writes the same `key="value"` line as the explicit one used elsewhere.
    ASSERT_EQ(TLIBCFileSetKeyValue(file.c_str(), "language", "enu", nullptr), 0);
    EXPECT_EQ(ReadFile(file), "language=\"enu\"\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(TLIBCFileSetKeyValue(file.c_str(), "language", "cht", "%s=\"%s\"\n"), 0);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(file), "language=\"cht\"\n");
}

TEST_F(ConfigKeyTest, SetRefusesLineBreaksAndFailsInAMissingFolder) {
    WriteFile(file, "language=\"enu\"\n");
    // Written as it stands, this value would add a second line and so set another key.
    EXPECT_EQ(TLIBCFileSetKeyValue(file.c_str(), "language", "x\nevil=\"1\"", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    EXPECT_EQ(TLIBCFileSetKeyValue(file.c_str(), "lang=uage", "x", nullptr), -1);
    EXPECT_EQ(ReadFile(file), "language=\"enu\"\n");
    // The writer creates a missing file but not a missing folder.
    const std::string nowhere = root.path() + "/none/x.conf";
    EXPECT_EQ(TLIBCFileSetKeyValue(nowhere.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_IO);
}

TEST_F(ConfigKeyTest, SeveralKeysInOneWriteEqualThemOneAfterTheOther) {
    // `new_key` comes twice, so the later value must win within one call too, on the line the
    // first one made or found.
    const char *const keys[] = {"language", "new_key", "other", "new_key"};
    const char *const values[] = {"enu", "first", "", "second"};
    // Starting contents: none, a duplicate with an unfinished last line, and a CRLF line ahead of
    // duplicates.
    const std::string starts[] = {
        "",
        "# keep me\nlanguage = \"deu\"\nother=\"x\"\nlanguage=\"old\"\nlast=\"y\"",
        "other=\"x\"\r\nnew_key=\"a\"\nnew_key=\"b\"\n",
    };
    const std::string oneByOne = root.path() + "/etc/one_by_one.conf";
    for (const std::string &start : starts) {
        WriteFile(file, start);
        WriteFile(oneByOne, start);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(TLIBCFileSetKeyValue(oneByOne.c_str(), keys[i], values[i], "%s=\"%s\"\n"), 0);
        ASSERT_EQ(TLIBCFileSetKeyValues(file.c_str(), keys, values, 4, "%s=\"%s\"\n"), 0);
        EXPECT_EQ(ReadFile(file), ReadFile(oneByOne)) << start;
    }
    // One refused value refuses the whole write.
    const char *const bad[] = {"enu", "x\nevil=\"1\"", "", ""};
    WriteFile(file, "language=\"deu\"\n");
    EXPECT_EQ(TLIBCFileSetKeyValues(file.c_str(), keys, bad, 4, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    // A count of zero is refused as well, not taken as a write with nothing to do.
    EXPECT_EQ(TLIBCFileSetKeyValues(file.c_str(), keys, values, 0, nullptr), -1);
    EXPECT_EQ(ReadFile(file), "language=\"deu\"\n");
}

// A write that changes nothing leaves the file itself in place (no sync, no rename), but only
// when that file is one the writer would have made: of its own user and linked nowhere else.
TEST_F(ConfigKeyTest, AWriteOfTheSameBytesLeavesOnlyTheWritersOwnFile) {
    // Uses EXPECT because a lambda that returns a value cannot contain ASSERT, which returns
    // nothing.
    const auto inode = [](const std::string &path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status;
    };
    WriteFile(file, "language=\"enu\"\n");
    const ino_t before = inode(file).st_ino;
    ASSERT_EQ(TLIBCFileSetKeyValue(file.c_str(), "language", "enu", "%s=\"%s\"\n"), 0);
    EXPECT_EQ(inode(file).st_ino, before);
    ASSERT_EQ(TLIBCFileSetKeyValue(file.c_str(), "language", "cht", "%s=\"%s\"\n"), 0);
    // The replacement is made while the old file still exists, so their inode numbers differ.
    EXPECT_NE(inode(file).st_ino, before);
    EXPECT_EQ(ReadFile(file), "language=\"cht\"\n");

    // A second name of the same file: the write makes the writer's own file of it.
    const std::string other = root.path() + "/etc/linked.conf";
    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
    // The bytes are unchanged, yet the file is replaced: `file` ends with a single link while
    // `other` keeps the old inode.
    ASSERT_EQ(TLIBCFileSetKeyValue(file.c_str(), "language", "cht", "%s=\"%s\"\n"), 0);
    EXPECT_EQ(inode(file).st_nlink, 1u);
    EXPECT_NE(inode(file).st_ino, inode(other).st_ino);

    // Skipping ends the test here, after the checks above have run.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the file to another user needs root";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(TLIBCFileSetKeyValue(file.c_str(), "language", "cht", "%s=\"%s\"\n"), 0);
    // The effective user is root by now, so a file made anew by the writer belongs to uid 0.
    EXPECT_EQ(inode(file).st_uid, 0u);
    EXPECT_EQ(ReadFile(file), "language=\"cht\"\n");
}

}  // namespace
}  // namespace tarn
