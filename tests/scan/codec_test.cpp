/*
 * Checks the stored text of files, folders, shares and id lists: what the codecs write, what they
 * accept back and which log message a refusal leaves. Encode and Decode pick the codec from the
 * value's type, and the helpers for round trips, refusals and random damage are built on them. The
 * fixture opens an empty table for each test because writing an id list merges it with what is
 * stored; the other records are written without one. Loops that compare the whole captured log
 * clear it before each text.
 */
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <tarnreport/tables.h>

#include "record_equality.h"
#include "support/test_env.h"

namespace {

using tarn::test::TarnTest;

// The codec of each value type: id lists are keyed by 64-bit numbers, records by 32-bit ids.
template <typename V>
struct KeyOf {
    using type = unsigned int;
};
template <>
struct KeyOf<IdList> {
    using type = unsigned long;
};
template <typename V>
using CodecOf = Parsor<typename KeyOf<V>::type, V>;

// Records are written without a table; an id list needs one to merge with, where nothing is
// stored under key 0.
template <typename V>
std::string Encode(const V &value, TARNBDB *db = nullptr) {
    std::string text;
    // A failed write is reported here but does not stop the caller, which then goes on with
    // whatever text was produced.
    EXPECT_TRUE(CodecOf<V>::genString(db, 0, value, text));
    return text;
}

// Decodes from a heap buffer holding exactly the text and its NUL, as a table hands it back.
template <typename V>
bool Decode(const std::string &text, V &value) {
    const auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.data(), text.size());
    buffer[text.size()] = '\0';
    return CodecOf<V>::getDataObject(buffer.get(), text.size() + 1, value);
}

// Apart from the name, the arguments follow the order of the stored array: folder, share,
// modification time, access time, size.
File MakeFile(uint32_t folderId, uint32_t shareId, const char *name, int64_t mtime, int64_t atime,
              uint64_t size) {
    File file;
    file.folderId = folderId;
    file.shareId = shareId;
    file.name = name;
    file.mtime = mtime;
    file.atime = atime;
    file.size = size;
    return file;
}

File WorkedFile() {
    return MakeFile(12, 0, "IMG_0001.JPG", 1514764800, 1514851200, 2348544);
}

Folder WorkedFolder() {
    Folder folder;
    folder.parentId = 0;
    folder.path = "/data/photo/2018";
    folder.name = "2018";
    folder.subFolders = {13, 15};
    // In memory a sum is count, size, flagged count, flagged size, but the text stores the two
    // sizes first. {3, 7045632, 1, 2348544} is therefore written as [7045632.0,2348544.0,3,1].
    folder.sum = {3, 7045632, 1, 2348544};
    folder.ownerSums[1026] = folder.sum;
    return folder;
}

// One owner and one extension are set, yet the text has nine entries for both: owner sums are
// written for each type, zeros included, and extensions as one object per type, empty ones
// included. The image sums stand at index 2.
Share WorkedShare() {
    Share share;
    share.name = "photo";
    share.ownerTypeSums[1026][FILE_TYPE_IMAGE] = {3, 7045632, 1, 2348544};
    share.typeExtSums[FILE_TYPE_IMAGE]["jpg"] = {3, 7045632, 1, 2348544};
    return share;
}

// A share with several owners and extensions, for round trips and mutations.
Share BusyShare() {
    Share share;
    share.name = "m\xC3\xBCsic \"live\"";
    // The uids cover zero, an ordinary value and the largest 32-bit one. The last gives a size of
    // 3 * 4294967295 plus the type, which no longer fits 32 bits but is still exact as a double.
    for (uint32_t uid : {0u, 1000u, 4294967295u}) {
        for (int type = 0; type < kFileTypeCount; ++type) {
            share.ownerTypeSums[uid][type] = {uid % 1000 + 1ull, uid * 3ull + type, 1, type * 1ull};
        }
    }
    share.typeExtSums[FILE_TYPE_OTHER][""] = {1, 0, 0, 0};
    share.typeExtSums[FILE_TYPE_AUDIO]["mp3"] = {40, 1ull << 40, 2, 4096};
    // This is 2^53. Sizes are stored as doubles, and this one survives the round trip exactly,
    // which 2^53 + 1 would not.
    share.typeExtSums[FILE_TYPE_AUDIO]["flac"] = {2, 9007199254740992ull, 0, 0};
    share.typeExtSums[FILE_TYPE_ZIP]["tar.gz"] = {1, 1, 1, 1};
    return share;
}

const char kWorkedFileText[] = R"({"IMG_0001.JPG":[12,0,1514764800,1514851200,2348544.0]})";
const char kWorkedFolderText[] = R"({"2018":["/data/photo/2018",7045632.0,2348544.0,3,1,0,[13,15],)"
                                 R"({"1026":[7045632.0,2348544.0,3,1]}]})";
