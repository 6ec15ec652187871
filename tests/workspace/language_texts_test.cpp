/*
 * Checks how the texts of one language become a script in the folder that the profile names as
 * real_path_lang, how such a script is written to a given path, and how a single text is looked
 * up. The language comes from etc/tarninfo.conf below the test's root and the texts from the
 * string tables installed there. An import goes through a temporary file in the root's tmp folder,
 * so the tests look at both folders as well as at the return value and the logged messages. The
 * expected script is produced by running the web API directly.
 */
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <json/value.h>

#include <tarn/services.h>
#include <tarnreport/language.h>

#include "package_data.h"
#include "support/private_tmpfs.h"
#include "support/test_env.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

using Messages = std::vector<std::string>;

// Logged when the setting is missing or unusable. The import then goes on with enu, so this
// message alone does not mean failure.
constexpr const char *kFallback = "Failed to get language setting, use enu instead.";

class LanguageTextsTest : public test::TarnTest {
  protected:
    // Installs the packaged string tables, makes the tmp folder for the import's temporary file
    // and points the profile at langDir. No language is set, so a test that wants one calls
    // SetLanguage itself.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(package::InstallDataFiles(root.path(), &error)) << error;
        fs::create_directories(root.path() + "/tmp");
        langDir = root.path() + "/share/tarnreport/lang";
        profile = TLIBCSzHashAlloc(512);
        ASSERT_EQ(TLIBCSzHashSetValue(&profile, "real_path_lang", langDir.c_str()), 0);
    }
    void TearDown() override { TLIBCSzHashFree(profile); }

    // The line has to bring its own newline. The host name before it means the language is never
    // the file's first key.
    void SetLanguage(const std::string &line) {
        test::WriteFile(root.path() + "/etc/tarninfo.conf", "hostname=\"nas\"\n" + line);
    }

    // The content is a whole table: a section in brackets, then its keys, as in [reportUI]
    // followed by size = text.
    void AddStrings(const std::string &lang, const std::string &content) {
        test::WriteFile(root.path() + "/usr/tarn/tarnman/webui/texts/" + lang + "/strings",
                        content);
    }

    // What the web API writes for the language, run directly.
    std::string RunnerScript(const std::string &lang) {
        // The file lies directly below the root, outside langDir and tmp, so it does not show up
        // when a test lists those folders. O_TRUNC lets one test call this for several languages.
        const std::string path = root.path() + "/expected.js";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Json::Value params(Json::objectValue), response;
        params["lang"] = lang;
        // The script goes to the descriptor and not into response, which is why it is read back
        // from the file.
        EXPECT_EQ(TARN::APIRunner::Exec(response, fd, "TARN.Core.Desktop.UIString", 1, "getjs",
                                        params, Json::Value(), "admin"),
                  0);
        ::close(fd);
        return test::ReadFile(path);
    }

    // The entries of a folder, sorted.
    static std::vector<std::string> Entries(const std::string &folder) {
        // The iterator gives names in no fixed order, so they are sorted before comparing. It
        // throws if the folder does not exist.
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string langDir;
    TLIBC_SZHASH *profile = nullptr;
};

