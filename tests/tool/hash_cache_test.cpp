// The hash cache end to end: runs of the built program over one tree, what each read (from
// /proc/<pid>/io of the finished process), the groups it found and what its log says the cache
// saved.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include <tarnreport/hashing.h>

#include "support/private_tmpfs.h"
#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

using Groups = std::set<std::set<std::string>>;

constexpr size_t kFileSize = 256 * 1024;
constexpr int kGroups = 4;

struct MeasuredRun {
    ToolResult result;
    unsigned long long readBytes = 0;  // rchar of the finished process
};

// Runs the tool and reads what it read before reaping it.
MeasuredRun RunMeasured(const std::vector<std::string> &args) {
    std::vector<std::string> all = {tarn::test::ToolPath()};
    all.insert(all.end(), args.begin(), args.end());
    const std::string outPath = tarn::test::TempPath(".out");
    const std::string errPath = tarn::test::TempPath(".err");
    const pid_t pid = tarn::test::Spawn(all, {}, outPath, errPath);
    MeasuredRun run;
    siginfo_t info{};
    if (pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        for (std::string name; io >> name;) {
            unsigned long long value = 0;
            io >> value;
            if (name == "rchar:")
                run.readBytes = value;
        }
    }
    run.result = tarn::test::Collect(pid, outPath, errPath);
    return run;
}

// The bytes of the files a finished run's manifest lists, which a later run reads once to check
// the run before it compares with it.
unsigned long long CheckedBytes(const ToolResult &scan) {
    std::ifstream manifest(std::filesystem::path(scan.LastLine()).parent_path() / "MANIFEST");
    unsigned long long bytes = 0;
    std::string header;
    std::getline(manifest, header);
    for (std::string checksum, size, name; manifest >> checksum >> size >> name;)
        bytes += std::stoull(size);
    return bytes;
}

std::string Content(std::mt19937 &random) {
    std::string text(kFileSize, '\0');
    for (char &c : text)
        c = static_cast<char>(random());
    return text;
}

class HashCacheTest : public TarnTest {
  protected:
    void SetUp() override {
        share = root.path() + "/share";
        std::mt19937 random(11);
        for (int group = 0; group < kGroups; ++group) {
            const std::string name = "g" + std::to_string(group) + ".bin";
            const std::string content = Content(random);
            WriteFile(share + "/a/" + name, content);
            WriteFile(share + "/b/" + name, content);
        }
        WriteFile(share + "/c/single.bin", Content(random));
        cacheFile = root.path() + "/var/cache/tarnreport/hashes.db";
        WaitPastChangeTimes();
    }

    // The cache keeps no hash of a file changed within the last second.
    static void WaitPastChangeTimes() {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }

    MeasuredRun Scan(const std::vector<std::string> &extra = {},
                     const std::string &profile = "default") {
        std::vector<std::string> args = {"scan", "--profile", profile, "--limit", "5000"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(share);
        MeasuredRun run = RunMeasured(args);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        return run;
    }

    // The groups of the latest run of the profile, as sets of paths.
    Groups ShownGroups(const std::string &profile = "default") {
        const ToolResult show = RunTool({"show", "--profile", profile, "--duplicates", "--json"});
        EXPECT_EQ(show.status, 0) << show.err;
        Json::Value data;
        EXPECT_TRUE(Json::Reader().parse(show.out, data)) << show.out;
        Groups groups;
        for (const Json::Value &group : data["duplicates"]["list"]) {
            std::set<std::string> files;
            for (const Json::Value &file : group["files"])
                files.insert(file["path"].asString());
            groups.insert(files);
        }
        return groups;
    }

    // The log line of the run whose page is the last line of result.
    static std::string CacheLine(const ToolResult &result) {
        const std::string log = ReadFile(fs::path(result.LastLine()).parent_path() / "log.txt");
        const size_t at = log.find("hash cache: ");
        return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    }

    static std::string Counts(unsigned reused, unsigned computed) {
        return "hash cache: " + std::to_string(reused) + " hashes reused, " +
               std::to_string(computed) + " computed";
    }

    uint64_t CacheEntries() {
        const ToolResult info = RunTool({"cache", "info"});
        EXPECT_EQ(info.status, 0) << info.err;
        return std::stoull(info.out);
    }

    std::string share;
    std::string cacheFile;
};

// Every file of a candidate set gets a sample and a full hash.
constexpr unsigned kHashes = 2 * 2 * kGroups;

TEST_F(HashCacheTest, SecondRunReadsAlmostNothingAndFindsTheSameGroups) {
    const MeasuredRun first = Scan();
    const Groups groups = ShownGroups();
    ASSERT_EQ(groups.size(), static_cast<size_t>(kGroups));
    EXPECT_EQ(CacheLine(first.result).rfind(Counts(0, kHashes), 0), 0u) << CacheLine(first.result);
    EXPECT_EQ(CacheEntries(), 2u * kGroups);

    const MeasuredRun second = Scan();
    EXPECT_EQ(ShownGroups(), groups);
    EXPECT_EQ(CacheLine(second.result).rfind(Counts(kHashes, 0), 0), 0u)
        << CacheLine(second.result);
    // The first read every candidate whole; the second none of them, but the first run's files
    // to check it before it compared with it.
    EXPECT_GT(CheckedBytes(first.result), 0u);
    EXPECT_GE(first.readBytes + CheckedBytes(first.result),
              second.readBytes + 2 * kGroups * kFileSize);
}

// A byte changed away from the sampled blocks, with size and modification time put back: the
// change time moved, so the file is hashed again and its group is gone.
TEST_F(HashCacheTest, AFileChangedWithItsTimesRestoredIsHashedAgain) {
    Scan();
    const std::string changed = share + "/b/g1.bin";
    struct stat before;
    ASSERT_EQ(::stat(changed.c_str(), &before), 0);
    const int fd = ::open(changed.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "\x5A\xA5", 2, 10000), 2);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    struct stat after;
    ASSERT_EQ(::stat(changed.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    const MeasuredRun second = Scan();
    const Groups groups = ShownGroups();
    EXPECT_EQ(groups.size(), static_cast<size_t>(kGroups - 1));
    for (const auto &group : groups)
        EXPECT_EQ(group.count(changed), 0u);
    // Its sample and full hash; its partner's come from the cache.
    EXPECT_NE(CacheLine(second.result).find(" 2 computed"), std::string::npos)
        << CacheLine(second.result);
}

// The same content under a new inode (a copy renamed into place) is hashed and grouped.
TEST_F(HashCacheTest, ANewInodeWithTheSameContentIsGrouped) {
    Scan();
    const Groups groups = ShownGroups();
    const std::string replaced = share + "/b/g2.bin";
    const std::string content = ReadFile(replaced);
    WriteFile(replaced + ".tmp", content);
    fs::rename(replaced + ".tmp", replaced);

    const MeasuredRun second = Scan();
    EXPECT_EQ(ShownGroups(), groups);
    EXPECT_EQ(CacheLine(second.result).rfind(Counts(kHashes - 2, 2), 0), 0u)
        << CacheLine(second.result);
}

TEST_F(HashCacheTest, NoHashCacheReadsEverythingAndLeavesTheCache) {
    const MeasuredRun first = Scan();
    const MeasuredRun bypassed = Scan({"--no-hash-cache"});
    EXPECT_EQ(CacheLine(bypassed.result), "");
    EXPECT_GE(bypassed.readBytes, 2 * kGroups * kFileSize);
    EXPECT_GE(bypassed.readBytes + kFileSize, first.readBytes);
    EXPECT_EQ(ShownGroups().size(), static_cast<size_t>(kGroups));

    // The profile key does the same for every run of the profile.
    ASSERT_EQ(RunTool({"profile", "set", "default", R"({"hash_cache":"false"})"}).status, 0);
    const MeasuredRun keyed = RunMeasured({"run", "default"});
    ASSERT_EQ(keyed.result.status, 0) << keyed.result.err;
    EXPECT_EQ(CacheLine(keyed.result), "");
    EXPECT_GE(keyed.readBytes, 2 * kGroups * kFileSize);
    EXPECT_EQ(CacheEntries(), 2u * kGroups);
}

TEST_F(HashCacheTest, CacheClearEmptiesIt) {
    Scan();
    ASSERT_GT(CacheEntries(), 0u);
    const ToolResult clear = RunTool({"cache", "clear"});
    ASSERT_EQ(clear.status, 0) << clear.err;
    EXPECT_EQ(CacheEntries(), 0u);
    EXPECT_FALSE(fs::exists(cacheFile));
    const MeasuredRun again = Scan();
    EXPECT_EQ(CacheLine(again.result).rfind(Counts(0, kHashes), 0), 0u) << CacheLine(again.result);
}

// The position of the big-endian sample hash of path in the cache file.
size_t SampleHashAt(const std::string &cache, const std::string &path) {
    uint64_t hash = 0;
    EXPECT_TRUE(FileHasher::GetSampleHash(path, hash));
    std::string bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((hash >> shift) & 0xFF));
    return cache.find(bytes);
}

// A cache file damaged in its structure or in one stored hash is set aside, never used, and
// a new one is built by the same run.
TEST_F(HashCacheTest, ADamagedCacheIsSetAsideAndRebuilt) {
    const std::vector<std::string> damages = {"a stored hash", "the table's pages"};
    for (const std::string &damage : damages) {
        SCOPED_TRACE(damage);
        Scan();
        std::string bytes = ReadFile(cacheFile);
        if (damage == "a stored hash") {
            const size_t at = SampleHashAt(bytes, share + "/a/g0.bin");
            ASSERT_NE(at, std::string::npos);
            bytes[at + 7] = static_cast<char>(bytes[at + 7] ^ 1);
        } else {
            for (size_t at = 0; at < bytes.size(); at += 97)
                bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        }
        WriteFile(cacheFile, bytes);

        const MeasuredRun damaged = Scan();
        EXPECT_NE(damaged.result.err.find("was damaged"), std::string::npos) << damaged.result.err;
        EXPECT_TRUE(fs::exists(cacheFile + ".damaged"));
        EXPECT_EQ(ShownGroups().size(), static_cast<size_t>(kGroups));
        EXPECT_EQ(CacheLine(damaged.result).rfind(Counts(0, kHashes), 0), 0u)
            << CacheLine(damaged.result);
        const MeasuredRun rebuilt = Scan();
        EXPECT_EQ(rebuilt.result.err.find("damaged"), std::string::npos) << rebuilt.result.err;
        EXPECT_EQ(CacheLine(rebuilt.result).rfind(Counts(kHashes, 0), 0), 0u)
            << CacheLine(rebuilt.result);
    }
}

// Two runs at once, of two profiles over the same tree, both save into the one cache.
TEST_F(HashCacheTest, TwoRunsAtOnceShareIt) {
    ASSERT_EQ(RunTool({"share", "add", "share", share}).status, 0);
    for (const char *profile : {"one", "two"}) {
        const ToolResult set = RunTool({"profile", "set", profile,
                                        R"({"limit_share":"share","duplicate_dupfind":"true",)"
                                        R"("duplicate_number":"5000"})"});
        ASSERT_EQ(set.status, 0) << set.err;
    }
    for (int round = 0; round < 2; ++round) {
        tarn::test::RunningTool first({"run", "one"});
        tarn::test::RunningTool second({"run", "two"});
        const ToolResult one = first.Wait();
        const ToolResult two = second.Wait();
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_EQ(two.status, 0) << two.err;
        EXPECT_EQ(one.err.find("hash cache"), std::string::npos) << one.err;
        EXPECT_EQ(two.err.find("hash cache"), std::string::npos) << two.err;
        EXPECT_EQ(ShownGroups("one").size(), static_cast<size_t>(kGroups));
        EXPECT_EQ(ShownGroups("two").size(), static_cast<size_t>(kGroups));
        EXPECT_EQ(CacheEntries(), 2u * kGroups);
    }
    const MeasuredRun third = Scan({}, "one");
    EXPECT_EQ(CacheLine(third.result).rfind(Counts(kHashes, 0), 0), 0u) << CacheLine(third.result);
}

// A cache folder that another user owns is not trusted: the run hashes everything and says so.
TEST_F(HashCacheTest, ACacheFolderOfAnotherUserIsNotUsed) {
    const std::string folder = fs::path(cacheFile).parent_path();
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 1, 1), 0);
    const MeasuredRun run = Scan();
    EXPECT_NE(run.result.err.find("the run goes on without caching"), std::string::npos)
        << run.result.err;
    EXPECT_EQ(CacheLine(run.result), "");
    EXPECT_EQ(ShownGroups().size(), static_cast<size_t>(kGroups));
    EXPECT_FALSE(fs::exists(cacheFile));
}

// A cache on a full file system: the run finds its groups without the cache and says so.
TEST_F(HashCacheTest, ACacheOnAFullDiskIsGoneWithout) {
    const std::string folder = fs::path(cacheFile).parent_path();
    fs::create_directories(folder);
    const int status = tarn::test::InChildWithTmpfs(folder, "size=8k", [&] {
        WriteFile(folder + "/filler", std::string(8192, 'x'));
        const ToolResult run = RunTool({"scan", "--limit", "5000", share});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("the hash cache was not saved: No space left on device"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(ShownGroups().size(), static_cast<size_t>(kGroups));
        EXPECT_FALSE(fs::exists(cacheFile));
        EXPECT_FALSE(fs::exists(cacheFile + ".new"));
    });
    if (status == tarn::test::kNoPrivateMount)
        GTEST_SKIP() << "this machine lets no test mount a file system of its own";
    EXPECT_EQ(status, 0);
}

}  // namespace