const char kWorkedShareText[] =
    R"({"photo":[{"1026":[[0.0,0.0,0,0],[0.0,0.0,0,0],[7045632.0,2348544.0,3,1],)"
    R"([0.0,0.0,0,0],[0.0,0.0,0,0],[0.0,0.0,0,0],[0.0,0.0,0,0],[0.0,0.0,0,0],)"
    R"([0.0,0.0,0,0]]},[{},{},{"jpg":[7045632.0,2348544.0,3,1]},{},{},{},{},{},{}]]})";

// Checks both directions: the record must give the expected text, and the record read back must
// equal the original and give the same text again. A failed read leaves this helper alone, so the
// calling test continues with its next record.
template <typename V>
void ExpectRoundTrip(const V &record, const std::string &expectedText) {
    const std::string text = Encode(record);
    EXPECT_EQ(text, expectedText);
    V back;
    ASSERT_TRUE(Decode(text, back)) << text;
    EXPECT_TRUE(back == record) << text;
    EXPECT_EQ(Encode(back), text);
}

class CodecTest : public TarnTest {
  protected:
    void SetUp() override {
        // A missing table would make the id list tests meaningless, so the ASSERT ends the test
        // before its body runs.
        ids = TLIBCBdbOpen(root.make("ids.db").c_str(), TARNBDB_OPEN_CREATE, 0);
        ASSERT_NE(ids, nullptr);
    }
    void TearDown() override { EXPECT_EQ(TLIBCBdbClose(ids), 0); }

    TARNBDB *ids = nullptr;  // an empty id-list table
};

TEST_F(CodecTest, WorkedExamplesGiveTheirStoredTexts) {
    ExpectRoundTrip(WorkedFile(), kWorkedFileText);
    ExpectRoundTrip(WorkedFolder(), kWorkedFolderText);
    ExpectRoundTrip(WorkedShare(), kWorkedShareText);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(CodecTest, ShareRoundTripsWithManyOwnersAndExtensions) {
    const Share share = BusyShare();
    Share back;
    ASSERT_TRUE(Decode(Encode(share), back));
    EXPECT_TRUE(back == share);
}

TEST_F(CodecTest, ShareIdIsNotStoredAndFolderShareRootIsNot) {
    Share share = WorkedShare();
    // The id is the key of the record in its table and is not part of the text, so setting it must
    // not change a byte.
    share.id = 9;
    EXPECT_EQ(Encode(share), kWorkedShareText);
    Folder folder = WorkedFolder();
    folder.blShareRoot = true;
    EXPECT_EQ(Encode(folder), kWorkedFolderText);
    Folder back;
    ASSERT_TRUE(Decode(Encode(folder), back));
    // The flag was true when written and comes back with its default, false. Code that reads a
    // folder from the table cannot learn from this field whether it is a share's root.
    EXPECT_FALSE(back.blShareRoot);
}

TEST_F(CodecTest, TextsAreEscapedAndCutAtTheirFirstNul) {
    const struct {
        std::string name;
        const char *stored;  // the text between the braces' first quotation marks
        std::string readBack;
    } cases[] = {
        {"", R"("")", ""},
        {"say \"hi\"\n", R"("say \"hi\"\n")", "say \"hi\"\n"},
        {"a\\b/c", R"("a\\b/c")", "a\\b/c"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")", "\b\t\n\f\r"},
        {"\x01\x1f\x7f",
         R"("\u0001\u001F)"
         "\x7f\"",
         "\x01\x1f\x7f"},
        {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\"", "caf\xC3\xA9 \xE6\x97\xA5"},
        {"\xff\xfe", "\"\xff\xfe\"", "\xff\xfe"},
        {std::string("cut\0here", 8), R"("cut")", "cut"},
    };
    for (const auto &c : cases) {
        File file = WorkedFile();
        file.name = c.name;
        const std::string text = Encode(file);
        EXPECT_EQ(text, std::string("{") + c.stored + ":[12,0,1514764800,1514851200,2348544.0]}");
        File back;
        ASSERT_TRUE(Decode(text, back)) << text;
        EXPECT_EQ(back.name, c.readBack);

        // A folder's path is a value in the array and not a member name, so this covers the other
        // place where texts are written.
        Folder folder;
        folder.path = c.name;
        Folder folderBack;
        ASSERT_TRUE(Decode(Encode(folder), folderBack));
        EXPECT_EQ(folderBack.path, c.readBack);
    }
}

