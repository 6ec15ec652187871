// The folder text written without RapidJSON's writer, and the readers of the texts as written:
// byte for byte the writer's text, and read exactly as the general reader reads it.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <tarnreport/tables.h>

#include "record_equality.h"
#include "scan/canonical_record.h"
#include "support/test_env.h"

namespace {

using tarn::scan::ReadCanonicalFile;
using tarn::scan::ReadCanonicalFolder;
using tarn::scan::ReadCanonicalFolderSummary;
using tarn::scan::ReadFolderSummary;
using tarn::scan::ReadGeneralFile;
using tarn::scan::ReadGeneralFolder;
using tarn::test::TarnTest;

template <typename V>
std::string Encode(const V &value) {
    std::string text;
    EXPECT_TRUE((Parsor<unsigned int, V>::genString(nullptr, 0, value, text)));
    return text;
}

// The Folder text as RapidJSON's compact writer gives it, which the format was defined by.
std::string WriterFolderText(const Folder &folder) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto key = [&writer](const std::string &text) {
        writer.Key(text.c_str(), static_cast<rapidjson::SizeType>(std::strlen(text.c_str())));
    };
    const auto sum = [&writer](const FolderSum &s) {
        writer.StartArray();
        writer.Double(static_cast<double>(s.size));
        writer.Double(static_cast<double>(s.flaggedSize));
        writer.Uint(static_cast<uint32_t>(s.count));
        writer.Uint(static_cast<uint32_t>(s.flaggedCount));
        writer.EndArray();
    };
    writer.StartObject();
    key(folder.name);
    writer.StartArray();
    writer.String(folder.path.c_str(),
                  static_cast<rapidjson::SizeType>(std::strlen(folder.path.c_str())));
    writer.Double(static_cast<double>(folder.sum.size));
    writer.Double(static_cast<double>(folder.sum.flaggedSize));
    writer.Uint(static_cast<uint32_t>(folder.sum.count));
    writer.Uint(static_cast<uint32_t>(folder.sum.flaggedCount));
    writer.Uint(folder.parentId);
    writer.StartArray();
    for (const uint32_t id : folder.subFolders)
        writer.Uint(id);
    writer.EndArray();
    writer.StartObject();
    for (const auto &[uid, ownerSum] : folder.ownerSums) {
        key(std::to_string(uid));
        sum(ownerSum);
    }
    writer.EndObject();
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Names of every byte value, escapes, a NUL that cuts the text, invalid UTF-8.
std::vector<std::string> OddNames() {
    std::vector<std::string> names = {"",
                                      "2018",
                                      "/data/photo/2018",
                                      "quote\"back\\slash/",
                                      "\b\t\n\f\r",
                                      std::string("cut\0here", 8),
                                      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                      "\xff\xfe\x80 invalid",
                                      std::string(255, 'n')};
    for (int byte = 1; byte < 256; ++byte)
        names.push_back("a" + std::string(1, static_cast<char>(byte)) + "z");
    return names;
}

// Numbers at the edges of both number forms, and at random scales.
uint64_t OddNumber(std::mt19937_64 &generator) {
    static const uint64_t kEdges[] = {0,
                                      1,
                                      9,
                                      10,
                                      UINT32_MAX,
                                      uint64_t{1} << 32,
                                      (uint64_t{1} << 53) - 1,
                                      uint64_t{1} << 53,
                                      (uint64_t{1} << 53) + 1,
                                      999999999999999999ull,
                                      UINT64_MAX};
    if (generator() % 4 == 0)
        return kEdges[generator() % std::size(kEdges)];
    return generator() >> (generator() % 64);
}

Folder RandomFolder(std::mt19937_64 &generator, const std::vector<std::string> &names) {
    Folder folder;
    folder.name = names[generator() % names.size()];
    folder.path = names[generator() % names.size()];
    folder.parentId = static_cast<uint32_t>(OddNumber(generator));
    folder.sum = {OddNumber(generator), OddNumber(generator), OddNumber(generator),
                  OddNumber(generator)};
    for (uint64_t i = generator() % 4; i > 0; --i)
        folder.subFolders.push_back(static_cast<uint32_t>(OddNumber(generator)));
    for (uint64_t i = generator() % 4; i > 0; --i) {
        folder.ownerSums[static_cast<uint32_t>(OddNumber(generator))] = {
            OddNumber(generator), OddNumber(generator), OddNumber(generator), OddNumber(generator)};
    }
    return folder;
}

File RandomFile(std::mt19937_64 &generator, const std::vector<std::string> &names) {
    File file;
    file.name = names[generator() % names.size()];
    file.folderId = static_cast<uint32_t>(OddNumber(generator));
    file.shareId = static_cast<uint32_t>(OddNumber(generator));
    file.mtime = static_cast<int64_t>(OddNumber(generator));
    file.atime = static_cast<int64_t>(OddNumber(generator));
    file.size = OddNumber(generator);
    return file;
}

// A summary holds the folder's fields but its lists.
bool SummaryOf(const FolderSummary &summary, const Folder &folder) {
    return summary.name == folder.name && summary.path == folder.path &&
           summary.parentId == folder.parentId && summary.sum == folder.sum;
}

bool HoldsInexactSize(const Folder &folder) {
    constexpr uint64_t kExact = uint64_t{1} << 53;
    bool inexact = folder.sum.size >= kExact || folder.sum.flaggedSize >= kExact;
    for (const auto &[uid, sum] : folder.ownerSums)
        inexact = inexact || sum.size >= kExact || sum.flaggedSize >= kExact;
    return inexact;
}

using CanonicalRecordTest = TarnTest;

TEST_F(CanonicalRecordTest, FolderTextIsTheWritersText) {
    const std::vector<std::string> names = OddNames();
    std::mt19937_64 generator(23);
    for (int i = 0; i < 20000; ++i) {
        const Folder folder = RandomFolder(generator, names);
        ASSERT_EQ(Encode(folder), WriterFolderText(folder)) << "folder " << i;
    }
}

// Every written text is read by the canonical reader, into what the general reader reads, with
// the NUL the table keeps after it and without it.
TEST_F(CanonicalRecordTest, EveryWrittenTextIsReadAsTheGeneralReaderReadsIt) {
    const std::vector<std::string> names = OddNames();
    std::mt19937_64 generator(29);
    std::size_t canonicalNumbers = 0;
    for (int i = 0; i < 20000; ++i) {
        const Folder folder = RandomFolder(generator, names);
        const std::string folderText = Encode(folder);
        const std::string fileText = Encode(RandomFile(generator, names));
        const std::size_t nul = i % 2;
        Folder general;
        ASSERT_TRUE(ReadGeneralFolder(folderText.c_str(), folderText.size() + nul, general));
        FolderSummary summary;
        ASSERT_TRUE(ReadFolderSummary(folderText.c_str(), folderText.size() + nul, summary));
        EXPECT_TRUE(SummaryOf(summary, general)) << folderText;
        Folder canonical;
        FolderSummary canonicalSummary;
        const bool summaryRead = ReadCanonicalFolderSummary(
            folderText.c_str(), folderText.size() + nul, canonicalSummary);
        if (ReadCanonicalFolder(folderText.c_str(), folderText.size() + nul, canonical)) {
            EXPECT_TRUE(canonical == general) << folderText;
            EXPECT_TRUE(summaryRead && SummaryOf(canonicalSummary, general)) << folderText;
            ++canonicalNumbers;
        } else {
            EXPECT_FALSE(summaryRead) << folderText;
            // Only sizes of 2^53 and more are written in another form than "N.0".
            EXPECT_TRUE(HoldsInexactSize(folder)) << folderText;
        }
        File generalFile;
        ASSERT_TRUE(ReadGeneralFile(fileText.c_str(), fileText.size() + nul, generalFile));
        File canonicalFile;
        if (ReadCanonicalFile(fileText.c_str(), fileText.size() + nul, canonicalFile)) {
            EXPECT_TRUE(canonicalFile == generalFile) << fileText;
        } else {
            EXPECT_GE(generalFile.size, uint64_t{1} << 53) << fileText;
        }
    }
    EXPECT_GT(canonicalNumbers, 1000u) << "the canonical reader must take the common texts";
    EXPECT_TRUE(log.messages().empty());
}

// Texts the general reader reads, or refuses, in forms the writer never gives: the canonical
// reader declines them and leaves the record untouched, so the general reader decides.
TEST_F(CanonicalRecordTest, OtherFormsAreLeftToTheGeneralReader) {
    const char *const folders[] = {
        R"({"f":["/p",1,0.0,1,0,2,[],{}]})",                         // size without ".0"
        R"({"f":["/p",1.00,0.0,1,0,2,[],{}]})",                      // another fraction
        R"({"f":["/p",1e3,0.0,1,0,2,[],{}]})",                       // an exponent
        R"({"f":["/p",01.0,0.0,1,0,2,[],{}]})",                      // a leading 0
        R"({"f":["/p",1.0,0.0,1,0,2,[],{}]} )",                      // white space after
        R"({ "f":["/p",1.0,0.0,1,0,2,[],{}]})",                      // white space inside
        R"({"f":["\/p",1.0,0.0,1,0,2,[],{}]})",                      // an escape the writer avoids
        R"({"f":["\u0000p",1.0,0.0,1,0,2,[],{}]})",                  // a NUL in the text
        R"({"f":["\u0041",1.0,0.0,1,0,2,[],{}]})",                   // an escaped printable byte
        R"({"f":["/p",1.0,0.0,1,0,2,[],{"007":[1.0,0.0,1,0]}]})",    // uid with a 0
        R"({"f":["/p",1.0,0.0,1,0,2,[],{"12abc":[1.0,0.0,1,0]}]})",  // uid strtol cuts
        R"({"f":["/p",1.0,0.0,1,0,2,[],{"4294967296":[1.0,0.0,1,0]}]})",  // beyond 32 bits
        R"({"f":["/p",1.0,0.0,1,0,2,[],{"1":[1.0,0.0,1,0,9]}]})",         // a fifth sum
        R"({"f":["/p",1.0,0.0,1,0,2,[],{}],"g":1})",                      // a second member
        R"({"f":["/p",1.0,0.0,1,0,4294967296,[],{}]})",                   // id beyond 32 bits
        R"({"f":["/p",1.0,0.0,1,0,2,[],{}]}x)",                           // text after the record
        R"({"f":["/p",1.0,0.0,1,0,2,[],{}])",                             // cut short
        R"({"f":["/p",-1.0,0.0,1,0,2,[],{}]})",                           // negative
        "{\"f\":[\"/\tp\",1.0,0.0,1,0,2,[],{}]}",                         // a raw control byte
    };
    for (const char *text : folders) {
        Folder folder;
        folder.subFolders = {99};
        folder.path = "kept";
        EXPECT_FALSE(ReadCanonicalFolder(text, std::strlen(text), folder)) << text;
        EXPECT_EQ(folder.path, "kept") << text;
        EXPECT_EQ(folder.subFolders.size(), 1u) << text;
        // The summary reader declines them too, and reads what the general reader reads.
        FolderSummary summary;
        summary.path = "kept";
        EXPECT_FALSE(ReadCanonicalFolderSummary(text, std::strlen(text), summary)) << text;
        EXPECT_EQ(summary.path, "kept") << text;
        Folder general;
        const bool generalRead = ReadGeneralFolder(text, std::strlen(text), general);
        EXPECT_EQ(ReadFolderSummary(text, std::strlen(text), summary), generalRead) << text;
        if (generalRead) {
            EXPECT_TRUE(SummaryOf(summary, general)) << text;
        }
    }
    const char *const files[] = {
        R"({"a":[1,2,3,4,5]})",
        R"({"a":[1,2,3,4,5.5]})",
        R"({"a":[1,2,3.0,4,5.0]})",
        R"({"a":[1,2,3,4,5.0],"b":1})",
        R"({"a":[1,2,3,4,5.0,6]})",
        R"({"a":[1,2,3,4,9007199254740992.0]})",  // 2^53 is written as a double's digits
    };
    for (const char *text : files) {
        File file;
        file.name = "kept";
        EXPECT_FALSE(ReadCanonicalFile(text, std::strlen(text), file)) << text;
        EXPECT_EQ(file.name, "kept") << text;
    }
}

// A NUL ends the text as it ends it for the general reader; what follows is not read.
TEST_F(CanonicalRecordTest, NulEndsTheText) {
    const std::string text = std::string(R"({"a":[1,2,3,4,5.0]})") + '\0' + "garbage";
    File canonical;
    ASSERT_TRUE(ReadCanonicalFile(text.data(), text.size(), canonical));
    File general;
    ASSERT_TRUE(ReadGeneralFile(text.data(), text.size(), general));
    EXPECT_TRUE(canonical == general);
    EXPECT_EQ(canonical.size, 5u);
}

}  // namespace
