/*
 * Checks FileHasher's sample, full, block and buffer hashes against values computed here from the
 * same bytes in memory. A case writes a file through the fixture, hashes it by path or descriptor,
 * compares the result with ExpectedSampleHash, ExpectedFullHash or Murmur, and then compares the
 * log text exactly. The shrinking cases install Truncation as the progress hook, so the file is
 * cut while it is being hashed, and work out which bytes went in before the fault. The permission
 * cases hash in a forked child, which can hand back nothing but a string. The SIGBUS action and
 * the progress hook belong to the whole process, so the fixture puts them back after each case.
 */
#include <tarnreport/hashing.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dup/full_hash_progress.h"
#include "support/test_env.h"

namespace {

using tarn::test::ReadFile;
using tarn::test::TarnTest;
using tarn::test::WriteFile;

// Read at run time because the full hash is defined over page-size segments: the same content has
// another expected hash on a machine with another page size.
const uint64_t kPageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

// The fixed seed makes the bytes the same on every run, so a failing comparison can be repeated.
// Each byte is the low eight bits of one draw.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// The 32-bit result is widened to 64 bits, so the upper half is zero. CalHashRefusesEmptyInput
// relies on that.
uint64_t Murmur(const void *data, size_t length) {
    uint32_t value = 0;
    MurmurHash3_x86_32(data, static_cast<int>(length), 0, &value);
    return value;
}

// The full hash computed from the bytes in memory: each page-size segment hashed alone and
// folded in with Boost's hash_combine step.
uint64_t ExpectedFullHash(const std::string &content) {
    // Empty content never enters the loop and hashes to 0. With 4096-byte pages, 4097 bytes make
    // two segments, of 4096 bytes and of 1 byte. The sum is kept in 64 bits, so a carry out of the
    // lower half stays in the hash and is mixed into the next step.
    uint64_t hash = 0;
    for (size_t at = 0; at < content.size(); at += kPageSize) {
        const uint64_t value =
            Murmur(content.data() + at, std::min<size_t>(kPageSize, content.size() - at));
        hash ^= value + 0x9e3779b9 + (hash << 6) + (hash >> 2);
    }
    return hash;
}

// The sample buffer built by hand: the whole file when it is shorter than three blocks, else
// the blocks at the start, the middle and the end, in 12288 zeroed bytes.
uint64_t ExpectedSampleHash(const std::string &content) {
    // A file of exactly 12288 bytes already takes the block branch: its middle block starts at
    // 6144, so bytes 4096 to 6143 are left out and 8192 to 10239 appear twice. Copying such a file
    // whole would give another hash.
    std::string sample(12288, '\0');
    if (content.size() < sample.size()) {
        sample.replace(0, content.size(), content);
    } else {
        sample.replace(0, 4096, content.substr(0, 4096));
        sample.replace(4096, 4096, content.substr(content.size() / 2, 4096));
        sample.replace(8192, 4096, content.substr(content.size() - 4096, 4096));
    }
    return Murmur(sample.data(), sample.size());
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds. These are
// the same at every call, so the number is good for comparing two counts, not as an absolute
// figure.
int OpenDescriptorCount() {
    DIR *folder = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(folder) != nullptr)
        ++count;
    closedir(folder);
    return count;
}

// Lines of /proc/self/maps that map a file below the folder.
std::vector<std::string> MappingsBelow(const std::string &folder) {
    std::vector<std::string> found;
    std::istringstream maps(ReadFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        // The leading space and the trailing slash pin the match to a whole path: for "/tmp/a", a
        // mapping of "/tmp/ab/x" does not count.
        if (line.find(" " + folder + "/") != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// Its address is what matters: TearDown compares it with the installed handler to see whether the
// hasher put the SIGBUS action back.
void SentinelHandler(int) {}

// Every case must leave no descriptor open, no file mapped and the SIGBUS action as it found
// it; a sentinel handler is installed before each case to see that.
class FileHasherTest : public TarnTest {
  protected:
    void SetUp() override {
        struct sigaction sentinel {};
        sentinel.sa_handler = SentinelHandler;
        sigemptyset(&sentinel.sa_mask);
        ASSERT_EQ(sigaction(SIGBUS, &sentinel, &previousAction_), 0);
        descriptorsBefore_ = OpenDescriptorCount();
    }

    // Runs after the test body has returned, so an OpenFile local to the case is already closed
    // when descriptors are counted. The checks are EXPECTs, so a leak does not stop the signal
    // action and the hook from being reset.
    void TearDown() override {
        EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore_) << "a descriptor was left open";
        EXPECT_EQ(MappingsBelow(root.path()), std::vector<std::string>{});
        struct sigaction current {};
        // One call both puts the earlier action back and hands out the one the case left behind,
        // which is then checked.
        sigaction(SIGBUS, &previousAction_, &current);
        EXPECT_EQ(current.sa_handler, SentinelHandler) << "the SIGBUS action was not restored";
        // The hook may still point at a Truncation on the finished case's stack, so it must not
        // outlive the case.
        tarn::dup::SetFullHashProgressHook(nullptr, nullptr);
    }

    // Loops reuse a name such as "changed" or "shrinking" and count on the new content taking the
    // place of the old.
    std::string makeFile(const std::string &name, const std::string &content) {
        return WriteFile(root.make(name), content);
    }

  private:
    struct sigaction previousAction_ {};
    int descriptorsBefore_ = 0;
};

// Sizes on both sides of each boundary: a block, three blocks, a page, and more than two mapping
// windows. The set sorts them and drops repeats: with 4096-byte pages the three sizes around a
// page coincide with 4095, 4096 and 4097, which leaves 13 of the 16.
std::vector<uint64_t> InterestingSizes() {
    const uint64_t window = uint64_t{8} << 20;  // above the full hash's mapping window
    std::set<uint64_t> sizes = {0,
                                1,
                                3,
                                4,
                                4095,
                                4096,
                                4097,
                                12287,
                                12288,
                                12289,
                                40000,
                                kPageSize - 1,
                                kPageSize,
                                kPageSize + 1,
                                7 * kPageSize,
                                2 * window + 3 * kPageSize + 5};
    return {sizes.begin(), sizes.end()};
}

TEST_F(FileHasherTest, HashesMatchAnIndependentComputation) {
    for (const uint64_t size : InterestingSizes()) {
        const std::string content = RandomBytes(size, static_cast<uint32_t>(size));
        const std::string path = makeFile("file-" + std::to_string(size), content);
        // Both start at 1, so the empty file's full hash of 0 passes only if the call really wrote
        // it.
        uint64_t sample = 1, full = 1;
        EXPECT_TRUE(FileHasher::GetSampleHash(path, sample)) << size;
        EXPECT_EQ(sample, ExpectedSampleHash(content)) << size;
        EXPECT_TRUE(FileHasher::GetFullHash(path, full)) << size;
        EXPECT_EQ(full, ExpectedFullHash(content)) << size;
    }
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
}

// The sample hash covers the zeroed 12288-byte buffer even with nothing to copy in, while the full
// hash has no segment to fold and stays 0.
TEST_F(FileHasherTest, EmptyFileHashesAsZerosAndZero) {
    const std::string path = makeFile("empty", "");
    uint64_t sample = 0, full = 1;
    ASSERT_TRUE(FileHasher::GetSampleHash(path, sample));
    EXPECT_EQ(sample, Murmur(std::string(12288, '\0').data(), 12288));
    ASSERT_TRUE(FileHasher::GetFullHash(path, full));
    EXPECT_EQ(full, 0u);
}

TEST_F(FileHasherTest, ZeroPaddingMakesSampleHashesEqualButNotFullHashes) {
    const std::string three = makeFile("three", std::string("abc", 3));
    // The explicit length keeps the trailing NUL, which a plain string literal conversion would
    // drop.
    const std::string four = makeFile("four", std::string("abc\0", 4));
    // The sample values start out different and the full values equal, so results that were never
    // written would fail both comparisons below.
    uint64_t sampleThree = 0, sampleFour = 1, fullThree = 0, fullFour = 0;
    ASSERT_TRUE(FileHasher::GetSampleHash(three, sampleThree));
    ASSERT_TRUE(FileHasher::GetSampleHash(four, sampleFour));
    ASSERT_TRUE(FileHasher::GetFullHash(three, fullThree));
    ASSERT_TRUE(FileHasher::GetFullHash(four, fullFour));
    EXPECT_EQ(sampleThree, sampleFour);
    EXPECT_NE(fullThree, fullFour);
}

TEST_F(FileHasherTest, SampleHashSeesOnlyTheStartMiddleAndEndBlocks) {
    // 40000 bytes: the blocks sampled are [0, 4096), [20000, 24096) and [35904, 40000).
    const std::string original = RandomBytes(40000, 5);
    uint64_t originalHash = 0;
    ASSERT_TRUE(FileHasher::GetSampleHash(makeFile("original", original), originalHash));
    // The offsets are the first and last byte of each sampled block and the bytes just outside, so
    // a block shifted by one byte shows up.
    const struct {
        size_t offset;
        bool sampled;
    } cases[] = {{0, true},     {4095, true},   {4096, false},  {19999, false}, {20000, true},
                 {24095, true}, {24096, false}, {35903, false}, {35904, true},  {39999, true}};
    for (const auto &change : cases) {
        std::string content = original;
        // Flipping the lowest bit changes the byte whatever its value was; writing a fixed value
        // might leave it as it is.
        content[change.offset] = static_cast<char>(content[change.offset] ^ 1);
        uint64_t hash = 0;
        ASSERT_TRUE(FileHasher::GetSampleHash(makeFile("changed", content), hash));
        EXPECT_EQ(hash != originalHash, change.sampled) << "byte " << change.offset;
    }
}

// Truncates the file when the full hash has finished a given number of bytes, through the
// progress seam, so that the next mapped page read lies beyond the end of the file.
struct Truncation {
    std::string path;
    // Must equal a count the hasher reports, which here means a multiple of the page size. The
    // test is for equality, so a count that is never reported means no cut at all.
    uint64_t atHashedBytes;
    uint64_t newSize;
    // Stops a second cut, and tells the test afterwards that the cut took place.
    bool done = false;

    static void Hook(uint64_t hashedBytes, void *context) {
        auto *self = static_cast<Truncation *>(context);
        if (self->done || hashedBytes != self->atHashedBytes)
            return;
        // Set only if truncate succeeded, so a failed cut shows up in the test's check of done and
        // not as a puzzling hash mismatch.
        self->done = truncate(self->path.c_str(), static_cast<off_t>(self->newSize)) == 0;
    }
};

// What the full hash read of a file cut to newSize after hashing hashedBytes: the segments
// before the cut and, when the new end lies beyond them, the page holding it, which stays
// readable with zeros after the end. The page after that faults.
std::string BytesSeenBeforeTheFault(const std::string &content, uint64_t hashedBytes,
                                    uint64_t newSize) {
    // Segments already folded in stay in the hash even when the file now ends before them: a cut
    // to 0 after one page still leaves that one page.
    if (newSize <= hashedBytes)
        return content.substr(0, hashedBytes);
    std::string seen = content.substr(0, newSize);
    // Rounds the end up to a whole page. With 4096-byte pages, a cut to 4 * 4096 + 100 = 16484
    // gives 20480 bytes, the last 3996 of them zero.
    seen.resize((newSize + kPageSize - 1) / kPageSize * kPageSize, '\0');
    return seen;
}

// A file that shrinks is not a failure: the call returns true with the hash of what it had read,
// and logs one message.
TEST_F(FileHasherTest, FileShrinkingDuringTheFullHashKeepsTheFinishedSegments) {
    const uint64_t windowPages = (uint64_t{8} << 20) / kPageSize;
    // With 4096-byte pages a window is 2048 pages, and the content is three windows and 77 bytes,
    // so every cut below has unread mapped pages after it.
    const std::string content = RandomBytes(3 * windowPages * kPageSize + 77, 9);
    const struct {
        const char *where;
        uint64_t atHashedBytes;
        uint64_t newSize;
    } cases[] = {
        {"inside the first window", 3 * kPageSize, 3 * kPageSize},
        {"at a window boundary", windowPages * kPageSize, windowPages * kPageSize},
        {"inside a later window", (windowPages + 5) * kPageSize, (windowPages + 5) * kPageSize},
        {"to nothing", kPageSize, 0},
        // The page holding the new end stays readable, zero beyond it; the page after faults.
        {"to the middle of a page", 4 * kPageSize, 4 * kPageSize + 100},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.where);
        log.clear();
        const std::string path = makeFile("shrinking", content);
        Truncation truncation{path, test.atHashedBytes, test.newSize};
        // Replaces the pointer to the previous round's Truncation, which is already gone, before
        // the hasher runs again.
        tarn::dup::SetFullHashProgressHook(Truncation::Hook, &truncation);

        uint64_t hash = 0;
        EXPECT_TRUE(FileHasher::GetFullHash(path, hash));
        // Without the cut the hash would be that of the whole file, and the comparison below would
        // say nothing about shrinking.
        ASSERT_TRUE(truncation.done);

        EXPECT_EQ(hash, ExpectedFullHash(
                            BytesSeenBeforeTheFault(content, test.atHashedBytes, test.newSize)));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"file [" + path + "] has been changed"});

        // SIGBUS is normally blocked while its handler runs, and a jump out of the handler keeps
        // it blocked unless the mask is restored. A second fault would then kill the process.
        // Passing a null set reads the mask without changing it.
        sigset_t blocked;
        sigprocmask(SIG_BLOCK, nullptr, &blocked);
        EXPECT_FALSE(sigismember(&blocked, SIGBUS)) << "the jump back left SIGBUS blocked";
    }
}

