// The report page's folder data: every folder in one chunk file, and the side table of each
// folder's allocated bytes and largest files it is made from.
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "model/folder_file_table.h"
#include "model/report_data.h"
#include "page/report_page_folders.h"
#include "support/test_env.h"

namespace {

using tarn::tool::ChunkFolders;
using tarn::tool::FolderChunks;
using tarn::tool::FolderFigures;
using tarn::tool::FolderFileFacts;
using tarn::tool::FolderFileTableWriter;
using tarn::tool::ReportData;

// The object a script statement passes or assigns, read as JSON (plain names only here).
Json::Value ObjectOf(const std::string &script) {
    const size_t open = script.find('{');
    const size_t close = script.rfind('}');
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string failure;
    EXPECT_TRUE(reader->parse(script.data() + open, script.data() + close + 1, &value, &failure))
        << failure;
    return value;
}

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

// Every record of every chunk by folder id, and the chunk that holds it.
std::map<std::string, std::pair<size_t, Json::Value>> Records(const FolderChunks &chunks) {
    std::map<std::string, std::pair<size_t, Json::Value>> records;
    for (size_t chunk = 0; chunk < chunks.chunks.size(); ++chunk) {
        const std::string &text = chunks.chunks[chunk];
        EXPECT_EQ(text.rfind("TARN_FOLDERS(" + std::to_string(chunk) + ",{", 0), 0u);
        const Json::Value object = ObjectOf(text);
        for (const std::string &id : object.getMemberNames()) {
            EXPECT_EQ(records.count(id), 0u) << "folder " << id << " twice";
            records[id] = {chunk, object[id]};
        }
    }
    return records;
}

// A share root with 3,100 folders of 1 to 3,100 bytes, the largest holding one more of 1 byte,
// and 7 bytes of files of its own; the side table knows the allocated bytes and the largest
// files of two folders. Cut into small chunks, every folder is in exactly one of them, each
// parent names the chunk of each child, children come largest first, and nothing is summed up.
TEST(ReportPageDataTest, EveryFolderIsInOneChunkAndItsParentNamesThatChunk) {
    constexpr uint32_t kChildren = 3100;
    ReportData data;
    uint64_t total = 7 + 1;
    for (uint32_t i = 1; i <= kChildren; ++i)
        total += i;
    AddFolder(data, 0, 0, "/s", kChildren + 2, total);
    for (uint32_t i = kChildren; i >= 1; --i)
        AddFolder(data, i, 0, "/s/d" + std::to_string(i), 1 + (i == kChildren),
                  i + (i == kChildren));
    AddFolder(data, kChildren + 1, kChildren, "/s/d3100/inner", 1, 1);
    data.shares.push_back({0, "s", "/s", kChildren + 2, kChildren + 2, total, 0, 0});
    std::unordered_map<uint32_t, FolderFileFacts> side;
    side[0] = {1u << 20, 8192, {{"big", 7, 8192, 1000, 1700000000}}};
    side[kChildren + 1] = {4096, 4096, {{"one\nline", 1, 4096, 0, 1600000000}}};

    const FolderChunks chunks = ChunkFolders(data, side, 16 * 1024);
    ASSERT_GT(chunks.chunks.size(), 3u);
    const auto records = Records(chunks);
    ASSERT_EQ(records.size(), data.folders.size());
    ASSERT_EQ(chunks.roots.size(), 1u);
    EXPECT_EQ(chunks.roots[0].bytes, total);
    EXPECT_EQ(chunks.roots[0].allocated, 1u << 20);
    EXPECT_EQ(records.at("0").first, chunks.roots[0].chunk);
    // [parent, name, files, bytes, allocated, own files, own bytes, own allocated, children,
    //  largest files]
    const Json::Value &root = records.at("0").second;
    EXPECT_EQ(root[1].asString(), "s");
    EXPECT_EQ(root[3].asUInt64(), total);
    EXPECT_EQ(root[4].asUInt64(), 1u << 20);
    EXPECT_EQ(root[5].asUInt64(), 1u);
    EXPECT_EQ(root[6].asUInt64(), 7u);
    EXPECT_EQ(root[7].asUInt64(), 8192u);
    EXPECT_EQ(root[9], ObjectOf("{\"a\":[\"big\",7,8192,1000,1700000000]}")["a"]);
    const Json::Value &children = root[8];
    ASSERT_EQ(children.size(), 6u * kChildren);
    uint64_t previous = UINT64_MAX, listed = 0;
    for (Json::ArrayIndex at = 0; at < children.size(); at += 6) {
        const std::string id = std::to_string(children[at].asUInt());
        ASSERT_EQ(records.count(id), 1u);
        EXPECT_EQ(records.at(id).first, children[at + 5].asUInt64()) << "chunk of " << id;
        EXPECT_EQ(records.at(id).second[0].asUInt(), 0u);
        EXPECT_EQ(records.at(id).second[1].asString(), children[at + 1].asString());
        EXPECT_LE(children[at + 3].asUInt64(), previous);
        previous = children[at + 3].asUInt64();
        listed += previous;
    }
    EXPECT_EQ(listed + root[6].asUInt64(), total);
    EXPECT_EQ(children[1].asString(), "d3100");
    const Json::Value &inner = records.at(std::to_string(kChildren + 1)).second;
    EXPECT_EQ(inner[0].asUInt(), kChildren);
    EXPECT_EQ(inner[1].asString(), "inner");
    EXPECT_EQ(inner[4].asUInt64(), 4096u);
    EXPECT_EQ(inner[9][0].asString(), "one\\nline") << "a backslash is written as two";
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
    writer.Add({longName, 5, 4096, 7, 100});
    writer.Open(2);
    for (size_t i = 0; i < hostile.size(); ++i)
        writer.Add({hostile[i], 1000 + i, 512 * i, static_cast<uint32_t>(i), -5});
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
