// Folder and share totals kept by the handlers while a share is walked, read back from the
// tables they write.
#include <array>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tarnreport/tables.h>

#include "scan/scan_fixture.h"
#include "scan/table_faults.h"
#include "support/test_env.h"

namespace tarn::test {
namespace {

using Ids = std::list<uint32_t>;
using Messages = std::vector<std::string>;

constexpr const char *kImage = "reportUI_file_type_image";

class AggregationTest : public TarnTest {
  protected:
    // The directory has to exist before the handlers open their tables in it. They are members of
    // the derived fixtures and so are constructed after this body has run.
    AggregationTest() : directory(root.path() + "/db") {
        std::filesystem::create_directories(directory);
    }

    std::string directory;
};

class FolderAggregationTest : public AggregationTest {
  protected:
    // Closes the writer so that its records can be read back.
    std::map<uint32_t, Folder> Stored() {
        // Call this once, after the last commit of a test, because the handler's table is closed
        // from here on.
        EXPECT_TRUE(folders.Close());
        return ReadFolders(directory);
    }

    // Overwrites the folder id of the entry, so the tests name the folder here and not through
    // In().
    void AddFile(uint32_t folderId, FileEntry file) {
        file.folderId = folderId;
        EXPECT_TRUE(folders.UpdateFolder(file.info()));
    }