// Times are cut to 32 bits, so -1 is stored as 4294967295 and 4294967296 + 5 as 5. Sizes are
// stored as doubles, so 2^53 + 1 loses its last bit. The largest size is rounded up to 2^64, is
// printed as 18446744073709553000.0 and is held at UINT64_MAX when read back.
TEST_F(CodecTest, NumbersKeepLowThirtyTwoBitsOrBecomeDoubles) {
    const struct {
        const char *what;
        int64_t mtime;
        uint64_t size;
        const char *stored;
        int64_t mtimeBack;
        uint64_t sizeBack;
    } cases[] = {
        {"zero", 0, 0, "[0,0,0,0,0.0]", 0, 0},
        {"page", 4096, 4096, "[0,0,4096,0,4096.0]", 4096, 4096},
        {"negative time", -1, 1, "[0,0,4294967295,0,1.0]", 4294967295, 1},
        {"time past 2106", 4294967296 + 5, 1, "[0,0,5,0,1.0]", 5, 1},
        {"2^53 + 1", 0, 9007199254740993ull, "[0,0,0,0,9007199254740992.0]", 0,
         9007199254740992ull},
        {"seventeen digits", 0, 2021312719634873ull, "[0,0,0,0,2021312719634873.0]", 0,
         2021312719634873ull},
        {"fifty-five bits", 0, 16960633027735016ull, "[0,0,0,0,16960633027735016.0]", 0,
         16960633027735016ull},
        {"10^19", 0, 10000000000000000000ull, "[0,0,0,0,10000000000000000000.0]", 0,
         10000000000000000000ull},
        {"near 2^64", 0, UINT64_MAX, "[0,0,0,0,18446744073709553000.0]", 0, UINT64_MAX},
    };
    for (const auto &c : cases) {
        File file;
        file.mtime = c.mtime;
        file.size = c.size;
        const std::string text = Encode(file);
        // The name is left empty, so the text starts with an empty member name and the case lists
        // the array alone.
        EXPECT_EQ(text, std::string("{\"\":") + c.stored + "}") << c.what;
        File back;
        ASSERT_TRUE(Decode(text, back)) << c.what;
        EXPECT_EQ(back.mtime, c.mtimeBack) << c.what;
        EXPECT_EQ(back.size, c.sizeBack) << c.what;
    }
}

// The File text as RapidJSON's compact writer gives it, which the file format was defined by.
std::string WriterFileText(const File &file) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    // The length is taken with strlen and not from the string, so that the reference text also
    // ends at the first NUL, as the codec's does.
    writer.Key(file.name.c_str(), static_cast<rapidjson::SizeType>(std::strlen(file.name.c_str())));
    writer.StartArray();
    writer.Uint(file.folderId);
    writer.Uint(file.shareId);
    // The casts keep the low 32 bits of the times, as the stored format does; the writer's own
    // 64-bit call would print -1 as a negative number.
    writer.Uint(static_cast<uint32_t>(file.mtime));
    writer.Uint(static_cast<uint32_t>(file.atime));
    writer.Double(static_cast<double>(file.size));
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The File text is written without the writer: byte for byte the writer's text, for odd names
// (every byte value, escapes, cut at a NUL, invalid UTF-8) and numbers at every edge and scale.
TEST_F(CodecTest, FileTextIsTheWritersText) {
    std::vector<std::string> names = {"",
                                      "IMG_0001.JPG",
                                      "quote\"back\\slash/",
                                      "\b\t\n\f\r",
                                      std::string("cut\0here", 8),
                                      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                      "\xff\xfe\x80 invalid",
                                      std::string(255, 'n')};
    // Starts at 1 because a NUL ends the name and has its own entry above. The letters on both
    // sides show whether a byte disturbs its neighbours.
    for (int byte = 1; byte < 256; ++byte)
        names.push_back("a" + std::string(1, static_cast<char>(byte)) + "z");
    std::vector<uint64_t> sizes = {0,
                                   1,
                                   9,
                                   10,
                                   4095,
                                   4096,
                                   UINT32_MAX,
                                   uint64_t{1} << 32,
                                   (uint64_t{1} << 52) - 1,
                                   uint64_t{1} << 52,
                                   (uint64_t{1} << 52) + 1,
                                   (uint64_t{1} << 53) - 2,
                                   (uint64_t{1} << 53) - 1,
                                   uint64_t{1} << 53,
                                   (uint64_t{1} << 53) + 1,
                                   (uint64_t{1} << 54) + 3,
                                   999999999999999999ull,
                                   UINT64_MAX - 1024,
                                   UINT64_MAX};
    // Takes the numbers just below, at and above each power of ten from 10 to 10^19, where the
    // count of digits changes. The bound stops power at 10^18, because 10^19 is the largest power
    // of ten that fits 64 bits.
    for (uint64_t power = 1; power <= 10000000000000000000ull / 10; power *= 10) {
        for (const uint64_t near : {power * 10 - 1, power * 10, power * 10 + 1})
            sizes.push_back(near);
    }
    std::mt19937_64 generator(19);
    // Shifting a random number right by 0 to 63 bits spreads the sizes over all magnitudes.
    // Without the shift, nearly all would have 19 or 20 digits. The fixed seed keeps a failing
    // record number repeatable.
    for (int i = 0; i < 20000; ++i)
        sizes.push_back(generator() >> (generator() % 64));
    const std::vector<int64_t> times = {0,  1,         1514764800, INT32_MAX,       UINT32_MAX,
                                        -1, INT64_MIN, INT64_MAX,  int64_t{1} << 32};
    std::size_t compared = 0;
    for (std::size_t i = 0; i < std::max(names.size(), sizes.size()); ++i) {
        // The lists have different lengths and are each repeated as needed. The second time moves
        // on once per nine records, so that the two times meet in all 81 pairs.
        const File file =
            MakeFile(static_cast<uint32_t>(generator()), i % 2 == 0 ? 0 : UINT32_MAX,
                     names[i % names.size()].c_str(), times[i % times.size()],
                     times[(i / times.size()) % times.size()], sizes[i % sizes.size()]);
        // MakeFile takes a C string and so has already cut the name at its NUL. The full name is
        // put back here so that the codec has to do the cutting.
        File named = file;
        named.name = names[i % names.size()];  // with its NUL, which ends the stored text
        ASSERT_EQ(Encode(named), WriterFileText(named)) << "record " << i;
        ++compared;
    }
    // Holds only if sizes is the longer list, and so confirms that the loop went through each size
    // and each name at least once.
    EXPECT_EQ(compared, sizes.size());
}

