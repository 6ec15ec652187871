// The hash cache's file and sessions: stored entries read back as they were, every damaged
// byte refused, saving merged with what another process saved meanwhile, old entries dropped.
#include <tarnreport/hash_cache.h>

#include <random>
#include <string>

#include "dup/cached_hash.h"
#include "dup/hash_cache_file.h"
#include "support/test_env.h"

namespace {

using tarn::dup::CacheContents;
using tarn::dup::CachedHashes;
using tarn::dup::CacheLoad;
using tarn::dup::FileIdentity;
using tarn::test::ReadFile;
using tarn::test::TarnTest;
using tarn::test::WriteFile;

// An identity whose change time lies well in the past, so that its hashes are kept.
FileIdentity Identity(uint64_t inode) {
    FileIdentity identity;
    identity.device = 42;
    identity.inode = inode;
    identity.size = inode * 3;
    identity.mtimeNs = 1000000000LL * 1600000000 + static_cast<int64_t>(inode);
    identity.ctimeNs = identity.mtimeNs + 7;
    return identity;
}

class HashCacheFileTest : public TarnTest {
  protected:
    std::string path = root.path() + "/cache/hashes.db";
};

// Random entries at fixed seeds, saved and loaded, against the contents that were saved.
TEST_F(HashCacheFileTest, EntriesReadBackAsSaved) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        CacheContents saved;
        saved.runs = random() % 100;
        saved.pageSize = 4096;
        for (int i = 0; i < 500; ++i) {
            FileIdentity identity;
            identity.device = random();
            identity.inode = random();
            identity.size = random();
            identity.mtimeNs = static_cast<int64_t>(random());
            identity.ctimeNs = static_cast<int64_t>(random());
            CachedHashes hashes;
            hashes.hasSample = random() % 2 == 0;
            hashes.hasFull = random() % 2 == 0;
            hashes.sample = random();
            hashes.full = random();
            hashes.lastRun = random();
            saved.entries[identity] = hashes;
        }
        WriteFile(path, "");
        std::string error;
        ASSERT_TRUE(SaveCacheFile(path, saved, error)) << error;
        CacheContents loaded;
        ASSERT_EQ(LoadCacheFile(path, loaded, error), CacheLoad::kLoaded) << error;
        EXPECT_EQ(loaded.runs, saved.runs);
        EXPECT_EQ(loaded.pageSize, saved.pageSize);
        ASSERT_EQ(loaded.entries.size(), saved.entries.size());
        for (const auto &[identity, hashes] : saved.entries) {
            const auto found = loaded.entries.find(identity);
            ASSERT_NE(found, loaded.entries.end());
            EXPECT_EQ(found->second.hasSample, hashes.hasSample);
            EXPECT_EQ(found->second.hasFull, hashes.hasFull);
            EXPECT_EQ(found->second.sample, hashes.sample);
            EXPECT_EQ(found->second.full, hashes.full);
            EXPECT_EQ(found->second.lastRun, hashes.lastRun);
        }
    }
}

// Any byte of a stored record changed: the file is refused as damaged, never half read.
TEST_F(HashCacheFileTest, EveryChangedRecordByteIsRefused) {
    CacheContents saved;
    saved.pageSize = 4096;
    CachedHashes hashes;
    hashes.hasSample = true;
    hashes.sample = 0x1122334455667788ULL;
    hashes.full = 0x99AABBCCDDEEFF00ULL;
    saved.entries[Identity(5)] = hashes;
    std::string error;
    WriteFile(path, "");
    ASSERT_TRUE(SaveCacheFile(path, saved, error)) << error;
    const std::string sound = ReadFile(path);
    const std::string sample = "\x11\x22\x33\x44\x55\x66\x77\x88";
    const size_t value = sound.find(sample);
    ASSERT_NE(value, std::string::npos);
    // The flags byte before the sample hash to the end of the check after the run number.
    for (size_t at = value - 1; at < value + 32; ++at) {
        std::string damaged = sound;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        WriteFile(path, damaged);
        CacheContents loaded;
        EXPECT_EQ(LoadCacheFile(path, loaded, error), CacheLoad::kDamaged) << at;
        EXPECT_TRUE(loaded.entries.empty());
    }
}