    FolderHandler folders{directory, 0x42};
};

TEST_F(FolderAggregationTest, CommitHandsSubtreeTotalsToTheParentPerOwner) {
    // A share's root is given as its own parent, here 1 under 1, with the last argument set to 1.
    // Folder b names 1 as its parent and passes 0.
    folders.AddFolder(1, FolderInfo("/share/a", "a", 1, 1));
    folders.AddFolder(2, FolderInfo("/share/a/b", "b", 1, 0));
    AddFile(2, FileEntry("big").Size(100).Uid(1000));
    AddFile(1, FileEntry("small").Size(50).Uid(1001).Flagged());
    // The child has to be committed first, because its commit adds its totals to the parent while
    // that one is still open.
    ASSERT_TRUE(folders.CommitFolder(2));
    ASSERT_TRUE(folders.CommitFolder(1));
    EXPECT_EQ(folders.OpenFolderCount(), 0u);

    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    const Folder &a = stored.at(1);
    const Folder &b = stored.at(2);
    // The tuple holds count, size, flagged count and flagged size, so this is one file of 100
    // bytes with nothing flagged.
    EXPECT_EQ(Sum(b.sum), SumTuple(1, 100, 0, 0));
    EXPECT_EQ(OwnerSums(b), (std::map<uint32_t, SumTuple>{{1000, {1, 100, 0, 0}}}));
    EXPECT_TRUE(b.subFolders.empty());
    EXPECT_EQ(b.parentId, 1u);
    EXPECT_EQ(b.path, "/share/a/b");
    EXPECT_EQ(b.name, "b");
    // The root's own file of 50 and the 100 handed up by b give two files and 150 bytes. The
    // flagged part, one file of 50, comes from the root's own file alone.
    EXPECT_EQ(Sum(a.sum), SumTuple(2, 150, 1, 50));
    EXPECT_EQ(OwnerSums(a),
              (std::map<uint32_t, SumTuple>{{1000, {1, 100, 0, 0}}, {1001, {1, 50, 1, 50}}}));
    // The root does not list itself, although its parent id is its own id.
    EXPECT_EQ(a.subFolders, Ids{2});
    EXPECT_EQ(a.parentId, 1u);
}

TEST_F(FolderAggregationTest, SubFoldersAreListedInCommitOrder) {
    folders.AddFolder(12, FolderInfo("/p", "p", 12, 1));
    folders.AddFolder(13, FolderInfo("/p/x", "x", 12, 0));
    folders.AddFolder(15, FolderInfo("/p/y", "y", 12, 0));
    // Folder 15 is committed before 13, against both id order and opening order, so the stored
    // list {15, 13} can come from the commits alone.
    ASSERT_TRUE(folders.CommitFolder(15));
    ASSERT_TRUE(folders.CommitFolder(13));
    ASSERT_TRUE(folders.CommitFolder(12));
    EXPECT_EQ(Stored().at(12).subFolders, (Ids{15, 13}));
}

TEST_F(FolderAggregationTest, ChildCommittedAfterItsParentFailsAndStaysOpen) {
    folders.AddFolder(3, FolderInfo("/r", "r", 3, 1));
    folders.AddFolder(4, FolderInfo("/r/c", "c", 3, 0));
    AddFile(4, FileEntry("f").Size(10).Uid(7));
    AddFile(3, FileEntry("g").Size(1).Uid(7));
    ASSERT_TRUE(folders.CommitFolder(3));
    // The parent has left the set of open folders, so there is nowhere to add the child's totals.
    // The commit stops there: the child gets no record and the message names the parent's id, 3,
    // not the child's.
    EXPECT_FALSE(folders.CommitFolder(4));
    EXPECT_EQ(log.messages(), Messages{"failed to find folder record [3]"});
    EXPECT_EQ(folders.OpenFolderCount(), 1u);

    const auto stored = Stored();
    ASSERT_EQ(stored.count(4), 0u);
    // The parent was stored with its own file of 1 byte. The child's 10 bytes are missing because
    // the parent's record was written before the child was committed.
    EXPECT_EQ(Sum(stored.at(3).sum), SumTuple(1, 1, 0, 0));
    EXPECT_TRUE(stored.at(3).subFolders.empty());
}

// Commits name the id with a signed format and file updates with an unsigned one.
TEST_F(FolderAggregationTest, FoldersThatAreNotOpenAreReported) {
    folders.AddFolder(5, FolderInfo("/s", "s", 5, 1));
    ASSERT_TRUE(folders.CommitFolder(5));
    // A commit closes the folder, so the second one for the same id finds nothing open.
    EXPECT_FALSE(folders.CommitFolder(5));
    EXPECT_FALSE(folders.CommitFolder(4294967295u));
    FileEntry file = FileEntry("lost").Size(9).In(4294967295u, 0);
    EXPECT_FALSE(folders.UpdateFolder(file.info()));
    EXPECT_EQ(log.messages(),
              (Messages{"failed to find folder record [5]", "failed to find folder record [-1]",
                        "failed to find folder record [4294967295]"}));
    EXPECT_EQ(folders.OpenFolderCount(), 0u);
    // The two failed commits and the lost file of 9 bytes must not have changed the record written
    // by the first commit.
    EXPECT_EQ(Sum(Stored().at(5).sum), SumTuple(0, 0, 0, 0));
}

TEST_F(FolderAggregationTest, AddingAnOpenFolderAgainKeepsTheOpenOne) {
    folders.AddFolder(6, FolderInfo("/first", "first", 6, 1));
    AddFile(6, FileEntry("f").Size(3).Uid(1));
    // Name, parent and root flag all differ from the first call, so any field taken over from this
    // one would show in the stored record. The file of 3 bytes added in between must survive as
    // well.
    folders.AddFolder(6, FolderInfo("/second", "second", 9, 0));
    EXPECT_EQ(folders.OpenFolderCount(), 1u);
    ASSERT_TRUE(folders.CommitFolder(6));
    // Stored() returns a temporary map, so the record is copied out. A reference to it would
    // dangle after this statement.
    const Folder stored = Stored().at(6);
    EXPECT_EQ(stored.name, "first");
    EXPECT_EQ(stored.parentId, 6u);
    EXPECT_EQ(Sum(stored.sum), SumTuple(1, 3, 0, 0));
}

// A commit updates the parent before it writes the record. When the write fails, the parent
// therefore keeps the 8 bytes and lists folder 21, although the table has no record for it. The
// folder is closed too, so the commit cannot be repeated for the same totals.
TEST_F(FolderAggregationTest, UnwrittenFolderHasAlreadyPassedItsTotalsOn) {
    folders.AddFolder(20, FolderInfo("/t", "t", 20, 1));
    folders.AddFolder(21, FolderInfo("/t/u", "u", 20, 0));
    AddFile(21, FileEntry("f").Size(8).Uid(2));
    {
        // The fault is confined to this block, so that the root's commit below can write to the
        // same table.
        TableFault fault("folder.db", TableFaultKind::kWrite);
        EXPECT_FALSE(folders.CommitFolder(21));
    }
    ASSERT_EQ(log.messages().size(), 1u);
    // Only the beginning of the message is compared: the key padded with zeros to 15 digits and
    // the start of the record's text, which opens with the folder's name.
    EXPECT_EQ(log.messages()[0].rfind("set DB failed [000000000000021, {\"u\":", 0), 0u)
        << log.messages()[0];
    // The one folder still open is the root, 20.
    EXPECT_EQ(folders.OpenFolderCount(), 1u);
    ASSERT_TRUE(folders.CommitFolder(20));
    const auto stored = Stored();
    EXPECT_EQ(stored.count(21), 0u);
    EXPECT_EQ(Sum(stored.at(20).sum), SumTuple(1, 8, 0, 0));
    EXPECT_EQ(stored.at(20).subFolders, Ids{21});
}

// Files of open folders in turn, of more owners than a folder usually has, and a folder id
// opened again after its commit: every file counts where it was given, once.
TEST_F(FolderAggregationTest, FilesInTurnAndManyOwnersAddUpPerFolder) {
    // A model of one folder's totals, built with plain maps and compared with what the handler
    // stored.
    struct Expected {
        SumTuple sum{};
        std::map<uint32_t, SumTuple> owners;
        void Add(const FileEntry &file) {
            // The qualifier is needed because this member's name hides the namespace function that
            // adds one tuple to another.
            test::Add(sum, SumOf(file));
            test::Add(owners[file.uid], SumOf(file));
        }
    };
    std::map<uint32_t, Expected> expected;  // own files only
    // Hands out files round robin over the listed ids, so consecutive files usually go to
    // different folders. An id listed twice gets two files in a row. Sizes run from 1 up to count,
    // and each fifth file, starting with the first, is flagged.
    auto addFiles = [&](const std::vector<uint32_t> &folderIds, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t folderId = folderIds[i % folderIds.size()];
            // Since 7 and 13 share no factor, i * 7 % 13 runs through all 13 remainders, giving
            // the uids 100 to 112 out of order: 100, 107, 101, 108 and so on.
            FileEntry file = FileEntry("f").Size(i + 1).Uid(100 + i * 7 % 13);
            if (i % 5 == 0)
                file.Flagged();
            AddFile(folderId, file);
            expected[folderId].Add(file);
        }
    };
    folders.AddFolder(1, FolderInfo("/m", "m", 1, 1));
    folders.AddFolder(2, FolderInfo("/m/a", "a", 1, 0));
    folders.AddFolder(3, FolderInfo("/m/b", "b", 1, 0));
    // The last file goes to the folder committed next, and the first after to its successor.
    addFiles({1, 3, 2, 2}, 80);
    ASSERT_TRUE(folders.CommitFolder(2));
    // Keeps the totals of the folder's first life and clears its entry, so that expected[2] counts
    // the second life alone. Both are needed later: the stored record holds the second, while the
    // root holds the two together.
    Expected first = expected[2];
    expected.erase(2);
    // The same id is opened with another name, so its second commit replaces the first record in
    // the table, which the check for a2 confirms.
    folders.AddFolder(2, FolderInfo("/m/a2", "a2", 1, 0));
    addFiles({2, 1, 3}, 45);
    ASSERT_TRUE(folders.CommitFolder(2));
    ASSERT_TRUE(folders.CommitFolder(3));
    ASSERT_TRUE(folders.CommitFolder(1));