// Threads hash at once; each has its own file cut under it at its own point, and one file
// stays whole. Every thread returns from its own bus error with its own partial hash, and the
// whole file hashes as a whole, whatever the others meet.
TEST_F(FileHasherTest, FullHashesOnSeveralThreadsEachEndTheirOwnBusError) {
    // Above the size that is read whole: these files are mapped.
    const std::string content = RandomBytes((uint64_t{2} << 20) + 11, 21);
    constexpr int kShrinking = 6;
    std::vector<Truncation> truncations;
    for (int i = 0; i < kShrinking; ++i) {
        // The cuts fall after 3, 10, 17, 24, 31 and 38 pages, so each thread has a partial hash
        // that differs from the others. Cut and new size are equal, so the expected bytes are
        // simply the first ones up to the cut.
        const uint64_t at = (3 + 7 * static_cast<uint64_t>(i)) * kPageSize;
        truncations.push_back({makeFile("shrinking" + std::to_string(i), content), at, at});
    }
    const std::string whole = makeFile("whole", content);
    // The hook is process-wide: each thread finds its own truncation.
    static thread_local Truncation *mine = nullptr;
    tarn::dup::SetFullHashProgressHook(
        [](uint64_t hashedBytes, void *) {
            if (mine != nullptr)
                Truncation::Hook(hashedBytes, mine);
        },
        nullptr);
    std::vector<uint64_t> hashes(kShrinking + 1, 0);
    // Chars and not bools: std::vector<bool> packs neighbours into one word, so threads writing
    // different elements would race.
    std::vector<char> results(kShrinking + 1, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i <= kShrinking; ++i) {
        // The index is copied because the loop goes on changing it while the threads run. Nothing
        // may be added to truncations from here on, since the threads hold pointers into it.
        threads.emplace_back([&, i] {
            mine = i < kShrinking ? &truncations[i] : nullptr;
            const std::string &path = i < kShrinking ? truncations[i].path : whole;
            results[i] = FileHasher::GetFullHash(path, hashes[i]) ? 1 : 0;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < kShrinking; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(truncations[i].done);
        EXPECT_EQ(results[i], 1);
        EXPECT_EQ(hashes[i], ExpectedFullHash(content.substr(0, truncations[i].atHashedBytes)));
        // The threads log in no fixed order, so each message is looked up; the count at the end
        // shows that the whole file added none.
        EXPECT_TRUE(log.contains("file [" + truncations[i].path + "] has been changed"));
    }
    EXPECT_EQ(results[kShrinking], 1);
    EXPECT_EQ(hashes[kShrinking], ExpectedFullHash(content));
    EXPECT_EQ(log.messages().size(), static_cast<std::size_t>(kShrinking));
}

// A sysfs attribute: a regular file said to be a page long that reads a few bytes, as a file
// cut before its bytes were read does. It hashes as a mapping of it would: one page, zeros past
// the bytes it had.
TEST_F(FileHasherTest, FullHashOfAFileShorterThanItsSizeHashesWhatItHad) {
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << path << " is not there";
    std::string content = ReadFile(path);
    // Makes sure the resize below pads the content and does not cut it.
    ASSERT_LT(content.size(), kPageSize);
    content.resize(kPageSize, '\0');
    uint64_t hash = 1;
    EXPECT_TRUE(FileHasher::GetFullHash(path, hash));
    EXPECT_EQ(hash, ExpectedFullHash(content));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"file [" + path + "] has been changed"});
}

