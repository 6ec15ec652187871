// The data block of the report page: the drill-down's folders when a scan holds more than the
// page takes.
#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "page/report_page_data.h"
#include "run/report_data.h"
#include "support/test_env.h"

namespace {

using tarn::tool::FolderFigures;
using tarn::tool::kPageFolderLimit;
using tarn::tool::PageDataScript;
using tarn::tool::ReportData;
using tarn::tool::ReportPageInput;

// The object the data block assigns, read as JSON (the block holds only plain names here).
Json::Value DataOf(const std::string &script) {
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

// A share root with 3,100 folders of 1 to 3,100 bytes, the largest holding one more of 1 byte,
// and 7 bytes of files of its own: the page takes the root and the 2,999 largest folders, and
// sums up the rest in their parents.
TEST(ReportPageDataTest, TheLargestFoldersAreShownAndTheRestSummedUpInTheirParents) {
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

    const Json::Value page = DataOf(PageDataScript(data, ReportPageInput{}, {}, {}));
    const Json::Value &folders = page["folders"];
    ASSERT_EQ(folders.size(), kPageFolderLimit);
    // [parent index, name, share, files, bytes, own files, own bytes, folders not listed,
    //  their bytes, their files]
    const Json::Value &root = folders[0];
    EXPECT_EQ(root[0].asInt(), -1);
    EXPECT_EQ(root[1].asString(), "s");
    EXPECT_EQ(root[4].asUInt64(), total);
    EXPECT_EQ(root[5].asUInt64(), 1u);    // files in the root itself
    EXPECT_EQ(root[6].asUInt64(), 7u);    // their bytes
    EXPECT_EQ(root[7].asUInt64(), 101u);  // folders of 1 to 101 bytes not listed
    EXPECT_EQ(root[8].asUInt64(), 101u * 102 / 2);
    EXPECT_EQ(root[9].asUInt64(), 101u);
    const Json::Value &largest = folders[1];
    EXPECT_EQ(largest[0].asInt(), 0);
    EXPECT_EQ(largest[1].asString(), "d3100");
    EXPECT_EQ(largest[4].asUInt64(), 3101u);
    EXPECT_EQ(largest[7].asUInt64(), 1u);  // "inner", too small to be listed
    EXPECT_EQ(largest[8].asUInt64(), 1u);
    uint64_t listed = 0;
    for (Json::ArrayIndex i = 1; i < folders.size(); ++i) {
        EXPECT_LT(folders[i][0].asInt(), static_cast<int>(i)) << "a parent comes first";
        listed += folders[i][4].asUInt64();
    }
    EXPECT_EQ(listed + root[6].asUInt64() + root[8].asUInt64(), total);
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