TEST_F(CodecTest, FolderCountersKeepLowThirtyTwoBitsAndEmptyListsStayEmpty) {
    Folder folder;
    folder.name = "x";
    // The counts 2^32 and 2^32 + 1 are cut to 0 and 1. The sum is stored with its sizes first, so
    // the array reads 5.0 and 0.0, then 0 and 1, and then the parent id.
    folder.sum = {4294967296ull, 5, 4294967297ull, 0};
    EXPECT_EQ(Encode(folder), R"({"x":["",5.0,0.0,0,1,0,[],{}]})");
}

TEST_F(CodecTest, ReadersAcceptWhatTheFormatAllows) {
    const struct {
        const char *what;
        const char *text;
        File expected;
    } files[] = {
        {"members after the first are ignored", R"({"a":[1,2,3,4,5.0],"b":"x"})",
         MakeFile(1, 2, "a", 3, 4, 5)},
        {"integral size without fraction", R"({"a":[1,2,3,4,5]})", MakeFile(1, 2, "a", 3, 4, 5)},
        {"fraction dropped", R"({"a":[1,2,3,4,5.9]})", MakeFile(1, 2, "a", 3, 4, 5)},
        {"size in exponent form", R"({"a":[0,0,0,0,1e3]})", MakeFile(0, 0, "a", 0, 0, 1000)},
        {"largest U32", R"({"a":[4294967295,0,0,0,0.0]})", MakeFile(4294967295u, 0, "a", 0, 0, 0)},
        {"white space", " {\"a\" : [1 ,2,3,4,\n5.0]}\t", MakeFile(1, 2, "a", 3, 4, 5)},
    };
    for (const auto &c : files) {
        File back;
        ASSERT_TRUE(Decode(c.text, back)) << c.what;
        EXPECT_TRUE(back == c.expected) << c.what;
    }

    // Owner keys are read leniently, as leading digits cut to 32 bits: 99999999999 less 23 * 2^32
    // is 1215752191. The first owner's sum also has a fifth element, which a folder's reader
    // ignores. A repeated uid replaces the earlier sum and does not add to it.
    Folder folder;
    ASSERT_TRUE(Decode(std::string(R"({"f":["/p",1.0,0.0,1,0,2,[],{"12abc":[1.0,0.0,1,0,"extra"],)"
                                   R"("none":[2.0,0.0,2,0],"99999999999":[3.0,0.0,3,0],)"
                                   R"("7":[4.0,0.0,4,0],"7":[5.0,1.0,5,1]}]})"),
                       folder));
    // The size is checked before the lookups, because operator[] would add a missing uid and so
    // change the count.
    EXPECT_EQ(folder.ownerSums.size(), 4u);
    EXPECT_TRUE(folder.ownerSums[12] == (FolderSum{1, 1, 0, 0})) << "leading digits read";
    EXPECT_TRUE(folder.ownerSums[0] == (FolderSum{2, 2, 0, 0})) << "no digits give uid 0";
    EXPECT_TRUE(folder.ownerSums[1215752191u] == (FolderSum{3, 3, 0, 0})) << "cut to 32 bits";
    EXPECT_TRUE(folder.ownerSums[7] == (FolderSum{5, 5, 1, 1})) << "last repeated uid wins";

    Share share;
    // The element after the two expected ones is ignored, and of the two sums for zip the last one
    // is kept, as with repeated owners.
    ASSERT_TRUE(Decode(std::string(R"({"s":[{},[{},{},{},{},{},{},{},{},{"zip":[1.0,1.0,1,1],)"
                                   R"("zip":[2.0,2.0,2,2]}],"ignored"]})"),
                       share));
    EXPECT_EQ(share.name, "s");
    EXPECT_TRUE(share.typeExtSums[FILE_TYPE_ZIP]["zip"] == (FolderSum{2, 2, 2, 2}));
    EXPECT_TRUE(log.messages().empty());
}

struct Refusal {
    const char *text;
    const char *message;  // the log line's message, "%s" standing for the whole text
};

// Replaces the first %s alone, so text that itself contains %s is left as it is.
std::string Expand(const char *message, const std::string &text) {
    std::string expanded = message;
    const auto at = expanded.find("%s");
    if (at != std::string::npos)
        expanded.replace(at, 2, text);
    return expanded;
}

