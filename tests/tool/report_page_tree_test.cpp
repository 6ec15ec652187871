// The report page on a tree of about 20,000 folders, in headless Chromium: folders chosen among
// the smallest are opened through the drill-down from the top and show the bytes, allocated
// bytes and files an independent walk of the tree counts, and their largest files; a sparse
// file shows its apparent and its allocated size; owners come in byte order; at 390 by 844
// pixels nothing is wider than the window; a page copied without its data files says so; a
// folder of 100,000 children is drawn a page at a time. The browser side lives in
// report_page_tree_browser.js; this side builds the tree, walks it and writes what the page
// must show.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_env.h"
#include "text/json_text.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::RunProgram;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;
using tarn::tool::Base64;
using tarn::tool::JsonWriter;

constexpr int kTop = 20, kMiddle = 10, kLeaves = 10, kLeafFolders = 10;  // 22,220 folders
constexpr int kWideChildren = 100000;
constexpr uint64_t kSparseBytes = 1ull << 30;

std::string SourceDir() {
    const char *source = std::getenv("TARN_SOURCE_DIR");
    return source != nullptr ? source : ".";
}

// What an independent walk counts below a folder: files, apparent and allocated bytes.
struct Walked {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t allocated = 0;
    std::vector<std::pair<std::string, uint64_t>> own;  // the folder's own files: name, size
    std::vector<std::string> components;                // below the share's root
};

class ReportPageTreeTest : public TarnTest {
  protected:
    void SetUp() override {
        chromium = tarn::test::FindOnPath("chromium");
        node = tarn::test::FindOnPath("node");
        if (chromium.empty())
            GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs Debian's "
                            "chromium); the report page cannot be opened in a browser";
        ASSERT_FALSE(node.empty()) << "node is not installed (scripts/setup.sh installs it)";
        share = root.path() + "/tree/big";
        wide = root.path() + "/tree/wide";
        MakeTree();
        const ToolResult result = RunTool({"scan", "--limit", "200", share, wide});
        ASSERT_EQ(result.status, 0) << result.err;
        page = result.LastLine();
        const ToolResult owners = RunTool({"show", "--owners", "--top", "3"});
        ASSERT_EQ(owners.status, 0) << owners.err;
        shownOwners = owners.out;
    }

