// The duplicate limit of a whole run: the groups listed, and what the summary, `show --json`,
// RUN and the page say the limit left out, against a count of the tree's own sets.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// What a run said about its duplicates, read from each place that tells it.
struct Figures {
    uint64_t limit = 0;
    uint64_t setsLeft = 0;
    uint64_t filesLeft = 0;

    bool operator==(const Figures &other) const {
        return limit == other.limit && setsLeft == other.setsLeft && filesLeft == other.filesLeft;
    }
};

std::ostream &operator<<(std::ostream &out, const Figures &figures) {
    return out << "limit " << figures.limit << ", " << figures.setsLeft << " sets ("
               << figures.filesLeft << " files) left";
}

// The sets a limit lists and leaves, counted from the tree: the passes take the sets largest
// file first, list each while its files fit beside those already listed, and end at the first
// that does not fit or once the limit is reached.
struct Expected {
    uint64_t setsListed = 0;
    uint64_t filesListed = 0;
    uint64_t setsLeft = 0;
    uint64_t filesLeft = 0;
};

Expected Count(const std::vector<int> &sets, uint64_t limit) {
    Expected expected;
    bool ended = false;
    for (const int files : sets) {
        ended = ended || expected.filesListed >= limit || expected.filesListed + files > limit;
        if (ended) {
            ++expected.setsLeft;
            expected.filesLeft += files;
        } else {
            ++expected.setsListed;
            expected.filesListed += files;
        }
    }
    return expected;
}

uint64_t Number(const std::string &text, const std::string &pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)))
        return UINT64_MAX;
    return std::stoull(match[1].str());
}

class DuplicateLimitTest : public TarnTest {
  protected:
    void SetUp() override { tree = root.path() + "/tree"; }

    // Sets of copies, given by their number of files in the order the passes take them: set r
    // is a file "set<r>.bin" in the folders c0, c1, ..., of one content, larger than set r+1.
    void WriteSets(const std::vector<int> &sets) {
        for (size_t rank = 0; rank < sets.size(); ++rank) {
            std::mt19937 random(static_cast<unsigned>(rank));
            std::string content(64 + 8 * (sets.size() - rank), '\0');
            for (char &c : content)
                c = static_cast<char>(random());
            for (int copy = 0; copy < sets[rank]; ++copy) {
                WriteFile(
                    tree + "/c" + std::to_string(copy) + "/set" + std::to_string(rank) + ".bin",
                    content);
            }
        }
    }

    ToolResult Scan(const std::vector<std::string> &options) {
        std::vector<std::string> args = {"scan", "--top", "0"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(tree);
        return RunTool(args);
    }

    Json::Value ShowDuplicates() {
        const ToolResult result = RunTool({"show", "--json", "--duplicates"});
        EXPECT_EQ(result.status, 0) << result.err;
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(result.out);
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value["duplicates"];
    }

    static Figures FromJson(const Json::Value &duplicates) {
        return {duplicates["limit"].asUInt64(), duplicates["sets_left"].asUInt64(),
                duplicates["files_left"].asUInt64()};
    }

    static Figures FromRunFile(const std::string &folder) {
        const std::string run = ReadFile(folder + "/RUN");
        return {Number(run, "duplicate_limit=\"(\\d+)\""),
                Number(run, "duplicate_sets_left=\"(\\d+)\""),
                Number(run, "duplicate_files_left=\"(\\d+)\"")};
    }

    // The run's figures as the page carries them, in report.html or a data file beside it.
    static Figures FromPage(const std::string &folder) {
        std::string page;
        for (const auto &entry : fs::recursive_directory_iterator(folder)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".html" || extension == ".js"))
                page += ReadFile(entry.path().string());
        }
        return {Number(page, "duplicateLimit\"?:(\\d+)"),
                Number(page, "duplicateSetsLeft\"?:(\\d+)"),
                Number(page, "duplicateFilesLeft\"?:(\\d+)")};
    }

    // The summary's notice, without the thousands separators: its numbers of sets and files.
    static bool SummaryNotice(const std::string &out, Figures &figures) {
        std::string plain = out;
        plain.erase(std::remove(plain.begin(), plain.end(), ','), plain.end());
        std::smatch match;
        if (!std::regex_search(plain, match,
                               std::regex("the limit of (\\d+) files? ended the search: "
                                          "(\\d+) candidate sets? \\((\\d+) files?\\)")))
            return false;
        figures = {std::stoull(match[1].str()), std::stoull(match[2].str()),
                   std::stoull(match[3].str())};
        return true;
    }

    // Checks one run against the count of the tree's sets.
    void ExpectRun(const ToolResult &scan, const std::vector<int> &sets, uint64_t limit,
                   const std::string &what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(scan.status, 0) << scan.err;
        const Expected expected = Count(sets, limit);
        const Figures told{limit, expected.setsLeft, expected.filesLeft};
        const Json::Value duplicates = ShowDuplicates();
        uint64_t listedFiles = 0;
        for (const Json::Value &group : duplicates["list"])
            listedFiles += group["files"].size();
        EXPECT_EQ(duplicates["list"].size(), expected.setsListed);
        EXPECT_EQ(listedFiles, expected.filesListed);
        EXPECT_EQ(FromJson(duplicates), told);
        const std::string folder = fs::path(scan.LastLine()).parent_path().string();
        EXPECT_EQ(FromRunFile(folder), told);
        EXPECT_EQ(FromPage(folder), told);
        uint64_t allFiles = 0;
        for (const int files : sets)
            allFiles += files;
        Figures notice;
        const bool noticed = SummaryNotice(scan.out, notice);
        EXPECT_EQ(noticed, listedFiles < allFiles) << scan.out;
        if (noticed) {
            EXPECT_EQ(notice, told) << scan.out;
        }
    }

    std::string tree;
};

TEST_F(DuplicateLimitTest, TheNoticeNamesExactlyTheSetsAndFilesNotListed) {
    // Sets of 2 to 300 copies, more than 5000 files in all, so that every limit cuts, some in
    // a set bigger than the room left, some where a set ends exactly at the limit.
    std::vector<int> sets;
    const int pattern[] = {2, 300, 5, 120, 2, 37, 250, 3, 64, 10, 180, 2, 299, 25};
    for (int total = 0; total <= 5100;) {
        for (const int files : pattern) {
            sets.push_back(files);
            total += files;
        }
    }
    WriteSets(sets);
    for (const uint64_t limit : {2, 10, 200, 3000, 4999, 5000}) {
        ExpectRun(Scan({"--limit", std::to_string(limit)}), sets, limit,
                  "limit " + std::to_string(limit));
    }
}

TEST_F(DuplicateLimitTest, ASetBiggerThanTheRoomLeftIsCountedAtTheDefaultLimit) {
    // One large pair, then 250 copies of one small file: the copies do not fit beside the pair.
    const std::vector<int> sets = {2, 250};
    WriteSets(sets);
    ExpectRun(Scan({}), sets, 200, "the default limit");
    ExpectRun(Scan({"--limit", "5000"}), sets, 5000, "all listed");
}

TEST_F(DuplicateLimitTest, AnEmptyProfileValueIsTheDefaultEverywhere) {
    const std::vector<int> sets = {2, 3, 150, 2, 60, 4};
    WriteSets(sets);
    ExpectRun(Scan({"--set", "duplicate_number="}), sets, 200, "duplicate_number empty");
    const std::string config = ReadFile(root.path() + "/usr/tarn/etc/tarnreport.conf");
    EXPECT_NE(config.find("duplicate_number = \n"), std::string::npos) << config;
}

}  // namespace