// The log is passed in because it belongs to the fixture, which a free function cannot reach. The
// whole log is compared after each text, so a refusal has to leave exactly one message, with the
// complete text in it.
template <typename V>
void ExpectRefusals(tarn::test::LogCapture &log, const std::vector<Refusal> &refusals) {
    for (const auto &r : refusals) {
        log.clear();
        V value;
        EXPECT_FALSE(Decode(r.text, value)) << r.text;
        EXPECT_EQ(log.messages(), std::vector<std::string>{Expand(r.message, r.text)});
    }
}

// A text that is not JSON gets a message of its own for each record type, and the wording differs
// between the three. The tests compare these literally, so any change in a reader's message has to
// be made here too.
constexpr const char *kFileParse = "unrecognized data format [%s]";
constexpr const char *kFolderParse = "unrecognize format [%s]";
constexpr const char *kShareParse = "unrecognized format [%s]";
// Used for well-formed JSON of the wrong shape. Shares use this one for the outer shape and the
// next one for what is wrong inside their owner and extension sums.
constexpr const char *kField = "illegal field (wrong format) [%s]";
constexpr const char *kFormat = "illegal format (wrong format) [%s]";

// The first three texts are not JSON; the rest parse but do not fit. Ids and times must be
// unsigned 32-bit integers, so 3.0 is refused as a time although a size may be written either way.
// In the last text the usable array comes second, and the reader looks at the first member alone.
TEST_F(CodecTest, FileReaderRefusesTextsOfAnotherShape) {
    ExpectRefusals<File>(log, {
                                  {"", kFileParse},
                                  {R"({"a":[1,2,3,4,5.0])", kFileParse},
                                  {R"({"a":[1,2,3,4,5.0]} x)", kFileParse},
                                  {R"({"a":[1,2,3,4]})", kField},
                                  {R"({"a":[1,2,3,4,5.0,6]})", kField},
                                  {R"([1,2,3,4,5.0])", kField},
                                  {R"({})", kField},
                                  {R"({"a":{"b":1}})", kField},
                                  {R"({"a":["1",2,3,4,5.0]})", kField},
                                  {R"({"a":[-1,2,3,4,5.0]})", kField},
                                  {R"({"a":[1.5,2,3,4,5.0]})", kField},
                                  {R"({"a":[1,2,3.0,4,5.0]})", kField},
                                  {R"({"a":[1,2,3,4294967296,5.0]})", kField},
                                  {R"({"a":[1,2,3,4,"5"]})", kField},
                                  {R"({"a":[1,2,3,4,null]})", kField},
                                  {R"({"a":[1,2,3,4,-5.0]})", kField},
                                  {R"({"b":"x","a":[1,2,3,4,5.0]})", kField},
                              });
}

// Each text after the first departs from a valid folder in one place: the outer object, the number
// of elements, the kind of one element, an id in the subfolder list or a single owner's sum. A bad
// owner or id must make the reader refuse the whole record.
TEST_F(CodecTest, FolderReaderRefusesTextsOfAnotherShape) {
    ExpectRefusals<Folder>(log,
                           {
                               {"{", kFolderParse},
                               {R"({"f":["/p",1.0,0.0,1,0,2,[]]})", kField},
                               {R"(["/p",1.0,0.0,1,0,2,[],{}])", kField},
                               {R"({})", kField},
                               {R"({"f":[7,1.0,0.0,1,0,2,[],{}]})", kField},
                               {R"({"f":["/p","1",0.0,1,0,2,[],{}]})", kField},
                               {R"({"f":["/p",1.0,0.0,-1,0,2,[],{}]})", kField},
                               {R"({"f":["/p",1.0,0.0,1,0,2.5,[],{}]})", kField},
                               {R"({"f":["/p",1.0,0.0,1,0,2,{},{}]})", kField},
                               {R"({"f":["/p",1.0,0.0,1,0,2,[3,-4],{}]})", kField},
                               {R"({"f":["/p",1.0,0.0,1,0,2,[],[]]})", kField},
                               {R"({"f":["/p",1.0,0.0,1,0,2,[],{"1":[1.0,0.0,1]}]})", kField},
                               {R"({"f":["/p",1.0,0.0,1,0,2,[],{"1":[1.0,0.0,1,0.5]}]})", kField},
                               {R"({"f":["/p",1.0,0.0,1,0,2,[],{"1":{"a":1}}]})", kField},
                           });
}

