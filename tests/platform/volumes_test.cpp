/*
 * Checks where volumes come from and how paths are matched to them. The fixture writes a
 * volumes.conf below the test root, and the service calls then list its volumes or find the one
 * holding a share path. The mount table parser and the file system codes are tested directly, on a
 * text and on numbers, so those cases do not depend on the machine's mounts.
 */
#include <tarn/services.h>

#include <string>
#include <vector>

#include "services/fs_type.h"
#include "services/volume_list.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using test::TarnTest;
using test::WriteFile;

class VolumesTest : public TarnTest {
  protected:
    void WriteVolumes(const std::string &content) {
        WriteFile(root.path() + "/etc/tarn/volumes.conf", content);
    }

    std::vector<std::string> AvailablePaths(int room) {
        // One record more than the stated room keeps data() non-null when room is 0; a null record
        // pointer is refused, as BadArguments shows.
        std::vector<TARN_VOLUME_INFO> records(room + 1);
        // If the call left the count unset, -1 would make the loop below yield no paths.
        int count = -1;
        EXPECT_EQ(VolumeAvailGet(TARN_VOLUME_AVAIL_ALL, records.data(), &count, room), 0);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i)
            paths.push_back(std::to_string(records[i].nVolume) + ":" + records[i].szPath);
        return paths;
    }
};

TEST_F(VolumesTest, VolumeFileListsTheAvailableVolumes) {
    // Sections x, 3 and 4 drop out for a name that is no number, a relative path and an unknown
    // location. The number is taken from the section name, so the last volume is 5 and not 3, and
    // the trailing slash of the first path is removed.
    WriteVolumes(
        "[1]\n\tpath = /share/VOL1/\n[2]\n\tpath = /share/USB\n\tlocation = external\n"
        "[x]\n\tpath = /share/bad\n[3]\n\tpath = relative\n[4]\n\tpath = /a\n\tlocation = moon\n"
        "[5]\n\tpath = /share/VOL1/nested\n");
    EXPECT_EQ(AvailablePaths(8),
              (std::vector<std::string>{"1:/share/VOL1", "2:/share/USB", "5:/share/VOL1/nested"}));
    // With less room than volumes the call still succeeds and gives the first ones.
    EXPECT_EQ(AvailablePaths(1), std::vector<std::string>{"1:/share/VOL1"});
    EXPECT_TRUE(AvailablePaths(0).empty());
}

TEST_F(VolumesTest, AnEmptyVolumeFileMeansNoVolumes) {
    WriteVolumes("");
    EXPECT_TRUE(AvailablePaths(4).empty());
}

TEST_F(VolumesTest, ShareVolumeIsTheLongestVolumeAtAPathBoundary) {
    // /share/VOL is a plain text prefix of /share/VOL1/Public, yet volume 1 must win. A match has
    // to end at a slash or at the end of the path, so /share/VOL10/Public belongs to neither VOL1
    // nor VOL.
    WriteVolumes(
        "[1]\npath = /share/VOL1\n[2]\npath = /share/VOL1/nested\n[3]\npath = /share/VOL\n"
        "[4]\npath = /share/USB\nlocation = external\n");
    struct Case {
        const char *sharePath;
        const char *volume;  // nullptr: none
        int number;
        int location;
    };
    for (const Case &c :
         {Case{"/share/VOL1/Public", "/share/VOL1", 1, 1}, Case{"/share/VOL1", "/share/VOL1", 1, 1},
          Case{"/share/VOL1/nested/x", "/share/VOL1/nested", 2, 1},
          Case{"/share/VOL10/Public", nullptr, 0, 0}, Case{"/share/USB/photos", "/share/USB", 4, 2},
          Case{"/elsewhere", nullptr, 0, 0}}) {
        SCOPED_TRACE(c.sharePath);
        // The buffer starts non-empty to prove that a failed lookup clears it.
        char out[256] = "x";
        TARN_VOLUME_PATH parsed{};
        if (c.volume == nullptr) {
            EXPECT_EQ(TARNShareVolPathGet(c.sharePath, out, sizeof out), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
            EXPECT_STREQ(out, "");
            // No match is an ordinary answer here, 0 volumes parsed, while TARNShareVolPathGet
            // reports the same path as an error.
            EXPECT_EQ(VolumePathParse(c.sharePath, &parsed), 0);
            continue;
        }
        ASSERT_EQ(TARNShareVolPathGet(c.sharePath, out, sizeof out), 0);
        EXPECT_STREQ(out, c.volume);
        ASSERT_EQ(VolumePathParse(c.sharePath, &parsed), 1);
        EXPECT_EQ(parsed.nVolume, c.number);
        EXPECT_EQ(parsed.nLocation, c.location);
    }
}

TEST_F(VolumesTest, MountTableGivesTheDataVolumes) {
    // Ten lines leave three volumes, numbered from 1 in table order, so skipped lines use up no
    // number. The repeated /share/VOL1 counts once, \040 is the table's octal escape for a space,
    // and the trailing slash of /srv/data/ goes.
    const std::string table =
        "proc /proc proc rw 0 0\n"
        "/dev/vda / ext4 rw 0 0\n"
        "/dev/vda2 /boot/efi vfat rw 0 0\n"
        "/dev/vdb /etc/hosts ext4 rw 0 0\n"
        "/dev/md0 /share/VOL1 xfs rw 0 0\n"
        "/dev/loop3 /snapshots/image squashfs ro 0 0\n"
        "tmpfs /share/tmp tmpfs rw 0 0\n"
        "/dev/sdc1 /share/External\\040Disk ext4 rw 0 0\n"
        "/dev/md0 /share/VOL1 xfs rw 0 0\n"
        "/dev/md1 /srv/data/ btrfs rw 0 0\n";
    const auto volumes = platform::VolumesOfMountTable(table);
    std::vector<std::string> seen;
    for (const auto &volume : volumes) {
        seen.push_back(std::to_string(volume.number) + ":" + volume.path + ":" +
                       std::to_string(volume.location));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:/share/VOL1:1", "2:/share/External Disk:1",
                                              "3:/srv/data:1"}));
}

TEST_F(VolumesTest, FileSystemCodes) {
    EXPECT_EQ(platform::FsTypeCode(0x58465342), TARN_FS_TYPE_SHARE_QUOTA);  // XFS
    EXPECT_EQ(platform::FsTypeCode(0x9123683E), TARN_FS_TYPE_SHARE_QUOTA);  // Btrfs
    EXPECT_EQ(platform::FsTypeCode(0xEF53), TARN_FS_TYPE_EXT);
    EXPECT_EQ(platform::FsTypeCode(0x01021994), TARN_FS_TYPE_OTHER);  // tmpfs
    // The file system under the test root differs between machines, so only success can be
    // expected.
    EXPECT_GE(TARNGetFSType(root.path().c_str(), 0), 0);
    EXPECT_EQ(TARNGetFSType((root.path() + "/missing").c_str(), 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
}

TEST_F(VolumesTest, BadArguments) {
    char out[16];
    int count = 7;
    EXPECT_EQ(VolumeAvailGet(TARN_VOLUME_AVAIL_ALL, nullptr, &count, 1), -1);
    // The count is reset from 7 to 0 although the call fails, so a caller that loops over it reads
    // no records.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(TARNShareVolPathGet("", out, sizeof out), -1);
    EXPECT_EQ(VolumePathParse("/a", nullptr), -1);
    EXPECT_EQ(TARNGetFSType(nullptr, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
}

}  // namespace
}  // namespace tarn
