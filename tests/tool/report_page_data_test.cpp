// The report page's folder data: every folder in the page's order in its chunk files, and the
// side table of each folder's allocated bytes and largest files it is made from.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "model/folder_file_table.h"
#include "model/report_data.h"
#include "page/report_page_folders.h"
#include "support/test_env.h"

namespace {

using tarn::tool::FolderFigures;
using tarn::tool::FolderFileFacts;
using tarn::tool::FolderFileTableIndex;
using tarn::tool::FolderFileTableWriter;
using tarn::tool::PageFolders;
using tarn::tool::ReportData;

void AddFolder(ReportData &data, uint32_t id, uint32_t parent, const std::string &path,
               uint64_t files, uint64_t bytes) {
    FolderFigures folder;
    folder.id = id;
    folder.parentId = parent;
    folder.share = "s";
    folder.path = path;
    folder.files = files;
    folder.bytes = bytes;
    data.folders[id] = folder;
    if (parent != id)
        data.folders[parent].children.push_back(id);
}

std::string FromBase64(const std::string &text) {
    static const std::string kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const size_t digit = kDigits.find(c);
        if (digit == std::string::npos)
            break;
        bits = (bits << 6) | static_cast<uint32_t>(digit);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return bytes;
}

// The lines of a chunk file's statement, call(chunk, "<base64 of zlib data>"), as the page
// inflates them.
std::vector<std::string> ChunkLines(const std::string &statement, const std::string &call,
                                    size_t chunk) {
    const std::string head = call + "(" + std::to_string(chunk) + ",\"";
    EXPECT_EQ(statement.rfind(head, 0), 0u) << statement.substr(0, 40);
    const std::string packed = FromBase64(statement.substr(head.size()));
    std::string text(1 << 22, '\0');
    uLongf size = text.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(text.data()), &size,
                         reinterpret_cast<const Bytef *>(packed.data()), packed.size()),
              Z_OK);
    text.resize(size);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (!text.empty() && text.back() == '\n')
        lines.push_back("");
    return lines;
}

// The fields of a line as the page splits it, empty fields kept.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t end = line.find('/', start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

uint64_t From36(const std::string &text) {
    return std::stoull(text, nullptr, 36);
}

// One folder as the page reads it: name/files/bytes/allocated/children, and the number of its
// first child.
struct PageFolder {
    std::string name;
    uint64_t files = 0, bytes = 0, allocated = 0, children = 0, firstChild = 0;
};

// A folder's own files as the page reads them: its line, and its listed files from the columns.
struct OwnFiles {
    std::string line;
    std::vector<std::vector<std::string>> files;  // name, size, allocated, uid, mtime
};

std::vector<OwnFiles> FilesOf(const std::vector<std::string> &lines) {
    EXPECT_GE(lines.size(), 5u);
    std::vector<std::vector<std::string>> columns;
    for (size_t at = lines.size() - 5; at < lines.size(); ++at)
        columns.push_back(Fields(lines[at]));
    std::vector<OwnFiles> folders;
    size_t next = 0;
    for (size_t at = 0; at + 5 < lines.size(); ++at) {
        folders.push_back({lines[at], {}});
        if (lines[at].empty())
            continue;
        const std::vector<std::string> own = Fields(lines[at]);
        EXPECT_EQ(own.size(), 4u) << lines[at];
        for (uint64_t i = 0; i < From36(own.at(3)); ++i, ++next) {
            std::vector<std::string> file;
            for (const std::vector<std::string> &column : columns)
                file.push_back(next < column.size() ? column[next] : "<none>");
            folders.back().files.push_back(file);
        }
    }
    for (const std::vector<std::string> &column : columns)
        EXPECT_EQ(column.size(), std::max<size_t>(next, 1)) << "each listed file once";
    return folders;
}

