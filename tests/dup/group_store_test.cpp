// dupgroups.db: what a pass adds comes back whole, by bytes reclaimable, largest first, and a
// damaged record stops the reader instead of passing as a group.
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tarn/bdb.h>
#include <tarnreport/duplicate_groups.h>

#include "dup/group_store.h"
#include "support/test_env.h"

namespace tarn::dup {
namespace {

using tarn::test::TarnTest;

// Builds one random group whose copies take consecutive ids from nextId. The caller passes the
// same counter each time, so no id repeats between groups, and the id count at the end of the
// first test relies on that.
StoredGroup MakeGroup(std::mt19937 &random, uint32_t &nextId) {
    StoredGroup group;
    // About a quarter of the groups get size 0, so that value is repeated many times among the
    // groups added.
    group.size = random() % 4 == 0 ? 0 : random() % 100000;
    group.listedNumber = random() % 3 == 0 ? static_cast<int64_t>(random() % 50) : -1;
    // Between 2 and 7 copies; ParseGroupText is expected below to refuse a group with fewer than
    // two.
    const size_t copies = 2 + random() % 6;
    for (size_t i = 0; i < copies; ++i) {
        StoredCopy copy;
        copy.id = nextId++;
        copy.device = random();
        copy.inode = (uint64_t{random()} << 32) | random();
        // Never above 999, and nearly always negative, to cover times before 1970: draws of 5 and
        // 7 give -5000 + 7 = -4993.
        copy.mtimeNs =
            -static_cast<int64_t>(random()) * 1000 + static_cast<int64_t>(random() % 1000);
        // The nanosecond part is the largest possible, and even the largest 32-bit draw of seconds
        // still fits in int64_t.
        copy.ctimeNs = static_cast<int64_t>(random()) * 1000000000 + 999999999;
        copy.uid = random();
        copy.gid = random();
        copy.mode = 0100000 | (random() % 07777);
        group.copies.push_back(copy);
    }
    return group;
}

// Copies are compared by position, so a group whose copies come back in another order counts as
// different. The count is checked first, which keeps b.copies[i] in range.
bool Same(const StoredGroup &a, const StoredGroup &b) {
    if (a.size != b.size || a.listedNumber != b.listedNumber || a.copies.size() != b.copies.size())
        return false;
    for (size_t i = 0; i < a.copies.size(); ++i) {
        const StoredCopy &x = a.copies[i];
        const StoredCopy &y = b.copies[i];
        if (x.id != y.id || x.device != y.device || x.inode != y.inode || x.mtimeNs != y.mtimeNs ||
            x.ctimeNs != y.ctimeNs || x.uid != y.uid || x.gid != y.gid || x.mode != y.mode)
            return false;
    }
    return true;
}

class GroupStoreTest : public TarnTest {};

TEST_F(GroupStoreTest, GroupsComeBackWholeByBytesReclaimable) {
    const std::string folder = root.make("run/") + ".";
    // The fixed seed makes a failing group number repeatable.
    std::mt19937 random(1234);
    uint32_t nextId = 1;
    std::vector<StoredGroup> added;
    GroupStoreWriter writer;
    ASSERT_TRUE(writer.Open(folder + "/" + kNextDuplicateGroupsTable));
    // Beyond the table layer's held-back puts, so that its sorted runs take part.
    for (int i = 0; i < 30000; ++i) {
        added.push_back(MakeGroup(random, nextId));
        ASSERT_TRUE(writer.Add(added.back()));
    }
    // The table is filled under one name and handed over under the other, which is where the
    // readers look.
    ASSERT_TRUE(writer.CloseInto(folder + "/" + kDuplicateGroupsTable));
    EXPECT_TRUE(HasStoredGroups(folder));

    // Expected: by bytes reclaimable, largest first, equal ones in the order added.
    std::vector<size_t> order(added.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort works on indices into added and must be stable, since the loop below expects one
    // exact group at each position, ties included.
    std::stable_sort(order.begin(), order.end(), [&added](size_t a, size_t b) {
        return added[a].Reclaimable() > added[b].Reclaimable();
    });
    StoredGroupReader reader(folder);
    ASSERT_TRUE(reader.Exists());
    StoredGroup group;
    bool done = false;
    size_t position = 0;
    // Next returns false both at the end and on failure; only done tells them apart.
    while (reader.Next(group, done)) {
        // Stops a reader that returns too many groups before order is read past its end.
        ASSERT_LT(position, order.size());
        ASSERT_TRUE(Same(group, added[order[position]])) << "group " << position;
        ++position;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(position, added.size());

    std::set<uint32_t> ids;
    ASSERT_TRUE(AddStoredGroupIds(folder, ids));
    // Ids start at 1, so groups of 3 and 2 copies would use 1 to 5 and leave nextId at 6.
    EXPECT_EQ(ids.size(), nextId - 1u);
}

TEST_F(GroupStoreTest, ARunWithoutTheTableHasNoGroups) {
    const std::string folder = root.make("old/") + ".";
    StoredGroupReader reader(folder);
    EXPECT_FALSE(reader.Exists());
    std::set<uint32_t> ids;
    // A missing table is a success that adds nothing, unlike the damaged one in the next test.
    EXPECT_TRUE(AddStoredGroupIds(folder, ids));
    EXPECT_TRUE(ids.empty());
}

TEST_F(GroupStoreTest, ADamagedRecordEndsTheReadAsAFailure) {
    // In turn: empty text, no copies, a single copy, a second copy one field short, a size that is
    // no number, and a last field that is no number.
    const std::vector<std::string> damaged = {"",
                                              "12 -1\n",
                                              "12 -1\n1 2 3 4 5 6 7 8\n",
                                              "12 -1\n1 2 3 4 5 6 7 8\n9 2 3 4 5 6 7\n",
                                              "x -1\n1 2 3 4 5 6 7 8\n9 2 3 4 5 6 7 8\n",
                                              "12 -1\n1 2 3 4 5 6 7 8\n9 2 3 4 5 6 7 y\n"};
    for (const std::string &text : damaged) {
        StoredGroup group;
        EXPECT_FALSE(ParseGroupText(text, group)) << text;
    }
    const std::string folder = root.make("damaged/") + ".";
    TARNBDB *table =
        TLIBCBdbOpen((folder + "/" + kDuplicateGroupsTable).c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(table, nullptr);
    const std::string key = GroupKey(10, 0);
    // The first line is well formed, but the copy stops after three of its eight fields.
    const std::string value = "5 -1\n1 2 3";
    // Both lengths count the terminating zero byte.
    ASSERT_EQ(TLIBCBdbSet(table, key.c_str(), static_cast<int>(key.size() + 1), value.c_str(),
                          static_cast<int>(value.size() + 1)),
              0);
    ASSERT_EQ(TLIBCBdbClose(table), 0);
    StoredGroupReader reader(folder);
    StoredGroup group;
    bool done = false;
    EXPECT_FALSE(reader.Next(group, done));
    // If done were set here, a caller would take the damaged table for one read to its end.
    EXPECT_FALSE(done);
    std::set<uint32_t> ids;
    EXPECT_FALSE(AddStoredGroupIds(folder, ids));
}

}  // namespace
}  // namespace tarn::dup
