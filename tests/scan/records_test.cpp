/*
 * Checks how the in-memory scan records are filled from the caller's structs, added up and
 * cleared. The tests fill a REP_FILE_INFO or REP_FOLDER_INFO by hand, pass it to a record's
 * constructor or to FolderSum::add, and compare the outcome field by field or with the operators
 * of record_equality.h. No table is opened here; file facts come from a local stat record, which
 * must outlive the info pointing to it.
 */
#include <tarnreport/records.h>

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "record_equality.h"

namespace {

// Takes status by reference because the result keeps its address; a by-value parameter would leave
// pStat dangling. The ids 12 and 3 are what the File test expects back.
REP_FILE_INFO FileInfo(struct stat &status, const char *name, uint32_t flagged = 0) {
    REP_FILE_INFO info{};
    info.szName = name;
    info.szExt = "txt";
    info.szType = "reportUI_file_type_document";
    info.pStat = &status;
    info.folderId = 12;
    info.shareId = 3;
    info.blFlagged = flagged;
    return info;
}

// The callers pass these records by value: their layout must not move.
TEST(RecordsTest, CallerRecordsKeepTheirLayout) {
    // These offsets assume 8-byte pointers. The flag at 36 takes 4 bytes and ends at 40, the full
    // size, so the struct has no tail padding.
    EXPECT_EQ(offsetof(REP_FOLDER_INFO, szPath), 8u);
    EXPECT_EQ(offsetof(REP_FOLDER_INFO, szName), 16u);
    EXPECT_EQ(offsetof(REP_FOLDER_INFO, parentId), 32u);
    EXPECT_EQ(offsetof(REP_FOLDER_INFO, blShareRoot), 36u);
    EXPECT_EQ(sizeof(REP_FOLDER_INFO), 40u);

    EXPECT_EQ(offsetof(REP_FILE_INFO, szName), 16u);
    EXPECT_EQ(offsetof(REP_FILE_INFO, szExt), 24u);
    EXPECT_EQ(offsetof(REP_FILE_INFO, szType), 32u);
    EXPECT_EQ(offsetof(REP_FILE_INFO, pStat), 40u);
    EXPECT_EQ(offsetof(REP_FILE_INFO, folderId), 48u);
    EXPECT_EQ(offsetof(REP_FILE_INFO, shareId), 52u);
    EXPECT_EQ(offsetof(REP_FILE_INFO, blFlagged), 56u);
}

// A flagged file goes into the totals and again into the flagged pair. Any non-zero flag adds 1,
// so 7 still gives a flaggedCount of 1. In the last row UINT64_MAX + 3 wraps to 2 and UINT64_MAX -
// 1 + 3 wraps to 1.
TEST(RecordsTest, FolderSumAddCountsFlaggedFilesTwice) {
    const struct {
        const char *what;
        FolderSum start;
        off_t size;
        uint32_t flagged;
        FolderSum expected;
    } cases[] = {
        {"plain file", {}, 100, 0, {1, 100, 0, 0}},
        {"flagged file", {}, 100, 1, {1, 100, 1, 100}},
        {"any non-zero flag", {}, 100, 7, {1, 100, 1, 100}},
        {"empty file counts", {5, 50, 1, 10}, 0, 0, {6, 50, 1, 10}},
        {"empty flagged file", {5, 50, 1, 10}, 0, 1, {6, 50, 2, 10}},
        {"wraps without check", {1, UINT64_MAX, 0, UINT64_MAX - 1}, 3, 1, {2, 2, 1, 1}},
    };
    for (const auto &c : cases) {
        struct stat status {};
        status.st_size = c.size;
        FolderSum sum = c.start;
        sum.add(FileInfo(status, "a", c.flagged));
        EXPECT_TRUE(sum == c.expected) << c.what;
    }
}

TEST(RecordsTest, FolderSumAddsFieldByFieldAndClears) {
    FolderSum sum{1, 2, 3, 4};
    sum += FolderSum{10, 20, 30, 40};
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_TRUE(sum == (FolderSum{11, 22, 33, 44}));
    FolderSum copy;
    copy = sum;
    EXPECT_TRUE(copy == sum);
    sum.clear();
    EXPECT_TRUE(sum == FolderSum{});
}

TEST(RecordsTest, FileTakesIdsNameTimesAndSizeFromTheCaller) {
    struct stat status {};
    status.st_size = 2348544;
    // Only whole seconds are kept: the 999 nanoseconds must not change the expected -1.
    status.st_mtim.tv_sec = -1;
    status.st_mtim.tv_nsec = 999;
    status.st_atim.tv_sec = 1514851200;
    const File file(FileInfo(status, "IMG_0001.JPG"));
    EXPECT_EQ(file.folderId, 12u);
    EXPECT_EQ(file.shareId, 3u);
    EXPECT_EQ(file.name, "IMG_0001.JPG");
    EXPECT_EQ(file.mtime, -1) << "a negative time stays negative in memory";
    EXPECT_EQ(file.atime, 1514851200);
    EXPECT_EQ(file.size, 2348544u);

    File reused = file;
    reused.clear();
    EXPECT_TRUE(reused == File());
}

// The values 2 and 0x80000000 have their lowest bit clear, and the latter is negative as a signed
// int, so a test of the low bit or of "greater than zero" would fail here.
TEST(RecordsTest, FolderTakesTheShareRootFlagAsABoolean) {
    const struct {
        uint32_t flag;
        bool expected;
    } cases[] = {{0, false}, {1, true}, {2, true}, {0x80000000u, true}};
    for (const auto &c : cases) {
        REP_FOLDER_INFO info{};
        info.szPath = "/data/photo";
        info.szName = "photo";
        info.parentId = 9;
        info.blShareRoot = c.flag;
        const Folder folder(info);
        EXPECT_EQ(folder.blShareRoot, c.expected) << c.flag;
        EXPECT_EQ(folder.parentId, 9u);
        EXPECT_EQ(folder.path, "/data/photo");
        EXPECT_EQ(folder.name, "photo");
        EXPECT_TRUE(folder.subFolders.empty());
        EXPECT_TRUE(folder.ownerSums.empty());
        EXPECT_TRUE(folder.sum == FolderSum{});
    }
}

// Each field gets a non-default value first, so one that clear() left alone would break the final
// comparison.
TEST(RecordsTest, FolderClearEmptiesEverything) {
    Folder folder;
    folder.parentId = 4;
    folder.path = "/p";
    folder.name = "p";
    folder.subFolders = {5, 6};
    folder.sum = {1, 2, 3, 4};
    folder.blShareRoot = true;
    folder.ownerSums[1026] = {1, 2, 3, 4};
    folder.clear();
    EXPECT_TRUE(folder == Folder());
}

TEST(RecordsTest, ShareClearKeepsTheName) {
    Share share;
    share.id = 7;
    share.name = "photo";
    share.ownerTypeSums[1026][FILE_TYPE_IMAGE] = {3, 7045632, 1, 2348544};
    // Fills every slot, so a clear() that missed one of them would show.
    for (auto &extensions : share.typeExtSums)
        extensions["jpg"] = {1, 1, 0, 0};
    share.clear();
    Share expected;
    expected.name = "photo";
    EXPECT_TRUE(share == expected);
}

}  // namespace
