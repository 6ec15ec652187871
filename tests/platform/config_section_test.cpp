/*
 * Checks the functions that read, merge, add, remove and list the [name] sections of a
 * configuration file. Entries travel in a TLIBC_SZHASH: HashOf builds and owns one, the library
 * fills it or writes it out, and Contents turns it into a map that can be compared. Most checks on
 * writing compare the whole file text, because comments, spacing and foreign sections must come
 * through a rewrite unchanged. The last tests look at the rewrite itself: the file's mode, the
 * temporary name beside it and what is refused before anything is written.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <tarn/tlibc.h>

#include "support/test_env.h"

namespace tarn {
namespace {

using test::ReadFile;
using test::WriteFile;

// A hash of the given entries, set in order, freed at the end of the test.
class HashOf {
  public:
    HashOf(std::initializer_list<std::pair<const char *, const char *>> entries)
        : hash_(TLIBCSzHashAlloc(512)) {
        for (const auto &[key, value] : entries)
            TLIBCSzHashSetValue(&hash_, key, value);
    }
    ~HashOf() { TLIBCSzHashFree(hash_); }
    TLIBC_SZHASH *get() const { return hash_; }
    // For calls that fill the hash, which take the address of the pointer; get() is for those that
    // read it.
    TLIBC_SZHASH **address() { return &hash_; }

  private:
    TLIBC_SZHASH *hash_;
};

// Copies the entries into an ordered map, so that a comparison does not depend on the order in
// which the hash lists its keys. The strings are copied before the key list is freed.
std::map<std::string, std::string> Contents(const TLIBC_SZHASH *hash) {
    TLIBC_SZLIST *keys = TLIBCSzListAlloc(512);
    TLIBCSzHashEnumKey(hash, &keys);
    std::map<std::string, std::string> contents;
    for (int i = 0; i < keys->nCount; ++i) {
        const char *key = TLIBCSzListGet(keys, i);
        contents[key] = TLIBCSzHashGetValue(hash, key);
    }
    TLIBCSzListFree(keys);
    return contents;
}

// Holds what a rewrite could easily damage: a key before any section, a comment with an equals
// sign among the keys, uneven spacing, a comment after a section's last key and a last line
// without a newline. Tests compare against it byte for byte, so a change here changes their
// expected texts.
constexpr const char *kProfiles =
    "# report profiles\n"
    "orphan = before any section\n"
    "[global]\n"
    "\treport_location = /share/Public\n"
    "\n"
    "[weekly]\n"
    "\tmail = a@example.com\n"
    "; a comment = not a key\n"
    "\tshares =   Public,Media  \n"
    "\n"
    "# weekly ends here\n"
    "[last]\n"
    "\tx = 1";

class ConfigSectionTest : public test::TarnTest {
  protected:
    std::string file = root.make("usr/tarn/etc/tarnreport.conf");
};

TEST_F(ConfigSectionTest, ReadsKeyLinesWhateverTheirSpacing) {
    WriteFile(file,
              "[s]\n"
              "\tplain = value\n"
              "tight=value\n"
              "   spaced   =   value with  inner  spaces   \n"
              "\tequals = a=b=c\n"
              "\tempty =\n"
              "crlf = windows\r\n"
              "# hash = comment\n"
              "; semicolon = comment\n"
              "no equals sign\n"
              "= no key\n"
              "  [other]  \n"
              "\tplain = other section\n");
    // Reading merges into the caller's hash: "plain" is overwritten by the file, while "kept",
    // which the file lacks, stays.
    HashOf hash({{"kept", "from the caller"}, {"plain", "replaced"}});
    // Six lines count: plain, tight, spaced, equals, empty and crlf. Comments, the line without an
    // equals sign and the one without a key are passed over, and the indented [other] ends the
    // section.
    EXPECT_EQ(TLIBCFileGetSection(file.c_str(), "s", hash.address()), 6);
    EXPECT_EQ(Contents(hash.get()), (std::map<std::string, std::string>{
                                        {"kept", "from the caller"},
                                        {"plain", "value"},
                                        {"tight", "value"},
                                        {"spaced", "value with  inner  spaces"},
                                        {"equals", "a=b=c"},
                                        {"empty", ""},
                                        {"crlf", "windows"},
                                    }));

    char value[64];
    EXPECT_EQ(TLIBCFileGetSectionValue(file.c_str(), "other", "plain", value, sizeof value), 0);
    EXPECT_STREQ(value, "other section");
    // Four bytes hold "a=b" and the terminator. The result is still 0, so this function does not
    // report the cut, unlike TLIBCFileGetKeyValue with its full length.
    EXPECT_EQ(TLIBCFileGetSectionValue(file.c_str(), "s", "equals", value, 4), 0);
    EXPECT_STREQ(value, "a=b");
}

TEST_F(ConfigSectionTest, TellsMissingFilesSectionsAndKeysApart) {
    HashOf hash({});
    char value[16] = "untouched";
    EXPECT_EQ(TLIBCFileGetSection(file.c_str(), "global", hash.address()), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    EXPECT_EQ(TLIBCFileGetSectionValue(file.c_str(), "global", "k", value, sizeof value), -1);

    WriteFile(file, kProfiles);
    EXPECT_EQ(TLIBCFileGetSection(file.c_str(), "absent", hash.address()), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    // The key is in the file but stands before [global], so it belongs to no section.
    EXPECT_EQ(TLIBCFileGetSectionValue(file.c_str(), "global", "orphan", value, sizeof value), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    // Neither failed lookup wrote to the buffer.
    EXPECT_STREQ(value, "untouched");

    // A section that exists without keys gives 0, which sets it apart from the -1 of an absent
    // one.
    WriteFile(file, "[empty]\n# nothing\n[next]\n");
    EXPECT_EQ(TLIBCFileGetSection(file.c_str(), "empty", hash.address()), 0);
}

TEST_F(ConfigSectionTest, SetSectionReplacesAndAddsKeysLeavingEverythingElseAsItWas) {
    WriteFile(file, kProfiles);
    // Two keys exist in [weekly] and one is new. The existing ones are rewritten on their own
    // lines in the file's order, not the hash's, and the new one goes right after the last key
    // line, ahead of the blank line and the closing comment.
    HashOf hash({{"shares", "Public"}, {"duplicate_number", "1000"}, {"mail", "b@example.com"}});
    ASSERT_EQ(TLIBCFileSetSection(file.c_str(), "weekly", hash.get(), "\t%s = %s\n"), 0);
    EXPECT_EQ(ReadFile(file),
              "# report profiles\n"
              "orphan = before any section\n"
              "[global]\n"
              "\treport_location = /share/Public\n"
              "\n"
              "[weekly]\n"
              "\tmail = b@example.com\n"
              "; a comment = not a key\n"
              "\tshares = Public\n"
              "\tduplicate_number = 1000\n"
              "\n"
              "# weekly ends here\n"
              "[last]\n"
              "\tx = 1");

    // The last line, "x = 1", has no newline, so one must be added before the new key can follow.
    HashOf more({{"y", "2"}});
    ASSERT_EQ(TLIBCFileSetSection(file.c_str(), "last", more.get(), "\t%s = %s\n"), 0);
    EXPECT_EQ(ReadFile(file).substr(ReadFile(file).find("[last]")), "[last]\n\tx = 1\n\ty = 2\n");
}

TEST_F(ConfigSectionTest, SetSectionLeavesOneLineForADuplicatedKey) {
    // The new value takes the place of the first "k", the later "k" line is dropped, and "other"
    // between them stays where it was.
    WriteFile(file, "[s]\n\tk = first\n\tother = o\n\tk = second\n");
    HashOf hash({{"k", "new"}});
    ASSERT_EQ(TLIBCFileSetSection(file.c_str(), "s", hash.get(), "\t%s = %s\n"), 0);
    EXPECT_EQ(ReadFile(file), "[s]\n\tk = new\n\tother = o\n");
}

TEST_F(ConfigSectionTest, SetSectionCreatesTheSectionAndTheFile) {
    // An empty value is written as "b = " with nothing after the space, and must read back as an
    // empty string that still counts as a key.
    HashOf hash({{"a", "1"}, {"b", ""}});
    ASSERT_EQ(TLIBCFileSetSection(file.c_str(), "new", hash.get(), "\t%s = %s\n"), 0);
    EXPECT_EQ(ReadFile(file), "[new]\n\ta = 1\n\tb = \n");

    WriteFile(file, "[old]\n\tk = v");  // no newline at the end
    // An absent section goes to the end of the file, after the open last line has been given its
    // newline.
    ASSERT_EQ(TLIBCFileSetSection(file.c_str(), "new", hash.get(), "\t%s = %s\n"), 0);
    EXPECT_EQ(ReadFile(file), "[old]\n\tk = v\n[new]\n\ta = 1\n\tb = \n");

    HashOf read({});
    EXPECT_EQ(TLIBCFileGetSection(file.c_str(), "new", read.address()), 2);
    EXPECT_EQ(Contents(read.get()), (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
}

TEST_F(ConfigSectionTest, AddSectionAddsOnlyWhatIsNotThere) {
    WriteFile(file, kProfiles);
    HashOf hash({{"mail", "c@example.com"}});
    // The section exists, so the result is 0 and the differing mail address is not merged in.
    // Changing an existing section is left to TLIBCFileSetSection.
    EXPECT_EQ(TLIBCFileAddSection(file.c_str(), "weekly", nullptr, hash.get(), "\t%s = %s\n"), 0);
    EXPECT_EQ(ReadFile(file), kProfiles);

    // The result 1 tells that a section was added. The newline before [daily] in the expected text
    // ends the line that kProfiles leaves open.
    EXPECT_EQ(TLIBCFileAddSection(file.c_str(), "daily", nullptr, hash.get(), "\t%s = %s\n"), 1);
    EXPECT_EQ(ReadFile(file), std::string(kProfiles) + "\n[daily]\n\tmail = c@example.com\n");

    const std::string nowhere = root.path() + "/no/such/folder/x.conf";
    EXPECT_EQ(TLIBCFileAddSection(nowhere.c_str(), "s", nullptr, hash.get(), "\t%s = %s\n"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_IO);
}

TEST_F(ConfigSectionTest, RemoveSectionTakesItsKeysAndNothingElse) {
    WriteFile(file, kProfiles);
    // Removal runs from the header up to the next header, so the blank line before [weekly] goes
    // as well, while "orphan" above [global] stays.
    ASSERT_EQ(TLIBCFileRemoveSection(file.c_str(), "global"), 0);
    EXPECT_EQ(ReadFile(file),
              "# report profiles\n"
              "orphan = before any section\n"
              "[weekly]\n"
              "\tmail = a@example.com\n"
              "; a comment = not a key\n"
              "\tshares =   Public,Media  \n"
              "\n"
              "# weekly ends here\n"
              "[last]\n"
              "\tx = 1");
    const std::string before = ReadFile(file);
    // Removing an absent section is a success that changes nothing.
    EXPECT_EQ(TLIBCFileRemoveSection(file.c_str(), "absent"), 0);
    EXPECT_EQ(ReadFile(file), before);
    // No header follows the last section, so here the end of the file bounds it.
    ASSERT_EQ(TLIBCFileRemoveSection(file.c_str(), "last"), 0);
    EXPECT_EQ(ReadFile(file).find("[last]"), std::string::npos);
}

TEST_F(ConfigSectionTest, EnumeratesSectionNamesInFileOrderOnce) {
    // The leading newline ends the last line of kProfiles, so that [weekly] starts a line of its
    // own. It is the second [weekly], hence four names and not five, listed where each first
    // appears.
    WriteFile(file, std::string(kProfiles) + "\n[weekly]\n[zz top]\n");
    TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
    ASSERT_EQ(TLIBCFileEnumSection(file.c_str(), &list), 4);
    std::vector<std::string> names;
    for (int i = 0; i < list->nCount; ++i)
        names.emplace_back(TLIBCSzListGet(list, i));
    EXPECT_EQ(names, (std::vector<std::string>{"global", "weekly", "last", "zz top"}));
    const std::string missing = root.path() + "/missing.conf";
    // The list is still the caller's after a failure and is freed below.
    EXPECT_EQ(TLIBCFileEnumSection(missing.c_str(), &list), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    TLIBCSzListFree(list);
}

TEST_F(ConfigSectionTest, RefusesWhatWouldNotReadBackAsOneLine) {
    WriteFile(file, kProfiles);
    struct Case {
        const char *section, *key, *value, *format;
    };
    // Each row would break the file's form if written: the first value would open another
    // [global], "a=b" would read back as the key "a", and "#k" as a comment. The last two formats
    // do not take exactly two strings, so a value would be misread or lost.
    const Case cases[] = {
        {"weekly", "mail", "x\n[global]\n\treport_location = /etc", "\t%s = %s\n"},
        {"weekly", "mail", "carriage\rreturn", "\t%s = %s\n"},
        {"weekly", "a=b", "v", "\t%s = %s\n"},
        {"weekly", "", "v", "\t%s = %s\n"},
        {"weekly", "#k", "v", "\t%s = %s\n"},
        {"bad\nname", "k", "v", "\t%s = %s\n"},
        {"weekly", "k", "v", "\t%s = %d\n"},
        {"weekly", "k", "v", "\t%s\n"},
    };
    for (const auto &c : cases) {
        HashOf hash({{c.key, c.value}});
        EXPECT_EQ(TLIBCFileSetSection(file.c_str(), c.section, hash.get(), c.format), -1)
            << c.key << " " << c.value;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
        // Adding applies the same checks, even for [weekly], which exists and would otherwise give
        // 0.
        EXPECT_EQ(TLIBCFileAddSection(file.c_str(), c.section, nullptr, hash.get(), c.format), -1);
    }
    EXPECT_EQ(ReadFile(file), kProfiles);
}

TEST_F(ConfigSectionTest, RewritingKeepsPermissionsAndLeavesNoTemporaryFile) {
    WriteFile(file, kProfiles);
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    HashOf hash({{"mail", "d@example.com"}});
    ASSERT_EQ(TLIBCFileSetSection(file.c_str(), "weekly", hash.get(), "\t%s = %s\n"), 0);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    // The folder held just the configuration file before the call, so one entry means that the
    // temporary file made for the rewrite is gone.
    const auto folder = std::filesystem::path(file).parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ConfigSectionTest, NeverFollowsASymbolicLinkPlantedAtTheTemporaryName) {
    WriteFile(file, kProfiles);
    const std::string victim = WriteFile(root.make("victim"), "precious\n");
    const auto folder = std::filesystem::path(file).parent_path();
    // Rebuilds the name a rewrite in this process would use: a dot, the file's name, ".tmp." and
    // the process id. It must follow the library's naming, or the test would pass without meeting
    // the link.
    const std::string planted =
        (folder / (".tarnreport.conf.tmp." + std::to_string(::getpid()))).string();
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);

    HashOf hash({{"mail", "e@example.com"}});
    ASSERT_EQ(TLIBCFileSetSection(file.c_str(), "weekly", hash.get(), "\t%s = %s\n"), 0);
    // Opening the planted name for writing would follow the link and overwrite this file.
    EXPECT_EQ(ReadFile(victim), "precious\n");
    // The link is left in place, yet the new value arrives, so an occupied temporary name neither
    // stops the rewrite nor gets removed.
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
    char value[64];
    ASSERT_EQ(TLIBCFileGetSectionValue(file.c_str(), "weekly", "mail", value, sizeof value), 0);
    EXPECT_STREQ(value, "e@example.com");
}

}  // namespace
}  // namespace tarn