// A share root with 3,100 folders of one file of 1 to 3,100 bytes, the largest holding one more
// folder of 1 byte and an empty one, and 15 files of its own; the side table knows the allocated
// bytes and the largest files. In the page's order the root comes first, then its children largest
// first, then the child's child; each folder names its children by their count, its own files come
// with it, the 10 largest of them, and nothing is summed up.
TEST(ReportPageDataTest, FoldersComeBreadthFirstAndNameTheirChildrenByCount) {
    constexpr uint32_t kChildren = 3100;
    constexpr uint32_t kInner = kChildren + 1;
    ReportData data;
    uint64_t total = 120 + 1;  // the root's own files, 1 to 15 bytes, and the inner folder's
    for (uint32_t i = 1; i <= kChildren; ++i)
        total += i;
    AddFolder(data, 0, 0, "/s", kChildren + 1 + 15, total);
    for (uint32_t i = kChildren; i >= 1; --i)
        AddFolder(data, i, 0, "/s/d" + std::to_string(i), 1 + (i == kChildren),
                  i + (i == kChildren));
    AddFolder(data, kInner, kChildren, "/s/d3100/inner", 1, 1);
    AddFolder(data, kInner + 1, kChildren, "/s/d3100/empty", 0, 0);
    data.shares.push_back({0, "s", "/s", kChildren + 16, kChildren + 3, total, 0, 0});

    const tarn::test::TempRoot dir;
    const std::string path = dir.path() + "/" + tarn::tool::kFolderFileTableName;
    FolderFileTableWriter writer;
    ASSERT_TRUE(writer.Create(path));
    writer.Open(0);
    for (uint64_t size = 1; size <= 15; ++size)
        writer.Add("f" + std::to_string(size), size, 4096, 1000, size == 15 ? -1 : 1700000000);
    writer.Open(kChildren);
    writer.Open(kInner);
    writer.Add("one\nline\xff", 1, 4096, 0, 1600000000);
    writer.Close();
    writer.Close();
    writer.Close();
    ASSERT_TRUE(writer.Finish());
    FolderFileTableIndex side;
    std::string error;
    ASSERT_TRUE(side.Open(path, error)) << error;

    const PageFolders folders(data, side);
    ASSERT_EQ(folders.ChunkCount(), (data.folders.size() + tarn::tool::kFoldersPerChunk - 1) /
                                        tarn::tool::kFoldersPerChunk);
    ASSERT_GT(folders.ChunkCount(), 1u);
    ASSERT_EQ(folders.Roots().size(), 1u);
    EXPECT_EQ(folders.Roots()[0].number, 0u);
    EXPECT_EQ(folders.Roots()[0].bytes, total);
    EXPECT_EQ(folders.Roots()[0].allocated, 16u * 4096);
    EXPECT_EQ(folders.Roots()[0].path, "/s");
    std::vector<PageFolder> order;
    std::vector<OwnFiles> files;
    for (size_t chunk = 0; chunk < folders.ChunkCount(); ++chunk) {
        const std::vector<std::string> lines =
            ChunkLines(folders.FolderChunk(chunk), "TARN_FOLDERS", chunk);
        ASSERT_FALSE(lines.empty());
        uint64_t next = From36(lines[0]);
        for (size_t at = 1; at < lines.size(); ++at) {
            const std::vector<std::string> fields = Fields(lines[at]);
            ASSERT_EQ(fields.size(), 5u) << lines[at];
            order.push_back({fields[0], From36(fields[1]), From36(fields[2]), From36(fields[3]),
                             From36(fields[4]), next});
            next += order.back().children;
        }
        std::string statement;
        ASSERT_TRUE(folders.FileChunk(chunk, statement, error)) << error;
        const std::vector<OwnFiles> own = FilesOf(ChunkLines(statement, "TARN_FILES", chunk));
        EXPECT_EQ(own.size(), lines.size() - 1) << "one line of files for each folder";
        files.insert(files.end(), own.begin(), own.end());
    }
    ASSERT_EQ(order.size(), data.folders.size());
    EXPECT_EQ(order[0].name, "s");
    EXPECT_EQ(order[0].bytes, total);
    EXPECT_EQ(order[0].allocated, 16u * 4096);
    EXPECT_EQ(order[0].children, kChildren);
    EXPECT_EQ(order[0].firstChild, 1u);
    uint64_t previous = UINT64_MAX, listed = 0;
    for (uint64_t n = 1; n <= kChildren; ++n) {
        EXPECT_LE(order[n].bytes, previous);
        previous = order[n].bytes;
        listed += previous;
    }
    EXPECT_EQ(listed + 120, total);
    EXPECT_EQ(order[1].name, "d3100");
    EXPECT_EQ(order[1].children, 2u);
    ASSERT_EQ(order[1].firstChild, kChildren + 1u);
    EXPECT_EQ(order[kChildren + 1].name, "inner");
    EXPECT_EQ(order[kChildren + 1].allocated, 4096u);
    EXPECT_EQ(order[kChildren].name, "d1");

    // own files/own bytes/own allocated/files listed; the files name, size, allocated, uid,
    // mtime, the allocated size left out where it is the size in whole 4 KiB blocks.
    EXPECT_EQ(files[0].line, "f/3c/1beo/a") << "15 files, 120 bytes, 15 blocks, 10 listed";
    ASSERT_EQ(files[0].files.size(), tarn::tool::kPageFilesPerFolder);
    EXPECT_EQ(files[0].files[0], (std::vector<std::string>{"f15", "f", "", "rs", "-1"}));
    EXPECT_EQ(files[0].files[9][0], "f6");
    EXPECT_EQ(files[1].line, "1/2e4/0/0") << "3,100 bytes in a file the side table does not know";
    EXPECT_EQ(order[kChildren + 2].name, "empty");
    EXPECT_EQ(files[kChildren + 2].line, "") << "a folder without files of its own";
    ASSERT_EQ(files[kChildren + 1].files.size(), 1u);
    const std::vector<std::string> &inner = files[kChildren + 1].files[0];
    EXPECT_EQ(inner[0], "one\\nline\\377") << "escaped as the terminal shows it";
    EXPECT_EQ(inner[2], "") << "one block";
    EXPECT_EQ(From36(inner[4]), 1600000000u);
}

