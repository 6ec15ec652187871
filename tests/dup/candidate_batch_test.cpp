#include "dup/candidate_batch.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tarn/bdb.h>

#include "support/test_env.h"

namespace tarn::dup {
namespace {

using test::TarnTest;

// Ids are the positions the candidates came in, so a stable order is easy to check.
Candidates Numbered(const std::vector<unsigned long> &keys) {
    Candidates batch;
    for (const unsigned long key : keys)
        batch.push_back({key, static_cast<uint32_t>(batch.size())});
    return batch;
}

std::vector<std::pair<unsigned long, uint32_t>> Pairs(const Candidates &batch) {
    std::vector<std::pair<unsigned long, uint32_t>> pairs;
    for (const auto &candidate : batch)
        pairs.emplace_back(candidate.key, candidate.id);
    return pairs;
}

Candidates StableSorted(Candidates batch) {
    std::stable_sort(batch.begin(), batch.end(),
                     [](const auto &a, const auto &b) { return a.key < b.key; });
    return batch;
}

TEST(SortByKeyTest, OrdersByTheWholeKeyAndKeepsTheOrderOfEqualKeys) {
    const uint64_t high = uint64_t{1} << 56;
    const std::vector<std::pair<std::string, std::vector<unsigned long>>> cases = {
        {"empty", {}},
        {"one", {42}},
        {"all equal", {7, 7, 7, 7}},
        {"descending", {5, 4, 3, 2, 1, 0}},
        {"only the top byte differs", {high | 3, 3, high | 3, 3}},
        {"every byte differs", {0xffffffffffffffff, 0x0102030405060708, 0, 0x0807060504030201, 1}},
        {"low bytes tie, higher ones decide", {0x1ff, 0x2ff, 0x0ff, 0x2ff, 0x1ff}},
        {"keys of 2^32 and above", {uint64_t{1} << 32, 0xffffffff, (uint64_t{1} << 32) + 1}},
    };
    for (const auto &[name, keys] : cases) {
        SCOPED_TRACE(name);
        Candidates batch = Numbered(keys);
        const Candidates expected = StableSorted(batch);
        SortByKey(batch);
        EXPECT_EQ(Pairs(batch), Pairs(expected));
    }
}

TEST(SortByKeyTest, MatchesAStableSortOnABatchOfRandomKeys) {
    std::mt19937_64 random(20240611);
    for (const uint64_t keyRange : {uint64_t{50}, uint64_t{1} << 32, ~uint64_t{0}}) {
        SCOPED_TRACE(keyRange);
        std::vector<unsigned long> keys;
        for (int i = 0; i < 10000; ++i)
            keys.push_back(random() % keyRange);
        Candidates batch = Numbered(keys);
        const Candidates expected = StableSorted(batch);
        SortByKey(batch);
        EXPECT_EQ(Pairs(batch), Pairs(expected));
    }
}

// A table that records its puts and refuses the put of one key.
class RecordingTable : public DBHandler<unsigned long, IdList> {
  public:
    explicit RecordingTable(unsigned long refusedKey = ~0ul)
        : DBHandler(nullptr), refusedKey_(refusedKey) {}

    bool put(const unsigned long &key, const IdList &ids) override {
        if (key == refusedKey_)
            return false;
        puts.emplace_back(key, std::vector<uint32_t>(ids.begin(), ids.end()));
        merged.push_back(key);
        return true;
    }
    bool putNew(const unsigned long &key, const IdList &ids) override {
        if (key == refusedKey_)
            return false;
        puts.emplace_back(key, std::vector<uint32_t>(ids.begin(), ids.end()));
        return true;
    }

    std::vector<std::pair<unsigned long, std::vector<uint32_t>>> puts;
    std::vector<unsigned long> merged;  // keys put with the stored ids read to merge

