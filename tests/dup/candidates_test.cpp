#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tarn/bdb.h>
#include <tarnreport/tables.h>

#include "dup/candidate_key.h"
#include "dup/candidate_sets.h"
#include "dup/scan_fixture.h"
#include "support/private_tmpfs.h"
#include "support/test_env.h"

namespace tarn::dup {
namespace {

using test::TarnTest;

// The key written out step by step, apart from the library's combining helper.
uint64_t ReferenceKey(uint64_t size, const std::string &name, int64_t mtime, bool withName,
                      bool withMtime) {
    const uint64_t k = 0x9e3779b9;
    uint64_t seed = size + k;
    if (withName) {
        uint64_t n = 0;
        for (unsigned char byte : name) {
            const uint64_t b = byte < 0x80 ? byte : static_cast<uint64_t>(int64_t{byte} - 256);
            n = n ^ (b + k + (n << 6) + (n >> 2));
        }
        seed = seed ^ (n + k + (seed << 6) + (seed >> 2));
    }
    if (withMtime) {
        seed = seed ^ ((static_cast<uint64_t>(mtime) + k) + (seed << 6) + (seed >> 2));
    }
    return seed & 0xffffffffu;
}

struct FileFixture {
    struct stat status {};
    std::string name;
    REP_FILE_INFO info{};

    FileFixture(uint64_t size, std::string fileName, int64_t mtime, uint32_t folder = 1)
        : name(std::move(fileName)) {
        status.st_size = static_cast<off_t>(size);
        status.st_mtim.tv_sec = mtime;
        info.szName = name.c_str();
        info.pStat = &status;
        info.folderId = folder;
    }
};

Classifier Criteria(uint32_t anyFileName, uint32_t anyMtime) {
    Classifier criteria;
    criteria.anyFileName = anyFileName;
    criteria.anyMtime = anyMtime;
    return criteria;
}

class CandidateKeyTest : public TarnTest {};

TEST_F(CandidateKeyTest, FollowsTheFormulaForEveryCriteriaCombination) {
    struct Case {
        uint64_t size;
        std::string name;
        int64_t mtime;
        uint32_t anyFileName;
        uint32_t anyMtime;
        uint64_t expected;
    };
    const std::string utf8Name = "caf\xc3\xa9.txt";
    const Case cases[] = {
        {0, "a", 0, 0, 0, 0xdaacef3f},
        {0, "a", 0, 0, 1, 0x6fec3938},
        {0, "a", 0, 1, 0, 0xcd94bfde},
        {0, "a", 0, 1, 1, 0x9e3779b9},
        {2348544, "IMG_0001.JPG", 1514764800, 0, 0, 0xd363ef70},
        {2348544, "IMG_0001.JPG", 1514764800, 0, 1, 0x24d8140b},
        {2348544, "IMG_0001.JPG", 1514764800, 1, 0, 0x28b0fa5e},
        {2348544, "IMG_0001.JPG", 1514764800, 1, 1, 0x9e5b4fb9},
        {12, utf8Name, -1, 0, 0, 0xf4eaaa4d},
        {12, utf8Name, -1, 0, 1, 0xd4365f91},
        {12, utf8Name, -1, 1, 0, 0xcd94b0ac},
        {12, utf8Name, -1, 1, 1, 0x9e3779c5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " criteria " + std::to_string(c.anyFileName) +
                     std::to_string(c.anyMtime));
        FileFixture file(c.size, c.name, c.mtime);
        const uint64_t key = CandidateKey(file.info, Criteria(c.anyFileName, c.anyMtime));
        EXPECT_EQ(key, c.expected);
        EXPECT_EQ(key, ReferenceKey(c.size, c.name, c.mtime, c.anyFileName == 0, c.anyMtime == 0));
    }
}

TEST_F(CandidateKeyTest, NameBytesAboveAsciiCountAsNegative) {
    const std::string name = "\xe6\x97\xa5\xe6\x9c\xac.doc";
    FileFixture file(100, name, 7);
    const uint64_t key = CandidateKey(file.info, Criteria(0, 1));
    EXPECT_EQ(key, ReferenceKey(100, name, 7, true, false));

    // The same bytes taken as unsigned values would give another key.
    const uint64_t k = 0x9e3779b9;
    uint64_t n = 0;
    for (unsigned char byte : name)
        n = n ^ (byte + k + (n << 6) + (n >> 2));
    uint64_t seed = 100 + k;
    seed = seed ^ (n + k + (seed << 6) + (seed >> 2));
    EXPECT_NE(key, seed & 0xffffffffu);
}

TEST_F(CandidateKeyTest, EqualNamesInDifferentFoldersMatchAndARenameSeparates) {
    const Classifier defaults = Criteria(0, 1);
    FileFixture first(4096, "report.pdf", 1000, 3);
    FileFixture second(4096, "report.pdf", 2000, 9);
    FileFixture renamed(4096, "report (1).pdf", 2000, 9);
    EXPECT_EQ(CandidateKey(first.info, defaults), CandidateKey(second.info, defaults));
    EXPECT_NE(CandidateKey(first.info, defaults), CandidateKey(renamed.info, defaults));
    EXPECT_EQ(CandidateKey(first.info, Criteria(1, 1)), CandidateKey(renamed.info, Criteria(1, 1)));
    EXPECT_NE(CandidateKey(first.info, Criteria(0, 0)), CandidateKey(second.info, Criteria(0, 0)));
}

// The three handlers of a writable scan database in the test's root, closed at the end.
class CandidateTableTest : public TarnTest {
  protected:
    void SetUp() override {
        directory = root.make("run");
        std::filesystem::create_directories(directory);
        folders = std::make_shared<FolderHandler>(directory, TARNBDB_OPEN_CREATE);
        files = std::make_shared<FileHandler>(directory, folders, TARNBDB_OPEN_CREATE);
        dup = std::make_unique<DupFileHandler>(directory, files, TARNBDB_OPEN_CREATE);
    }
    void TearDown() override {
        if (dup) {
            EXPECT_TRUE(dup->Close());
        }
        EXPECT_TRUE(files->Close());
        EXPECT_TRUE(folders->Close());
    }