TEST_F(LanguageTextsTest, ImportWritesTheScriptTheRunnerProduced) {
    SetLanguage("language=\"enu\"\n");
    // Starts with other text, so the check for "enu" proves that the import filled the buffer.
    char used[32] = "unchanged";
    testing::internal::CaptureStdout();
    EXPECT_EQ(TarnDarImportLang(profile, used, sizeof used), 0);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(used, "enu");
    const std::string script = test::ReadFile(langDir + "/enu.js");
    EXPECT_EQ(script, RunnerScript("enu"));
    // The comparison above would also hold if both scripts were empty or lacked the report's
    // texts; this looks for a known entry.
    EXPECT_NE(script.find("\"reportUI_file_type_image\":\"Images\""), std::string::npos);
    EXPECT_EQ(Entries(langDir), std::vector<std::string>{"enu.js"});
    EXPECT_TRUE(Entries(root.path() + "/tmp").empty()) << "the temporary file is gone";
    struct stat status {};
    ASSERT_EQ(::stat((langDir + "/enu.js").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "only the owner reads the script by default";
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(LanguageTextsTest, ThePackagedEnglishTableNamesEveryFileType) {
    const char *const categories[] = {"other", "exe", "image", "video", "document",
                                      "audio", "web", "iso",   "zip"};
    for (const char *category : categories) {
        const std::string key = std::string("reportUI_file_type_") + category;
        // Cleared for each key, so the text of the previous category cannot pass for this one.
        char text[64] = "";
        EXPECT_EQ(TarnDarGetI18nText("enu", "reportUI", key.c_str(), text, sizeof text), 0) << key;
        EXPECT_STRNE(text, "") << key;
    }
}

TEST_F(LanguageTextsTest, TheSystemLanguageChoosesTheScript) {
    // The literal is split after \x9f because a hex escape takes in every hex digit that follows:
    // the e of "Größe" would otherwise become part of it.
    AddStrings("ger",
               "[reportUI]\n\tsize = Gr\xc3\xb6\xc3\x9f"
               "e\n");
    struct Case {
        std::string what;
        std::string setting;  // the line in the settings file; "none": no settings file
        std::string used;
        Messages messages;
    };
    // "def" is a valid setting that means enu here and logs nothing. The other enu cases log the
    // fallback, and "../ger" does so although a ger table exists: a code with a path is not
    // reduced to its last part.
    const Case cases[] = {
        {"another language", "language=\"ger\"\n", "ger", {}},
        {"def", "language=\"def\"\n", "enu", {}},
        {"empty", "language=\"\"\n", "enu", {kFallback}},
        {"no key", "other=\"x\"\n", "enu", {kFallback}},
        {"no settings file", "none", "enu", {kFallback}},
        {"a path", "language=\"../ger\"\n", "enu", {kFallback}},
        {"a quote", "language=\"en'u\"\n", "enu", {kFallback}},
    };
    for (const Case &c : cases) {
        // Folder, settings and log start anew for each case. Otherwise ger.js from the first case
        // would still be listed in the second. The import has to create the folder again by
        // itself.
        fs::remove_all(langDir);
        fs::remove(root.path() + "/etc/tarninfo.conf");
        if (c.setting != "none")
            SetLanguage(c.setting);
        log.clear();
        char used[32] = "";
        testing::internal::CaptureStdout();
        EXPECT_EQ(TarnDarImportLang(profile, used, sizeof used), 0) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(used, c.used) << c.what;
        EXPECT_EQ(log.messages(), c.messages) << c.what;
        EXPECT_EQ(Entries(langDir), std::vector<std::string>{c.used + ".js"}) << c.what;
        EXPECT_EQ(test::ReadFile(langDir + "/" + c.used + ".js"), RunnerScript(c.used)) << c.what;
    }
}

TEST_F(LanguageTextsTest, TheCodeIsCutToTheCallersBuffer) {
    SetLanguage("language=\"enu\"\n");
    // A size of 2 leaves room for one character and the terminator, hence "e". With size 0 nothing
    // may be written, so the "e" stays. A null buffer is accepted too, for callers that don't need
    // the code.
    char used[4] = "xyz";
    testing::internal::CaptureStdout();
    EXPECT_EQ(TarnDarImportLang(profile, used, 2), 0);
    EXPECT_STREQ(used, "e");
    EXPECT_EQ(TarnDarImportLang(profile, used, 0), 0);
    EXPECT_STREQ(used, "e");
    EXPECT_EQ(TarnDarImportLang(profile, nullptr, 32), 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(LanguageTextsTest, ImportNeedsTheProfileAndItsLanguageFolder) {
    EXPECT_EQ(TarnDarImportLang(nullptr, nullptr, 0), -1);
    // A profile without the key and one with an empty value must fail alike.
    TLIBC_SZHASH *empty = TLIBCSzHashAlloc(512);
    EXPECT_EQ(TarnDarImportLang(empty, nullptr, 0), -1);
    ASSERT_EQ(TLIBCSzHashSetValue(&empty, "real_path_lang", ""), 0);
    EXPECT_EQ(TarnDarImportLang(empty, nullptr, 0), -1);
    TLIBCSzHashFree(empty);
    // The null profile is refused before anything else is read. The other two calls log the
    // fallback first, which shows that the language is settled before the folder is looked up.
    EXPECT_EQ(log.messages(), (Messages{"bad parameter\n", kFallback, "get lang dir failed\n",
                                        kFallback, "get lang dir failed\n"}));
}

// A failed import leaves the script of the last good one, and no temporary file.
class FailedImportTest : public LanguageTextsTest {
  protected:
    // The base class has to run first, since it sets langDir and installs the tables. The old
    // script is then put where a successful import would replace it.
    void SetUp() override {
        LanguageTextsTest::SetUp();
        SetLanguage("language=\"enu\"\n");
        test::WriteFile(langDir + "/enu.js", kOldScript);
        // The name holds the process id, so it matches only an import run in the test process
        // itself, not one in a forked child.
        temporary = root.path() + "/tmp/tmp.enu.js." + std::to_string(::getpid());
    }

    // Listing the folder as well shows that no partial or second file was left beside the old
    // script.
    void ExpectOldScriptOnly() {
        EXPECT_EQ(test::ReadFile(langDir + "/enu.js"), kOldScript);
        EXPECT_EQ(Entries(langDir), std::vector<std::string>{"enu.js"});
    }

    static constexpr const char *kOldScript = "var TARN_UI_STRINGS = {\"old\":{}};\n";
    std::string temporary;
};

TEST_F(FailedImportTest, AMissingStringTableKeepsTheOldScript) {
    fs::remove(root.path() + "/usr/tarn/tarnman/webui/texts/enu/strings");
    EXPECT_EQ(TarnDarImportLang(profile, nullptr, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), 0x2500);
    // Two messages for one failure: the writing step logs its own, then the import adds which
    // output it was writing.
    EXPECT_EQ(log.messages(), (Messages{"write lang script failed path:" + temporary,
                                        "TarnDarWriteLang failed outpath:" + temporary + "\n"}));
    ExpectOldScriptOnly();
    EXPECT_TRUE(Entries(root.path() + "/tmp").empty());
}

TEST_F(FailedImportTest, ATemporaryNameTakenByALinkIsNotFollowed) {
    const std::string victim = test::WriteFile(root.path() + "/victim", "keep");
    // The link takes the very name the import will use. Opening it must fail; following it would
    // overwrite the victim's "keep".
    fs::create_symlink(victim, temporary);
    EXPECT_EQ(TarnDarImportLang(profile, nullptr, 0), -1);
    EXPECT_EQ(log.messages(), (Messages{"fopen() failed path:" + temporary,
                                        "TarnDarWriteLang failed outpath:" + temporary + "\n"}));
    EXPECT_EQ(test::ReadFile(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(temporary)) << "not ours to remove";
    ExpectOldScriptOnly();
}

TEST_F(FailedImportTest, AFullFileSystemKeepsTheOldScript) {
    const int child = test::InChildWithTmpfs(langDir, "size=64k", [&] {
        // The mount hides what SetUp wrote to langDir, so the old script is written again inside
        // the new file system.
        test::WriteFile(langDir + "/enu.js", kOldScript);
        // Fill the file system: no room is left for the new script.
        const int fill = ::open((langDir + "/.fill").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(512, 'x');
        // The loop needs no body: it ends when a write finds no room and returns -1.
        while (::write(fill, block.data(), block.size()) > 0) {
        }
        ::close(fill);
        testing::internal::CaptureStdout();
        EXPECT_EQ(TarnDarImportLang(profile, nullptr, 0), -1);
        testing::internal::GetCapturedStdout();
        // The filler goes before the check, because the folder listing includes names that start
        // with a dot.
        fs::remove(langDir + "/.fill");
        EXPECT_EQ(log.messages(), Messages{"no enough available space\n"});
        ExpectOldScriptOnly();
    });
    if (child == test::kNoPrivateMount)
        GTEST_SKIP() << "no private tmpfs on this machine";
    EXPECT_EQ(child, 0);
    // The root's tmp folder is not on the child's private mount, so a temporary file left by the
    // child would be visible here.
    EXPECT_TRUE(Entries(root.path() + "/tmp").empty());
}

TEST_F(LanguageTextsTest, WriteLangWritesTheScriptToAnyPath) {
    const std::string path = root.path() + "/any.js";
    // Longer old content shows the truncation: any x left after the script would make the
    // comparison fail.
    test::WriteFile(path, std::string(10000, 'x'));
    EXPECT_EQ(TarnDarWriteLang("enu", path.c_str()), 0);
    EXPECT_EQ(test::ReadFile(path), RunnerScript("enu")) << "truncated, then written";
    // Unlike the import, this falls back to enu without logging anything, as the empty log below
    // confirms.
    EXPECT_EQ(TarnDarWriteLang("../../enu", path.c_str()), 0);
    EXPECT_EQ(test::ReadFile(path), RunnerScript("enu")) << "a code with a path is enu";
    EXPECT_TRUE(log.messages().empty());

    // Missing parent folders are not created, so opening the file fails. An empty code is an
    // error, in contrast to one with a path.
    const std::string nowhere = root.path() + "/no/such/folder/x.js";
    EXPECT_EQ(TarnDarWriteLang("enu", nowhere.c_str()), -1);
    EXPECT_EQ(TarnDarWriteLang("", path.c_str()), -1);
    EXPECT_EQ(TarnDarWriteLang(nullptr, path.c_str()), -1);
    EXPECT_EQ(TarnDarWriteLang("enu", nullptr), -1);
    EXPECT_EQ(log.messages(), (Messages{"fopen() failed path:" + nowhere, "Invalid parameters",
                                        "Invalid parameters", "Invalid parameters"}));
}

TEST_F(LanguageTextsTest, GetI18nTextLooksUpOneText) {
    AddStrings("ger",
               "[reportUI]\n\tsize = Gr\xc3\xb6\xc3\x9f"
               "e\n");
    char text[32] = "";
    EXPECT_EQ(TarnDarGetI18nText("ger", "reportUI", "size", text, sizeof text), 0);
    EXPECT_STREQ(text,
                 "Gr\xc3\xb6\xc3\x9f"
                 "e");
    // A size of 4 holds three characters and the terminator, so "Size" is cut to "Siz" and the
    // call still succeeds.
    EXPECT_EQ(TarnDarGetI18nText("enu", "reportUI", "size", text, 4), 0);
    EXPECT_STREQ(text, "Siz");
    EXPECT_EQ(TarnDarGetI18nText("enu", "reportUI", "no_such_key", text, sizeof text), -1);
    // An unknown language is an error and does not fall back to enu; only a code that holds a path
    // does, as the next call shows.
    EXPECT_EQ(TarnDarGetI18nText("fre", "reportUI", "size", text, sizeof text), -1);
    EXPECT_EQ(TarnDarGetI18nText("../ger", "reportUI", "size", text, sizeof text), 0);
    EXPECT_STREQ(text, "Size") << "a code with a path reads the enu table";

    // A null argument returns 0 and leaves the buffer as it was, so a result of 0 alone does not
    // prove that a text was found. Callers should fill the buffer beforehand.
    std::strcpy(text, "untouched");
    EXPECT_EQ(TarnDarGetI18nText("enu", "reportUI", nullptr, text, sizeof text), 0);
    EXPECT_EQ(TarnDarGetI18nText(nullptr, "reportUI", "size", text, sizeof text), 0);
    EXPECT_EQ(TarnDarGetI18nText("enu", nullptr, "size", text, sizeof text), 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(TarnDarGetI18nText("enu", "reportUI", "size", nullptr, 10), 0);
}

}  // namespace
}  // namespace tarn
