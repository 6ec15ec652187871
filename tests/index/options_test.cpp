/*
 * Checks the options that a report run takes from its profile hash: the INFO file written into the
 * run folder, the process-wide duplicate search switch and classifier, and the database kind read
 * back from a run folder. Tests fill the fixture's hash with Set, call one function, then compare
 * files, globals and log messages. The switch and the classifier outlive a test, so the fixture
 * saves both when it is built and puts them back when it is destroyed. Functions that need a
 * folder find it through a hash key, which must be set before the call.
 */
#include <tarnreport/options.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::TarnTest;
using tarn::test::WriteFile;

// A profile hash for one test, and the process-wide options restored afterwards.
class OptionsTest : public TarnTest {
  protected:
    // Runs after a failed assertion too, so a test that stops halfway still leaves the globals as
    // it found them.
    ~OptionsTest() override {
        TLIBCSzHashFree(profile);
        blFindDup = savedFindDup;
        classifier = savedClassifier;
    }

    // A folder below the root, created with its parents; the path has no trailing slash.
    std::string MakeFolder(const std::string &relative) const {
        const std::string path = root.path() + "/" + relative;
        fs::create_directories(path);
        return path;
    }

    // Returns void because a fatal assertion can only be used in such a function.
    void Set(const char *key, const std::string &value) {
        ASSERT_EQ(TLIBCSzHashSetValue(&profile, key, value.c_str()), 0);
    }

    TLIBC_SZHASH *profile = TLIBCSzHashAlloc(512);
    const bool savedFindDup = blFindDup;
    const Classifier savedClassifier = classifier;
};

// The full text of a newly created INFO file, in the order its keys are written; a file that
// existed before keeps its own order instead.
std::string InfoText(const char *findDup) {
    return std::string("version=\"2\"\nfull_comparison=\"false\"\nfind_dup=\"") + findDup + "\"\n";
}

// Only the exact lower-case word false turns the recorded value off. An absent key, an empty text
// and FALSE all give true.
TEST_F(OptionsTest, InfoFileRecordsVersionAndTheExactDupFindWord) {
    struct Case {
        std::optional<std::string> dupFind;
        const char *written;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "true"}, {"false", "false"}, {"FALSE", "true"},
        {"False", "true"},      {"true", "true"},   {"", "true"},
    };
    const std::string runFolder = MakeFolder("share/report/p1/.running");
    Set("real_path_date", runFolder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dupFind.value_or("<absent>"));
        // Existing keys keep their place in the file, so each case starts without one; removing a
        // file that is not there is no error.
        fs::remove(runFolder + "/INFO");
        // The key must be gone for the absent case, and would otherwise still hold the value of
        // the case before.
        TLIBCSzHashRemoveKey(profile, "duplicate_dupfind");
        if (c.dupFind)
            Set("duplicate_dupfind", *c.dupFind);
        ASSERT_EQ(InitDBInfoFile(profile), 0);
        EXPECT_EQ(ReadFile(runFolder + "/INFO"), InfoText(c.written));
    }
    EXPECT_TRUE(log.messages().empty());
}

// Values change in place and missing keys go to the end: version and find_dup keep their lines,
// and full_comparison follows them. The second call must change nothing, in particular add no line
// twice.
TEST_F(OptionsTest, InfoFileWrittenAgainReplacesItsValues) {
    const std::string runFolder = MakeFolder("run");
    Set("real_path_date", runFolder);
    WriteFile(runFolder + "/INFO", "version=\"1\"\nfind_dup=\"true\"\n");
    Set("duplicate_dupfind", "false");
    ASSERT_EQ(InitDBInfoFile(profile), 0);
    ASSERT_EQ(InitDBInfoFile(profile), 0);
    EXPECT_EQ(ReadFile(runFolder + "/INFO"),
              "version=\"2\"\nfind_dup=\"false\"\nfull_comparison=\"false\"\n");
}

// A missing key is logged but still returns 0, so the caller can't tell from the result that no
// file was written.
TEST_F(OptionsTest, InfoFileWithoutRunFolderKeyWritesNothing) {
    EXPECT_EQ(InitDBInfoFile(profile), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"get db dir path failed"});
    EXPECT_TRUE(fs::is_empty(root.path()));
}

// The folder has to exist beforehand; the failed write must not create it.
TEST_F(OptionsTest, InfoFileThatCannotBeWrittenFails) {
    Set("real_path_date", root.path() + "/missing");
    EXPECT_EQ(InitDBInfoFile(profile), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"failed to set key value."});
    EXPECT_FALSE(fs::exists(root.path() + "/missing"));
}

TEST_F(OptionsTest, InfoFileOfALongRunFolderPathIsWrittenInPlace) {
    // The INFO path is longer than 256 bytes; cut to that size it would end inside the
    // second folder's name and so name a file beside that folder.
    const std::string outer = MakeFolder(std::string(120, 'a'));
    // MakeFolder puts the root in front again, so the root and the slash after it are cut off
    // first.
    const std::string middle =
        MakeFolder(outer.substr(root.path().size() + 1) + "/" + std::string(120, 'b'));
    const std::string runFolder =
        MakeFolder(middle.substr(root.path().size() + 1) + "/" + std::string(40, 'c'));
    // These two bounds make the test meaningful. With a root of 30 bytes, outer has 151 and middle
    // 272, so a text cut to 255 bytes plus its terminator would end after 103 of the 120 letters
    // b.
    ASSERT_LT(outer.size(), 255u);
    ASSERT_GT(middle.size(), 255u);
    Set("real_path_date", runFolder);
    ASSERT_EQ(InitDBInfoFile(profile), 0);
    EXPECT_EQ(ReadFile(runFolder + "/INFO"), InfoText("true"));
    // A file written under the cut name would be a second entry beside the middle folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(outer), fs::directory_iterator()), 1);
}

