/*
 * Runs the getjs method through the API runner and checks the script it writes to a file
 * descriptor. A language table in section and key form goes in below the test root; out comes a
 * JavaScript assignment whose right side is a JSON object. GetJs collects the return value, the
 * response object and the output file of one call, and ScriptObject takes the frame off the script
 * and parses the rest. The refusal cases check that the error code is right and the output file
 * stays empty.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <json/reader.h>
#include <json/value.h>

#include <tarn/services.h>

#include "support/test_env.h"

namespace tarn {
namespace {

// A script is this prefix, the JSON object and kSuffix. ScriptObject cuts the suffix off with a
// literal length of 2, so a longer or shorter suffix needs a change there too.
constexpr const char *kPrefix = "var TARN_UI_STRINGS = ";
constexpr const char *kSuffix = ";\n";

class WebApiRunnerTest : public test::TarnTest {
  protected:
    void SetUp() override { output = root.path() + "/out.js"; }

    std::string StringsPath(const std::string &lang) {
        return root.path() + "/usr/tarn/tarnman/webui/texts/" + lang + "/strings";
    }

    // Runs getjs with the parameters into the output file; the runner's result.
    int GetJs(const Json::Value &params, Json::Value *response = nullptr) {
        // O_TRUNC empties what an earlier call left, so in a loop of cases the file holds the
        // output of the latest call alone.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        Json::Value answer;
        const int result = TARN::APIRunner::Exec(answer, fd, "TARN.Core.Desktop.UIString", 1,
                                                 "getjs", params, Json::Value(), "admin");
        ::close(fd);
        if (response != nullptr)
            *response = answer;
        return result;
    }

    static Json::Value Lang(const std::string &lang) {
        Json::Value params(Json::objectValue);
        params["lang"] = lang;
        return params;
    }

    // The object the script assigns, after checking the script's frame.
    Json::Value ScriptObject(const std::string &script) {
        const std::string prefix = kPrefix;
        // Searching backwards from position 0 can match only there, which makes this a test for
        // "starts with".
        EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
        EXPECT_EQ(script.substr(script.size() - 2), kSuffix) << script;
        Json::Value object;
        Json::Reader reader;
        EXPECT_TRUE(
            reader.parse(script.substr(prefix.size(), script.size() - prefix.size() - 2), object))
            << script;
        return object;
    }

    std::string output;
};

TEST_F(WebApiRunnerTest, GetJsWritesEverySectionAndKeyOfTheLanguage) {
    // The table covers the parsing rules: a line before the first section and a # line are
    // dropped, the later size wins, and an empty value is kept. The first equals sign splits, so
    // quote keeps "b = c", and the carriage returns are stripped. A second [reportUI] does not
    // change the title from the first.
    test::WriteFile(StringsPath("enu"),
                    "orphan = before any section\n"
                    "[reportUI]\n"
                    "\ttitle = Storage report\n"
                    "# a comment = not a key\n"
                    "\tsize = old\n"
                    "\tsize = Size\n"
                    "\tempty =\n"
                    "[other]\r\n"
                    "\tquote = \"a\" \\ b = c\r\n"
                    "\tnames = caf\xc3\xa9 \xe2\x80\xa8 </script><b>\n"
                    "[reportUI]\n"
                    "\ttitle = second section of the name\n");
    Json::Value response;
    ASSERT_EQ(GetJs(Lang("enu"), &response), 0);
    EXPECT_TRUE(response["success"].asBool());
    const std::string script = test::ReadFile(output);
    // Accented letters and angle brackets must leave as escapes, so that a value such as </script>
    // cannot end a surrounding script element. Parsing the object below turns the escapes back,
    // which is why the expected values hold the raw bytes.
    for (const char c : script) {
        EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80 && c != '<' && c != '>')
            << "plain ASCII and no markup: " << script;
    }
    Json::Value expected;
    expected["reportUI"]["title"] = "Storage report";
    expected["reportUI"]["size"] = "Size";
    expected["reportUI"]["empty"] = "";
    expected["other"]["quote"] = "\"a\" \\ b = c";
    expected["other"]["names"] = "caf\xc3\xa9 \xe2\x80\xa8 </script><b>";
    EXPECT_EQ(ScriptObject(script), expected) << script;
}

TEST_F(WebApiRunnerTest, BadRequestsWriteNothing) {
    test::WriteFile(StringsPath("enu"), "[a]\n\tb = c\n");
    // With ".." as the language the path becomes texts/../strings, which is exactly this file. The
    // table therefore exists, and only the check of the code can explain the refusal.
    test::WriteFile(root.path() + "/usr/tarn/tarnman/webui/strings", "[a]\n\tb = outside\n");
    Json::Value notText(Json::objectValue);
    notText["lang"] = 5;
    struct Case {
        const char *what;
        Json::Value params;
        int code;
    };
    const Case cases[] = {
        {"path in the code", Lang("../enu"), TLIBC_ERR_PARAM},
        {"climbing to a table outside", Lang(".."), TLIBC_ERR_PARAM},
        {"empty code", Lang(""), TLIBC_ERR_PARAM},
        {"code not a text", notText, TLIBC_ERR_PARAM},
        {"no parameters", Json::Value(), TLIBC_ERR_PARAM},
        {"no table for the language", Lang("ger"), TLIBC_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        // A new response for each case, so a success flag from an earlier one cannot carry over.
        Json::Value response;
        EXPECT_EQ(GetJs(c.params, &response), -1) << c.what;
        EXPECT_EQ(TLIBCErrGet(), c.code) << c.what;
        EXPECT_FALSE(response["success"].asBool()) << c.what;
        EXPECT_EQ(test::ReadFile(output), "") << c.what;
    }
}

TEST_F(WebApiRunnerTest, UnknownMethodsAndFailedWritesFail) {
    test::WriteFile(StringsPath("enu"), "[a]\n\tb = c\n");
    Json::Value response;
    // The method exists under version 1 of this API, so version 2 alone causes the refusal.
    EXPECT_EQ(TARN::APIRunner::Exec(response, STDOUT_FILENO, "TARN.Core.Desktop.UIString", 2,
                                    "getjs", Lang("enu"), Json::Value(), "admin"),
              -1);
    EXPECT_EQ(TARN::APIRunner::Exec(response, STDOUT_FILENO, "TARN.Core.Desktop.Other", 1, "getjs",
                                    Lang("enu"), Json::Value(), "admin"),
              -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);

    // On Linux each write to /dev/full fails for lack of space. The request itself is valid, so
    // the error must come from writing the script.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(TARN::APIRunner::Exec(response, full, "TARN.Core.Desktop.UIString", 1, "getjs",
                                    Lang("enu"), Json::Value(), "admin"),
              -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_IO);
    ::close(full);
}

}  // namespace
}  // namespace tarn
