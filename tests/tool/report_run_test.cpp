// A whole report run of the built program on a generated tree, checked against an independent
// walk of the same tree: each file once by (device, inode), as find -xdev and du count them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunProgram;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolPath;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// The walk fills this by position when it pushes a file, so the order of the fields matters: a
// field added or moved here must move in that initialiser too.
struct TreeFile {
    std::string share;
    std::string path;
    std::string name;
    uint64_t size = 0;
    int64_t mtime = 0;
    int64_t atime = 0;
    uint32_t uid = 0;
};

// The slash added to the folder keeps a sibling with the same beginning out: "/tree/alphabet" is
// not below "/tree/alpha", while "/tree/alpha/f1" is, and a folder counts as below itself.
bool Below(const std::string &path, const std::string &folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The files a collection feeds, in feed order: shares in the order given, a folder's files
// (by name) before its sub-folders (by name), each (device, inode) once, no root twice, no
// folder on another file system.
class IndependentWalk {
  public:
    // A path equal to or inside an earlier root adds nothing. An earlier root inside a later one
    // is handled by Folder, which stops when it reaches it. The device and share name must be set
    // before the descent, since Folder reads both for each entry.
    void Share(const std::string &name, const std::string &path) {
        for (const std::string &root : roots_) {
            if (Below(path, root))
                return;
        }
        struct stat status;
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        device_ = status.st_dev;
        share_ = name;
        Folder(path);
        // The root is recorded after its own walk. Recorded before, it would match the check at
        // the top of Folder, and the share would come out empty.
        roots_.push_back(path);
    }
    const std::vector<TreeFile> &files() const { return files_; }

  private:
    // Takes one folder in two passes: its files are stored while the sorted names are read, and
    // its sub-folders are set aside and entered afterwards. The recursion starts after closedir,
    // so a deep tree does not hold one open directory for each level.
    void Folder(const std::string &path) {
        for (const std::string &root : roots_) {
            if (path == root)
                return;
        }
        std::vector<std::string> names;
        DIR *folder = ::opendir(path.c_str());
        ASSERT_NE(folder, nullptr) << path;
        while (const dirent *entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(folder);
        // readdir promises no order. Sorting makes the feed order repeatable and settles which
        // name of a hard-linked file is kept: in one folder "original.doc" is met before
        // "second.doc".
        std::sort(names.begin(), names.end());
        std::vector<std::string> folders;
        for (const std::string &name : names) {
            const std::string child = path + "/" + name;
            struct stat status;
            // lstat does not follow symbolic links, so a link is neither a directory nor a regular
            // file here and is dropped.
            ASSERT_EQ(::lstat(child.c_str(), &status), 0);
            if (S_ISDIR(status.st_mode)) {
                // The comparison is with the device of the share's root, not of the parent folder,
                // so a mount point is not entered, whatever lies below it.
                if (status.st_dev == device_)
                    folders.push_back(child);
            } else if (S_ISREG(status.st_mode) &&
                       seen_.insert({status.st_dev, status.st_ino}).second) {
                // Reached for a regular file whose (device, inode) was not in the set yet. Further
                // names of the same inode fail the insert and leave no entry, so the size is
                // counted once, under the share that met it first.
                files_.push_back({share_, child, name, static_cast<uint64_t>(status.st_size),
                                  status.st_mtime, status.st_atime, status.st_uid});
            }
        }
        // Sub-folders wait until the files of this folder are stored; descending inside the loop
        // above would mix the two and change the feed order.
        for (const std::string &child : folders)
            Folder(child);
    }

    // Roots whose walk has finished, used to skip repeated and nested ones.
    std::vector<std::string> roots_;
    // Kept across shares, so a file linked from alpha into beta is counted in alpha alone. The
    // device is part of the key because inode numbers are unique only within one file system.
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::vector<TreeFile> files_;
    std::string share_;
    dev_t device_ = 0;
};

std::string Base64Decode(const std::string &text) {
    static const std::string kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t word = 0;
    int bits = 0;
    for (const char c : text) {
        const size_t digit = kDigits.find(c);
        // Padding, or any other character outside the alphabet, ends the decoding; leftover bits
        // short of a byte are dropped.
        if (digit == std::string::npos)
            break;
        // The word is never cleared. Old bits run off the top of the unsigned value, and the mask
        // below picks out the byte that is due.
        word = (word << 6) | static_cast<uint32_t>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((word >> bits) & 0xFF);
        }
    }
    return out;
}

// A text member of the JSON output with its exact bytes.
std::string Bytes(const Json::Value &object, const std::string &key) {
    // The member with the suffix wins when it is there, since its decoded bytes can be compared
    // with names from the disk even where they are not valid text. Otherwise the plain member is
    // taken, and a missing one reads as an empty string.
    if (object.isMember(key + "_base64"))
        return Base64Decode(object[key + "_base64"].asString());
    return object[key].asString();
}

// SetUp builds the tree afresh for each test and walks it once. A test then runs Scan, which
// passes the paths, and after it Show, which passes none and reads back the stored report to
// compare with the walk.
class ReportRunTest : public TarnTest {
  protected:
    void SetUp() override {
        tree = root.path() + "/tree";
        alpha = tree + "/alpha";
        beta = tree + "/beta";
        // The fixed seed gives the same sizes and contents on every run, so a failure can be
        // repeated. Another draw placed between the calls changes all the contents after it.
        std::mt19937 random(11);
        auto bytes = [&random](size_t size) {
            std::string text(size, '\0');
            for (char &c : text)
                c = static_cast<char>(random());
            return text;
        };
        // Each added file is an hour newer than the one before, so modification times do not tie
        // and the files added last are the newest. The summary test relies on this to find the
        // hostile names among the top ten.
        int64_t when = 1600000000;
        auto add = [&](const std::string &path, const std::string &content) {
            WriteFile(path, content);
            const int64_t mtime = when;
            when += 3600;
            Touch(path, mtime, mtime);
        };
        // The index spreads files over shares, folders and extensions: 0 gives
        // beta/f0/g0/file0.JPG and 1 gives alpha/f1/g1/file1.dat, the two files made old further
        // down. The index in each name also keeps these files out of the duplicate groups. The
        // capital JPG checks that extensions are counted in lower case.
        for (int i = 0; i < 240; ++i) {
            const std::string folder = (i % 2 ? alpha : beta) + "/f" + std::to_string(i % 13) +
                                       "/g" + std::to_string(i % 4);
            add(folder + "/file" + std::to_string(i) + (i % 3 ? ".dat" : ".JPG"),
                bytes(random() % 30000));
        }
        // Three equal files of one name make one group across both shares, of which two copies,
        // 80,000 bytes, can be reclaimed.
        const std::string same = bytes(40000);
        add(alpha + "/x/same.iso", same);
        add(alpha + "/y/z/same.iso", same);
        add(beta + "/same.iso", same);
        std::string near = bytes(120000);
        add(alpha + "/near/large.bin", near);
        near[30000] ^= 1;  // between the samples: a probable duplicate, not a real one
        add(beta + "/near/large.bin", near);
        // Two empty files of one name are a duplicate group as well, with nothing to reclaim.
        add(alpha + "/empty/a.txt", "");
        add(beta + "/empty/a.txt", "");
        // Equal name and equal size but different content: these two must not become a group.
        add(alpha + "/other/name.txt", "aaaa");
        add(beta + "/other/name.txt", "bbbb");
        // Hard links, within a share and across shares: one file each.
        add(alpha + "/links/original.doc", bytes(5000));
        ASSERT_EQ(
            ::link((alpha + "/links/original.doc").c_str(), (alpha + "/links/second.doc").c_str()),
            0);
        fs::create_directories(beta + "/links");
        ASSERT_EQ(
            ::link((alpha + "/links/original.doc").c_str(), (beta + "/links/original.doc").c_str()),
            0);
        // Deep folders.
        std::string deep = alpha + "/deep";
        for (int level = 0; level < 40; ++level)
            deep += "/level" + std::to_string(level);
        add(deep + "/bottom.txt", bytes(100));
        // Hostile names.
        add(alpha + "/hostile/quote'\"name.txt", bytes(10));
        add(alpha + "/hostile/new\nline.txt", bytes(11));
        add(alpha + "/hostile/tab\there.txt", bytes(12));
        add(alpha + "/hostile/x</script>.html", bytes(13));
        add(alpha + "/hostile/\xff\xfe invalid.bin", bytes(14));
        add(alpha + "/nested/inner.txt", bytes(15));
        // Files untouched for long.
        Touch(alpha + "/f1/g1/file1.dat", 1500000000, 1500000000);
        // Both times lie before the start of the hourly clock, so these two files lead the oldest
        // and untouched lists, and the 100 seconds between them fix their order.
        Touch(beta + "/f0/g0/file0.JPG", 1500000100, 1500000100);
        // Owners, where the test may give files away.
        if (::geteuid() == 0) {
            // The iterator yields what lies below the folder, not the folder itself. Changing a
            // whole folder in each share gives alpha and beta a second owner each, which the
            // totals test counts on.
            for (const auto &entry : fs::recursive_directory_iterator(alpha + "/f3")) {
                ASSERT_EQ(::lchown(entry.path().c_str(), 1001, 1001), 0);
            }
            for (const auto &entry : fs::recursive_directory_iterator(beta + "/f4")) {
                ASSERT_EQ(::lchown(entry.path().c_str(), 1002, 1002), 0);
            }
        }
        // alpha is given twice, and its nested folder once more as a root of its own. The totals
        // agree with the walk only if the program counts these files once.
        paths = {alpha, beta, alpha, alpha + "/nested"};
        // The walk comes after the links, times and owners are set, as it records them. It reads
        // no contents, which could move the access times that the untouched list is checked
        // against.
        walk.Share("alpha", alpha);
        walk.Share("beta", beta);
    }

    // utimensat takes the access time first and the modification time second, the same order as
    // the parameters. The nanoseconds are zero, so the whole seconds kept by the walk lose
    // nothing.
    static void Touch(const std::string &path, int64_t atime, int64_t mtime) {
        const struct timespec times[2] = {{static_cast<time_t>(atime), 0},
                                          {static_cast<time_t>(mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // Options go before the paths. The exit status is left to the caller, which asserts it before
    // reading the output.
    ToolResult Scan(const std::vector<std::string> &options) {
        std::vector<std::string> args = {"scan", "--top", "0"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), paths.begin(), paths.end());
        return RunTool(args);
    }

    // Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failure
    // the test therefore carries on with whatever was parsed, possibly a null value.
    Json::Value Show(const std::vector<std::string> &options) {
        std::vector<std::string> args = {"show", "--json"};
        args.insert(args.end(), options.begin(), options.end());
        const ToolResult result = RunTool(args);
        EXPECT_EQ(result.status, 0) << result.err;
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(result.out);
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }

    std::string tree, alpha, beta;
    std::vector<std::string> paths;
    // Filled in SetUp and not refreshed: whatever a test adds to the tree later is missing from
    // its list.
    IndependentWalk walk;
};

// Builds the totals from the walk, each pair being files and then bytes, and compares whole maps,
// so a row too many fails just as a missing or wrong one does.
TEST_F(ReportRunTest, TotalsCountEachFileOnceAsFindDoes) {
    const ToolResult scan = Scan({"--no-duplicates"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_TRUE(fs::exists(scan.LastLine())) << scan.out;
    const Json::Value report = Show({});

    std::map<std::string, std::pair<uint64_t, uint64_t>> shares;
    std::map<std::pair<uint32_t, std::string>, std::pair<uint64_t, uint64_t>> owners;
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> extensions;
    for (const TreeFile &file : walk.files()) {
        shares[file.share].first += 1;
        shares[file.share].second += file.size;
        owners[{file.uid, file.share}].first += 1;
        owners[{file.uid, file.share}].second += file.size;
        std::string extension;
        // A dot in first or last place makes no extension: ".profile" and "name." both count under
        // the empty one, while "file0.JPG" counts under "jpg".
        const size_t dot = file.name.rfind('.');
        if (dot != std::string::npos && dot != 0 && dot + 1 < file.name.size()) {
            extension = file.name.substr(dot + 1);
            std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        }
        extensions[{file.share, extension}].first += 1;
        extensions[{file.share, extension}].second += file.size;
    }

    std::map<std::string, std::pair<uint64_t, uint64_t>> storedShares;
    for (const Json::Value &share : report["shares"])
        storedShares[share["name"].asString()] = {share["files"].asUInt64(),
                                                  share["bytes"].asUInt64()};
    EXPECT_EQ(storedShares, shares);

    std::map<std::pair<uint32_t, std::string>, std::pair<uint64_t, uint64_t>> storedOwners;
    for (const Json::Value &owner : report["owners"]) {
        storedOwners[{owner["uid"].asUInt(), owner["share"].asString()}] = {
            owner["files"].asUInt64(), owner["bytes"].asUInt64()};
    }
    EXPECT_EQ(storedOwners, owners);
    if (::geteuid() == 0) {
        // As root the tree belongs to uid 0 except alpha/f3, given to 1001, and beta/f4, given to
        // 1002: two (owner, share) pairs for each share.
        EXPECT_EQ(storedOwners.size(), 4u) << "two owners in each share";
    }

    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> storedExtensions;
    std::map<std::string, uint64_t> typeBytes;
    for (const Json::Value &type : report["types"]) {
        // Rows with a null extension are summed by share and must add up to all its bytes. They
        // are kept apart from the extension rows, which cover the same files; a file without an
        // extension has an empty string there, not null.
        if (type["extension"].isNull()) {
            typeBytes[type["share"].asString()] += type["bytes"].asUInt64();
        } else {
            storedExtensions[{type["share"].asString(), Bytes(type, "extension")}] = {
                type["files"].asUInt64(), type["bytes"].asUInt64()};
        }
    }
    EXPECT_EQ(storedExtensions, extensions);
    EXPECT_EQ(typeBytes["alpha"], shares["alpha"].second);
    EXPECT_EQ(typeBytes["beta"], shares["beta"].second);
}

// Compares the value each list is ranked by, position by position, instead of the paths. Files can
// tie, such as the three of 40,000 bytes, and either order of a tie is right.
TEST_F(ReportRunTest, RankedListsAreTheTreesOwn) {
    const ToolResult scan = Scan({"--no-duplicates"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const Json::Value report = Show({});
    std::map<std::string, TreeFile> byPath;
    for (const TreeFile &file : walk.files())
        byPath[file.path] = file;

    struct List {
        const char *name;
        std::function<bool(const TreeFile &, const TreeFile &)> before;
        std::function<int64_t(const TreeFile &)> key;
        size_t expected;
    };
    // The tree holds 257 distinct files, so each list is expected to be cut at 200.
    const size_t ranked = std::min<size_t>(200, walk.files().size());
    const List lists[] = {
        {"largest", [](auto &a, auto &b) { return a.size > b.size; },
         [](auto &f) { return static_cast<int64_t>(f.size); }, ranked},
        {"newest", [](auto &a, auto &b) { return a.mtime > b.mtime; },
         [](auto &f) { return f.mtime; }, ranked},
        {"oldest", [](auto &a, auto &b) { return a.mtime < b.mtime; },
         [](auto &f) { return f.mtime; }, ranked},
        // Every file of the tree was last read years ago: all are untouched for 90 days.
        {"untouched", [](auto &a, auto &b) { return a.atime < b.atime; },
         [](auto &f) { return f.atime; }, ranked},
    };
    for (const List &list : lists) {
        std::vector<TreeFile> sorted = walk.files();
        std::stable_sort(sorted.begin(), sorted.end(), list.before);
        const Json::Value &stored = report[list.name];
        ASSERT_EQ(stored.size(), list.expected) << list.name;
        for (Json::ArrayIndex i = 0; i < stored.size(); ++i) {
            const std::string path = Bytes(stored[i], "path");
            // Asserted before the lookups below, because operator[] would add an empty entry for
            // an unknown path. It also fails when a hard-linked file is listed under a name other
            // than the one the walk kept.
            ASSERT_EQ(byPath.count(path), 1u) << list.name << " " << path;
            EXPECT_EQ(list.key(byPath[path]), list.key(sorted[i])) << list.name << " #" << i;
            EXPECT_EQ(stored[i]["share"].asString(), byPath[path].share);
        }
    }
}

// The limit of 5000 is far above the size of the tree, so it cannot cut the search short, and the
// groups must match the walk's exactly.
TEST_F(ReportRunTest, DuplicateGroupsAreTheFilesOfEqualNameAndContent) {
    const ToolResult scan = Scan({"--limit", "5000"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::map<std::string, std::set<std::string>> byContent;
    uint64_t files = 0;
    uint64_t reclaimable = 0;
    // A file name cannot contain a zero byte, so the first one in the key separates name from
    // content, even if the content holds more of them.
    for (const TreeFile &file : walk.files())
        byContent[file.name + '\0' + ReadFile(file.path)].insert(file.path);
    std::set<std::set<std::string>> expected;
    for (const auto &[key, group] : byContent) {
        if (group.size() < 2)
            continue;
        expected.insert(group);
        files += group.size();
        // The content's length is recovered from the key: for "same.iso" the key has 40,009 bytes,
        // less 8 for the name and 1 for the separator is 40,000, times the two spare copies is
        // 80,000.
        reclaimable += (key.size() - key.find('\0') - 1) * (group.size() - 1);
    }
    const Json::Value report = Show({"--duplicates"});
    // Sets of sets leave the order of groups and of files within them open. A path listed twice
    // would vanish in the inner set, hence the size check below.
    std::set<std::set<std::string>> stored;
    for (const Json::Value &group : report["duplicates"]["list"]) {
        std::set<std::string> paths;
        for (const Json::Value &file : group["files"])
            paths.insert(Bytes(file, "path"));
        EXPECT_EQ(paths.size(), group["files"].size()) << "a file twice in one group";
        stored.insert(paths);
    }
    EXPECT_EQ(stored, expected);
    EXPECT_FALSE(report["duplicates"]["probable"].asBool());
    const std::string line = "duplicates: " + std::to_string(expected.size()) + " groups, " +
                             std::to_string(files) + " files, ";
    EXPECT_NE(scan.out.find(line), std::string::npos) << scan.out;
    EXPECT_EQ(report["duplicates"]["reclaimable_bytes"].asUInt64(), reclaimable);
}

TEST_F(ReportRunTest, SummaryWritesEveryNameOnOneLine) {
    const ToolResult scan = Scan({"--no-duplicates"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // The hostile names are the newest files.
    const ToolResult newest = RunTool({"show", "--newest", "--top", "10"});
    // The line end in the pattern shows that the escaped name finishes its line; a raw line break
    // in a name would split the entry in two.
    EXPECT_NE(newest.out.find("/hostile/new\\nline.txt\n"), std::string::npos) << newest.out;
    EXPECT_NE(newest.out.find("/hostile/tab\\there.txt\n"), std::string::npos);
    EXPECT_NE(newest.out.find("/hostile/\\377\\376\\ invalid.bin\n"), std::string::npos);
    EXPECT_EQ(newest.out.find("new\nline"), std::string::npos);
    EXPECT_NE(scan.out.find("/hostile\n"), std::string::npos) << "folders in the tree";
    const std::string page = ReadFile(scan.LastLine());
    // An HTML parser ends a script at the first closing tag, even inside a quoted string, so the
    // name must reach the page with its angle brackets escaped.
    EXPECT_EQ(page.find("x</script>"), std::string::npos) << "a name ended an element";
    EXPECT_NE(page.find("x\\x3C/script\\x3E.html"), std::string::npos);
}

TEST_F(ReportRunTest, TheLimitLineSaysWhatTheSearchLeftOut) {
    // The limit counts the files of the groups the sample pass confirms; the whole contents
    // then split the near miss of the largest set: sampled, the one pair is kept.
    const ToolResult limited = Scan({"--sampled", "--limit", "2"});
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_NE(limited.out.find("probable duplicates: 1 group, 2 files, "), std::string::npos)
        << limited.out;
    // The pair of 120,000-byte files uses up the limit, so the smaller set of three is left and
    // the output has to say so.
    EXPECT_NE(limited.out.find("  the limit of 2 files ended the search: "), std::string::npos)
        << limited.out;
    const ToolResult skipped = Scan({"--limit", "0"});
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.out.find("duplicates: search skipped: the limit is 0 files (--limit)\n"),
              std::string::npos)
        << skipped.out;
    const ToolResult sampled = Scan({"--sampled", "--limit", "5000"});
    ASSERT_EQ(sampled.status, 0) << sampled.err;
    EXPECT_NE(sampled.out.find("probable duplicates: "), std::string::npos) << sampled.out;
    EXPECT_TRUE(Show({"--duplicates"})["duplicates"]["probable"].asBool());
}

TEST_F(ReportRunTest, AMountPointBelowAShareIsNamedAndLeftOut) {
    // Made after the walk, and empty outside the mount, so the expected totals stay as they were.
    fs::create_directories(alpha + "/mnt");
    // Status 99 marks a refused mount, which the test turns into a skip. exec replaces the shell
    // with the program, so any later status is the program's own.
    const std::string script =
        "mount -t tmpfs tmpfs \"$1/mnt\" || exit 99; echo inside > \"$1/mnt/inside.txt\"; "
        "exec \"$2\" scan --no-duplicates \"$1\" \"$3\"";
    // The private namespace keeps the tmpfs away from the rest of the system and drops it when the
    // program ends. The word after the script becomes $0, so alpha is $1, the program $2 and beta
    // $3.
    const ToolResult scan = RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private",
                                        "/bin/sh", "-c", script, "sh", alpha, ToolPath(), beta});
    if (scan.status == 99 || scan.err.find("unshare failed") != std::string::npos)
        GTEST_SKIP() << "a private mount namespace is not permitted here: " << scan.err;
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("left out:\n  " + alpha + "/mnt: mount point of another file system\n"),
              std::string::npos)
        << scan.out;
    // The total of alpha without the mount; had the scan gone in, the 7 bytes of inside.txt would
    // show up as a difference.
    uint64_t bytes = 0;
    for (const TreeFile &file : walk.files())
        bytes += file.share == "alpha" ? file.size : 0;
    const Json::Value report = Show({"--shares"});
    for (const Json::Value &share : report["shares"]) {
        if (share["name"].asString() == "alpha") {
            EXPECT_EQ(share["bytes"].asUInt64(), bytes);
        }
    }
}

// Alpha should have 3 flagged files of 85,000 bytes, two same.iso and original.doc, and beta 1 of
// 40,000, since its link to original.doc is counted in alpha. A share without a match would have
// no entry in the expected map but zeros in the stored one, so both shares need at least one.
TEST_F(ReportRunTest, FilesMatchingTheFlagPatternsAreFlagged) {
    const ToolResult scan = Scan({"--no-duplicates", "--set", "flag_patterns=*.iso, *.doc"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::map<std::string, std::pair<uint64_t, uint64_t>> flagged;
    for (const TreeFile &file : walk.files()) {
        const std::string extension = file.name.substr(file.name.rfind('.') + 1);
        if (extension == "iso" || extension == "doc") {
            flagged[file.share].first += 1;
            flagged[file.share].second += file.size;
        }
    }
    std::map<std::string, std::pair<uint64_t, uint64_t>> stored;
    const Json::Value report = Show({"--shares"});
    for (const Json::Value &share : report["shares"]) {
        stored[share["name"].asString()] = {share["flagged_files"].asUInt64(),
                                            share["flagged_bytes"].asUInt64()};
    }
    EXPECT_EQ(stored, flagged);
}

}  // namespace
