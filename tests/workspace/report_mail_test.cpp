// The notification mails: which template, which recipients and which parameters reach the
// platform's mail spool.
#include <string>
#include <vector>

#include <tarnreport/delivery.h>

#include "support/mail_spool.h"
#include "workspace/delivery_fixture.h"

namespace tarn::test {
namespace {

class ReportMailTest : public DeliveryTest {
  protected:
    // Templates that show every parameter, so that a parameter left unset stays visible.
    void WriteTemplates() {
        // The two file names are the template names that later show up in the X-Tarn-Template
        // line. Tests that skip this helper get the templates already in place and spell out their
        // wording.
        WriteFile(root.make("etc/tarn/mail/templates/TarnReport"),
                  "Subject: ok %PROFILE%\n\nlink=[%LINK%] msg=[%MSG%]\n");
        WriteFile(root.make("etc/tarn/mail/templates/TarnReportFail"),
                  "Subject: failed %PROFILE%\n\nlink=[%LINK%] msg=[%MSG%]\n");
    }
    std::vector<std::string> Mails() const { return QueuedMails(root); }
};

TEST_F(ReportMailTest, SuccessMailGoesToEveryAddressWithTheLinks) {
    WriteTemplates();
    // The list is split at the commas. The empty entry in the middle is logged at level 2 and
    // skipped, and the addresses around it still get their mail.
    Set("mail", "a@example.com,,b@example.com");
    testing::internal::CaptureStdout();
    ASSERT_EQ(TarnDarSendReport("weekly", "\n\nhttp://nas:5000/dar/x\n", profile(), 1), 0);
    const std::string trace = testing::internal::GetCapturedStdout();
    // With 1 as the last argument the text fills LINK. MSG is not set and therefore stays in the
    // mail as %MSG%.
    const std::string body =
        "Subject: ok weekly\n\nlink=[\n\nhttp://nas:5000/dar/x\n] msg=[%MSG%]\n";
    EXPECT_EQ(Mails(), (std::vector<std::string>{
                           "To: a@example.com\nX-Tarn-Template: TarnReport\n" + body,
                           "To: b@example.com\nX-Tarn-Template: TarnReport\n" + body}));
    ASSERT_EQ(log.messages(), std::vector<std::string>{"get empty mail address\n"});
    EXPECT_EQ(log.records()[0].level, 2);
    EXPECT_NE(trace.find(")send mail to a@example.com\n\n"), std::string::npos);
    EXPECT_NE(trace.find(")send mail to b@example.com\n\n"), std::string::npos);
}

TEST_F(ReportMailTest, LinksOfAFinishedReportReachTheMail) {
    InstallHostNames("nas.example.com");
    WriteInterfaces("[eth0]\n\taddress = 192.168.1.10\n\tstate = up\n");
    Set("mail", "ops@example.com");
    // One call fills this buffer and the next takes it as it is. It has to hold a terminated text
    // that is not empty, because an empty one is refused by TarnDarSendReport.
    char links[4096];
    ASSERT_EQ(TarnGetTargetLink(profile(),
                                "/share/Public/tarnreport/weekly/2024-05-01_08-00-00/report.html",
                                links, sizeof links),
              0);
    ASSERT_EQ(TarnDarSendReport("weekly", links, profile(), 1), 0);
    EXPECT_EQ(Mails(),
              std::vector<std::string>{
                  "To: ops@example.com\nX-Tarn-Template: TarnReport\n"
                  "Subject: Storage report weekly is ready\n\n"
                  "The storage report of the profile weekly is ready. It can be opened at:"
                  "\n\nhttp://nas.example.com:5000/dar/weekly/2024-05-01_08-00-00/report.html"
                  "\n\nhttp://192.168.1.10:5000/dar/weekly/2024-05-01_08-00-00/report.html\n"});
}

TEST_F(ReportMailTest, FailureKindSetsTheMessageAndUsesTheFailureTemplate) {
    WriteTemplates();
    Set("mail", "admin@example.com");
    // With 0 as the last argument the same parameter carries the failure message: it fills MSG,
    // and now LINK is the one left unset.
    ASSERT_EQ(TarnDarSendReport("weekly", "volume full", profile(), 0), 0);
    EXPECT_EQ(Mails(), std::vector<std::string>{
                           "To: admin@example.com\nX-Tarn-Template: TarnReportFail\n"
                           "Subject: failed weekly\n\nlink=[%LINK%] msg=[volume full]\n"});
}

TEST_F(ReportMailTest, AddressWithALineBreakIsRefusedAndTheOthersStillGetTheirMail) {
    // Split at the comma, the first entry still holds the line break, which would make the rest of
    // it a Bcc header line of the mail. The entry is refused as a whole, not shortened, and the
    // result stays 0.
    Set("mail", "a@example.com\nBcc: spy@example.net,b@example.com");
    ASSERT_EQ(TarnDarSendReport("weekly", "links", profile(), 1), 0);
    const auto mails = Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].substr(0, mails[0].find('\n')), "To: b@example.com");
    EXPECT_EQ(mails[0].find("spy@"), std::string::npos);
}

