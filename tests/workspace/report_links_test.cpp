// The link text of a finished report, and the host names and web port it is built from.
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <tarnreport/delivery.h>

#include "workspace/delivery_fixture.h"
#include "workspace/web_address.h"

namespace tarn::test {
namespace {

using Messages = std::vector<std::string>;

// The page lies in the folder p1 of the report tree, /share/Public/tarnreport. In a link that tree
// is replaced by dar and the rest is kept, which gives kLinkPath, so the two constants have to
// change together.
constexpr const char *kPage = "/share/Public/tarnreport/p1/2024-05-01_08-00-00/report.html";
constexpr const char *kLinkPath = "dar/p1/2024-05-01_08-00-00/report.html";

// The two line breaks come first, so expected links can simply be added up. The single line break
// that closes a complete text is not part of a link; the tests add it where they expect it.
std::string Link(const std::string &scheme, const std::string &host, const std::string &port) {
    return "\n\n" + scheme + "://" + host + ":" + port + "/" + kLinkPath;
}

class ReportLinksTest : public DeliveryTest {
  protected:
    struct Outcome {
        int result;
        std::string text;
    };
    // The call is told size while the buffer has one byte more, so the last zero lies outside what
    // the call may write. An untouched buffer comes back as a run of x, so an empty text shows
    // that the call wrote a terminator itself.
    Outcome Build(const char *page = kPage, int size = 65536) {
        // Filled beyond the caller's size, so that what the call leaves is always a text.
        std::vector<char> out(static_cast<size_t>(size) + 1, 'x');
        out.back() = '\0';
        const int result = TarnGetTargetLink(profile(), page, out.data(), size);
        return {result, std::string(out.data())};
    }
    // eth1 is down and must not get a link, so these settings add one link, for eth0.
    static constexpr const char *kOneActiveInterface =
        "[eth0]\n\taddress = 192.168.1.10\n\tstate = up\n"
        "[eth1]\n\taddress = 10.0.0.2\n\tstate = down\n";
};

TEST_F(ReportLinksTest, TwoHostNamesAndOneActiveInterfaceWithoutPppoe) {
    // Both names get a link, in the order given and ahead of the interface link. No web server
    // settings are written, which leaves plain http on port 5000.
    InstallHostNames("nas.example.com backup.example.org");
    WriteInterfaces(kOneActiveInterface);
    const Outcome outcome = Build();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text, Link("http", "nas.example.com", "5000") +
                                Link("http", "backup.example.org", "5000") +
                                Link("http", "192.168.1.10", "5000") + "\n");
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ReportLinksTest, ForcedHttpsCarriesTheSecurePortButNotIntoTheExternalLinks) {
    InstallHostNames("nas.example.com");
    WritePppoe("203.0.113.7");
    WriteInterfaces(kOneActiveInterface);
    // Forcing https changes scheme and port of the host name, PPPoE and interface links. The
    // external links keep the scheme of their own setting: 8080 stays with http and 9443 with
    // https.
    WriteWebServer("https_port=\"8443\"\nforce_https=\"yes\"\n");
    WriteSystemSettings(
        "external_host_ip=\"ext.example.net\"\nexternal_port_zem_http=\"8080\"\n"
        "external_port_zem_https=\"9443\"\n");
    EXPECT_EQ(Build().text,
              Link("https", "nas.example.com", "8443") + Link("https", "203.0.113.7", "8443") +
                  Link("https", "192.168.1.10", "8443") + Link("http", "ext.example.net", "8080") +
                  Link("https", "ext.example.net", "9443") + "\n");
}

TEST_F(ReportLinksTest, ExternalLinksNeedTheHostAndEachItsPort) {
    // An empty port drops its own link and leaves the other. Further down an empty host drops the
    // external link although its port is set.
    WriteSystemSettings(
        "external_host_ip=\"ext.example.net\"\nexternal_port_zem_http=\"8080\"\n"
        "external_port_zem_https=\"\"\n");
    EXPECT_EQ(Build().text, Link("http", "ext.example.net", "8080") + "\n");
    WriteSystemSettings("external_host_ip=\"\"\nexternal_port_zem_http=\"8080\"\n");
    EXPECT_EQ(Build().text, "\n");
}

TEST_F(ReportLinksTest, NoReachableAddressIsNotAFailure) {
    // With nothing to link to, the text is just the closing line break. The result is still 0, so
    // it does not tell the caller that there are no links.
    const Outcome outcome = Build();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text, "\n");
    InstallHostNames("");
    EXPECT_EQ(Build().text, "\n");
}

TEST_F(ReportLinksTest, TextIsCutToTheCallersBuffer) {
    InstallHostNames("nas.example.com");
    const std::string whole = Link("http", "nas.example.com", "5000") + "\n";
    const Outcome cut = Build(kPage, 20);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.text, whole.substr(0, 19));
    EXPECT_EQ(Build(kPage, 1).text, "");
}