class HashCacheSessionTest : public TarnTest {
  protected:
    void TearDown() override {
        HashCacheReport ignored;
        HashCache::End(ignored);
    }
    std::string path = root.path() + "/var/cache/tarnreport/hashes.db";
};

TEST_F(HashCacheSessionTest, SavingMergesWithWhatAnotherProcessSavedMeanwhile) {
    HashCacheReport report;
    ASSERT_TRUE(HashCache::Begin(path, report)) << report.note;
    tarn::dup::KeepHash(Identity(1), false, 111);
    tarn::dup::KeepHash(Identity(1), true, 112);

    // Another process saves its own entry while this one runs.
    CacheContents other;
    other.runs = 1;
    other.pageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    CachedHashes hashes;
    hashes.hasSample = true;
    hashes.sample = 222;
    hashes.lastRun = 1;
    other.entries[Identity(2)] = hashes;
    std::string error;
    ASSERT_TRUE(SaveCacheFile(path, other, error)) << error;

    ASSERT_TRUE(HashCache::End(report)) << report.note;
    EXPECT_EQ(report.computed, 2u);
    EXPECT_EQ(report.entries, 2u);

    ASSERT_TRUE(HashCache::Begin(path, report)) << report.note;
    uint64_t value = 0;
    EXPECT_TRUE(tarn::dup::FindCachedHash(Identity(1), false, value));
    EXPECT_EQ(value, 111u);
    EXPECT_TRUE(tarn::dup::FindCachedHash(Identity(1), true, value));
    EXPECT_EQ(value, 112u);
    EXPECT_TRUE(tarn::dup::FindCachedHash(Identity(2), false, value));
    EXPECT_EQ(value, 222u);
    EXPECT_FALSE(tarn::dup::FindCachedHash(Identity(2), true, value));
    // Any part of the identity changed finds nothing.
    FileIdentity changed = Identity(1);
    ++changed.ctimeNs;
    EXPECT_FALSE(tarn::dup::FindCachedHash(changed, false, value));
    ASSERT_TRUE(HashCache::End(report));
    EXPECT_EQ(report.reused, 3u);
}

// A file met in no run for kRunsKept runs is dropped; one met now and then stays.
TEST_F(HashCacheSessionTest, EntriesOfFilesNotMetForTheKeptRunsAreDropped) {
    HashCacheReport report;
    ASSERT_TRUE(HashCache::Begin(path, report));
    tarn::dup::KeepHash(Identity(1), false, 1);
    tarn::dup::KeepHash(Identity(2), false, 2);
    ASSERT_TRUE(HashCache::End(report));
    uint64_t value = 0;
    for (uint64_t run = 2; run <= HashCache::kRunsKept + 1; ++run) {
        ASSERT_TRUE(HashCache::Begin(path, report));
        EXPECT_TRUE(tarn::dup::FindCachedHash(Identity(2), false, value)) << run;
        ASSERT_TRUE(HashCache::End(report));
    }
    ASSERT_TRUE(HashCache::Begin(path, report));
    EXPECT_FALSE(tarn::dup::FindCachedHash(Identity(1), false, value));
    EXPECT_TRUE(tarn::dup::FindCachedHash(Identity(2), false, value));
    ASSERT_TRUE(HashCache::End(report));
    EXPECT_EQ(report.entries, 1u);
}

// A hash of a file changed within the last second is not kept: its change time may not have
// moved yet for a write in the same tick.
TEST_F(HashCacheSessionTest, AFileChangedJustNowIsNotKept) {
    HashCacheReport report;
    ASSERT_TRUE(HashCache::Begin(path, report));
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    FileIdentity fresh = Identity(3);
    fresh.ctimeNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    tarn::dup::KeepHash(fresh, false, 3);
    uint64_t value = 0;
    EXPECT_FALSE(tarn::dup::FindCachedHash(fresh, false, value));
    ASSERT_TRUE(HashCache::End(report));
    EXPECT_EQ(report.computed, 1u);
    EXPECT_EQ(report.entries, 0u);
}

}  // namespace