    // Files of 1 to about 9,000 bytes, a few per leaf, some leaves empty; owners 0 and, as root,
    // 2001 to 2003 with different totals; hostile names in one folder.
    void MakeTree() {
        int counter = 0;
        for (int a = 0; a < kTop; ++a) {
            for (int b = 0; b < kMiddle; ++b) {
                for (int c = 0; c < kLeaves; ++c) {
                    for (int d = 0; d < kLeafFolders; ++d, ++counter) {
                        const std::string leaf = share + "/t" + std::to_string(a) + "/m" +
                                                 std::to_string(b) + "/l" + std::to_string(c) +
                                                 "/f" + std::to_string(d);
                        fs::create_directories(leaf);
                        for (int f = 0; f < counter % 3; ++f) {
                            const size_t size = 1 + (counter * 7919 + f * 104729) % 9000;
                            const std::string file = leaf + "/file" + std::to_string(f) + ".dat";
                            WriteFile(file, std::string(size, 'x'));
                            if (::geteuid() == 0 && counter % 5 != 0) {
                                ASSERT_EQ(::chown(file.c_str(), 2000 + counter % 5, 2000), 0);
                            }
                        }
                    }
                }
            }
        }
        // One folder of many files: more than the page keeps of each folder.
        for (int f = 0; f < 30; ++f)
            WriteFile(share + "/t0/many/file" + std::to_string(f) + ".txt",
                      std::string(100 + 37 * f, 'm'));
        // A sparse file: 1 GiB apparent, one block written.
        const std::string sparse = share + "/t1/sparse/disk.img";
        WriteFile(sparse, "");
        const int fd = ::open(sparse.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "end", 3, kSparseBytes - 3), 3);
        ::close(fd);
        // A folder name of 255 bytes and files named with every control byte and invalid bytes.
        longName = std::string(255, 'n');
        const std::string hostile = share + "/t2/" + longName;
        for (int byte = 1; byte < 0x20; ++byte)
            WriteFile(hostile + "/c" + std::string(1, static_cast<char>(byte)), "control");
        WriteFile(hostile + "/del\x7f", "del");
        WriteFile(hostile + "/bad\xff\xfe", "bad");
        WriteFile(hostile + "/back\\slash", "backslash");
        fs::create_directories(wide);
        for (int i = 0; i < kWideChildren; ++i)
            fs::create_directory(wide + "/d" + std::to_string(i));
        WriteFile(wide + "/d7/one.txt", "one");
    }

    // Every folder of the share with what lies below it, as lstat sees it.
    std::map<std::string, Walked> Walk() {
        std::map<std::string, Walked> folders;
        folders[share] = {};
        for (auto it = fs::recursive_directory_iterator(share); it != fs::end(it); ++it) {
            const std::string path = it->path().string();
            struct stat status;
            EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
            if (S_ISDIR(status.st_mode)) {
                Walked &folder = folders[path];
                for (const auto &part : fs::relative(it->path(), share))
                    folder.components.push_back(part.string());
                continue;
            }
            const uint64_t allocated = static_cast<uint64_t>(status.st_blocks) * 512;
            folders[it->path().parent_path().string()].own.push_back(
                {it->path().filename().string(), static_cast<uint64_t>(status.st_size)});
            for (fs::path up = it->path().parent_path();; up = up.parent_path()) {
                Walked &folder = folders[up.string()];
                ++folder.files;
                folder.bytes += static_cast<uint64_t>(status.st_size);
                folder.allocated += allocated;
                if (up.string() == share)
                    break;
            }
        }
        return folders;
    }

    void WriteFolder(JsonWriter &json, const Walked &folder, std::string_view key = {}) {
        json.BeginObject(key);
        json.BeginArray("path");
        for (const std::string &part : folder.components)
            json.Text("", Base64(part));
        json.EndArray();
        json.Number("bytes", folder.bytes).Number("files", folder.files);
        json.Number("allocated", folder.allocated);
        std::vector<std::pair<std::string, uint64_t>> own = folder.own;
        std::sort(own.begin(), own.end(), [](const auto &a, const auto &b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        json.BeginArray("largest");
        for (size_t i = 0; i < own.size() && i < 10; ++i)
            json.BeginObject()
                .Text("b64", Base64(own[i].first))
                .Number("size", own[i].second)
                .EndObject();
        json.EndArray().EndObject();
    }

    std::string Expected() {
        std::map<std::string, Walked> folders = Walk();
        std::map<uint32_t, uint64_t> owners;
        uint64_t fileCount = 0;
        for (const std::string &top : {share, wide}) {
            for (auto it = fs::recursive_directory_iterator(top); it != fs::end(it); ++it) {
                struct stat status;
                if (::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                    owners[status.st_uid] += static_cast<uint64_t>(status.st_size);
                    ++fileCount;
                }
            }
        }
        ranking.clear();
        std::vector<const Walked *> bySize;
        for (const auto &[path, folder] : folders) {
            if (path != share)
                bySize.push_back(&folder);
        }
        std::stable_sort(bySize.begin(), bySize.end(),
                         [](const Walked *a, const Walked *b) { return a->bytes < b->bytes; });
        JsonWriter json;
        json.BeginObject().Text("share", "big").Number("folderCount", folders.size());
        json.BeginArray("smallest");
        // Thirty among the smallest: every 37th of the smallest thousand, from all over the tree.
        for (size_t i = 0; i < 30; ++i)
            WriteFolder(json, *bySize[i * 37]);
        json.EndArray();
        WriteFolder(json, folders.at(share + "/t0/many"), "many");
        WriteFolder(json, folders.at(share + "/t1/sparse"), "sparse");
        WriteFolder(json, folders.at(share + "/t2/" + longName), "hostile");
        json.BeginArray("ownerBytes");
        std::vector<std::pair<uint64_t, uint32_t>> ranked;
        for (const auto &[uid, bytes] : owners)
            ranked.emplace_back(bytes, uid);
        std::sort(ranked.rbegin(), ranked.rend());
        for (const auto &[bytes, uid] : ranked) {
            json.BeginObject().Number("uid", uid).Number("bytes", bytes).EndObject();
            const struct passwd *user = ::getpwuid(uid);
            ranking.push_back(user != nullptr ? user->pw_name : std::to_string(uid));
        }
        json.EndArray();
        json.Number("sparseBytes", kSparseBytes).Number("wideChildren", kWideChildren);
        json.Text("sharePath", Base64(share)).Number("fileCount", fileCount);
        json.EndObject();
        return json.str();
    }

    void CheckInBrowser(const std::string &pagePath, const std::string &mode) {
        if (expected.empty())
            expected = Expected();
        const std::string expectedPath = WriteFile(root.path() + "/expected.json", expected);
        const ToolResult result =
            RunProgram({node, SourceDir() + "/tests/tool/report_page_tree_browser.js",
                        "file://" + pagePath, expectedPath, mode});
        std::printf("%s", result.out.c_str());
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("checks passed"), std::string::npos) << result.out << result.err;
    }

    std::string chromium, node, share, wide, page, longName, shownOwners, expected;
    std::vector<std::string> ranking;  // owner names by bytes, largest first
};

// One tree for every case, as it takes a while to make.
TEST_F(ReportPageTreeTest, OpensEveryFolderWithItsFiguresAndLargestFilesOnAnyScreen) {
    CheckInBrowser(page, "tree");
    // Copied elsewhere with its folder, the page still opens folders; copied without its data
    // files, it says what is missing instead of showing nothing.
    const fs::path run = fs::path(page).parent_path();
    const fs::path copy = root.path() + "/copy/run";
    fs::create_directories(copy.parent_path());
    fs::copy(run, copy, fs::copy_options::recursive);
    CheckInBrowser((copy / "report.html").string(), "copied");
    const fs::path alone = root.path() + "/alone";
    fs::create_directories(alone);
    fs::copy_file(page, alone / "report.html");
    CheckInBrowser((alone / "report.html").string(), "alone");
    // show --owners --top 3 prints the rows of the owners with the most bytes, largest first.
    std::vector<std::string> users;
    std::istringstream lines(shownOwners);
    std::string line, user;
    while (std::getline(lines, line) && line != "usage by owner:") {
    }
    EXPECT_EQ(line, "usage by owner:") << shownOwners;
    size_t rows = 0;
    while (std::getline(lines, line) && std::istringstream(line) >> user) {
        ++rows;
        if (users.empty() || users.back() != user)
            users.push_back(user);
    }
    EXPECT_EQ(rows, std::min<size_t>(3, ranking.size() + 1)) << shownOwners;
    ASSERT_LE(users.size(), ranking.size()) << shownOwners;
    for (size_t i = 0; i < users.size(); ++i)
        EXPECT_EQ(users[i], ranking[i]) << shownOwners;
}

}  // namespace