TEST_F(ReportMailTest, NothingIsSentWithoutRecipients) {
    EXPECT_EQ(TarnDarSendReport("weekly", "links", profile(), 1), 0);
    EXPECT_TRUE(log.messages().empty());
    // Two commas make three empty entries and so three messages, while an empty value counts as
    // one entry. A profile with no mail key at all, as in the first call, logs nothing.
    Set("mail", ",,");
    EXPECT_EQ(TarnDarSendReport("weekly", "links", profile(), 1), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>(3, "get empty mail address\n"));
    log.clear();
    Set("mail", "");
    EXPECT_EQ(TarnDarSendReport("weekly", "links", profile(), 1), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"get empty mail address\n"});
    EXPECT_TRUE(Mails().empty());
}

TEST_F(ReportMailTest, BadArgumentsSendNothing) {
    // A valid recipient is set, so an empty spool at the end shows that the arguments were what
    // stopped the mails.
    Set("mail", "a@example.com");
    EXPECT_EQ(TarnDarSendReport(nullptr, "links", profile(), 1), -1);
    EXPECT_EQ(TarnDarSendReport("", "links", profile(), 1), -1);
    EXPECT_EQ(TarnDarSendReport("weekly", "", profile(), 1), -1);
    EXPECT_EQ(TarnDarSendReport("weekly", nullptr, profile(), 0), -1);
    EXPECT_EQ(TarnDarSendReport("weekly", "links", nullptr, 1), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>(5, "bad parameter"));
    EXPECT_TRUE(Mails().empty());
}

TEST_F(ReportMailTest, FailSendReadsTheRecipientsFromTheProfileSection) {
    // TarnDarReportFailSend gets no profile hash. It finds the recipients in the section named
    // like the profile, so the file has to be written before the call.
    WriteFile(root.make("usr/tarn/etc/tarnreport.conf"),
              "[global]\n\treport_location = Public\n[weekly]\n\tmail = ops@example.com\n");
    ASSERT_EQ(TarnDarReportFailSend("weekly", "scan failed"), 0);
    const auto mails = Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0],
              "To: ops@example.com\nX-Tarn-Template: TarnReportFail\n"
              "Subject: Storage report weekly failed\n\n"
              "The storage report of the profile weekly failed:\nscan failed\n");
}

TEST_F(ReportMailTest, FailSendWithoutASectionOrMessageFails) {
    WriteFile(root.make("usr/tarn/etc/tarnreport.conf"),
              "[weekly]\n\tmail = ops@example.com\n[empty]\n");
    // A section without keys fails in the same way as one that is missing.
    EXPECT_EQ(TarnDarReportFailSend("daily", "scan failed"), -1);
    EXPECT_EQ(TarnDarReportFailSend("empty", "scan failed"), -1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Get section failed, section=daily\n",
                                                        "Get section failed, section=empty\n"}));
    log.clear();
    // The section is found this time, and the empty text is refused while sending, so two messages
    // appear. The empty profile name further down is refused at once, with a single message.
    EXPECT_EQ(TarnDarReportFailSend("weekly", ""), -1);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"bad parameter", "send mail failed, profile=weekly\n"}));
    log.clear();
    EXPECT_EQ(TarnDarReportFailSend("", "scan failed"), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"bad parameter\n"});
    EXPECT_TRUE(Mails().empty());
}

}  // namespace
}  // namespace tarn::test
