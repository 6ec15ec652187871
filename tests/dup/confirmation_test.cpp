/*
 * Exercises the confirmation of duplicate candidates against real files on disk. A test writes a
 * tree below the share folder, lets TreeScan record it in a database under the run folder, often
 * alters the files, and then calls FindDuplicate. Pass 0 narrows the candidate sets by size and
 * sampled bytes, pass 1 compares the whole content of what pass 0 left, and both put their result
 * in the table that DupRecords and GroupPaths read. The scan handler, the finder switch and the
 * progress hook are process-wide state, so tests that scan repeatedly close one scan before
 * opening the next and undo what they switch.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tarnreport/duplicates.h>
#include <tarnreport/progress.h>

#include "dup/candidate_key.h"
#include "dup/duplicate_limit.h"
#include "dup/scan_fixture.h"
#include "scan/key_text.h"
#include "support/test_env.h"

namespace tarn::dup {
namespace {

namespace fs = std::filesystem;
using test::DupRecords;
using test::GroupPaths;
using test::Profile;
using test::TarnTest;
using test::TreeScan;
using Records = std::vector<std::pair<unsigned long, std::vector<uint32_t>>>;
using PathGroups = std::set<std::set<std::string>>;

// Equal arguments give equal bytes, because the standard fixes the output sequence of mt19937.
// Tests therefore make a copy of a file by repeating the call with the same size and seed, and a
// different file of the same size by changing the seed alone.
std::string Bytes(std::size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// The content is taken by value, so the caller's string stays as it was. XOR with a nonzero
// constant changes the byte whatever it held, and the size stays equal. The offset must lie below
// the size, since operator[] does not check it.
std::string WithByteFlipped(std::string bytes, std::size_t offset) {
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5a);
    return bytes;
}

// Absent and empty text both mean 200, while text without a leading number means 0. The cap of
// 5000 behaves like a signed 32-bit comparison: 99999999999 wraps to 1215752191 and is cut to
// 5000, but -1 is below the cap and comes out as 4294967295, in effect no limit.
TEST(DuplicateLimitTest, ReadsTheProfileValue) {
    const std::vector<std::pair<const char *, uint32_t>> cases = {
        {nullptr, 200},
        {"", 200},  // a member cleared in the profile JSON is stored empty
        {"200", 200},
        {"4999", 4999},
        {"5000", 5000},
        {"5001", 5000},
        {"9000", 5000},
        {"0", 0},
        {"abc", 0},
        {"12abc", 12},
        {" 7", 7},
        {"-1", 4294967295u},
        {"-5000", 4294962296u},
        {"4294967295", 4294967295u},  // -1 as 32 bits
        {"4294967396", 100},          // 2^32 + 100
        {"99999999999", 5000},        // 1215752191 as 32 bits
    };
    for (const auto &[text, limit] : cases) {
        // The text is read once directly and once through a profile, so the two entry points
        // cannot drift apart. For the null row the key is not set at all, which keeps "absent"
        // distinct from "stored empty".
        EXPECT_EQ(DuplicateLimit(text), limit) << (text != nullptr ? text : "(absent)");
        Profile profile;
        if (text != nullptr)
            profile.Set("duplicate_number", text);
        EXPECT_EQ(TarnDarDuplicateLimit(profile.get()), limit);
    }
    // A missing profile counts like a profile without the key.
    EXPECT_EQ(TarnDarDuplicateLimit(nullptr), 200u);
}

// Keeps the databases in one folder and the scanned tree in another, so that the files a scan
// writes for itself do not turn up in the tree being walked. The profile starts without a
// duplicate_number, which means the limit of 200 holds until a test sets another.
class ConfirmationTest : public TarnTest {
  protected:
    void SetUp() override {
        run = root.make("run");
        share = root.make("share");
        fs::create_directories(run);
        fs::create_directories(share);
    }

    // The name may contain folders, as in "x/report.pdf", with no need to create them first. The
    // full path is returned for tests that read or link the file later.
    std::string Write(const std::string &relative, const std::string &content) {
        return test::WriteFile(share + "/" + relative, content);
    }

    // Builds the name only and does not touch the disk. The result must match the recorded path
    // character for character, because tests look up ids and log lines with it.
    std::string Path(const std::string &relative) const { return share + "/" + relative; }

    // Sets of sets make the comparison blind to the order of groups and of files within a group.
    // Tests that care about numbering or order compare DupRecords instead.
    PathGroups Groups(std::initializer_list<std::initializer_list<const char *>> groups) const {
        PathGroups out;
        for (const auto &group : groups) {
            std::set<std::string> paths;
            for (const char *relative : group)
                paths.insert(Path(relative));
            out.insert(paths);
        }
        return out;
    }

    std::string run;
    std::string share;
    Profile profile;
};

TEST_F(ConfirmationTest, SamplePassKeepsTheTwoOfThreeWithEqualSamples) {
    const std::string content = Bytes(20000, 1);
    Write("a", content);
    Write("b", content);
    // Offset 0 lies in the first sampled block, so the sample pass alone can already tell this
    // file apart. The names differ too, yet all three are candidates, since the criteria TreeScan
    // uses when given none do not ask for equal names.
    Write("c", WithByteFlipped(content, 0));
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_EQ(DupRecords(), (Records{{0, {scan.id(Path("a")), scan.id(Path("b"))}}}));
    // The full pass starts from the group just written and must reproduce it under the same number
    // 0.
    ASSERT_EQ(FindDuplicate(profile.get(), 1), 0);
    EXPECT_EQ(DupRecords(), (Records{{0, {scan.id(Path("a")), scan.id(Path("b"))}}}));
    EXPECT_TRUE(log.messages().empty());
    // The passes work through a temporary table beside the database, and it must be gone once they
    // have ended.
    EXPECT_FALSE(fs::exists(run + "/.tmpdup.db"));
}

TEST_F(ConfirmationTest, EmptyFilesFormAGroup) {
    Write("one/empty", "");
    Write("two/empty", "");
    // Shares its name with the other two, so that under the default criteria only the size of one
    // byte keeps it out of the group.
    Write("three/empty", "x");
    TreeScan scan(run, profile.get(), test::DefaultCriteria());
    scan.Share(share, "share");
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_EQ(GroupPaths(scan), Groups({{"one/empty", "two/empty"}}));
    ASSERT_EQ(FindDuplicate(profile.get(), 1), 0);
    EXPECT_EQ(GroupPaths(scan), Groups({{"one/empty", "two/empty"}}));
}

TEST_F(ConfirmationTest, DefaultCriteriaGroupEqualNamesOnly) {
    const std::string content = Bytes(5000, 2);
    Write("x/report.pdf", content);
    Write("y/report.pdf", content);
    // Equal in content and size, but under the default criteria a different name is enough to keep
    // it from becoming a candidate, so its bytes do not matter.
    Write("z/copy of report.pdf", content);
    TreeScan scan(run, profile.get(), test::DefaultCriteria());
    scan.Share(share, "share");
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_EQ(GroupPaths(scan), Groups({{"x/report.pdf", "y/report.pdf"}}));
}

// One byte differs outside the three sampled blocks (0, 32768 and 61440 of 65536 bytes).
TEST_F(ConfirmationTest, FullPassSplitsANearMissThatTheSamplesMiss) {
    const std::string content = Bytes(65536, 3);
    Write("original", content);
    Write("copy", content);
    Write("near", WithByteFlipped(content, 20000));
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    // The sample pass is expected to keep the near miss here; its result is a preselection, and
    // the next call, which reads whole files, has to drop it.
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_EQ(GroupPaths(scan), Groups({{"original", "copy", "near"}}));
    ASSERT_EQ(FindDuplicate(profile.get(), 1), 0);
    EXPECT_EQ(GroupPaths(scan), Groups({{"original", "copy"}}));
}

// Group numbers follow the first file of each group in the candidate set, whatever the hash
// values: the same names with the contents swapped number the groups alike.
TEST_F(ConfirmationTest, GroupsOfOneSetAreNumberedInTheOrderOfTheirFirstFile) {
    // All six files have 1000 bytes and form one candidate set. Index i % 3 pairs a with d, b with
    // e and c with f; reversing the seeds gives the first and last pair each other's content.
    // Numbers that followed hash values could differ between the rounds, while those that follow
    // the first file cannot.
    const std::vector<std::vector<uint32_t>> contentOrders = {{1, 2, 3}, {3, 2, 1}};
    int runNumber = 0;
    for (const auto &order : contentOrders) {
        const std::string directory = run + "/" + std::to_string(runNumber++);
        fs::create_directories(directory);
        const char *names[] = {"a", "b", "c", "d", "e", "f"};
        for (int i = 0; i < 6; ++i)
            Write(names[i], Bytes(1000, order[i % 3]));
        TreeScan scan(directory, profile.get());
        scan.Share(share, "share");
        ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
        const auto id = [&](const char *name) { return scan.id(Path(name)); };
        EXPECT_EQ(
            DupRecords(),
            (Records{{0, {id("a"), id("d")}}, {1, {id("b"), id("e")}}, {2, {id("c"), id("f")}}}));
        // The next round opens another database, so this one has to be closed first.
        ASSERT_EQ(scan.Close(), 0);
    }
}

// The sample pass of a database this process wrote from empty reads only the sets of two or
// more files; one opened later walks every set. Both give the same groups in the same order,
// also for a set whose second file came in a later write of the candidates.
TEST_F(ConfirmationTest, ReadingOnlyTheSetsOfSeveralFilesGivesTheGroupsOfTheWalk) {
    const std::string second = root.make("second");
    const std::string large = Bytes(3000, 11);
    const std::string middle = Bytes(2000, 12);
    Write("large/a", large);
    Write("middle/a", middle);
    Write("middle/b", middle);
    // A file of 2000 bytes is sampled whole, so the changed byte at 1500 already counts in the
    // sample pass and the file stays out of the group.
    Write("middle/near", WithByteFlipped(middle, 1500));
    // Sizes 100 to 119, with 99 in the second share, occur once each. These are sets of a single
    // file: the walk has to pass over them, and the shorter reading leaves them out.
    for (int i = 0; i < 20; ++i)
        Write("unique/" + std::to_string(i), Bytes(100 + static_cast<std::size_t>(i), 20 + i));
    // The partner of large/a. It is recorded only after the flush, so the set of 3000 bytes grows
    // from one file to two across two writes.
    test::WriteFile(second + "/large/copy", large);
    test::WriteFile(second + "/unique", Bytes(99, 50));
    const auto scanBoth = [&](TreeScan &scan) {
        scan.Share(share, "share");
        // The second share's candidates go into the table in a write of their own.
        ASSERT_TRUE(dupHandler->FlushDB());
        scan.Share(second, "second");
    };
    // The paths of each group, in the order of the records and of their ids.
    const auto pathsOf = [](const TreeScan &scan, const Records &records) {
        std::vector<std::pair<unsigned long, std::vector<std::string>>> groups;
        for (const auto &[key, ids] : records) {
            std::vector<std::string> group;
            for (const uint32_t id : ids)
                group.push_back(scan.path(id));
            groups.emplace_back(key, group);
        }
        return groups;
    };

    const std::string fresh = run + "/fresh";
    fs::create_directories(fresh);
    TreeScan written(fresh, profile.get());
    scanBoth(written);
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    const auto read = pathsOf(written, DupRecords());
    // The code below indexes two groups, so a wrong count must stop the test here. The larger
    // files come first: 3000 bytes as group 0, then 2000 bytes as group 1.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].first, 0u);
    EXPECT_EQ(std::set<std::string>(read[0].second.begin(), read[0].second.end()),
              (std::set<std::string>{Path("large/a"), second + "/large/copy"}));
    EXPECT_EQ(read[1].first, 1u);
    EXPECT_EQ(std::set<std::string>(read[1].second.begin(), read[1].second.end()),
              (std::set<std::string>{Path("middle/a"), Path("middle/b")}));
    ASSERT_EQ(written.Close(), 0);

    const std::string reopened = run + "/reopened";
    fs::create_directories(reopened);
    TreeScan earlier(reopened, profile.get());
    scanBoth(earlier);
    ASSERT_EQ(earlier.Close(), 0);
    // Opening the existing database again makes this a table that was not written from empty since
    // it was opened, which brings the walk over all sets into play.
    ASSERT_EQ(DBInit(profile.get(), TARNBDB_OPEN_CREATE, reopened.c_str()), 0);
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    // The closed scan still maps ids to paths. Comparing paths instead of ids keeps the check
    // independent of the ids each database hands out.
    EXPECT_EQ(pathsOf(earlier, DupRecords()), read);
    // The database was reopened by a direct DBInit, outside the TreeScan, so it is closed directly
    // as well.
    ASSERT_EQ(DBClose(), 0);
    EXPECT_TRUE(log.messages().empty());
}

// The limit is 200. The 197 larger files come first and fit; the 5 smaller ones would make 202, so
// their group is left out whole instead of being cut to 3 files. Reaching the limit is no error:
// the pass still returns 0.
TEST_F(ConfirmationTest, AGroupBeyondTheLimitEndsThePassAndTheWrittenOnesStay) {
    const std::string large = Bytes(300, 4);
    const std::string small = Bytes(100, 5);
    for (int i = 0; i < 197; ++i)
        Write("large/" + std::to_string(i), large);
    for (int i = 0; i < 5; ++i)
        Write("small/" + std::to_string(i), small);
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    const Records records = DupRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, 0u);
    std::set<std::string> group;
    for (const uint32_t id : records[0].second)
        group.insert(scan.path(id));
    EXPECT_EQ(group.size(), 197u);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    for (const std::string &path : group)
        EXPECT_EQ(path.rfind(Path("large/"), 0), 0u) << path;
}

TEST_F(ConfirmationTest, DuplicateNumberBoundsTheFilesInGroups) {
    // Groups of 2, 3 and 2 files, written largest first.
    Write("g400/a", Bytes(400, 6));
    Write("g400/b", Bytes(400, 6));
    for (const char *name : {"a", "b", "c"})
        Write(std::string("g300/") + name, Bytes(300, 7));
    Write("g200/a", Bytes(200, 8));
    Write("g200/b", Bytes(200, 8));
    const PathGroups first = Groups({{"g400/a", "g400/b"}});
    const PathGroups firstTwo = Groups({{"g400/a", "g400/b"}, {"g300/a", "g300/b", "g300/c"}});
    const PathGroups all =
        Groups({{"g400/a", "g400/b"}, {"g300/a", "g300/b", "g300/c"}, {"g200/a", "g200/b"}});
    // What the limit left out: the sets whose groups are not all written, and their files.
    struct Case {
        const char *value;
        PathGroups groups;
        uint64_t setsLeft, filesLeft;
    };
    // Groups are taken whole and in order until one does not fit. With "6", 2 + 3 = 5 files are
    // written and the next pair would make 7, leaving 1 set and 2 files. With "4" the group of
    // three would make 5 and ends the pass, although the pair after it would have fitted: 2 sets
    // and 5 files are left. "-1" wraps to a huge unsigned number and so leaves nothing out.
    const std::vector<Case> cases = {
        {nullptr, all, 0, 0}, {"", all, 0, 0},       {"9000", all, 0, 0},   {"-1", all, 0, 0},
        {"7", all, 0, 0},     {"6", firstTwo, 1, 2}, {"5", firstTwo, 1, 2}, {"4", first, 2, 5},
        {"2", first, 2, 5},   {"1", {}, 3, 7},       {"0", {}, 3, 7},       {"abc", {}, 3, 7},
    };
    int runNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(absent)");
        Profile caseProfile;
        if (c.value != nullptr)
            caseProfile.Set("duplicate_number", c.value);
        // Each limit gets a database of its own, so that what one round wrote cannot show up in
        // the next.
        const std::string directory = run + "/" + std::to_string(runNumber++);
        fs::create_directories(directory);
        TreeScan scan(directory, caseProfile.get());
        scan.Share(share, "share");
        ASSERT_EQ(FindDuplicate(caseProfile.get(), 0), 0);
        EXPECT_EQ(GroupPaths(scan), c.groups);
        TARN_DUPLICATES_LEFT left{};
        // The call names neither scan nor profile, so the figures have to be read after the pass
        // they belong to and before another sample pass replaces them.
        TarnDarDuplicatesLeft(&left);
        EXPECT_EQ(left.setsLeft, c.setsLeft);
        EXPECT_EQ(left.filesLeft, c.filesLeft);
        // The full pass splits the listed groups only: it leaves nothing more out.
        ASSERT_EQ(FindDuplicate(caseProfile.get(), 1), 0);
        TARN_DUPLICATES_LEFT afterFull{};
        TarnDarDuplicatesLeft(&afterFull);
        EXPECT_EQ(afterFull.setsLeft, c.setsLeft);
        EXPECT_EQ(afterFull.filesLeft, c.filesLeft);
        ASSERT_EQ(scan.Close(), 0);
    }
}

// A set counts as left out if one of its groups is missing, even though another was written.
// filesLeft then covers the files outside the written groups, including one that has no copy at
// all.
TEST_F(ConfirmationTest, ASetCutShortCountsTheFilesOutsideItsWrittenGroups) {
    // One candidate set of six files: two copies, three copies of another content, one alone.
    for (const char *folder : {"a1", "a2"})
        Write(std::string(folder) + "/x", Bytes(500, 20));
    for (const char *folder : {"b1", "b2", "b3"})
        Write(std::string(folder) + "/x", Bytes(500, 21));
    Write("c/x", Bytes(500, 22));
    // Each row holds the limit, the groups written, the sets left and the files left. With "4" the
    // pair fits but the three copies would make 5, so 6 - 2 = 4 files remain, the lone one among
    // them. With "5" both groups fit exactly and the lone file no longer counts, as nothing was
    // cut off.
    const std::vector<std::tuple<const char *, std::size_t, uint64_t, uint64_t>> cases = {
        {"2", 1, 1, 4}, {"4", 1, 1, 4}, {"5", 2, 0, 0}, {"1", 0, 1, 6}};
    int runNumber = 0;
    for (const auto &[value, groups, setsLeft, filesLeft] : cases) {
        SCOPED_TRACE(value);
        Profile caseProfile;
        caseProfile.Set("duplicate_number", value);
        const std::string directory = run + "/" + std::to_string(runNumber++);
        fs::create_directories(directory);
        TreeScan scan(directory, caseProfile.get());
        scan.Share(share, "share");
        ASSERT_EQ(FindDuplicate(caseProfile.get(), 0), 0);
        EXPECT_EQ(GroupPaths(scan).size(), groups);
        TARN_DUPLICATES_LEFT left{};
        TarnDarDuplicatesLeft(&left);
        EXPECT_EQ(left.setsLeft, setsLeft);
        EXPECT_EQ(left.filesLeft, filesLeft);
        ASSERT_EQ(scan.Close(), 0);
    }
}

TEST_F(ConfirmationTest, AtMostFiveThousandFilesWhateverTheProfileAsks) {
    for (int group = 0; group < 2501; ++group) {
        // Each number from 10000000 to 10002500 has eight digits, so all 5002 files have one size
        // and fall into a single candidate set. Only the content splits them into 2501 pairs.
        const std::string content = std::to_string(10000000 + group);
        Write("a/" + std::to_string(group), content);
        Write("b/" + std::to_string(group), content);
    }
    // The cap turns 9000 into 5000, which is room for 2500 pairs; the last pair must be missing.
    profile.Set("duplicate_number", "9000");
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    const Records records = DupRecords();
    EXPECT_EQ(records.size(), 2500u);
    std::size_t files = 0;
    for (const auto &[key, ids] : records) {
        EXPECT_EQ(ids.size(), 2u);
        files += ids.size();
    }
    EXPECT_EQ(files, 5000u);
}

TEST_F(ConfirmationTest, AFileRemovedBeforeConfirmationIsLeftOut) {
    const std::string three = Bytes(900, 9);
    const std::string two = Bytes(800, 10);
    Write("a", three);
    Write("b", three);
    Write("c", three);
    Write("p", two);
    Write("q", two);
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    // Removed after the walk, so both files are recorded candidates that can no longer be read.
    // The three copies shrink to a pair that is still a group, while the pair loses a member and p
    // alone makes none. The pass itself succeeds.
    fs::remove(Path("c"));
    fs::remove(Path("q"));
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_EQ(GroupPaths(scan), Groups({{"a", "b"}}));
    EXPECT_TRUE(log.contains("sample hash failed [" + Path("c") + "]"));
    EXPECT_TRUE(log.contains("sample hash failed [" + Path("q") + "]"));
    for (const auto &record : log.records()) {
        if (record.message.rfind("sample hash failed", 0) == 0) {
            EXPECT_EQ(record.level, 2);
        }
    }
}

// A file that cannot be read costs only that file, but a folder record missing from the database
// fails the pass. The 500-byte group ranks before the 100-byte one and is written first, so the
// empty table at the end shows that a failure clears finished groups too.
TEST_F(ConfirmationTest, APassThatFailsAfterWritingGroupsLeavesAnEmptyTable) {
    Write("kept/a", Bytes(500, 11));
    Write("kept/b", Bytes(500, 11));
    Write("lost/a", Bytes(100, 12));
    Write("lost/b", Bytes(100, 12));
    TreeScan scan(run, profile.get());
    // Has to come before the walk, since it decides whether the record of this folder reaches the
    // database.
    scan.LeaveUncommitted(Path("lost"));
    scan.Share(share, "share");
    const std::string file = std::to_string(scan.id(Path("lost/a")));
    const std::string folder = std::to_string(scan.folderId(Path("lost")));
    // Drops what the scan logged, so that the list below can be compared exactly and in order.
    log.clear();
    EXPECT_EQ(FindDuplicate(profile.get(), 0), -1);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "get key failed [" + scan::KeyText(scan.folderId(Path("lost"))) + "].",
                  "get folder record failed [" + folder + "]",
                  "failed to get file path [" + file + ", " + folder + "]",
                  "get file path failed [" + file + "]",
                  "failed to group list",
                  "compare duplicate file failed, start to clear duplicate db",
              }));
    EXPECT_TRUE(DupRecords().empty());
    EXPECT_FALSE(fs::exists(run + "/.tmpdup.db"));
}

// Both passes need the temporary table, so the same obstacle is put in the way of each. They fail
// alike and differ only in the last message, which names the step that gave up. Pass 1 runs here
// directly on the scan's candidates, without pass 0 before it.
TEST_F(ConfirmationTest, ATemporaryTableThatCannotBeCreatedClearsTheTable) {
    const std::vector<std::pair<int, std::vector<std::string>>> passes = {
        {0,
         {"create db failed", "sort duplicate file candidate failed, start to clear duplicate db"}},
        {1, {"create db failed", "compare duplicate file failed, start to clear duplicate db"}},
    };
    int runNumber = 0;
    for (const auto &[pass, messages] : passes) {
        SCOPED_TRACE(pass);
        const std::string directory = run + "/" + std::to_string(runNumber++);
        fs::create_directories(directory);
        Write("a", "same");
        Write("b", "same");
        TreeScan scan(directory, profile.get());
        scan.Share(share, "share");
        // The letter x is byte 0x78, so a four-byte field read from this file is 0x78787878, or
        // 2021161080 in decimal; those are the magic and the version in the expected message. The
        // file is put there after the scan, so that FindDuplicate is the first to meet it.
        test::WriteFile(directory + "/.tmpdup.db", std::string(16384, 'x'));
        log.clear();
        EXPECT_EQ(FindDuplicate(profile.get(), pass), -1);
        std::vector<std::string> expected = {
            "table file damaged [" + directory +
                "/.tmpdup.db]: meta page 0: magic 0x78787878, version 2021161080: not an LMDB "
                "file of data version 1",
            "open DB failed [" + directory + "/.tmpdup.db]."};
        expected.insert(expected.end(), messages.begin(), messages.end());
        EXPECT_EQ(log.messages(), expected);
        EXPECT_TRUE(DupRecords().empty());
        ASSERT_EQ(scan.Close(), 0);
    }
}

TEST_F(ConfirmationTest, SwitchedOffItLeavesTheCandidatesUntouched) {
    Write("a", "same");
    Write("b", "same");
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    const Records candidates = DupRecords();
    ASSERT_EQ(candidates.size(), 1u);
    // With the finder off, both passes report success without doing their work, so the candidates
    // must come back unchanged. The switch outlives this test's scan and is turned on again at the
    // end for the tests that follow.
    ASSERT_EQ(SetDupFinder(0), 0);
    EXPECT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_EQ(FindDuplicate(profile.get(), 1), 0);
    EXPECT_EQ(DupRecords(), candidates);
    EXPECT_FALSE(fs::exists(run + "/.tmpdup.db"));
    ASSERT_EQ(SetDupFinder(1), 0);
}

TEST_F(ConfirmationTest, WithoutAScanDatabaseItFails) {
    // The handler is global. The copy keeps it at hand while the global is empty, and it is put
    // back before the test ends so that whatever runs next finds it unchanged.
    const auto saved = dupHandler;
    dupHandler.reset();
    EXPECT_EQ(FindDuplicate(profile.get(), 0), -1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"check sanity failed"}));
    dupHandler = saved;
}

TEST_F(ConfirmationTest, HostileFilesAreLeftOutWithoutHangingOrLeakingDescriptors) {
    const std::string content = Bytes(70000, 13);
    Write("empty-a", "");
    Write("empty-b", "");
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // pass that simply opened it would hang. The log line expected below shows that it does become
    // a candidate.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    Write("big-a", content);
    Write("big-b", content);
    Write("big-shrinks", content);
    Write("big-locked", content);
    Write("big-becomes-folder", content);
    // Counted before the scan exists. The inner block destroys the scan before the second count,
    // so a difference would be a descriptor that one of the failing files left open.
    const int before = test::OpenDescriptorCount();
    {
        TreeScan scan(run, profile.get());
        scan.Share(share, "share");
        // From here on the files no longer match their records: one is cut from 70000 to 100
        // bytes, one loses its permissions and one turns into a folder of the same name.
        fs::resize_file(Path("big-shrinks"), 100);
        ASSERT_EQ(::chmod(Path("big-locked").c_str(), 0), 0);
        fs::remove(Path("big-becomes-folder"));
        fs::create_directories(Path("big-becomes-folder"));
        ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
        ASSERT_EQ(FindDuplicate(profile.get(), 1), 0);
        PathGroups expected = Groups({{"empty-a", "empty-b"}, {"big-a", "big-b"}});
        // Mode 0 does not stop root from reading, so under root the locked file is hashed like the
        // others and belongs to the group.
        if (::geteuid() == 0)
            expected = Groups({{"empty-a", "empty-b"}, {"big-a", "big-b", "big-locked"}});
        EXPECT_EQ(GroupPaths(scan), expected);
        EXPECT_TRUE(log.contains("sample hash failed [" + Path("pipe") + "]"));
        EXPECT_TRUE(log.contains("sample hash failed [" + Path("big-becomes-folder") + "]"));
        ASSERT_EQ(scan.Close(), 0);
    }
    EXPECT_EQ(test::OpenDescriptorCount(), before);
}

// Two stored names of equal size whose candidate keys collide under the default criteria:
// the key is a 32-bit hash of the name, so among some 100,000 names two share one.
std::pair<std::string, std::string> NamesWithOneKey(uint64_t size) {
    struct stat status {};
    status.st_size = static_cast<off_t>(size);
    std::unordered_map<uint64_t, std::string> seen;
    for (int i = 0; i < 4000000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%07d.txt", i);
        REP_FILE_INFO info{};
        // Points into the buffer of this round, so the key has to be computed before the round
        // ends. The map keeps a string copy of the name.
        info.szName = name;
        info.pStat = &status;
        // Emplacing leaves an existing entry alone, so on a collision the entry still holds the
        // earlier name and the buffer holds the later one.
        const auto [entry, isNew] = seen.emplace(CandidateKey(info, test::DefaultCriteria()), name);
        if (!isNew)
            return {entry->second, name};
    }
    // The function returns a value, which rules out the fatal assertions of GoogleTest. It records
    // a failure and returns two empty names instead.
    ADD_FAILURE() << "no two names share a key";
    return {};
}

// Sets access and modification time to a whole second. The assertion returns from this function
// only, so a caller that depends on the time has to ask for the failure itself.
void SetModificationTime(const std::string &path, int64_t mtime) {
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Equal keys do not make files candidates of each other: the rule the key stands for does
// (equal size, and equal names and modification times unless the criteria let them differ).
// Each case holds two files of equal sampled content whose keys collide.
TEST_F(ConfirmationTest, FilesWhoseKeysCollideButBreakTheRuleFormNoGroup) {
    // Adding 2^32 changes a size or a time but not its low 32 bits, and that is enough for the
    // keys below to collide.
    constexpr int64_t kWrap = int64_t{1} << 32;
    struct Case {
        const char *what;
        Classifier criteria;
        // Building the files is put off until the round starts, because the share is emptied
        // before each case.
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"names differ", test::DefaultCriteria(),
         [this]() {
             const auto [first, second] = NamesWithOneKey(64);
             Write("a/" + first, std::string(64, 'x'));
             Write("b/" + second, std::string(64, 'x'));
         }},
        // Sizes 2^32 apart: the sparse one samples three blocks of zeros, the small one is
        // zero-padded to the same bytes.
        {"sizes differ", test::SizeOnly(),
         [this]() {
             Write("small", std::string(100, '\0'));
             Write("sparse", "");
             fs::resize_file(Path("sparse"), static_cast<uintmax_t>(kWrap) + 100);
         }},
        {"modification times differ", Classifier{1, 0},
         [this]() {
             Write("now", "same");
             Write("later", "same");
             SetModificationTime(Path("now"), 1700000000);
             SetModificationTime(Path("later"), 1700000000 + kWrap);
         }},
    };
    int runNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(share);
        fs::create_directories(share);
        c.make();
        // A failed assertion inside make ends only the helper it stands in. Without this check the
        // test would go on with a tree that does not hold the collision.
        if (HasFatalFailure())
            return;
        const std::string directory = run + "/" + std::to_string(runNumber++);
        fs::create_directories(directory);
        TreeScan scan(directory, profile.get(), c.criteria);
        scan.Share(share, "share");
        // The two files are one candidate set.
        const Records candidates = DupRecords();
        // Shows that the keys really collided. Without that, the empty result after the pass would
        // prove nothing about the rule.
        ASSERT_EQ(candidates.size(), 1u);
        ASSERT_EQ(candidates[0].second.size(), 2u);
        ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
        EXPECT_TRUE(DupRecords().empty());
        ASSERT_EQ(scan.Close(), 0);
        // Files turned down by the rule are no failure, so nothing is logged for them.
        EXPECT_EQ(log.messages(), std::vector<std::string>());
        log.clear();
    }
}

// Between the walk and the hashing a name can come to stand for another file. Its content
// then says nothing about the file recorded, and a link's target may be a file the caller
// may not read, or the very twin it would be reported a copy of.
TEST_F(ConfirmationTest, AFileThatIsNoLongerTheOneRecordedIsLeftOut) {
    const std::string content(20000, 'x');
    struct Case {
        const char *what;
        std::function<void()> change;
        std::vector<std::string> messages;  // after the pass, with the path of "b"
    };
    const std::vector<Case> cases = {
        {"a link to its twin",
         [this]() {
             fs::remove(Path("b"));
             fs::create_symlink(Path("a"), Path("b"));
         },
         {"open file failed [b].", "sample hash failed [b]"}},
        {"a link to a file of equal content in a closed folder",
         [this, &content]() {
             Write("private/twin", content);
             // The owner can still enter a folder of mode 0700, so an open that followed the link
             // would succeed and find equal content. The expected failure must come from refusing
             // the link itself.
             ASSERT_EQ(::chmod(Path("private").c_str(), 0700), 0);
             fs::remove(Path("b"));
             fs::create_symlink(Path("private/twin"), Path("b"));
         },
         {"open file failed [b].", "sample hash failed [b]"}},
        {"rewritten with the same bytes since the walk",
         [this]() { SetModificationTime(Path("b"), 1800000000); },
         {"file [b] has been changed", "sample hash failed [b]"}},
        {"grown since the walk",
         [this]() {
             std::ofstream(Path("b"), std::ios::app) << 'x';
             // Puts the recorded time back after the write, so that of size and time only the
             // size, 20001 instead of 20000 bytes, shows the change.
             SetModificationTime(Path("b"), 1600000000);
         },
         {"file [b] has been changed", "sample hash failed [b]"}},
    };
    int runNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(share);
        fs::create_directories(share);
        Write("a", content);
        Write("b", content);
        // Gives b a known time at the walk, which the last two cases then move away from or return
        // to.
        SetModificationTime(Path("b"), 1600000000);
        const std::string directory = run + "/" + std::to_string(runNumber++);
        fs::create_directories(directory);
        TreeScan scan(directory, profile.get());
        scan.Share(share, "share");
        c.change();
        log.clear();
        ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
        // Once b is left out, a has no partner, so the table ends up without a group.
        EXPECT_TRUE(DupRecords().empty());
        std::vector<std::string> expected;
        for (const std::string &message : c.messages) {
            // Replaces the b between the brackets with the full path. In "open file failed [b]."
            // the bracket is at 17, so the first 18 characters are kept, the path follows, and the
            // text goes on from position 19 with "].".
            const std::size_t at = message.find("[b]");
            expected.push_back(message.substr(0, at + 1) + Path("b") + message.substr(at + 2));
        }
        EXPECT_EQ(log.messages(), expected);
        ASSERT_EQ(scan.Close(), 0);
    }
}

// A folder on a candidate's path swapped for a link after the walk leads to another tree: a
// file there of equal content, size and time would be listed as a copy that nobody collected.
// Only the share's root, which is configuration, may be reached through a link.
TEST_F(ConfirmationTest, NoLinkBelowTheShareRootIsFollowed) {
    const std::string content(20000, 'y');
    const std::string outside = root.make("outside");
    struct Case {
        const char *what;
        const char *swapped;  // the folder of the share that becomes a link, or null
        bool grouped;
    };
    // The row without a swap is the control: it shows that the files do group, even though the
    // share itself is reached through a link. The other two rows can then be put down to the
    // swapped folder.
    const std::vector<Case> cases = {
        {"nothing swapped", nullptr, true},
        {"the candidate's folder", "deep/er", false},
        {"a folder further up", "deep", false},
    };
    int runNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(share);
        fs::remove_all(outside);
        Write("a", content);
        Write("deep/er/b", content);
        test::WriteFile(outside + "/deep/er/b", content);
        // With equal content, size and time, the file outside cannot be told from the recorded one
        // by those three. Only the link on the way to it is left to notice.
        for (const std::string &file : {Path("a"), Path("deep/er/b"), outside + "/deep/er/b"})
            SetModificationTime(file, 1600000000);
        // The share configured through a link of its own.
        const std::string configured = root.make("configured-share");
        // Clears the name for the link. Removing a link deletes the link and not the folder it
        // leads to.
        fs::remove(configured);
        fs::create_directory_symlink(share, configured);
        const std::string directory = run + "/" + std::to_string(runNumber++);
        fs::create_directories(directory);
        TreeScan scan(directory, profile.get());
        scan.Share(configured, "share");
        if (c.swapped != nullptr) {
            const std::string folder = Path(c.swapped);
            fs::remove_all(folder);
            // The link leads to the folder at the same place in the outside tree. With "deep"
            // swapped, deep/er/b still resolves, but to the outside file.
            fs::create_directory_symlink(outside + "/" + c.swapped, folder);
        }
        log.clear();
        ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
        // The scan was given the link as its root, so recorded paths and log lines start with it
        // and not with the folder behind it.
        const std::string b = configured + "/deep/er/b";
        if (c.grouped) {
            EXPECT_EQ(GroupPaths(scan), PathGroups({{configured + "/a", b}}));
            EXPECT_EQ(log.messages(), std::vector<std::string>());
        } else {
            EXPECT_TRUE(DupRecords().empty());
            EXPECT_EQ(log.messages(), std::vector<std::string>({"open file failed [" + b + "].",
                                                                "sample hash failed [" + b + "]"}));
        }
        ASSERT_EQ(scan.Close(), 0);
    }
}

// Hard links, or one folder reached twice, give one file two names: freeing one frees nothing,
// and deleting "the other copy" deletes the data.
TEST_F(ConfirmationTest, SecondNamesOfAFileAreNotCopiesOfIt) {
    const std::string content = Bytes(30000, 14);
    Write("a/data", content);
    Write("c/data", content);
    Write("d/lonely", Bytes(3000, 15));
    fs::create_directories(Path("b"));
    fs::create_directories(Path("e"));
    fs::create_hard_link(Path("a/data"), Path("b/data-link"));
    fs::create_hard_link(Path("d/lonely"), Path("e/lonely-link"));
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_EQ(GroupPaths(scan), Groups({{"a/data", "c/data"}}));
    ASSERT_EQ(FindDuplicate(profile.get(), 1), 0);
    EXPECT_EQ(GroupPaths(scan), Groups({{"a/data", "c/data"}}));
    ASSERT_EQ(scan.Close(), 0);

    // The same share walked twice under two names.
    fs::remove_all(share);
    Write("only", content);
    const std::string twice = run + "/twice";
    fs::create_directories(twice);
    TreeScan again(twice, profile.get());
    again.Share(share, "first");
    again.Share(share, "second");
    // Both walks recorded the file, so it is a candidate set of two ids. The empty table after the
    // pass is therefore the work of the pass and not of the scan.
    ASSERT_EQ(DupRecords().size(), 1u);
    ASSERT_EQ(DupRecords()[0].second.size(), 2u);
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_TRUE(DupRecords().empty());
}

// An errno that an earlier call left behind explains no failure of the pass: only the failed
// call's own error is appended.
TEST_F(ConfirmationTest, LogLinesCarryOnlyTheErrorOfTheFailedCall) {
    Write("1-changed", "same");
    Write("2", "same");
    Write("3", "same");
    Write("4-removed", "same");
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    SetModificationTime(Path("1-changed"), 1600000000);
    fs::remove(Path("4-removed"));
    // Plants a socket error that reading files would not produce. If its text turned up in a log
    // line, the line would have picked up a stale value.
    errno = EADDRNOTAVAIL;
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_EQ(GroupPaths(scan), Groups({{"2", "3"}}));
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto &record : log.records())
        lines.emplace_back(record.message, record.text.substr(record.text.find(')') + 1));
    EXPECT_EQ(lines,
              (std::vector<std::pair<std::string, std::string>>{
                  {"file [" + Path("1-changed") + "] has been changed", ""},
                  {"sample hash failed [" + Path("1-changed") + "]", ""},
                  {"stat file failed [" + Path("4-removed") + "].", "(No such file or directory)"},
                  {"sample hash failed [" + Path("4-removed") + "]", ""},
              }));
}

// Files of many sets are hashed together on several threads; what they log still comes set by
// set in rank order (largest first), as one thread hashing them one after the other logs it.
TEST_F(ConfirmationTest, LinesOfFilesHashedTogetherComeInTheOrderOfTheSets) {
    constexpr int kSets = 600;
    for (int i = 0; i < kSets; ++i) {
        // Sizes 100 to 699 each occur in one folder only, which gives 600 sets of two files.
        const std::string content = Bytes(100 + static_cast<std::size_t>(i), 16);
        Write("p" + std::to_string(i) + "/kept", content);
        Write("p" + std::to_string(i) + "/gone", content);
    }
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    for (int i = 0; i < kSets; ++i)
        fs::remove(Path("p" + std::to_string(i) + "/gone"));
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_TRUE(DupRecords().empty());
    std::vector<std::string> expected;
    // The highest index has the largest files, so p599 with 699 bytes is expected first and p0
    // last. Within a set the failed stat comes before the failed hash.
    for (int i = kSets - 1; i >= 0; --i) {
        const std::string gone = Path("p" + std::to_string(i) + "/gone");
        expected.push_back("stat file failed [" + gone + "].");
        expected.push_back("sample hash failed [" + gone + "]");
    }
    EXPECT_EQ(log.messages(), expected);
}

// The groups compared with a plain reading of every file: after the sample pass files group
// by size and sampled bytes, after the full pass by their whole content.
TEST_F(ConfirmationTest, GroupsMatchAnIndependentContentCheck) {
    // The fixed seed makes the tree the same on each run with the same page size, so a mismatch
    // can be reproduced.
    std::mt19937 generator(20240601);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The sizes gather around the places where reading changes: the block of 4096 bytes, the 12288
    // bytes from which three blocks are sampled instead of the whole file, and multiples of the
    // memory page.
    const std::vector<std::size_t> sizes = {0,     1,     3,     4,        4095,        4096,
                                            4097,  12287, 12288, 12289,    page,        2 * page,
                                            30000, 65536, 99999, page + 1, 3 * page - 1};
    std::vector<std::string> originals;
    for (int i = 0; i < 120; ++i) {
        const std::size_t size = sizes[generator() % sizes.size()];
        const std::string name =
            "d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i);
        originals.push_back(Write(name, Bytes(size, generator())));
    }
    for (int i = 0; i < 80; ++i) {
        const std::string &source = originals[generator() % originals.size()];
        std::string content = test::ReadFile(source);
        // 0 makes a plain copy, 1 changes a random byte, 2 changes a byte outside the samples and
        // 3 adds a second name for the same file.
        const int kind = static_cast<int>(generator() % 4);
        if (kind == 1 && !content.empty())
            content = WithByteFlipped(content, generator() % content.size());
        // Byte 5000 comes after the first block, which ends at 4095. The smallest size that gets
        // here is 12289, whose middle block starts at 6144 and last block at 8193, so the samples
        // miss the change at larger sizes as well.
        if (kind == 2 && content.size() > 12288)
            content = WithByteFlipped(content, 5000);
        const std::string target = Path("copies/c" + std::to_string(i));
        if (kind == 3) {
            fs::create_directories(Path("copies"));
            fs::create_hard_link(source, target);
        } else {
            test::WriteFile(target, content);
        }
    }
    // The tree has 200 names, so with 5000 the limit cannot shorten the result being compared.
    profile.Set("duplicate_number", "5000");
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");

    std::map<std::string, std::set<std::string>> bySample;
    std::map<std::string, std::set<std::string>> byContent;
    for (const auto &[path, id] : scan.ids()) {
        const std::string content = test::ReadFile(path);
        std::string sample = content;
        // Repeats the sampling rule without the code under test. For 30000 bytes the blocks start
        // at 0, 15000 and 25904; below 12288 bytes the whole content is the sample.
        if (content.size() >= 12288) {
            const std::size_t size = content.size();
            sample = content.substr(0, 4096) + content.substr(size / 2, 4096) +
                     content.substr(size - 4096, 4096);
        }
        // The size is part of the key because files of different sizes can have the same sampled
        // bytes. The map by whole content needs no such prefix.
        bySample[std::to_string(content.size()) + ":" + sample].insert(path);
        byContent[content].insert(path);
    }
    // Two names of one file are one file: the name stored first stands for it.
    const auto groupsOf = [&scan](const std::map<std::string, std::set<std::string>> &groups) {
        PathGroups out;
        for (const auto &[key, paths] : groups) {
            std::map<std::pair<dev_t, ino_t>, std::pair<uint32_t, std::string>> byFile;
            for (const std::string &path : paths) {
                struct stat status {};
                EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
                const auto [entry, isNew] =
                    byFile.try_emplace({status.st_dev, status.st_ino}, scan.id(path), path);
                // Paths come in alphabetical order, not in the order they were stored, so a later
                // path can have the smaller id and then takes over as the name of the file.
                if (!isNew && scan.id(path) < entry->second.first)
                    entry->second = {scan.id(path), path};
            }
            std::set<std::string> named;
            for (const auto &[file, first] : byFile)
                named.insert(first.second);
            // Counts files and not names, so a file with several hard links and no true copy makes
            // no group.
            if (named.size() > 1)
                out.insert(named);
        }
        return out;
    };
    // The tree has groups, and near misses that only the full pass tells apart.
    ASSERT_GE(groupsOf(byContent).size(), 10u);
    ASSERT_NE(groupsOf(bySample), groupsOf(byContent));
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    EXPECT_EQ(GroupPaths(scan), groupsOf(bySample));
    ASSERT_EQ(FindDuplicate(profile.get(), 1), 0);
    EXPECT_EQ(GroupPaths(scan), groupsOf(byContent));
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace tarn::dup

namespace tarn::dup {
namespace {

// What the progress hook was told, in order, and on which threads.
struct ToldProgress {
    std::vector<TARN_PROGRESS> calls;
    std::set<std::thread::id> threads;

    // Static, so that it can be passed as a plain function, with the object coming back through
    // the context pointer. The progress is copied, so the record does not depend on how long the
    // caller keeps its own. There is no lock, which relies on the calls coming from one thread;
    // the thread ids are kept to check that.
    static void Receive(const TARN_PROGRESS *progress, void *context) {
        auto *told = static_cast<ToldProgress *>(context);
        told->calls.push_back(*progress);
        told->threads.insert(std::this_thread::get_id());
    }

    // Picks out one step and keeps the order of its calls, which the checks for steady progress
    // depend on.
    std::vector<TARN_PROGRESS> Of(int step) const {
        std::vector<TARN_PROGRESS> of;
        for (const TARN_PROGRESS &call : calls) {
            if (call.nStep == step)
                of.push_back(call);
        }
        return of;
    }
};

// A step's calls start with nothing done, never go back and end at the totals when no limit
// ended the step early.
void ExpectSteadyUpTo(const std::vector<TARN_PROGRESS> &calls, uint64_t sets, uint64_t files,
                      uint64_t bytes) {
    // A step must report at least a start and an end. The assertion also guards front and back,
    // which are undefined on an empty vector.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().setsDone, 0u);
    EXPECT_EQ(calls.front().filesDone, 0u);
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].filesDone, calls[i - 1].filesDone);
        EXPECT_GE(calls[i].bytesDone, calls[i - 1].bytesDone);
        EXPECT_LE(calls[i].filesDone, calls[i].filesTotal);
    }
    // The totals must be right from the first call and stay the same, so that a display can show a
    // share of the work from the start.
    for (const TARN_PROGRESS &call : calls) {
        EXPECT_EQ(call.setsTotal, sets);
        EXPECT_EQ(call.filesTotal, files);
        EXPECT_EQ(call.bytesTotal, bytes);
    }
    EXPECT_EQ(calls.back().setsDone, sets);
    EXPECT_EQ(calls.back().filesDone, files);
    EXPECT_EQ(calls.back().bytesDone, bytes);
}

TEST_F(ConfirmationTest, ThePassesTellTheirProgressThroughTheHook) {
    // Sets of 2, 3 and 4 copies, one of them with a file that differs, and a file alone.
    uint64_t bytes = 0;
    for (int set = 0; set < 3; ++set) {
        const std::size_t size = 1000 * (set + 1);
        for (int copy = 0; copy < set + 2; ++copy) {
            // The first file of the last set gets its own seed: same size as the other three, so
            // still a candidate, but different bytes.
            const std::string content =
                set == 2 && copy == 0 ? Bytes(size, 99) : Bytes(size, static_cast<uint32_t>(set));
            Write("c" + std::to_string(copy) + "/set" + std::to_string(set), content);
            // Adds up to 2 x 1000 + 3 x 2000 + 4 x 3000 = 20000. The file written alone after the
            // loop is not counted, since a set of one file is not hashed.
            bytes += size;
        }
    }
    Write("alone", Bytes(500, 7));
    ToldProgress told;
    TarnDarSetProgressHook(&ToldProgress::Receive, &told);
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    ASSERT_EQ(FindDuplicate(profile.get(), 1), 0);
    // Taken off before told goes out of scope, as the hook would otherwise point at a dead object.
    TarnDarSetProgressHook(nullptr, nullptr);
    EXPECT_FALSE(told.Of(TARN_PROGRESS_RANKING).empty());
    ExpectSteadyUpTo(told.Of(TARN_PROGRESS_SAMPLE_PASS), 3, 9, bytes);
    // The full pass takes the groups of the sample pass: the odd file is in none.
    ExpectSteadyUpTo(told.Of(TARN_PROGRESS_FULL_PASS), 3, 8, bytes - 3000);
    // However the hashing is spread over threads, the hook is called on the thread that called
    // FindDuplicate, so a receiver needs no locking of its own.
    EXPECT_EQ(told.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Five pairs are candidates but the limit allows 4 files: the pairs of 500 and 400 bytes are
// written and a third would make 6. The last call must report that true end, 4 of 10 files and 2
// sets, and not jump to the totals.
TEST_F(ConfirmationTest, APassThatTheLimitEndsTellsItsEnd) {
    for (int set = 0; set < 5; ++set) {
        for (int copy = 0; copy < 2; ++copy)
            Write("c" + std::to_string(copy) + "/set" + std::to_string(set),
                  Bytes(100 * (set + 1), static_cast<uint32_t>(set)));
    }
    profile.Set("duplicate_number", "4");
    ToldProgress told;
    TarnDarSetProgressHook(&ToldProgress::Receive, &told);
    TreeScan scan(run, profile.get());
    scan.Share(share, "share");
    ASSERT_EQ(FindDuplicate(profile.get(), 0), 0);
    TarnDarSetProgressHook(nullptr, nullptr);
    const std::vector<TARN_PROGRESS> sample = told.Of(TARN_PROGRESS_SAMPLE_PASS);
    ASSERT_GE(sample.size(), 2u);
    EXPECT_EQ(sample.back().filesTotal, 10u);
    EXPECT_EQ(sample.back().filesDone, 4u);
    EXPECT_EQ(sample.back().setsDone, 2u);
}

}  // namespace
}  // namespace tarn::dup
