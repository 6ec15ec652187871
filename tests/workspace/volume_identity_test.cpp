// Volume ids and share quota support.
#include <string>
#include <vector>

#include <tarn/services.h>
#include <tarnreport/shares.h>

#include "support/test_env.h"

namespace tarn::test {
namespace {

using Messages = std::vector<std::string>;

class VolumeIdentityTest : public TarnTest {
  protected:
    // The section number becomes the number in the id. The location key decides the rest: without
    // it the prefix is volume_, external gives volumeX_, and remote and virtual volumes get no id.
    VolumeIdentityTest() {
        WriteFile(root.make("etc/tarn/volumes.conf"),
                  "[1]\n\tpath = /share/VOL1\n[3]\n\tpath = /share/USB3\n\tlocation = external\n"
                  "[4]\n\tpath = /share/NFS\n\tlocation = remote\n"
                  "[5]\n\tpath = /share/ISO\n\tlocation = virtual\n");
    }
    std::pair<int, std::string> Id(const char *path, int size = 64) {
        // One zeroed byte more than the call is told of, so the result is a string even when the
        // call writes nothing.
        std::vector<char> out(static_cast<size_t>(size) + 1, '\0');
        const int result = TarnDarVolumeGetId(path, out.data(), size);
        return {result, std::string(out.data())};
    }
};

TEST_F(VolumeIdentityTest, IdsOfInternalAndExternalVolumes) {
    EXPECT_EQ(Id("/share/VOL1"), std::make_pair(0, std::string("volume_1")));
    EXPECT_EQ(Id("/share/USB3"), std::make_pair(0, std::string("volumeX_3")));
    // Five bytes hold volu and the terminator, and the cut id still counts as success.
    EXPECT_EQ(Id("/share/USB3", 5), std::make_pair(0, std::string("volu")));
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(VolumeIdentityTest, RemoteVirtualAndUnknownVolumesHaveNoId) {
    EXPECT_EQ(Id("/share/NFS").first, -1);
    EXPECT_EQ(Id("/share/ISO").first, -1);
    // Checked before the next calls, because these two kinds fail without a message, while an
    // unknown path, an empty path and a zero size log one each.
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(Id("/nowhere").first, -1);
    EXPECT_EQ(Id("").first, -1);
    EXPECT_EQ(Id("/share/VOL1", 0).first, -1);
    EXPECT_EQ(log.messages(), (Messages{"parse volume path failed, path=/nowhere\n",
                                        "bad parameter\n", "bad parameter\n"}));
}

TEST_F(VolumeIdentityTest, ShareQuotaFollowsTheFileSystemCode) {
    // The answer depends on the file system under the test root, so the expected value is worked
    // out from the platform's code for that same folder. A failure gives -1, which must not be
    // read as support.
    const int code = TARNGetFSType(root.path().c_str(), 0);
    ASSERT_GE(code, 0);
    EXPECT_EQ(TarnDarIsEnableShareQuota(root.path().c_str()),
              code == TARN_FS_TYPE_SHARE_QUOTA ? 1 : 0);
    const std::string missing = root.path() + "/missing";
    EXPECT_EQ(TarnDarIsEnableShareQuota(missing.c_str()), -1);
    EXPECT_EQ(TarnDarIsEnableShareQuota(""), -1);
    EXPECT_EQ(log.messages(),
              (Messages{"TARNGetFSType, path=" + missing + "\n", "Bad parameter\n"}));
}

}  // namespace
}  // namespace tarn::test
