// Link paths of files in the report tree.
#include <string>
#include <vector>

#include <tarnreport/shares.h>

#include "workspace/delivery_fixture.h"

namespace tarn::test {
namespace {

using Messages = std::vector<std::string>;

// Result and text together, so that one comparison checks both and a failure prints both.
struct Outcome {
    int result;
    std::string text;
    bool operator==(const Outcome &other) const {
        return result == other.result && text == other.text;
    }
};

std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
    return out << "{" << outcome.result << ", \"" << outcome.text << "\"}";
}

class LinkPathTest : public DeliveryTest {
  protected:
    // The buffer has one byte more than the call is told of and is filled with zeros, so the text
    // can be read as a string even when the call fails or writes nothing.
    Outcome Uri(const std::string &path, int size = 4096) {
        std::vector<char> out(static_cast<size_t>(size) + 1, '\0');
        const int result = TarnDarRealPath2Uri(profile(), path.c_str(), out.data(), size);
        return {result, std::string(out.data())};
    }
};

// The 24 characters of the base become "dar" and slashes stay. A space becomes %20, each byte of a
// UTF-8 letter is encoded by itself, and the tilde is encoded too. The base alone gives "dar"
// without a slash.
TEST_F(LinkPathTest, BaseBecomesTheAliasAndTheRestIsUrlEncoded) {
    EXPECT_EQ(Uri("/share/Public/tarnreport/p 1/2024-05-01_08-00-00/report.html"),
              (Outcome{0, "dar/p%201/2024-05-01_08-00-00/report.html"}));
    EXPECT_EQ(Uri("/share/Public/tarnreport/m\xC3\xBCller~/x"),
              (Outcome{0, "dar/m%C3%BCller%7E/x"}));
    EXPECT_EQ(Uri("/share/Public/tarnreport"), (Outcome{0, "dar"}));
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(LinkPathTest, PathsOutsideTheReportTreeFail) {
    // The second path begins with the text of the base but names another folder, so a match must
    // end at a slash. The third contains the base, but not at its start.
    for (const char *path : {"/share/Other/report.html", "/share/Public/tarnreport2/report.html",
                             "/mnt/share/Public/tarnreport/p1/report.html"}) {
        log.clear();
        EXPECT_EQ(Uri(path).result, -1) << path;
        EXPECT_EQ(log.messages(), Messages{"share path to url failed, path=" + std::string(path) +
                                           ", location=/share/Public/tarnreport\n"});
    }
}

TEST_F(LinkPathTest, EncodingThatDoesNotFitGivesTheUnencodedPath) {
    // "dar/a b" needs 8 bytes with its terminator and fits into 9; "dar/a%20b" needs 10 and does
    // not. The call still succeeds, with the plain path and a message.
    EXPECT_EQ(Uri("/share/Public/tarnreport/a b", 9), (Outcome{0, "dar/a b"}));
    EXPECT_EQ(log.messages(), Messages{"escape link failed, link=dar/a b"});
    log.clear();
    // Six bytes hold five characters, so "dar/a b/c" is already cut to "dar/a" before encoding
    // matters.
    EXPECT_EQ(Uri("/share/Public/tarnreport/a b/c", 6), (Outcome{0, "dar/a"}));
}

TEST_F(LinkPathTest, BadArgumentsAndAMissingBase) {
    char out[16];
    EXPECT_EQ(TarnDarRealPath2Uri(nullptr, "/x", out, sizeof out), -1);
    EXPECT_EQ(TarnDarRealPath2Uri(profile(), "", out, sizeof out), -1);
    EXPECT_EQ(TarnDarRealPath2Uri(profile(), "/x", nullptr, 16), -1);
    EXPECT_EQ(TarnDarRealPath2Uri(profile(), "/x", out, 0), -1);
    // Parentheses, not braces: four copies of the message, one for each refused call.
    EXPECT_EQ(log.messages(), Messages(4, "bad parameter\n"));
    log.clear();
    // A profile without the base path is reported differently from a bad argument.
    OwnedHash empty(TLIBCSzHashAlloc(512));
    EXPECT_EQ(TarnDarRealPath2Uri(empty.get(), "/share/Public/tarnreport/x", out, sizeof out), -1);
    EXPECT_EQ(log.messages(), Messages{"get real_base path failed\n"});
}

}  // namespace
}  // namespace tarn::test