TEST_F(CodecTest, ShareReaderRefusesTextsOfAnotherShape) {
    const std::string eightObjects = R"([{},{},{},{},{},{},{},{}])";
    const std::string zeroSums = R"([0.0,0.0,0,0],[0.0,0.0,0,0],[0.0,0.0,0,0],[0.0,0.0,0,0],)"
                                 R"([0.0,0.0,0,0],[0.0,0.0,0,0],[0.0,0.0,0,0],[0.0,0.0,0,0])";
    // Owner 1 has eight sums where nine are needed, while the extension part is complete, so the
    // missing sum is the sole reason for the refusal.
    const std::string eightSums =
        R"({"s":[{"1":[)" + zeroSums + R"(]},[{},{},{},{},{},{},{},{},{}]]})";
    // Here the ninth sum is present but its count is negative, which tests that the last entry is
    // looked at too.
    const std::string badSum =
        R"({"s":[{"1":[)" + zeroSums + R"(,[0.0,0.0,-1,0]]},[{},{},{},{},{},{},{},{},{}]]})";
    const std::string eightExtObjects = R"({"s":[{},)" + eightObjects + "]}";
    const std::vector<std::string> texts = {eightSums, badSum, eightExtObjects};
    // The table holds plain pointers, so the composed texts live in named strings that outlast the
    // call. Note the sum with five elements: it is refused here, while a folder's reader ignores
    // the surplus element.
    ExpectRefusals<Share>(
        log, {
                 {"", kShareParse},
                 {R"({"s":[{},[]]}])", kShareParse},
                 {R"(["s",{},[]])", kField},
                 {R"({})", kField},
                 {R"({"s":{}})", kField},
                 {R"({"s":[{}]})", kField},
                 {R"({"s":[[],[{},{},{},{},{},{},{},{},{}]]})", kField},
                 {eightSums.c_str(), kFormat},
                 {badSum.c_str(), kFormat},
                 {R"({"s":[{"1":{}},[{},{},{},{},{},{},{},{},{}]]})", kFormat},
                 {eightExtObjects.c_str(), kFormat},
                 {R"({"s":[{},{}]})", kFormat},
                 {R"({"s":[{},[{},{},{},{},{},{},{},{},[]]]})", kFormat},
                 {R"({"s":[{},[{},{},{},{},{},{},{},{},{"a":{}}]]})", kFormat},
                 {R"({"s":[{},[{},{},{},{},{},{},{},{},{"a":[1.0,0.0,1]}]]})", kFormat},
                 {R"({"s":[{},[{},{},{},{},{},{},{},{},{"a":[1.0,0.0,1,0,0]}]]})", kFormat},
                 {R"({"s":[{},[{},{},{},{},{},{},{},{},{"a":[1.0,"0",1,0]}]]})", kFormat},
             });
}

TEST_F(CodecTest, EmptyOrMissingTextIsAnInvalidParameter) {
    File file;
    Folder folder;
    Share share;
    // A valid pointer with length 0 is refused just like a null pointer with a length. The message
    // has no text to show, so it is the same for all three records.
    const char text[] = "{}";
    EXPECT_FALSE((Parsor<unsigned int, File>::getDataObject(nullptr, 3, file)));
    EXPECT_FALSE((Parsor<unsigned int, Folder>::getDataObject(text, 0, folder)));
    EXPECT_FALSE((Parsor<unsigned int, Share>::getDataObject(nullptr, 0, share)));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>(3, "sanity check failed (invalid parameter)"));
}

TEST_F(CodecTest, DeeplyNestedTextIsRefusedWithoutExhaustingTheStack) {
    // A million open brackets would overflow the stack of a recursive parser.
    const std::string nested = "{\"a\":" + std::string(1000000, '[') + "0";
    File file;
    Folder folder;
    Share share;
    EXPECT_FALSE(Decode(nested, file));
    EXPECT_FALSE(Decode(nested, folder));
    EXPECT_FALSE(Decode(nested, share));
    // The whole text is more than a log line holds: each message is its start.
    const std::vector<const char *> expected = {kFileParse, kFolderParse, kShareParse};
    ASSERT_EQ(log.messages().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string start = Expand(expected[i], nested).substr(0, 100);
        EXPECT_EQ(log.messages()[i].substr(0, 100), start);
    }
}

// Numbers no writer of ours stores, found by fuzzing: RapidJSON 1.1's full-precision parser
// read past its table of powers, overflowed or shifted by a negative count on each of them.
TEST_F(CodecTest, NumbersBeyondWhatTheWriterStoresAreRefused) {
    const std::string zeros(300, '0');
    const std::string eights(120, '8');
    const std::string refused[] = {
        R"({"a":[0,0,0,0,0E38]})",
        R"({"a":[0,0,0,0,)" + eights + "e301]}",
        R"({"a":[0,0,0,0,0.)" + zeros + "3249214212408810607]}",
        R"({"a":[0,0,0,0,1e-23]})",
        R"({"a":[0,0,0,0,0.00000000000000000000000]})",
        R"({"a":[0,0,0,0,0.1e-22]})",
        R"({"a":[0,0,0,0,1234567890123456789012345.0]})",
        R"({"a":[0,0,0,0,1844674407370955.16155]})",
    };
    // All three readers must give their parse message, not the one for a wrong shape. The numbers
    // are thus refused before the shape matters, even by the folder and share readers, which would
    // not accept this array anyway.
    for (const std::string &text : refused) {
        File file;
        Folder folder;
        Share share;
        log.clear();
        EXPECT_FALSE(Decode(text, file)) << text;
        EXPECT_FALSE(Decode(text, folder)) << text;
        EXPECT_FALSE(Decode(text, share)) << text;
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{Expand(kFileParse, text), Expand(kFolderParse, text),
                                            Expand(kShareParse, text)}));
    }
    // The bounds: 24 digits, a scale of 10^22 either way; numbers inside member names untouched.
    File file;
    // The name holds the same 25 digits that are refused as a number above, so the digit limit
    // must skip quoted text. The size, 10^22, is accepted and held at the largest 64-bit value.
    ASSERT_TRUE(Decode(R"({"0e99 1234567890123456789012345":[1,2,3,4,1e22]})", file));
    EXPECT_EQ(file.name, "0e99 1234567890123456789012345");
    EXPECT_EQ(file.size, UINT64_MAX);  // 10^22 is beyond 2^64
    ASSERT_TRUE(Decode(R"({"a":[1,2,3,4,0.0000000000000000000001]})", file));
    EXPECT_EQ(file.size, 0u);
}