TEST_F(OptionsTest, OptionsStartWithSearchOnAndBothCriteriaOff) {
    // The fixture restores both after every test, so these are the load-time values.
    EXPECT_TRUE(blFindDup);
    EXPECT_EQ(classifier.anyFileName, 0u);
    EXPECT_EQ(classifier.anyMtime, 0u);
}

// The two keys have opposite defaults: the file name criterion needs the word true to be on, the
// time criterion needs the word false to be off. Other text, including a word with a trailing
// blank, falls back to 0 and 1.
TEST_F(OptionsTest, ClassifierReadsBothKeysIgnoringCase) {
    struct Case {
        std::optional<std::string> fileName;
        std::optional<std::string> mtime;
        uint32_t anyFileName;
        uint32_t anyMtime;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 0, 1},
        {"true", "false", 1, 0},
        {"TRUE", "FALSE", 1, 0},
        {"True", "fAlSe", 1, 0},
        {"yes", "no", 0, 1},
        {"", "", 0, 1},
        {"false", "true", 0, 1},
        {"true ", "false ", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileName.value_or("<absent>") + " / " + c.mtime.value_or("<absent>"));
        TLIBCSzHashRemoveKey(profile, "duplicate_filename");
        TLIBCSzHashRemoveKey(profile, "duplicate_mtime");
        if (c.fileName)
            Set("duplicate_filename", *c.fileName);
        if (c.mtime)
            Set("duplicate_mtime", *c.mtime);
        // Neither 7 is a possible result, so a field left unwritten shows up, even when its key is
        // absent.
        classifier = Classifier{7, 7};
        EXPECT_EQ(SetClassifier(profile), 0);
        EXPECT_EQ(classifier.anyFileName, c.anyFileName);
        EXPECT_EQ(classifier.anyMtime, c.anyMtime);
    }
}

// The zeros in between reset the switch, so each non-zero number has to turn it on by itself.
TEST_F(OptionsTest, DupFinderIsOnForAnyNonZeroSwitch) {
    for (const auto &[on, expected] : std::vector<std::pair<int, bool>>{
             {0, false}, {1, true}, {0, false}, {-1, true}, {0, false}, {42, true}}) {
        EXPECT_EQ(SetDupFinder(on), 0);
        EXPECT_EQ(blFindDup, expected) << on;
    }
}

// Adds the profile folder that TarnDarCheckDBType looks up in the hash; run folders lie directly
// below it.
class DBTypeTest : public OptionsTest {
  protected:
    void SetUp() override { Set("real_path_profile", MakeFolder("share/report/p1")); }

    std::string RunFolder(const std::string &name) const {
        return root.path() + "/share/report/p1/" + name;
    }
};

// The files present decide: INFO gives 2 with or without analyzer.db, analyzer.db alone gives 1,
// and neither gives 0. They hold just an x, so their content plays no part.
TEST_F(DBTypeTest, TellsTheDatabaseKindOfARunFolder) {
    struct Case {
        const char *run;
        std::vector<const char *> files;
        int type;
    };
    const std::vector<Case> cases = {
        {"2024-01-01_00-00-00", {}, 0},
        {"2024-01-02_00-00-00", {"analyzer.db"}, 1},
        {"2024-01-03_00-00-00", {"INFO"}, 2},
        {"2024-01-04_00-00-00", {"INFO", "analyzer.db"}, 2},
        {"2024-01-05_00-00-00", {"file.db", "size.db"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.run);
        fs::create_directories(RunFolder(c.run));
        for (const char *file : c.files)
            WriteFile(RunFolder(c.run) + "/" + file, "x");
        // Not one of the kinds, so a result of 0 must really have been written.
        int type = -7;
        EXPECT_EQ(TarnDarCheckDBType(profile, c.run, &type), 0);
        EXPECT_EQ(type, c.type);
    }
    EXPECT_TRUE(log.messages().empty());
}

// Here the output is already reset to 0 when the check of the folder fails, unlike in the refusals
// of the next test.
TEST_F(DBTypeTest, AMissingRunFolderFailsWithTypeZero) {
    int type = 5;
    EXPECT_EQ(TarnDarCheckDBType(profile, "gone", &type), -1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"access path " + RunFolder("gone") + " failed\n"});
}

// Null arguments and a missing profile folder are found before the output is touched, so the
// caller's 5 remains.
TEST_F(DBTypeTest, RefusesNullArgumentsAndAProfileWithoutItsFolder) {
    int type = 5;
    EXPECT_EQ(TarnDarCheckDBType(nullptr, "run", &type), -1);
    EXPECT_EQ(TarnDarCheckDBType(profile, nullptr, &type), -1);
    EXPECT_EQ(TarnDarCheckDBType(profile, "run", nullptr), -1);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Bad parameters", "Bad parameters", "Bad parameters"}));
    log.clear();
    TLIBCSzHashRemoveKey(profile, "real_path_profile");
    EXPECT_EQ(TarnDarCheckDBType(profile, "run", &type), -1);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"get profile path failed\n"});
}

}  // namespace