    const auto stored = Stored();
    for (uint32_t id : {2u, 3u}) {
        EXPECT_EQ(Sum(stored.at(id).sum), expected[id].sum) << id;
        EXPECT_EQ(OwnerSums(stored.at(id)), expected[id].owners) << id;
    }
    EXPECT_EQ(stored.at(2).name, "a2");
    // Starts from the root's own files and adds the three commits that handed totals up: folder 2
    // twice and folder 3 once.
    Expected all = expected[1];
    for (const Expected &part : {first, expected[2], expected[3]}) {
        Add(all.sum, part.sum);
        for (const auto &[uid, sum] : part.owners)
            Add(all.owners[uid], sum);
    }
    EXPECT_EQ(Sum(stored.at(1).sum), all.sum);
    EXPECT_EQ(OwnerSums(stored.at(1)), all.owners);
    EXPECT_EQ(all.owners.size(), 13u);
    // Folder 2 is listed twice because each commit appends the id without looking for an earlier
    // entry.
    EXPECT_EQ(stored.at(1).subFolders, (Ids{2, 2, 3}));
}

class ShareAggregationTest : public AggregationTest {
  protected:
    // A table closed already by Stored() closes again without doing anything.
    ~ShareAggregationTest() override { EXPECT_TRUE(shares.Close()); }