// The side table read back as it was written: subtree sums of allocated bytes, the largest files
// of each folder (at most the fixed number, largest first), a name of 255 bytes and names with
// every control byte and bytes that are not UTF-8 kept exactly.
TEST(ReportPageDataTest, TheFolderFileTableKeepsEachFoldersLargestFilesExactly) {
    const tarn::test::TempRoot dir;
    const std::string path = dir.path() + "/" + tarn::tool::kFolderFileTableName;
    FolderFileTableWriter writer;
    ASSERT_TRUE(writer.Create(path));
    std::vector<std::string> hostile;
    for (int byte = 1; byte < 0x20; ++byte)
        hostile.push_back("c" + std::string(1, static_cast<char>(byte)) + "\x7f\xff\xfe");
    const std::string longName(255, 'n');
    writer.Open(1);
    writer.Add(longName, 5, 4096, 7, 100);
    writer.Open(2);
    for (size_t i = 0; i < hostile.size(); ++i)
        writer.Add(hostile[i], 1000 + i, 512 * i, static_cast<uint32_t>(i), -5);
    writer.Close();
    writer.Open(3);
    writer.Close();
    writer.Close();
    ASSERT_TRUE(writer.Finish());

    std::unordered_map<uint32_t, FolderFileFacts> table;
    std::string error;
    ASSERT_TRUE(tarn::tool::ReadFolderFileTable(path, table, error)) << error;
    ASSERT_EQ(table.size(), 3u);
    const FolderFileFacts &two = table.at(2);
    ASSERT_EQ(two.largest.size(), tarn::tool::kLargestFilesPerFolder);
    for (size_t i = 0; i < two.largest.size(); ++i) {
        const size_t wanted = hostile.size() - 1 - i;
        EXPECT_EQ(two.largest[i].name, hostile[wanted]);
        EXPECT_EQ(two.largest[i].size, 1000 + wanted);
        EXPECT_EQ(two.largest[i].uid, wanted);
        EXPECT_EQ(two.largest[i].mtime, -5);
    }
    uint64_t allocated = 0;
    for (size_t i = 0; i < hostile.size(); ++i)
        allocated += 512 * i;
    EXPECT_EQ(two.subtreeAllocated, allocated);
    EXPECT_EQ(table.at(3).largest.size(), 0u);
    EXPECT_EQ(table.at(1).ownAllocated, 4096u);
    EXPECT_EQ(table.at(1).subtreeAllocated, 4096u + allocated);
    ASSERT_EQ(table.at(1).largest.size(), 1u);
    EXPECT_EQ(table.at(1).largest[0].name, longName);

    // A cut file is damaged, not half a table; a missing one is an empty table.
    const std::string bytes = tarn::test::ReadFile(path);
    tarn::test::WriteFile(path, bytes.substr(0, bytes.size() - 3));
    EXPECT_FALSE(tarn::tool::ReadFolderFileTable(path, table, error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    EXPECT_TRUE(tarn::tool::ReadFolderFileTable(dir.path() + "/none", table, error));
    EXPECT_TRUE(table.empty());
}

// A second language is a string table, not a change to the page: so every label the page's
// script asks for has its key in the English table the package ships.
TEST(ReportPageDataTest, EveryLabelOfThePageIsAKeyOfTheEnglishStringTable) {
    const char *source = std::getenv("TARN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string script =
        tarn::test::ReadFile(std::string(source) + "/tools/tarnreport/page/report.js");
    const std::string table = tarn::test::ReadFile(
        std::string(source) + "/data/root/usr/tarn/tarnman/webui/texts/enu/strings");
    std::set<std::string> keys;
    const std::regex keyLine("\\t(\\w+) = ");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), keyLine);
         it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1]);
    const std::regex label("L\\('(\\w+)'\\)");
    size_t labels = 0;
    for (auto it = std::sregex_iterator(script.begin(), script.end(), label);
         it != std::sregex_iterator(); ++it, ++labels)
        EXPECT_EQ(keys.count((*it)[1]), 1u) << (*it)[1];
    EXPECT_GT(labels, 40u);
}

}  // namespace
