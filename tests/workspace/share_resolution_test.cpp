// The profile's share selection, the share and volume path hashes, the share of a path and the
// folder a share is reached under.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <tarn/share_registry.h>
#include <tarnreport/shares.h>

#include "support/test_env.h"
#include "workspace/text_handles.h"

namespace tarn::test {
namespace {

using Messages = std::vector<std::string>;

class ShareResolutionTest : public TarnTest {
  protected:
    // The last parameter is the folder under which an encrypted share is reached, empty while
    // there is none. A failed ASSERT leaves just this helper, so the test body would still go on.
    void Share(const std::string &name, const std::string &path, bool encrypted = false,
               const std::string &opened = "") {
        ASSERT_TRUE(
            platform::RegisterShare(platform::ShareRegistration{name, path, encrypted, opened}));
    }
    void Volumes() {
        WriteFile(root.make("etc/tarn/volumes.conf"),
                  "[1]\n\tpath = /share/VOL1\n[3]\n\tpath = /share/USB3\n\tlocation = external\n");
    }
    // Lists the entries as key=value in the order in which the hash enumerates them. The tests
    // compare without sorting, so they rely on that being the order in which the shares were
    // registered.
    static std::vector<std::string> Pairs(const TLIBC_SZHASH *hash) {
        OwnedList keys(TLIBCSzListAlloc(512));
        TLIBCSzHashEnumKey(hash, keys.address());
        std::vector<std::string> pairs;
        for (int i = 0; i < keys.get()->nCount; ++i) {
            const char *key = TLIBCSzListGet(keys.get(), i);
            pairs.push_back(std::string(key) + "=" + TLIBCSzHashGetValue(hash, key));
        }
        return pairs;
    }
};

TEST_F(ShareResolutionTest, LimitShareSelectsWithoutRegardToCase) {
    OwnedHash profile(TLIBCSzHashAlloc(512));
    EXPECT_EQ(TarnDarMatchShare(profile.get(), "Video"), 1);  // no limit_share
    // A missing and an empty limit_share both mean no limit, so a name listed nowhere gives 1.
    TLIBCSzHashSetValue(profile.address(), "limit_share", "");
    EXPECT_EQ(TarnDarMatchShare(profile.get(), "Video"), 1);
    // The last name is UTF-8 and has to match its upper-case form below, so folding ASCII letters
    // alone would not do. The character after an escape must not be a hex digit, or it would be
    // read as part of the escape; r and R are none.
    TLIBCSzHashSetValue(profile.address(), "limit_share", "Photos,Music,J\xC3\xBCrgen");
    // Names are compared as a whole: Photo is just the start of Photos and Photos2 goes beyond it,
    // so neither is selected.
    const std::vector<std::pair<const char *, int>> cases = {{"photos", 1},  {"MUSIC", 1},
                                                             {"Video", 0},   {"Photo", 0},
                                                             {"Photos2", 0}, {"J\xC3\x9CRGEN", 1}};
    for (const auto &[share, selected] : cases)
        EXPECT_EQ(TarnDarMatchShare(profile.get(), share), selected) << share;
    EXPECT_TRUE(log.messages().empty());
    // Bad arguments give 0, the same as a share that is not selected, so the log is what tells the
    // two apart.
    EXPECT_EQ(TarnDarMatchShare(profile.get(), ""), 0);
    EXPECT_EQ(TarnDarMatchShare(nullptr, "photos"), 0);
    EXPECT_EQ(log.messages(), Messages(2, "bad parameter"));
}

TEST_F(ShareResolutionTest, PathHashesAndTheirCounts) {
    Volumes();
    Share("Public", "/share/VOL1/Public");
    Share("Backup", "/share/USB3/Backup");
    Share("Loose", "/srv/loose");  // on no volume
    OwnedHash paths(TLIBCSzHashAlloc(512));
    EXPECT_EQ(TarnDarGetSharePathHash(paths.address()), 3);
    EXPECT_EQ(Pairs(paths.get()),
              (std::vector<std::string>{"/share/VOL1/Public=Public", "/share/USB3/Backup=Backup",
                                        "/srv/loose=Loose"}));
    // Starts from a null hash, which the call replaces by a filled one. It maps share names to
    // volume paths, whereas the path hash maps paths to share names. Loose lies on no volume and
    // gets no entry.
    OwnedHash volumes(nullptr);
    EXPECT_EQ(TarnDarGetVolumePathHash(volumes.address()), 2);
    EXPECT_EQ(Pairs(volumes.get()),
              (std::vector<std::string>{"Public=/share/VOL1", "Backup=/share/USB3"}));
    // Both at once: the share outside any volume is entered by path, but not counted.
    OwnedHash bothPaths(TLIBCSzHashAlloc(512)), bothVolumes(TLIBCSzHashAlloc(512));
    EXPECT_EQ(TarnDarInitPathHash(bothPaths.address(), bothVolumes.address()), 2);
    EXPECT_EQ(TLIBCSzHashCount(bothPaths.get()), 3);
    EXPECT_EQ(TLIBCSzHashCount(bothVolumes.get()), 2);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ShareResolutionTest, PathHashFailures) {
    TLIBC_SZHASH *none = nullptr;
    EXPECT_EQ(TarnDarInitPathHash(nullptr, &none), -1);
    EXPECT_EQ(TarnDarGetVolumePathHash(nullptr), -1);
    EXPECT_EQ(log.messages(), (Messages{"bad parameter", "bad parameter\n"}));
    log.clear();
    // Puts a folder where the share settings are read from, so that listing the shares fails.
    root.make("etc/tarn/shares.conf/unreadable");
    OwnedHash paths(TLIBCSzHashAlloc(512));
    EXPECT_EQ(TarnDarGetSharePathHash(paths.address()), -1);
    EXPECT_EQ(log.messages(), Messages{"enum share failed"});
}

TEST_F(ShareResolutionTest, ShareOfAPathEndsAtAFolderBoundaryAndTheLongestShareWins) {
    Share("data", "/share/VOL1/data");
    Share("database", "/share/VOL1/database");
    Share("inner", "/share/VOL1/data/inner");
    OwnedHash paths(TLIBCSzHashAlloc(512));
    ASSERT_EQ(TarnDarGetSharePathHash(paths.address()), 3);
    // The path /share/VOL1/datab/c begins with the path of data, but the next character is b and
    // not a slash, so no share is found. For data/innerly the same rule rejects inner, and the
    // shorter match data wins.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"/share/VOL1/database/a.txt", "database"},
        {"/share/VOL1/data/a.txt", "data"},
        {"/share/VOL1/data", "data"},
        {"/share/VOL1/data/inner/deep/b", "inner"},
        {"/share/VOL1/data/innerly", "data"},
        {"/share/VOL1/datab/c", nullptr},
        {"/share/VOL2/data/c", nullptr},
    };
    for (const auto &[path, share] : cases) {
        const char *found = TarnDarFindShareName(paths.get(), path);
        // A std::string cannot be built from a null pointer, so both sides are turned into a text
        // first.
        EXPECT_EQ(found == nullptr ? std::string("(null)") : std::string(found),
                  share == nullptr ? std::string("(null)") : std::string(share))
            << path;
    }
    EXPECT_EQ(TarnDarFindShareName(paths.get(), ""), nullptr);
    EXPECT_EQ(TarnDarFindShareName(nullptr, "/share/VOL1/data"), nullptr);
    EXPECT_EQ(log.messages(), Messages(2, "bad parameter"));
}

TEST_F(ShareResolutionTest, RealPathOfPlainAndEncryptedShares) {
    Share("data", "/share/VOL1/data");
    Share("Secret", "/share/VOL1/Secret", true, "/share/VOL1/.opened/Secret");
    char out[4096];
    ASSERT_EQ(TarnDarGetShareRealPath("data", out, sizeof out), 0);
    EXPECT_STREQ(out, "/share/VOL1/data");
    ASSERT_EQ(TarnDarGetShareRealPath("Secret", out, sizeof out), 0);
    EXPECT_STREQ(out, "/share/VOL1/.opened/Secret");
    // The path and its terminator need 17 bytes.
    EXPECT_EQ(TarnDarGetShareRealPath("data", out, 17), 0);
    // A cut path could name another folder, so a buffer one byte short is refused instead of being
    // filled partly.
    EXPECT_EQ(TarnDarGetShareRealPath("data", out, 16), -1);
    EXPECT_EQ(log.messages(), Messages{"share path truncate, share=data, path=/share/VOL1/data\n"});
}

TEST_F(ShareResolutionTest, RealPathFailures) {
    // Encrypted and without an opened folder: the share is known but has no path to be reached by.
    Share("Locked", "/share/VOL1/Locked", true, "");
    char out[4096];
    EXPECT_EQ(TarnDarGetShareRealPath("Missing", out, sizeof out), -1);
    EXPECT_EQ(TarnDarGetShareRealPath("Locked", out, sizeof out), -1);
    EXPECT_EQ(TarnDarGetShareRealPath("", out, sizeof out), -1);
    // The size is checked before the share is looked at; otherwise this call would log the message
    // about the encrypted path.
    EXPECT_EQ(TarnDarGetShareRealPath("Locked", out, 0), -1);
    const Messages messages = log.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "cannot get share info, share=Missing\n");
    // The source file and line recorded by the platform may change, so the pattern leaves them
    // open and fixes the share name and the code 0x0004.
    EXPECT_TRUE(std::regex_match(
        messages[1],
        std::regex(
            R"(Failed to get encpath of share \[Locked\] \[0x0004 [a-z_]+\.cpp:[0-9]+\]\n)")))
        << messages[1];
    EXPECT_EQ(messages[2], "Bad parameter\n");
    EXPECT_EQ(messages[3], "Bad parameter\n");
}

}  // namespace
}  // namespace tarn::test