TEST_F(FileHasherTest, MissingFileFailsAtTheStatusRecord) {
    const std::string path = root.path() + "/absent";
    uint64_t hash = 0;
    EXPECT_FALSE(FileHasher::GetSampleHash(path, hash));
    EXPECT_FALSE(FileHasher::GetFullHash(path, hash));
    // Both calls stop at the same step, so the log holds the same text twice, once per call.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"stat file failed [" + path + "].",
                                                        "stat file failed [" + path + "]."}));
}

// A plain read-only open of a FIFO with no writer waits for one, so a hasher that did that would
// hang here and not fail.
TEST_F(FileHasherTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    const std::string fifo = root.make("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string &path : {root.make("folder/"), fifo, std::string("/dev/null")}) {
        log.clear();
        uint64_t hash = 0;
        EXPECT_FALSE(FileHasher::GetSampleHash(path, hash)) << path;
        EXPECT_FALSE(FileHasher::GetFullHash(path, hash)) << path;
        // The full hash's message ends in a newline and the sample hash's does not; the comparison
        // is exact, so both forms count.
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"open file failed [" + path + "].",
                                                            "open file failed [" + path + "].\n"}));
    }
}

// Runs body in a child process that has dropped to the given user (when this process is root)
// and returns what body returned, or "cannot drop privileges".
std::string RunAsUser(uid_t uid, const std::function<std::string()> &body) {
    int channel[2];
    if (pipe(channel) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        close(channel[0]);
        std::string report = "cannot drop privileges";
        // The user id goes last, because without root the process could no longer change its
        // groups. Real, effective and saved ids are all set, so root cannot be taken back. A
        // process that is not root skips all this and runs body as it is.
        if (geteuid() != 0 || (setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
                               setresuid(uid, uid, uid) == 0)) {
            report = body();
        }
        const bool written =
            write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        // Leaves without running the parent's exit handlers or flushing its copied stdio buffers a
        // second time.
        _exit(written ? 0 : 1);
    }
    // The read loop ends when no write end is open, so keeping this one would make the parent wait
    // forever.
    close(channel[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, got);
    close(channel[0]);
    int status = 0;
    // Reaped after the pipe is drained: waiting first could deadlock on a report too large for the
    // pipe to hold.
    waitpid(child, &status, 0);
    return report;
}

// Each line gets its own closing bar, so {"a", "b"} becomes "a|b|" and an empty log becomes an
// empty string.
std::string JoinLines(const std::vector<std::string> &lines) {
    std::string joined;
    for (const std::string &line : lines)
        joined += line + "|";
    return joined;
}

// Two different users, neither of them root, so a child running as the second is neither the
// file's owner nor privileged.
constexpr uid_t kOwner = 12345;
constexpr uid_t kOtherUser = 23456;

// A caller that neither owns the file nor is privileged is refused O_NOATIME, and still hashes
// the file by opening it plainly.
TEST_F(FileHasherTest, HashesAFileOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    // Other users need search permission on the folder to reach the file at all.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    const std::string content = RandomBytes(3 * kPageSize + 10, 3);
    const std::string path = makeFile("theirs", content);
    ASSERT_EQ(chown(path.c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    const std::string report = RunAsUser(kOtherUser, [&] {
        // Proves that the refusal really happens on this system; if O_NOATIME were granted, the
        // case would pass without trying the plain open.
        const int probe = open(path.c_str(), O_RDONLY | O_NOATIME);
        if (probe >= 0 || errno != EPERM)
            return std::string("O_NOATIME was not refused");
        uint64_t sample = 0, full = 0;
        const bool sampled = FileHasher::GetSampleHash(path, sample);
        const bool hashed = FileHasher::GetFullHash(path, full);
        return std::string(sampled && sample == ExpectedSampleHash(content) ? "sample ok"
                                                                            : "sample wrong") +
               (hashed && full == ExpectedFullHash(content) ? ", full ok" : ", full wrong") + "; " +
               JoinLines(log.messages());
    });
    if (report == "cannot drop privileges")
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "sample ok, full ok; ");
}

TEST_F(FileHasherTest, UnreadableFileFailsAtTheOpen) {
    const std::string path = makeFile("locked", "secret");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // With the folder open to others the status check succeeds, so the refusal comes from the
    // file's own mode, at the open.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    const std::string report = RunAsUser(kOtherUser, [&] {
        uint64_t hash = 0;
        const bool sampled = FileHasher::GetSampleHash(path, hash);
        const bool hashed = FileHasher::GetFullHash(path, hash);
        return std::string(sampled || hashed ? "read" : "refused") + "; " +
               JoinLines(log.messages());
    });
    if (report == "cannot drop privileges")
        GTEST_SKIP() << report;
    EXPECT_EQ(report,
              "refused; open file failed [" + path + "].|open file failed [" + path + "].\n|");
}