TEST_F(ReportLinksTest, FailingInterfaceQueryEndsTheTextAfterThePppoeLink) {
    WritePppoe("203.0.113.7");
    std::filesystem::remove(root.path() + "/etc/tarn/interfaces.conf");
    // Making an entry below interfaces.conf turns that name into a folder, which cannot be read as
    // a settings file. The file has to go first, because a folder cannot be made while a file has
    // the name.
    root.make("etc/tarn/interfaces.conf/unreadable");
    WriteSystemSettings("external_host_ip=\"ext.example.net\"\nexternal_port_zem_http=\"8080\"\n");
    Outcome outcome = Build();
    EXPECT_EQ(outcome.result, -1);
    // The external host and port are set, yet neither their link nor the closing line break
    // follows: the text ends where the query failed.
    EXPECT_EQ(outcome.text, Link("http", "203.0.113.7", "5000"));
    // The host-name tool is not installed yet: the platform says it cannot start it.
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0], "cannot start " + root.path() + "/usr/tarn/sbin/tarnddnsinfo");
    // The platform's code and the place that recorded it.
    EXPECT_TRUE(std::regex_match(
        log.messages()[1],
        std::regex(R"(TLIBNetGetInterfaceInfo failed\. errno=\[0x0003 [a-z_]+\.cpp:[0-9]+\])")))
        << log.messages()[1];
    // With host-name links written the result is 0, the text still ends after the PPPoE link.
    InstallHostNames("nas.example.com");
    outcome = Build();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text,
              Link("http", "nas.example.com", "5000") + Link("http", "203.0.113.7", "5000"));
}

TEST_F(ReportLinksTest, PathWhoseEncodingDoesNotFitIsLinkedUnencoded) {
    InstallHostNames("nas.example.com");
    // 1400 spaces encode to 4200 bytes, beyond the 4096 of the report path.
    const std::string folder(1400, ' ');
    const std::string page = std::string(kBase) + "/" + folder + "/report.html";
    const Outcome outcome = Build(page.c_str());
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text, "\n\nhttp://nas.example.com:5000/dar/" + folder + "/report.html\n");
    EXPECT_EQ(log.messages(), Messages{"escape link failed, link=dar/" + folder + "/report.html"});
}

TEST_F(ReportLinksTest, PathOutsideTheReportTreeFails) {
    const Outcome outcome = Build("/share/Other/report.html");
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(log.messages(),
              (Messages{"share path to url failed, path=/share/Other/report.html, "
                        "location=/share/Public/tarnreport\n",
                        "share path to url failed, file=/share/Other/report.html\n"}));
}

TEST_F(ReportLinksTest, UnreadableWebServerSettingsFail) {
    // A port that is not a number is an error, unlike one that is not set, for which the other
    // tests expect 5000.
    WriteWebServer("http_port=\"none\"\n");
    EXPECT_EQ(Build().result, -1);
    EXPECT_EQ(log.messages(), (Messages{"init zem instance failed", "get port error\n"}));
}

TEST_F(ReportLinksTest, BadArguments) {
    char out[64];
    EXPECT_EQ(TarnGetTargetLink(nullptr, kPage, out, sizeof out), -1);
    EXPECT_EQ(TarnGetTargetLink(profile(), "", out, sizeof out), -1);
    EXPECT_EQ(TarnGetTargetLink(profile(), kPage, nullptr, 64), -1);
    EXPECT_EQ(TarnGetTargetLink(profile(), kPage, out, 0), -1);
    EXPECT_EQ(log.messages(), Messages(4, "bad parameter"));
}

TEST_F(ReportLinksTest, HostNamesComeTrimmedFromTheToolsFirstLine) {
    char names[64];
    EXPECT_EQ(GetDdnsHostName(names, sizeof names), -1);  // no tool installed
    InstallHostNames("  a.example.com   b.example.com ");
    std::memset(names, 'x', sizeof names);
    EXPECT_EQ(GetDdnsHostName(names, sizeof names), 0);
    EXPECT_STREQ(names, "a.example.com b.example.com");
    // Six bytes leave room for five characters and the terminator; cutting is no error here
    // either.
    EXPECT_EQ(GetDdnsHostName(names, 6), 0);
    EXPECT_STREQ(names, "a.exa");
    EXPECT_EQ(GetDdnsHostName(nullptr, 64), -1);
}

TEST_F(ReportLinksTest, WebPortTellsWhetherHttpsIsForced) {
    char port[kWebPortSize];
    EXPECT_EQ(GetWebPort(port), 0);
    EXPECT_STREQ(port, "5000");
    // The port is left to its https default, 5001. The result 1 means that https is forced, 0 that
    // it is not and -1 a failure, so it must not be tested as a plain true or false.
    WriteWebServer("force_https=\"yes\"\n");
    EXPECT_EQ(GetWebPort(port), 1);
    EXPECT_STREQ(port, "5001");
    EXPECT_EQ(GetWebPort(nullptr), -1);
    EXPECT_EQ(log.messages(), Messages{"bad parameter"});
}

}  // namespace
}  // namespace tarn::test
