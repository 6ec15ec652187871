/*
 * Checks how a hash from file extension to category key is filled, and how category keys and
 * numbers convert into each other. The fixture owns an empty hash; a test may first write a
 * configuration file below its root, then calls TarnDarInitFileTypeHash, which enters the built-in
 * extensions and lets configured ones override them, and looks up the results. Filling adds to
 * what the hash already holds, so a test that wants exact counts must start from a fresh hash. The
 * key conversion tests at the end use neither the fixture nor a file.
 */
#include "index/file_types.h"

#include <map>
#include <string>
#include <vector>

#include <tarnreport/filetypes.h>

#include "support/test_env.h"

namespace tarn::index {
namespace {

using test::TarnTest;
using test::WriteFile;

class FileTypeHashTest : public TarnTest {
  protected:
    // Frees whichever handle the member holds at the end, since tests pass its address around and
    // one of them swaps in new hashes.
    ~FileTypeHashTest() override { TLIBCSzHashFree(hash); }

    // Writes the "global" section of the configuration file with these "key = value" lines.
    void WriteGlobalSection(const std::vector<std::string> &lines) {
        std::string text = "[global]\n";
        for (const std::string &line : lines)
            text += "\t" + line + "\n";
        // The case loop relies on a later call replacing the earlier text: a webm left over from
        // the first case would break the count of 157 in the second.
        WriteFile(root.make("usr/tarn/etc/tarnreport.conf"), text);
    }

    // Turns a missing entry into a visible word, so that it can be compared like a key; building a
    // std::string from the null pointer would be undefined.
    std::string CategoryOf(const char *extension) const {
        const char *key = TLIBCSzHashGetValue(hash, extension);
        return key == nullptr ? "<absent>" : key;
    }