TEST_F(CodecTest, ReaderStopsAtTheLengthItIsGiven) {
    // The table hands back the text with its NUL; no byte past that length is read, even
    // without a terminator.
    const std::string text = kWorkedFileText;
    // No terminator is allocated, so a reader that looked for one would leave the buffer.
    const auto exact = std::make_unique<char[]>(text.size());
    std::memcpy(exact.get(), text.data(), text.size());
    File file;
    EXPECT_TRUE((Parsor<unsigned int, File>::getDataObject(exact.get(), text.size(), file)));
    EXPECT_TRUE(file == WorkedFile());
    // One byte less cuts off the closing brace. The message must show the shortened text, which
    // proves that the given length also limits what is logged.
    EXPECT_FALSE((Parsor<unsigned int, File>::getDataObject(exact.get(), text.size() - 1, file)));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{Expand(kFileParse, text.substr(0, text.size() - 1))});
}

TEST_F(CodecTest, IdListIsDecimalIdsJoinedByCommas) {
    // The table is empty, so nothing is merged in and the ids appear in the order given, neither
    // sorted nor cut.
    EXPECT_EQ(Encode(IdList{27, 31}, ids), "27,31");
    EXPECT_EQ(Encode(IdList{41, 17, 3, 4294967295u, 0}, ids), "41,17,3,4294967295,0");
    EXPECT_EQ(Encode(IdList{}, ids), "");

    const struct {
        const char *text;
        IdList expected;
    } cases[] = {
        {"27,31", {27, 31}},
        {"5,,7", {5, 7}},
        {",", {}},
        {"", {}},
        {",9,4,3", {9, 4, 3}},
        {"4294967295", {4294967295u}},
        {"007,8,", {7, 8}},
    };
    for (const auto &c : cases) {
        // Starting with an id in the list shows that reading replaces the content and does not
        // append, even when the text holds no ids. Empty pieces between commas are skipped, and
        // leading zeros are dropped.
        IdList list = {99};
        // An empty text still has length 1 here because of its NUL, so it reads as an empty list.
        // A length of 0 is refused, as the next test shows.
        ASSERT_TRUE(Decode(std::string(c.text), list)) << c.text;
        EXPECT_EQ(list, c.expected) << c.text;
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(CodecTest, IdListReaderRefusesPiecesThatAreNotPlainDecimalIds) {
    ExpectRefusals<IdList>(log, {
                                    {"4294967296", kField},
                                    {"1,-2", kField},
                                    {"+3", kField},
                                    {" 5", kField},
                                    {"5 ", kField},
                                    {"5a", kField},
                                    {"0x10", kField},
                                    {"[1,2]", kField},
                                });
    // The last refusal above left its message in the log, which would otherwise be counted with
    // the two expected below.
    log.clear();
    IdList list;
    EXPECT_FALSE(CodecOf<IdList>::getDataObject(nullptr, 4, list));
    EXPECT_FALSE(CodecOf<IdList>::getDataObject("1", 0, list));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>(2, "sanity check failed (invalid parameter)"));
}

// Replaces one number, string, array or object opener of a valid text by another JSON value,
// which mostly keeps the text well-formed but puts a value of a wrong kind or count in place.
std::string ReplaceOneValue(const std::string &text, std::mt19937 &random) {
    static const char *const kValues[] = {"-1",   "1.5", "4294967296", "\"x\"", "[]",      "{}",
                                          "null", "0",   "1e3",        "[0]",   "[1,2,3]", ",7"};
    // Positions where a replacement may begin. Digits inside names and after a decimal point count
    // as well, so 7045632.0 gives two starts, at the 7 and at the last 0.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool numberStart = std::isdigit(static_cast<unsigned char>(text[i])) &&
                                 (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1])));
        if (numberStart || text[i] == '[' || text[i] == '{')
            starts.push_back(i);
    }
    // Reached for a text such as a lone comma, and needed because the modulo below would divide by
    // zero.
    if (starts.empty())
        return text;
    const std::size_t start = starts[random() % starts.size()];
    std::size_t end = start + 1;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
        ++end;
    }
    // Removes the opener and, half of the time, the byte after it, so an empty pair can be
    // replaced as a whole. An opener must not be the last byte of the text, or substr would throw;
    // complete records end with a closing bracket.
    if (text[start] == '[' || text[start] == '{')
        end = start + 1 + random() % 2;
    return text.substr(0, start) + kValues[random() % std::size(kValues)] + text.substr(end);
}