TEST_F(FileHasherTest, HashingLeavesTheAccessTimeAlone) {
    const std::string path = makeFile("watched", RandomBytes(20000, 4));
    // The first entry is the access time; UTIME_OMIT in the second leaves the modification time
    // alone. An access time older than the modification time is one that relatime mounts also
    // update on a read.
    const struct timespec old[2] = {{946684800, 0}, {UTIME_OMIT, UTIME_OMIT}};
    const auto accessTime = [&] {
        struct stat status {};
        stat(path.c_str(), &status);
        return status.st_atim.tv_sec;
    };
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    // An ordinary read as a control: if it does not move the access time, as on a noatime mount,
    // an unchanged time after hashing would prove nothing.
    ReadFile(path);
    if (accessTime() == old[0].tv_sec)
        GTEST_SKIP() << "reads do not update access times here";

    // The control read moved the time, so it is set back before the hasher gets its turn.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    uint64_t hash = 0;
    ASSERT_TRUE(FileHasher::GetSampleHash(path, hash));
    ASSERT_TRUE(FileHasher::GetFullHash(path, hash));
    EXPECT_EQ(accessTime(), old[0].tv_sec);
}

TEST_F(FileHasherTest, CalHashRefusesEmptyInput) {
    const char data[] = "abcde";
    uint64_t hash = 7;
    EXPECT_FALSE(FileHasher::CalHash(nullptr, 5, hash));
    EXPECT_FALSE(FileHasher::CalHash(data, 0, hash));
    // A refused call leaves the caller's value untouched.
    EXPECT_EQ(hash, 7u);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"check sanity failed (invalid paramter)",
                                                        "check sanity failed (invalid paramter)"}));
    // All bits set, so a call that wrote just the lower 32 would leave the upper half visibly
    // nonzero.
    hash = ~uint64_t{0};
    ASSERT_TRUE(FileHasher::CalHash(data, 5, hash));
    EXPECT_EQ(hash, Murmur(data, 5)) << "the upper half must be zero";
}