    void PutFile(uint32_t id, uint64_t size) {
        File file;
        file.name = "f" + std::to_string(id);
        file.size = size;
        ASSERT_TRUE(files->Put(id, file));
    }

    std::vector<uint32_t> Stored(unsigned long key) {
        IdList ids;
        EXPECT_TRUE(dup->Get(key, ids));
        return {ids.begin(), ids.end()};
    }

    std::vector<std::pair<unsigned long, std::vector<uint32_t>>> Walk() {
        std::vector<std::pair<unsigned long, std::vector<uint32_t>>> records;
        dup->SetCursor(DB_OPT_ASCENDING);
        unsigned long key = 0;
        IdList ids;
        bool done = false;
        while (dup->GetNext(key, ids, done))
            records.emplace_back(key, std::vector<uint32_t>(ids.begin(), ids.end()));
        EXPECT_TRUE(done);
        return records;
    }

    std::string directory;
    std::shared_ptr<FolderHandler> folders;
    std::shared_ptr<FileHandler> files;
    std::unique_ptr<DupFileHandler> dup;
};

// Every flush puts its ids in front of those stored, so the stored order shows where each
// batch ended: one write at the 10,000th addition, and the 10,001st kept back until the read.
TEST_F(CandidateTableTest, WritesOnceAtTheTenThousandthAdditionAndKeepsTheNextPending) {
    std::vector<uint32_t> expected{10001};
    for (uint32_t id = 1; id <= 10000; ++id) {
        ASSERT_TRUE(dup->AddFile(7, id));
        expected.push_back(id);
    }
    ASSERT_TRUE(dup->AddFile(7, 10001));
    EXPECT_EQ(Stored(7), expected);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(CandidateTableTest, ALaterBatchGoesInFrontOfTheStoredIds) {
    ASSERT_TRUE(dup->AddFile(5, 1));
    ASSERT_TRUE(dup->AddFile(5, 2));
    ASSERT_TRUE(dup->AddFile(6, 4));
    ASSERT_TRUE(dup->FlushDB());
    ASSERT_TRUE(dup->AddFile(5, 3));
    EXPECT_EQ(Stored(5), (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(Stored(6), (std::vector<uint32_t>{4}));
}

TEST_F(CandidateTableTest, AFlushThatCannotWriteReportsAtTheTenThousandthAddition) {
    ASSERT_TRUE(dup->Close());
    const int descriptors = test::OpenDescriptorCount();
    dup = std::make_unique<DupFileHandler>(directory, files, TARNBDB_OPEN_READ);
    for (uint32_t id = 1; id < 10000; ++id)
        ASSERT_TRUE(dup->AddFile(id, id));
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(dup->AddFile(10000, 10000));
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back(), "write data failed");

    // Reads fail on the pending candidates without touching the table.
    log.clear();
    IdList ids;
    EXPECT_FALSE(dup->Get(1, ids));
    EXPECT_FALSE(log.contains("get key failed [000000000000001]."));
    EXPECT_EQ(log.messages().back(), "write data failed");

    // The close fails on them too, and releases the table all the same.
    EXPECT_FALSE(dup->Close());
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
    dup.reset();
}

// Only a table found empty is written without reading what it holds: a reopened one, and the
// one swapped in by the size ranking, keep their records under the new ids.
TEST_F(CandidateTableTest, CandidatesMergeWithRecordsTheTableHeldBefore) {
    ASSERT_TRUE(dup->AddFile(700000, 1));
    ASSERT_TRUE(dup->Close());
    dup = std::make_unique<DupFileHandler>(directory, files, TARNBDB_OPEN_CREATE);
    ASSERT_TRUE(dup->AddFile(700000, 2));
    EXPECT_EQ(Stored(700000), (std::vector<uint32_t>{2, 1}));

    PutFile(2, 10);
    ASSERT_TRUE(dup->SortDBBySize());
    ASSERT_TRUE(dup->AddFile(0, 3));
    EXPECT_EQ(Stored(0), (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(CandidateTableTest, GetAllFileIdxCollectsStoredAndPendingIds) {
    ASSERT_TRUE(dup->AddFile(1, 10));
    ASSERT_TRUE(dup->AddFile(1, 11));
    ASSERT_TRUE(dup->FlushDB());
    ASSERT_TRUE(dup->AddFile(2, 12));
    ASSERT_TRUE(dup->AddFile(1, 13));
    std::set<uint32_t> ids{99};
    ASSERT_TRUE(dup->GetAllFileIdx(ids));
    EXPECT_EQ(ids, (std::set<uint32_t>{10, 11, 12, 13, 99}));
}

// Sets of one file need no file record: they follow the others in key order.
TEST_F(CandidateTableTest, SortRanksBySizeOfTheFirstFileLargestFirstThenTheSingleFiles) {
    // (candidate key, ids, size of the first id's file or none); the first ids decide the rank.
    struct Candidate {
        unsigned long key;
        std::vector<uint32_t> ids;
        std::optional<uint64_t> size;
    };
    const std::vector<Candidate> candidates = {
        {900, {1, 2}, 300},        {901, {3}, std::nullopt},
        {902, {4, 5, 6}, 0},       {903, {7}, 70},
        {904, {9}, 500},           {905, {10, 11}, 500},
        {906, {12}, std::nullopt}, {907, {20, 21}, 500},
        {908, {14, 15}, 69},       {909, {16}, 4096},
        {910, {17}, 4097},         {911, {18, 19}, 1},
        {912, {22, 8}, 1u << 20},
    };
    for (const Candidate &candidate : candidates) {
        if (candidate.size)
            PutFile(candidate.ids.front(), *candidate.size);
        for (const uint32_t id : candidate.ids)
            ASSERT_TRUE(dup->AddFile(candidate.key, id));
    }
    // Equal sizes 500: "20,21" ranks before "10,11" because the texts compare descending.
    const std::vector<std::vector<uint32_t>> byRank = {
        {22, 8}, {20, 21}, {10, 11}, {1, 2}, {14, 15}, {18, 19}, {4, 5, 6},
        {3},     {7},      {9},      {12},   {16},     {17},
    };

    // The sets of several files come in that order, with their first file's size, and the table
    // stays the candidate table.
    std::vector<std::pair<uint64_t, std::vector<uint32_t>>> visited;
    ASSERT_TRUE(dup->VisitRankedSets([&visited](uint64_t size, const IdList &ids) {
        visited.emplace_back(size, std::vector<uint32_t>(ids.begin(), ids.end()));
        return true;
    }));
    const std::vector<std::pair<uint64_t, std::vector<uint32_t>>> multiFile = {
        {1u << 20, {22, 8}}, {500, {20, 21}}, {500, {10, 11}}, {300, {1, 2}},
        {69, {14, 15}},      {1, {18, 19}},   {0, {4, 5, 6}},
    };
    EXPECT_EQ(visited, multiFile);
    EXPECT_EQ(Stored(907), (std::vector<uint32_t>{20, 21}));

    ASSERT_TRUE(dup->SortDBBySize());
    const auto records = Walk();
    ASSERT_EQ(records.size(), byRank.size());
    for (std::size_t rank = 0; rank < records.size(); ++rank) {
        EXPECT_EQ(records[rank].first, rank);
        EXPECT_EQ(records[rank].second, byRank[rank]) << "rank " << rank;
    }
    EXPECT_FALSE(std::filesystem::exists(directory + "/.tmpdup.db"));
    EXPECT_TRUE(log.messages().empty());
}

// Sets beyond the memory of one chunk are ranked through a scratch table: the order is that of
// the ranking in memory, ties of size by descending text included, where one first id is the
// beginning of another ("7,..." and "70,...").
TEST_F(CandidateTableTest, SetsRankedThroughTheScratchTableKeepTheOrderOfTheRankingInMemory) {
    std::vector<CandidateSet> expected;
    uint32_t id = 1;
    for (unsigned long key = 0; key < 300; ++key) {
        const uint32_t first = key % 7 == 0 ? 7 * 1000 + static_cast<uint32_t>(key) : id;
        const uint64_t size = (key * 37) % 11;  // many equal sizes
        std::string text = std::to_string(first);
        PutFile(first, size);
        ASSERT_TRUE(dup->AddFile(key, first));
        for (uint32_t more = 0; more <= key % 3; ++more) {
            const uint32_t other = 100000 + static_cast<uint32_t>(key) * 4 + more;
            ASSERT_TRUE(dup->AddFile(key, other));
            text += "," + std::to_string(other);
        }
        expected.push_back({size, text});
        id += key % 2 == 0 ? 1 : 69;  // first ids of different lengths
    }
    ASSERT_TRUE(dup->AddFile(400, 99999));  // a set of one file is not ranked
    std::sort(expected.begin(), expected.end(), [](const CandidateSet &a, const CandidateSet &b) {
        return a.size != b.size ? a.size > b.size : a.text > b.text;
    });
    ASSERT_TRUE(dup->Close());
    dup.reset();
    TARNBDB *table = TLIBCBdbOpen((directory + "/dup.db").c_str(), 0, 0);
    ASSERT_NE(table, nullptr);
    const std::string scratch = directory + "/.rankdup.db";
    for (const std::size_t chunkBytes : {RankedSets::kChunkBytes, std::size_t{500}}) {
        RankedSets sets(scratch, chunkBytes);
        ASSERT_TRUE(sets.Rank(table, *files));
        std::vector<CandidateSet> ranked;
        CandidateSet set;
        while (sets.Next(set.text, &set.size) == Take::kSet)
            ranked.push_back(set);
        ASSERT_EQ(ranked.size(), expected.size()) << chunkBytes;
        for (std::size_t rank = 0; rank < ranked.size(); ++rank) {
            EXPECT_EQ(ranked[rank].text, expected[rank].text)
                << "rank " << rank << ", " << chunkBytes;
            EXPECT_EQ(ranked[rank].size, expected[rank].size)
                << "rank " << rank << ", " << chunkBytes;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(scratch));
    EXPECT_FALSE(std::filesystem::exists(scratch + ".ids"));
    EXPECT_EQ(TLIBCBdbClose(table), 0);
    EXPECT_TRUE(log.messages().empty());
}

// A missing first record in a later chunk fails the ranking with the first such set in table
// order, and the scratch table goes.
TEST_F(CandidateTableTest, ASetWithoutItsFirstRecordFailsTheRankingThroughTheScratchTable) {
    for (unsigned long key = 0; key < 100; ++key) {
        const auto first = static_cast<uint32_t>(key + 1);
        if (key != 60 && key != 80)
            PutFile(first, key);
        ASSERT_TRUE(dup->AddFile(key, first));
        ASSERT_TRUE(dup->AddFile(key, first + 1000));
    }
    ASSERT_TRUE(dup->Close());
    dup.reset();
    TARNBDB *table = TLIBCBdbOpen((directory + "/dup.db").c_str(), 0, 0);
    ASSERT_NE(table, nullptr);
    const std::string scratch = directory + "/.rankdup.db";
    {
        RankedSets sets(scratch, 300);
        log.clear();
        EXPECT_FALSE(sets.Rank(table, *files));
        ASSERT_FALSE(log.messages().empty());
        EXPECT_EQ(log.messages().back(), "get file failed (61)");
    }
    EXPECT_FALSE(std::filesystem::exists(scratch));
    EXPECT_FALSE(std::filesystem::exists(scratch + ".ids"));
    EXPECT_EQ(TLIBCBdbClose(table), 0);
}

// A confirmation pass replaces the candidate table: what the old table still held back is not
// written into the file the rename drops (seen through a second name of that file). When the
// rename fails, the old table is closed whole.
TEST_F(CandidateTableTest, APassDropsTheReplacedTableUnwrittenAndAFailedRenameKeepsIt) {
    for (unsigned long key = 0; key < 50; ++key)
        ASSERT_TRUE(dup->AddFile(key * 7919, static_cast<uint32_t>(key)));
    ASSERT_TRUE(dup->FlushDB());
    const std::string replaced = directory + "/replaced.db";
    std::filesystem::create_hard_link(directory + "/dup.db", replaced);
    ASSERT_TRUE(dup->Compare(false, 5000));
    EXPECT_TRUE(Walk().empty());  // sets of one file form no group
    {
        DBHandler<unsigned long, IdList> old(TLIBCBdbOpen(replaced.c_str(), 0, 0));
        unsigned long key = 0;
        IdList ids;
        bool done = false;
        EXPECT_FALSE(old.getNext(key, ids, done));
        EXPECT_TRUE(done);
        EXPECT_TRUE(old.close());
    }

    for (unsigned long key = 0; key < 50; ++key)
        ASSERT_TRUE(dup->AddFile(key * 7919, static_cast<uint32_t>(key)));
    ASSERT_TRUE(dup->FlushDB());
    // A folder with a file in it where dup.db was: the rename over it fails.
    const std::string moved = directory + "/moved.db";
    std::filesystem::rename(directory + "/dup.db", moved);
    std::filesystem::create_directories(directory + "/dup.db/in");
    log.clear();
    EXPECT_FALSE(dup->Compare(false, 5000));
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().front(), "rename failed [" + directory + "/.tmpdup.db].");
    DBHandler<unsigned long, IdList> old(TLIBCBdbOpen(moved.c_str(), 0, 0));
    std::size_t records = 0;
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    while (old.getNext(key, ids, done))
        ++records;
    EXPECT_EQ(records, 50u);
    EXPECT_TRUE(old.close());
    std::filesystem::remove_all(directory + "/dup.db");
    dup.reset();
}

// A table found empty takes its batches as runs until it is read. Against a plain model of the
// stored lists (each batch's ids of a key in front of those stored, in the order they came):
// the ranked sets read from the runs, twice (the second time from what the first kept), a read
// between batches, and the table the runs are then written into, at fixed seeds.
TEST_F(CandidateTableTest, CandidatesKeptAsRunsReadAsTheTableWouldHoldThem) {
    for (uint32_t id = 1; id <= 25000 + 3 * 7000; ++id)
        PutFile(id, id % 50);
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        dup.reset();
        std::filesystem::remove(directory + "/dup.db");
        dup = std::make_unique<DupFileHandler>(directory, files, TARNBDB_OPEN_CREATE);
        std::mt19937 random(seed);
        std::map<unsigned long, std::vector<uint32_t>> model;
        std::map<unsigned long, std::vector<uint32_t>> batch;
        const auto endBatch = [&] {
            for (auto &[key, ids] : batch)
                model[key].insert(model[key].begin(), ids.begin(), ids.end());
            batch.clear();
        };
        const auto rankedByModel = [&] {
            std::vector<std::pair<uint64_t, std::vector<uint32_t>>> sets;
            std::vector<std::string> texts;
            for (const auto &[key, ids] : model) {
                if (ids.size() >= 2)
                    sets.emplace_back(ids.front() % 50, ids);
            }
            const auto text = [](const std::vector<uint32_t> &ids) {
                std::string joined;
                for (const uint32_t id : ids)
                    joined += (joined.empty() ? "" : ",") + std::to_string(id);
                return joined;
            };
            std::sort(sets.begin(), sets.end(), [&text](const auto &a, const auto &b) {
                return a.first != b.first ? a.first > b.first : text(a.second) > text(b.second);
            });
            return sets;
        };
        const auto rankedByHandler = [&] {
            std::vector<std::pair<uint64_t, std::vector<uint32_t>>> sets;
            EXPECT_TRUE(dup->VisitRankedSets([&sets](uint64_t size, const IdList &ids) {
                sets.emplace_back(size, std::vector<uint32_t>(ids.begin(), ids.end()));
                return true;
            }));
            return sets;
        };
        const uint32_t additions = 25000 + seed * 7000;
        int inBatch = 0;
        for (uint32_t id = 1; id <= additions; ++id) {
            const unsigned long key = random() % 9000;
            ASSERT_TRUE(dup->AddFile(key, id));
            batch[key].push_back(id);
            if (++inBatch == 10000) {
                endBatch();
                inBatch = 0;
            }
            if (id == 15000) {
                // A read between batches writes the pending ones as a batch of their own.
                endBatch();
                inBatch = 0;
                ASSERT_EQ(rankedByHandler(), rankedByModel()) << "after " << id << " additions";
                // Read again from what the first read kept, before the next batch replaces it.
                ASSERT_EQ(rankedByHandler(), rankedByModel()) << "after " << id << " additions";
            }
        }
        endBatch();
        ASSERT_EQ(rankedByHandler(), rankedByModel());
        ASSERT_EQ(rankedByHandler(), rankedByModel());
        const auto records = Walk();
        ASSERT_EQ(records.size(), model.size());
        auto expected = model.begin();
        for (const auto &[key, ids] : records) {
            ASSERT_EQ(key, expected->first);
            ASSERT_EQ(ids, expected->second) << "key " << key;
            ++expected;
        }
    }
    EXPECT_TRUE(log.messages().empty());
}

// A run that cannot be written, on a full disk, fails the 10,000th addition as a failed put
// would, and the candidates stay pending.
TEST_F(CandidateTableTest, ARunThatCannotBeWrittenFailsTheTenThousandthAddition) {
    const std::string full = root.make("full");
    std::filesystem::create_directories(full);
    const int child = test::InChildWithTmpfs(full, "size=256k", [&] {
        DupFileHandler candidates(full, files, TARNBDB_OPEN_CREATE);
        // What the table file took leaves no room for 160 KiB of candidates.
        std::FILE *filler = std::fopen((full + "/filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
        std::filesystem::remove(full + "/filler");
        filler = std::fopen((full + "/filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        for (int i = 0;
             i < 30 && std::fwrite(block.data(), 1, block.size(), filler) == block.size(); ++i) {
        }
        std::fclose(filler);
        log.clear();
        for (uint32_t id = 1; id < 10000; ++id)
            ASSERT_TRUE(candidates.AddFile(id, id));
        EXPECT_FALSE(candidates.AddFile(10000, 10000));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"write data failed"});
        EXPECT_FALSE(candidates.AddFile(10001, 10001));
        static_cast<void>(candidates.Close());
    });
    if (child == test::kNoPrivateMount)
        GTEST_SKIP() << "no private mount on this machine";
    EXPECT_EQ(child, 0);
}

// The sizes are read in id order; the set reported is the first one in table order.
TEST_F(CandidateTableTest, SortFailsWithoutTheFirstFilesRecordAndKeepsTheCandidates) {
    PutFile(1, 10);
    ASSERT_TRUE(dup->AddFile(40, 1));
    ASSERT_TRUE(dup->AddFile(41, 77));
    ASSERT_TRUE(dup->AddFile(41, 2));
    ASSERT_TRUE(dup->AddFile(42, 5));
    ASSERT_TRUE(dup->AddFile(42, 6));
    EXPECT_FALSE(dup->SortDBBySize());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"get key failed [000000000000077].",
                                                        "get file failed (77)"}));
    EXPECT_EQ(Walk(), (std::vector<std::pair<unsigned long, std::vector<uint32_t>>>{
                          {40, {1}}, {41, {77, 2}}, {42, {5, 6}}}));
}

TEST_F(CandidateTableTest, SortNeedsAFileHandler) {
    ASSERT_TRUE(dup->Close());
    dup = std::make_unique<DupFileHandler>(directory, nullptr, TARNBDB_OPEN_CREATE);
    EXPECT_FALSE(dup->SortDBBySize());
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"sanity check failed (Invalid parameter)"}));
}

TEST_F(CandidateTableTest, SwapWithoutATemporaryTableKeepsTheTable) {
    ASSERT_TRUE(dup->AddFile(3, 30));
    EXPECT_FALSE(dup->UseTmpDB());
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"no such file : " + directory + "/.tmpdup.db"}));
    EXPECT_EQ(Stored(3), (std::vector<uint32_t>{30}));
}