    TLIBC_SZHASH *hash = TLIBCSzHashAlloc(512);
};

TEST_F(FileTypeHashTest, WithoutConfigurationHoldsExactlyTheBuiltinTable) {
    ASSERT_EQ(TarnDarInitFileTypeHash(&hash), 0);
    // The counts in the tests below build on this 157: a new extension adds one, while a
    // reassigned one leaves the number as it is.
    EXPECT_EQ(TLIBCSzHashCount(hash), 157);
    for (const ExtensionEntry &entry : kBuiltinExtensions) {
        // The std::string copy guarantees the terminating zero that the C lookup needs.
        EXPECT_EQ(CategoryOf(std::string(entry.extension).c_str()), KeyOfFileType(entry.type))
            << entry.extension;
    }
    // The first and last extension of every category, and the odd ones out.
    const std::map<std::string, std::string> expected = {
        {"other", "reportUI_file_type_other"},
        {"exe", "reportUI_file_type_exe"},
        {"jpg", "reportUI_file_type_image"},
        {"raw", "reportUI_file_type_image"},
        {"mpg", "reportUI_file_type_video"},
        {"dvr-ms", "reportUI_file_type_video"},
        {"tp", "reportUI_file_type_video"},
        {"docx", "reportUI_file_type_document"},
        {"txt", "reportUI_file_type_document"},
        {"mp3", "reportUI_file_type_audio"},
        {"pls", "reportUI_file_type_audio"},
        {"html", "reportUI_file_type_web"},
        {"cxx", "reportUI_file_type_web"},
        {"bin", "reportUI_file_type_iso"},
        {"iso", "reportUI_file_type_iso"},
        {"7z", "reportUI_file_type_zip"},
        {"tar", "reportUI_file_type_zip"},
        {"doc", "<absent>"},
        {"xls", "<absent>"},
        {"ppt", "<absent>"},
        {"", "<absent>"},
    };
    for (const auto &[extension, key] : expected) {
        EXPECT_EQ(CategoryOf(extension.c_str()), key) << extension;
    }
    // A missing configuration file is a normal state and must not be logged.
    EXPECT_TRUE(log.messages().empty());
}

// One configuration with the lookups it must lead to; count is the size of the whole table, so it
// also reveals entries that expected does not mention.
struct ConfigCase {
    const char *name;
    std::vector<std::string> lines;
    std::map<std::string, std::string> expected;
    int count;
};

// Categories are applied in a fixed order and a later one overwrites an earlier one, whatever the
// order of the lines. So bin listed under image and zip ends as zip, and txt, built in as a
// document, ends as web.
TEST_F(FileTypeHashTest, ConfiguredExtensionsFollowTheCategoryOrder) {
    // Worked counts: mkv is built in and webm is not, so the first case gives 157 + 1 = 158, with
    // the empty item between the commas adding nothing. An item of blanks does count, as the empty
    // extension: com, the empty one and bat give 160. Case and a leading dot are kept, so MP3 and
    // .mp3 are two new entries beside mp3, giving 159.
    const std::vector<ConfigCase> cases = {
        {"blanks and an empty item",
         {"reportUI_file_type_video = mkv ,,  webm"},
         {{"mkv", "reportUI_file_type_video"}, {"webm", "reportUI_file_type_video"}},
         158},
        {"moved from iso to zip",
         {"reportUI_file_type_zip = bin"},
         {{"bin", "reportUI_file_type_zip"}},
         157},
        // The file names zip first; the category order still lets zip win.
        {"under image and zip",
         {"reportUI_file_type_zip = bin", "reportUI_file_type_image = bin,heic"},
         {{"bin", "reportUI_file_type_zip"}, {"heic", "reportUI_file_type_image"}},
         158},
        {"other cannot be extended",
         {"reportUI_file_type_other = doc,jpg"},
         {{"doc", "<absent>"}, {"jpg", "reportUI_file_type_image"}},
         157},
        {"taken as written",
         {"reportUI_file_type_zip = MP3,.mp3"},
         {{"MP3", "reportUI_file_type_zip"},
          {".mp3", "reportUI_file_type_zip"},
          {"mp3", "reportUI_file_type_audio"}},
         159},
        {"blanks only become the empty extension",
         {"reportUI_file_type_exe = com, ,bat"},
         {{"com", "reportUI_file_type_exe"},
          {"", "reportUI_file_type_exe"},
          {"bat", "reportUI_file_type_exe"}},
         160},
        {"replaces a built-in category",
         {"reportUI_file_type_web = txt", "reportUI_file_type_document = doc, xls"},
         {{"txt", "reportUI_file_type_web"},
          {"doc", "reportUI_file_type_document"},
          {"xls", "reportUI_file_type_document"}},
         159},
        {"unknown keys are ignored",
         {"reportUI_file_type_movie = webm", "report_location = /share/x"},
         {{"webm", "<absent>"}},
         157},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteGlobalSection(c.lines);
        // Filling keeps entries that are already there, so without a new hash the extensions of
        // one case would leak into the count of the next.
        TLIBCSzHashFree(hash);
        hash = TLIBCSzHashAlloc(512);
        ASSERT_EQ(TarnDarInitFileTypeHash(&hash), 0);
        EXPECT_EQ(TLIBCSzHashCount(hash), c.count);
        for (const auto &[extension, key] : c.expected) {
            EXPECT_EQ(CategoryOf(extension.c_str()), key) << "'" << extension << "'";
        }
    }
    EXPECT_TRUE(log.messages().empty());
}

// The same line that moves bin to zip under [global] has no effect under a profile's section, so
// bin keeps its built-in category.
TEST_F(FileTypeHashTest, ConfigurationOfAnotherSectionIsNotRead) {
    WriteFile(root.make("usr/tarn/etc/tarnreport.conf"),
              "[profile1]\n\treportUI_file_type_zip = bin\n");
    ASSERT_EQ(TarnDarInitFileTypeHash(&hash), 0);
    EXPECT_EQ(CategoryOf("bin"), "reportUI_file_type_iso");
}

// The preset jpg gives way to the built-in value, while custom, unknown to the table, survives and
// makes the count 157 + 1 = 158.
TEST_F(FileTypeHashTest, ReplacesEntriesOfTheSameExtensionAndKeepsOthers) {
    ASSERT_EQ(TLIBCSzHashSetValue(&hash, "jpg", "mine"), 0);
    ASSERT_EQ(TLIBCSzHashSetValue(&hash, "custom", "mine"), 0);
    ASSERT_EQ(TarnDarInitFileTypeHash(&hash), 0);
    EXPECT_EQ(CategoryOf("jpg"), "reportUI_file_type_image");
    EXPECT_EQ(CategoryOf("custom"), "mine");
    EXPECT_EQ(TLIBCSzHashCount(hash), 158);
}

// Both a null address and an address holding a null handle are refused with the same message; no
// hash is allocated for the caller, so the handle stays null.
TEST_F(FileTypeHashTest, RefusesANullArgumentOrHandle) {
    EXPECT_EQ(TarnDarInitFileTypeHash(nullptr), -1);
    TLIBC_SZHASH *none = nullptr;
    EXPECT_EQ(TarnDarInitFileTypeHash(&none), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Bad parameter\n", "Bad parameter\n"}));
}

TEST(FileTypeKeyTest, KeysAndTypesConvertBothWays) {
    const std::vector<std::pair<FileType, const char *>> categories = {
        {FILE_TYPE_OTHER, "reportUI_file_type_other"},
        {FILE_TYPE_EXE, "reportUI_file_type_exe"},
        {FILE_TYPE_IMAGE, "reportUI_file_type_image"},
        {FILE_TYPE_VIDEO, "reportUI_file_type_video"},
        {FILE_TYPE_DOCUMENT, "reportUI_file_type_document"},
        {FILE_TYPE_AUDIO, "reportUI_file_type_audio"},
        {FILE_TYPE_WEB, "reportUI_file_type_web"},
        {FILE_TYPE_ISO, "reportUI_file_type_iso"},
        {FILE_TYPE_ZIP, "reportUI_file_type_zip"},
    };
    for (const auto &[type, key] : categories) {
        EXPECT_EQ(FileTypeOfKey(key), type) << key;
        EXPECT_EQ(KeyOfFileType(type), key);
        // Handed to C code as a text.
        EXPECT_STREQ(KeyOfFileType(type).data(), key);
    }
}

// FILE_TYPE_OTHER doubles as the answer for unknown text, so the conversion has no separate error
// value.
TEST(FileTypeKeyTest, AnyOtherTextIsOther) {
    // Near misses at both ends and in the middle: the bare prefix, other case, blanks before or
    // after, one wrong letter, a suffix too short or too long.
    for (const char *text :
         {"", "reportUI_file_type_", "reportUI_file_type_ISO", "reportUI_file_type_iso ",
          " reportUI_file_type_iso", "XeportUI_file_type_iso", "reportUI_file_type_ixo",
          "reportUI_file_type_x", "iso", "reportUI_file_type_isos", "video"}) {
        EXPECT_EQ(FileTypeOfKey(text), FILE_TYPE_OTHER) << "'" << text << "'";
    }
    // A key with any one byte changed, or cut short by one, is no key.
    for (int type = 0; type < kFileTypeCount; ++type) {
        const std::string key(KeyOfFileType(type));
        for (std::size_t i = 0; i < key.size(); ++i) {
            std::string changed = key;
            // Flipping this bit swaps the case of a letter and turns the underscore into another
            // character, so the changed text differs from the key at exactly one position.
            changed[i] = static_cast<char>(changed[i] ^ 0x20);
            EXPECT_EQ(FileTypeOfKey(changed), FILE_TYPE_OTHER) << "'" << changed << "'";
        }
        EXPECT_EQ(FileTypeOfKey(std::string_view(key).substr(0, key.size() - 1)), FILE_TYPE_OTHER)
            << key;
        EXPECT_EQ(FileTypeOfKey(key + "s"), FILE_TYPE_OTHER) << key;
    }
    // Only the viewed characters count.
    EXPECT_EQ(FileTypeOfKey(std::string_view("reportUI_file_type_zipper", 22)), FILE_TYPE_ZIP);
    // Numbers just outside the range 0 to kFileTypeCount - 1 give an empty key.
    EXPECT_TRUE(KeyOfFileType(-1).empty());
    EXPECT_TRUE(KeyOfFileType(kFileTypeCount).empty());
}

}  // namespace
}  // namespace tarn::index