// Closes its descriptor at the end of the scope, before the fixture counts descriptors. A failed
// open is kept as -1 and not closed.
class OpenFile {
  public:
    explicit OpenFile(const std::string &path, int flags = O_RDONLY)
        : fd(open(path.c_str(), flags)) {}
    ~OpenFile() {
        if (fd >= 0)
            close(fd);
    }
    const int fd;
};

// From offset 6 the file has four bytes left of the eight asked for. The short read counts as
// success, and the filler shows which bytes were not touched.
TEST_F(FileHasherTest, GetContentReadsOnceAndLeavesTheRestOfTheBuffer) {
    const OpenFile file(makeFile("short", "0123456789"));
    std::string buffer(8, '#');
    ASSERT_TRUE(FileHasher::GetContent(file.fd, 6, buffer.size(), buffer.data()));
    EXPECT_EQ(buffer, "6789####");
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
}

TEST_F(FileHasherTest, GetContentFailures) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const OpenFile folder(root.path(), O_RDONLY | O_DIRECTORY);
    const OpenFile file(makeFile("plain", "abc"));
    char buffer[4];
    // One row for each way to fail: no descriptor, no buffer, a pipe, which cannot seek, and a
    // folder, which can seek but cannot be read as a file.
    const struct {
        int fd;
        void *buffer;
        const char *message;
    } cases[] = {
        {-1, buffer, "check sanity failed (invalid parameter)"},
        {file.fd, nullptr, "check sanity failed (invalid parameter)"},
        {pipeEnds[0], buffer, "lseek file failed."},
        {folder.fd, buffer, "read file failed."},
    };
    for (const auto &test : cases) {
        log.clear();
        EXPECT_FALSE(FileHasher::GetContent(test.fd, 0, sizeof buffer, test.buffer))
            << test.message;
        EXPECT_EQ(log.messages(), std::vector<std::string>{test.message});
    }
    // The fixture would count these two ends as leaked descriptors.
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST_F(FileHasherTest, BlockHashCoversTheBlockWithZerosPastTheEnd) {
    const std::string content = RandomBytes(10000, 8);
    const OpenFile file(makeFile("blocks", content));
    uint64_t hash = 0;
    ASSERT_TRUE(FileHasher::GetBlockHash(file.fd, 1000, 5000, hash));
    EXPECT_EQ(hash, Murmur(content.data() + 1000, 5000));
    // The block runs from 9000 to 12000 in a file of 10000 bytes: 1000 bytes of content, then 2000
    // zeros that are hashed with them.
    ASSERT_TRUE(FileHasher::GetBlockHash(file.fd, 9000, 3000, hash));
    EXPECT_EQ(hash, Murmur((content.substr(9000) + std::string(2000, '\0')).data(), 3000));
}

TEST_F(FileHasherTest, BlockHashFailures) {
    const OpenFile file(makeFile("plain", "abc"));
    uint64_t hash = 0;
    EXPECT_FALSE(FileHasher::GetBlockHash(-1, 0, 3, hash));
    // The step that failed logs first, followed by the block hash's own line saying which step it
    // was. A bad descriptor stops at reading the content, a length of zero at hashing the buffer.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"check sanity failed (invalid parameter)",
                                                        "get file content failed"}));
    log.clear();
    EXPECT_FALSE(FileHasher::GetBlockHash(file.fd, 0, 0, hash));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"check sanity failed (invalid paramter)",
                                                        "get buffer hash failed"}));
}

}  // namespace