TEST_F(CandidateTableTest, SwapPutsTheTemporaryTableInPlace) {
    ASSERT_TRUE(dup->AddFile(3, 30));
    ASSERT_TRUE(dup->FlushDB());
    TARNBDB *handle = nullptr;
    ASSERT_TRUE(dup->CreateTmpDB(handle));
    {
        DBHandler<unsigned long, IdList> temporary(handle);
        ASSERT_TRUE(temporary.put(0, IdList{5, 6}));
        ASSERT_TRUE(temporary.close());
    }
    ASSERT_TRUE(dup->UseTmpDB());
    EXPECT_EQ(Walk(), (std::vector<std::pair<unsigned long, std::vector<uint32_t>>>{{0, {5, 6}}}));
    EXPECT_FALSE(std::filesystem::exists(directory + "/.tmpdup.db"));
}

TEST_F(CandidateTableTest, ReadOnlyOpeningWithoutDupTableThrowsAndLeavesNothingOpen) {
    ASSERT_TRUE(dup->Close());
    dup.reset();
    std::filesystem::remove(directory + "/dup.db");
    const int before = test::OpenDescriptorCount();
    EXPECT_THROW(DupFileHandler{directory}, ERR_OPENDB);
    EXPECT_EQ(test::OpenDescriptorCount(), before);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"open DB failed [" + directory + "/dup.db]."}));
}

}  // namespace
}  // namespace tarn::dup