  private:
    unsigned long refusedKey_;
};

class WriteCandidatesTest : public TarnTest {
  protected:
    WrittenKeys unknown;  // nothing known of the table: every put merges
};

TEST_F(WriteCandidatesTest, PutsOneListPerKeyInAscendingKeyOrder) {
    RecordingTable table;
    Candidates batch = Numbered({9, 3, 9, 1, 3, 9});
    ASSERT_TRUE(WriteCandidates(table, unknown, batch));
    EXPECT_EQ(table.puts, (std::vector<std::pair<unsigned long, std::vector<uint32_t>>>{
                              {1, {3}}, {3, {1, 4}}, {9, {0, 2, 5}}}));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(WriteCandidatesTest, ARefusedPutLeavesItsKeyAndTheLaterOnesInOrder) {
    RecordingTable table(3);
    Candidates batch = Numbered({9, 3, 9, 1, 3, 9});
    EXPECT_FALSE(WriteCandidates(table, unknown, batch));
    EXPECT_EQ(table.puts, (std::vector<std::pair<unsigned long, std::vector<uint32_t>>>{{1, {3}}}));
    EXPECT_EQ(Pairs(batch), (std::vector<std::pair<unsigned long, uint32_t>>{
                                {3, 1}, {3, 4}, {9, 0}, {9, 2}, {9, 5}}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"write data failed"}));
}

// Of a table known to be empty, a key never written is put without reading stored ids; one
// written before, or sharing a range of 256 keys with one, merges.
TEST_F(WriteCandidatesTest, KeysNeverWrittenArePutWithoutMerging) {
    WrittenKeys written;
    written.Start();
    RecordingTable table;
    Candidates first = Numbered({300, 5, 300});
    ASSERT_TRUE(WriteCandidates(table, written, first));
    EXPECT_TRUE(table.merged.empty());
    Candidates second = Numbered({70000, 300, 6});
    ASSERT_TRUE(WriteCandidates(table, written, second));
    EXPECT_EQ(table.merged, (std::vector<unsigned long>{6, 300}));
    EXPECT_EQ(table.puts.size(), 5u);

    // A refused key is not taken as written.
    RecordingTable refusing(9000);
    Candidates refused = Numbered({9000});
    EXPECT_FALSE(WriteCandidates(refusing, written, refused));
    EXPECT_TRUE(written.MayHold(300));
    EXPECT_FALSE(written.MayHold(9000));
    written.Stop();
    EXPECT_TRUE(written.MayHold(9000));
}

// Keys that come to hold two or more ids are noted exactly, whether the ids came in one batch
// or in several, and a key that only shares its range of 256 keys with a written one is not.
TEST_F(WriteCandidatesTest, KeysThatGetASecondIdAreNotedExactly) {
    TARNBDB *db = TLIBCBdbOpen(root.make("dup.db").c_str(), TARNBDB_OPEN_CREATE, 0);
    ASSERT_NE(db, nullptr);
    DBHandler<unsigned long, IdList> table(db);
    WrittenKeys written;
    written.Start();
    Candidates first = Numbered({300, 5, 300, 1000000});
    ASSERT_TRUE(WriteCandidates(table, written, first));
    Candidates second = Numbered({5, 301, 70000, 70000, 6});
    ASSERT_TRUE(WriteCandidates(table, written, second));
    EXPECT_EQ(written.Repeated(), (std::vector<uint64_t>{5, 300, 70000}));

    const std::vector<std::pair<unsigned long, IdList>> stored = {
        {5, {0, 1}}, {6, {4}}, {300, {0, 2}}, {301, {1}}, {70000, {2, 3}}, {1000000, {3}}};
    for (const auto &[key, ids] : stored) {
        IdList read;
        ASSERT_TRUE(table.get(key, read)) << key;
        EXPECT_EQ(read, ids) << key;
    }
    // Nothing is known of a table written some other way.
    written.Stop();
    Candidates third = Numbered({9, 9});
    ASSERT_TRUE(WriteCandidates(table, written, third));
    EXPECT_FALSE(written.Known());
    EXPECT_TRUE(written.Repeated().empty());
    EXPECT_TRUE(table.close());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(WriteCandidatesTest, AnEmptyBatchPutsNothing) {
    RecordingTable table(0);
    Candidates batch;
    EXPECT_TRUE(WriteCandidates(table, unknown, batch));
    EXPECT_TRUE(table.puts.empty());
}

// The notes of repeated keys are bounded: past the bound they are forgotten, so that the
// sample pass walks every set, while the written keys still spare the merges of new keys.
TEST_F(WriteCandidatesTest, RepeatedKeysPastTheBoundAreForgottenAndTheWrittenOnesKept) {
    WrittenKeys written;
    written.Start();
    RecordingTable table;
    Candidates batch;
    for (uint32_t id = 0; id < 2 * WrittenKeys::kMostRepeated; ++id)
        batch.push_back({id / 2, id});
    ASSERT_TRUE(WriteCandidates(table, written, batch));
    EXPECT_TRUE(written.RepeatedKnown());
    EXPECT_EQ(written.Repeated().size(), WrittenKeys::kMostRepeated);

    Candidates beyond = Numbered({WrittenKeys::kMostRepeated + 5, WrittenKeys::kMostRepeated + 5});
    ASSERT_TRUE(WriteCandidates(table, written, beyond));
    EXPECT_FALSE(written.RepeatedKnown());
    EXPECT_TRUE(written.Repeated().empty());
    EXPECT_TRUE(written.Known());
    EXPECT_FALSE(written.MayHold(uint64_t{1} << 31));
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace tarn::dup