// Feeds one reader 4000 damaged texts, a quarter by each method. The messages are those the reader
// may log, with %s for the text, and the valid texts must not be empty, since one of the methods
// picks a byte to change. The same seed repeats the same texts.
template <typename V>
void FuzzReader(tarn::test::LogCapture &log, TARNBDB *db, const std::vector<std::string> &valid,
                const std::vector<const char *> &messages, uint32_t seed) {
    std::mt19937 random(seed);
    const std::string alphabet = "{}[],:\"\\0123456789.-eE +nulltrue";
    for (int round = 0; round < 4000; ++round) {
        const std::string &base = valid[random() % valid.size()];
        std::string text;
        switch (round % 4) {
            case 0: {
                text.resize(random() % 200);
                const bool structural = random() % 2 == 0;
                // Half of these texts use JSON's own characters, which get further into the parser
                // than arbitrary bytes do.
                for (char &c : text) {
                    c = structural ? alphabet[random() % alphabet.size()]
                                   : static_cast<char>(random() % 256);
                }
                break;
            }
            case 1:
                // The extra 1 lets the cut fall at the very end as well, so the lengths range from
                // empty to the whole text.
                text = base.substr(0, random() % (base.size() + 1));
                break;
            case 2:
                text = base;
                text[random() % text.size()] = static_cast<char>(random() % 256);
                break;
            default:
                text = ReplaceOneValue(base, random);
                break;
        }
        // Exactly the text, with and without the NUL that the table keeps.
        const bool withNul = random() % 2 == 0;
        const std::size_t length = text.size() + (withNul ? 1 : 0);
        // An empty text still gets one byte, so that the pointer is valid and the length alone is
        // wrong.
        const auto buffer = std::make_unique<char[]>(length == 0 ? 1 : length);
        std::memcpy(buffer.get(), text.data(), text.size());
        if (withNul)
            buffer[text.size()] = '\0';

        log.clear();
        V value;
        // The values are compared and not the texts, because an accepted text need not be in the
        // written form: 5.9 is read as 5 and written as 5.0. What has been read once must survive
        // another write unchanged.
        if (CodecOf<V>::getDataObject(buffer.get(), length, value)) {
            EXPECT_TRUE(log.messages().empty());
            V again;
            ASSERT_TRUE(Decode(Encode(value, db), again)) << text;
            EXPECT_TRUE(again == value) << text;
            continue;
        }
        ASSERT_EQ(log.records().size(), 1u) << text;
        const std::string &line = log.records()[0].text;
        // The message shows the text as a C string, so the expectation also stops at the first
        // NUL, which the random bytes may contain.
        const std::string shown = text.substr(0, text.find('\0'));
        // The message about parameters is acceptable for length 0 alone; for any other length it
        // would mean that the reader had mistaken a real text for a missing one.
        bool known = length == 0 && line.rfind("sanity check failed (invalid parameter)", 0) == 0;
        for (const char *message : messages)
            known = known || line.rfind(Expand(message, shown), 0) == 0;
        EXPECT_TRUE(known) << line;
    }
}

// Random bytes, truncations, single-byte mutations and replaced values of valid texts: every text
// is either read (and then reads the same after another write) or refused with one of the reader's
// messages naming the whole text. Run under AddressSanitizer to see that no read leaves the
// buffer.
TEST_F(CodecTest, RandomAndDamagedTextsAreReadOrRefusedWithTheirMessage) {
    Folder busyFolder = WorkedFolder();
    // A power of two is exact as a double however large it is, so this size adds a long number
    // without losing anything on the way.
    busyFolder.ownerSums[0] = {1, 1ull << 60, 1, 1};
    busyFolder.subFolders = {1, 4294967295u, 0};
    File odd = WorkedFile();
    // The quotation mark, backslash, newline and control byte put escapes into the base text, so
    // that cuts and changed bytes also land inside them.
    odd.name = "q\"\\\n\x01";
    FuzzReader<File>(log, nullptr, {kWorkedFileText, Encode(odd)}, {kFileParse, kField}, 1);
    FuzzReader<Folder>(log, nullptr, {kWorkedFolderText, Encode(busyFolder)},
                       {kFolderParse, kField}, 2);
    FuzzReader<Share>(log, nullptr, {kWorkedShareText, Encode(BusyShare())},
                      {kShareParse, kField, kFormat}, 3);
    // Lists are written back through the empty table, where the records above need none. They have
    // one message to expect, since a list is not JSON and has no separate parse error.
    FuzzReader<IdList>(log, ids, {"27,31", "4294967295,0,,17", ","}, {kField}, 4);
}

}  // namespace
