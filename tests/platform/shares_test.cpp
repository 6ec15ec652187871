/*
 * Registers shares in the share file and reads them back through the listing, path, record and
 * encryption calls. Registration writes the file and the queries answer from it, so one test can
 * write the file by hand and still use the same queries. The fixture's helpers turn the C-style
 * results into strings and vectors for comparison. Buffers and records are checked after failures
 * too, since callers may look at them.
 */
#include <tarn/services.h>
#include <tarn/share_registry.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace tarn {
namespace {

using platform::RegisterShare;
using platform::ShareRegistration;
using platform::UnregisterShare;
using test::ReadFile;
using test::TarnTest;
using test::WriteFile;

class SharesTest : public TarnTest {
  protected:
    void Register(const std::string &name, const std::string &path, bool encrypted = false,
                  const std::string &opened = "") {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(RegisterShare(ShareRegistration{name, path, encrypted, opened}));
    }

    std::vector<std::string> Names() {
        TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
        std::vector<std::string> names;
        // The list is passed by address, so the loop and the release below use whatever pointer
        // the call leaves. It starts empty, which is why the returned count must equal its length.
        const int count = TARNShareEnum(&list, TARN_SHARE_ENUM_ALL);
        for (int i = 0; i < list->nCount; ++i)
            names.push_back(TLIBCSzListGet(list, i));
        EXPECT_EQ(count, list->nCount);
        TLIBCSzListFree(list);
        return names;
    }

    std::string PathOf(const char *share) {
        char out[4096];
        // "<failed>" cannot be mistaken for a stored path, as registration refuses paths that are
        // not absolute.
        return TARNSharePathGet(share, out, sizeof out) == 0 ? out : "<failed>";
    }
};

TEST_F(SharesTest, NoShareFileMeansNoShares) {
    EXPECT_TRUE(Names().empty());
    char out[4096] = "x";
    EXPECT_EQ(TARNSharePathGet("Public", out, sizeof out), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    EXPECT_STREQ(out, "");
}

TEST_F(SharesTest, RegisteredSharesAreListedInOrderAndReplacedByName) {
    Register("Public", "/share/VOL1/Public");
    Register("Media", "/share/VOL2/Media");
    Register("Public", "/share/VOL3/Public");
    // Registering Public again changes its path but keeps its first place; it does not move behind
    // Media.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Public", "Media"}));
    EXPECT_EQ(PathOf("Public"), "/share/VOL3/Public");
    EXPECT_EQ(PathOf("Media"), "/share/VOL2/Media");
    EXPECT_EQ(PathOf("public"), "<failed>");  // names are exact
    ASSERT_TRUE(UnregisterShare("Public"));
    // Removing a share that is not there counts as success.
    ASSERT_TRUE(UnregisterShare("Missing"));
    EXPECT_EQ(Names(), std::vector<std::string>{"Media"});
    // This fixes the exact file format: tabs, spaces around the equals sign, and a line for
    // opened_path even when it is empty.
    EXPECT_EQ(ReadFile(platform::SharesFilePath()),
              "[Media]\n\tpath = /share/VOL2/Media\n\tencrypted = no\n\topened_path = \n");
}

TEST_F(SharesTest, HandWrittenFileIsReadAndSectionsWithoutPathAreNoShares) {
    // Spaces around the equals sign are optional and the comment line is skipped. Docs appears
    // twice, but it is listed once and the first section's path holds. Broken has a section but no
    // path, so it is neither listed nor found.
    WriteFile(platform::SharesFilePath(),
              "# shares\n[Docs]\npath=/data/docs\n[Broken]\n"
              "encrypted = yes\n[Docs]\npath = /elsewhere\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"Docs"});
    EXPECT_EQ(PathOf("Docs"), "/data/docs");
    EXPECT_EQ(PathOf("Broken"), "<failed>");
}

TEST_F(SharesTest, NamesAndPathsTheFileCannotHoldAreRefused) {
    // A bracket or line break in a name would spoil the section line, and one in a path could
    // start a section of its own, as "/a\n[b]" would. The opened path is checked for line breaks
    // as well.
    for (const ShareRegistration &bad :
         {ShareRegistration{"", "/a", false, ""}, ShareRegistration{"a/b", "/a", false, ""},
          ShareRegistration{"a]", "/a", false, ""}, ShareRegistration{"[a", "/a", false, ""},
          ShareRegistration{"a\nb", "/a", false, ""}, ShareRegistration{" a", "/a", false, ""},
          ShareRegistration{"a", "relative", false, ""},
          ShareRegistration{"a", "/a\n[b]", false, ""},
          ShareRegistration{"a", "/a", true, "/x\ny"}}) {
        SCOPED_TRACE(bad.name + "|" + bad.path);
        EXPECT_FALSE(RegisterShare(bad));
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    }
    // A refused registration must leave nothing behind, not even a part of its section.
    EXPECT_TRUE(Names().empty());
}

TEST_F(SharesTest, PathsAreHandedOutWholeOrNotAtAll) {
    Register("Public", "/share/Public");  // 13 characters
    // 13 characters and the terminator fill these 14 bytes exactly. One byte less must fail and
    // give an empty string, not a shortened path that could name another directory.
    char out[14];
    EXPECT_EQ(TARNSharePathGet("Public", out, sizeof out), 0);
    EXPECT_STREQ(out, "/share/Public");
    char small[13];
    EXPECT_EQ(TARNSharePathGet("Public", small, sizeof small), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    EXPECT_STREQ(small, "");
}

TEST_F(SharesTest, RecordsCarryNameAndPathAndTheEncryptionFlag) {
    Register("Plain", "/share/Plain");
    Register("Secret", "/share/Secret", true, "/share/.enc/Secret");
    Register("Locked", "/share/Locked", true, "");
    TARN_SHARE_INFO *record = nullptr;
    ASSERT_EQ(TARNShareGet("Secret", &record), 0);
    EXPECT_STREQ(record->szName, "Secret");
    EXPECT_STREQ(record->szPath, "/share/Secret");
    int encrypted = 0;
    ASSERT_EQ(TLIBShareIsEncryptionGet(record, &encrypted), 0);
    EXPECT_NE(encrypted, 0);
    // The caller owns the record and releases it before the variable is used for the next one.
    TARNShareFree(record);
    ASSERT_EQ(TARNShareGet("Plain", &record), 0);
    ASSERT_EQ(TLIBShareIsEncryptionGet(record, &encrypted), 0);
    EXPECT_EQ(encrypted, 0);
    TARNShareFree(record);
    // The variable still holds the released pointer. Clearing it makes the check below show that a
    // failed lookup hands out no record.
    record = nullptr;
    EXPECT_EQ(TARNShareGet("Nope", &record), -1);
    EXPECT_EQ(record, nullptr);

    char out[4096];
    // The share is found by its path, and the trailing slash does not matter.
    ASSERT_EQ(TLIBShareEncryptPathGet("/share/Secret/", out, sizeof out), 0);
    EXPECT_STREQ(out, "/share/.enc/Secret");
    EXPECT_EQ(TLIBShareEncryptPathGet("/share/Locked", out, sizeof out), -1);  // not opened
    EXPECT_EQ(TLIBShareEncryptPathGet("/share/Plain", out, sizeof out), -1);   // not encrypted
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace tarn