    // The expectation covers files given while no share is open as well: the update reports
    // success for them too.
    void AddFile(FileEntry file) { EXPECT_TRUE(shares.UpdateShare(file.info())); }

    std::map<uint32_t, Share> Stored() {
        EXPECT_TRUE(shares.Close());
        return ReadShares(directory);
    }

    ShareHandler shares{directory, 0x42};
};

TEST_F(ShareAggregationTest, CountsPerOwnerAndTypeAndPerTypeAndExtension) {
    // No share has been opened yet, so this file must be counted nowhere. Owner 1 is accordingly
    // missing from the two owners found below.
    AddFile(FileEntry("before").Ext("jpg").Size(1000).Uid(1));
    shares.NewShare(7, "photo");
    AddFile(FileEntry("a.jpg").Ext("jpg").Type(kImage).Size(100).Uid(1026).Flagged());
    // The entry carries share id 99 while share 7 is open. It still counts for 7, because the
    // handler goes by the current share and not by the file's field.
    AddFile(FileEntry("b.jpg").Ext("jpg").Type(kImage).Size(40).Uid(1026).In(0, 99));
    // This file has no extension set and the next one has an empty one. Both land under the empty
    // text, which gives its entry 5 + 6 = 11 bytes.
    AddFile(FileEntry("c").Type(kImage).Size(5).Uid(1000));
    AddFile(FileEntry("d.").Ext("").Type(kImage).Size(6).Uid(1000));
    AddFile(FileEntry("e.x").Ext("x").Type("reportUI_file_type_nothing").Size(7).Uid(1000));
    // A file the collector found no category for counts as other, as an unknown key does.
    AddFile(FileEntry("f.x").Ext("x").Type(std::nullopt).Size(3).Uid(1000));
    ASSERT_TRUE(shares.CommitShare());
    // A successful commit resets the id to 0 and clears the sums but leaves the name in place, so
    // id 0 is the sign that no share is open.
    EXPECT_EQ(shares.CurrentShare().id, 0u);
    EXPECT_EQ(shares.CurrentShare().name, "photo");
    EXPECT_TRUE(shares.CurrentShare().ownerTypeSums.empty());

    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    const Share &share = stored.at(7);
    EXPECT_EQ(share.name, "photo");
    ASSERT_EQ(share.ownerTypeSums.size(), 2u);
    const TypeSums &owner1026 = share.ownerTypeSums.at(1026);
    const TypeSums &owner1000 = share.ownerTypeSums.at(1000);
    for (int type = 0; type < kFileTypeCount; ++type) {
        // Type 2 is the image category. Owner 1026 has 100 + 40 = 140 bytes there with the 100
        // flagged; owner 1000 has 11 there and 7 + 3 = 10 under type 0, where unknown and missing
        // categories go.
        const SumTuple expected1026 = type == 2 ? SumTuple(2, 140, 1, 100) : SumTuple();
        const SumTuple expected1000 = type == 2   ? SumTuple(2, 11, 0, 0)
                                      : type == 0 ? SumTuple(2, 10, 0, 0)
                                                  : SumTuple();
        EXPECT_EQ(Sum(owner1026[type]), expected1026) << "type " << type;
        EXPECT_EQ(Sum(owner1000[type]), expected1000) << "type " << type;
    }
    std::map<std::string, SumTuple> images;
    for (const auto &[ext, sum] : share.typeExtSums[2])
        images[ext] = Sum(sum);
    EXPECT_EQ(images,
              (std::map<std::string, SumTuple>{{"", {2, 11, 0, 0}}, {"jpg", {2, 140, 1, 100}}}));
    ASSERT_EQ(share.typeExtSums[0].size(), 1u);
    EXPECT_EQ(Sum(share.typeExtSums[0].at("x")), SumTuple(2, 10, 0, 0));
    for (int type : {1, 3, 4, 5, 6, 7, 8})
        EXPECT_TRUE(share.typeExtSums[type].empty());
}

// More owners and extensions than a folder usually has, in no order, and a second share with
// the same ones: each share holds exactly its own files.
TEST_F(ShareAggregationTest, ManyOwnersAndExtensionsAddUpShareAfterShare) {
    const std::vector<std::pair<std::string, FileType>> types = {
        {kImage, FILE_TYPE_IMAGE},
        {"reportUI_file_type_video", FILE_TYPE_VIDEO},
        {"reportUI_file_type_audio", FILE_TYPE_AUDIO},
        {"not a category key", FILE_TYPE_OTHER},
    };
    for (uint32_t shareId : {3u, 4u}) {
        shares.NewShare(shareId, "s" + std::to_string(shareId));
        std::map<uint32_t, std::array<SumTuple, kFileTypeCount>> owners;
        std::array<std::map<std::string, SumTuple>, kFileTypeCount> extensions;
        // Share 3 gets 700 files and share 4 gets 800, made by the same formulas. Sums left over
        // from the first share would therefore fall on owners and extensions that the second also
        // uses.
        for (uint32_t i = 0; i < 400 + 100 * shareId; ++i) {
            const auto &[key, type] = types[i * 5 % types.size()];
            FileEntry file = FileEntry("f").Type(key).Size(i).Uid(i * 11 % 17);
            // Each ninth file has no extension and is expected under the empty text. The others
            // spread over the 37 names e0 to e36, in an order that jumps by seven.
            if (i % 9 != 0)
                file.Ext("e" + std::to_string(i * 7 % 37));
            if (i % 4 == 0)
                file.Flagged();
            AddFile(file);
            Add(owners[file.uid][type], SumOf(file));
            Add(extensions[type][file.ext.value_or("")], SumOf(file));
        }
        ASSERT_TRUE(shares.CommitShare());
        // Read through the handler that is still open, without Stored(), because that would close
        // the table before the second share is walked.
        Share stored;
        ASSERT_TRUE(shares.Get(shareId, stored));
        std::map<uint32_t, std::array<SumTuple, kFileTypeCount>> storedOwners;
        for (const auto &[uid, sums] : stored.ownerTypeSums) {
            for (int type = 0; type < kFileTypeCount; ++type)
                storedOwners[uid][type] = Sum(sums[type]);
        }
        EXPECT_EQ(storedOwners, owners) << shareId;
        for (int type = 0; type < kFileTypeCount; ++type) {
            std::map<std::string, SumTuple> storedExtensions;
            for (const auto &[ext, sum] : stored.typeExtSums[type])
                storedExtensions[ext] = Sum(sum);
            EXPECT_EQ(storedExtensions, extensions[type]) << shareId << " type " << type;
        }
    }
}

// Extensions that share their first bytes, longer and shorter than a word, and the same text
// under two categories, handed in through one buffer that the caller rewrites for every file.
TEST_F(ShareAggregationTest, ExtensionsAlikeInTheirFirstBytesKeepTheirOwnSums) {
    const std::vector<std::string> extensions = {
        "",
        "abcdefg",
        "abcdefgh",
        "abcdefgz",
        "abcdefghijklmnop",
        "abcdefghi",
        "abcdefghj",
        "abcdefghijklmnopq",
        "abcdefgi",
        "applescript",
        "abcdefghijklmnopr",
        "a",
    };
    const std::vector<std::pair<std::string, FileType>> types = {
        {kImage, FILE_TYPE_IMAGE},
        {"reportUI_file_type_video", FILE_TYPE_VIDEO},
    };
    shares.NewShare(5, "alike");
    std::array<std::map<std::string, SumTuple>, kFileTypeCount> expected;
    char buffer[32] = {};
    // The 12 extensions come up once in every 12 files, since 7 and 12 share no factor, and the
    // category changes after each such block. With 120 files, each extension gets five files per
    // category.
    for (uint32_t i = 0; i < 120; ++i) {
        const std::string &extension = extensions[i * 7 % extensions.size()];
        const auto &[key, type] = types[i / extensions.size() % types.size()];
        FileEntry file = FileEntry("f").Type(key).Size(10 + i).Uid(i % 3);
        if (i % 4 == 1)
            file.Flagged();
        REP_FILE_INFO info = file.info();
        // copy() adds no terminator, so the next line sets it; without that, a short extension
        // would keep the tail of a longer one before it. The longest text here has 17 bytes and
        // fits the buffer.
        extension.copy(buffer, sizeof buffer - 1);
        buffer[extension.size()] = '\0';
        // The pointer is the same for each file while the text behind it changes. A handler that
        // kept or compared the pointer instead of the text would mix up the sums.
        info.szExt = buffer;
        ASSERT_TRUE(shares.UpdateShare(info));
        Add(expected[type][extension], SumOf(file));
    }
    ASSERT_TRUE(shares.CommitShare());
    Share stored;
    ASSERT_TRUE(shares.Get(5, stored));
    for (int type = 0; type < kFileTypeCount; ++type) {
        std::map<std::string, SumTuple> storedExtensions;
        for (const auto &[ext, sum] : stored.typeExtSums[type])
            storedExtensions[ext] = Sum(sum);
        EXPECT_EQ(storedExtensions, expected[type]) << "type " << type;
    }
    EXPECT_EQ(expected[FILE_TYPE_IMAGE].size(), extensions.size());
    EXPECT_EQ(expected[FILE_TYPE_VIDEO].size(), extensions.size());
}

TEST_F(ShareAggregationTest, FailedWriteKeepsTheShare) {
    shares.NewShare(8, "docs");
    AddFile(FileEntry("r.pdf").Ext("pdf").Type("reportUI_file_type_document").Size(3).Uid(5));
    {
        TableFault fault("share.db", TableFaultKind::kWrite);
        EXPECT_FALSE(shares.CommitShare());
    }
    // The last message is the one checked, because the table layer may log its own line first.
    // back() needs a list that is not empty, hence the ASSERT.
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back(), "write share record failed [8]");
    // Unlike a folder, a share whose write fails stays open with its sums, so the commit can
    // simply be repeated once the fault is gone, as the next commit does.
    EXPECT_EQ(shares.CurrentShare().id, 8u);
    EXPECT_EQ(shares.CurrentShare().name, "docs");
    ASSERT_TRUE(shares.CommitShare());
    const auto stored = Stored();
    ASSERT_EQ(stored.count(8), 1u);
    // Index 4 is the document category, and its one file of 3 bytes is counted once although it
    // took two commits.
    EXPECT_EQ(Sum(stored.at(8).ownerTypeSums.at(5)[4]), SumTuple(1, 3, 0, 0));
}

}  // namespace
}  // namespace tarn::test
