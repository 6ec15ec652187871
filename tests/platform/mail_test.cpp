#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <tarn/services.h>

#include "support/mail_spool.h"
#include "support/test_env.h"

namespace tarn {
namespace {

struct HashFree {
    void operator()(TLIBC_SZHASH *hash) const { TLIBCSzHashFree(hash); }
};
using Hash = std::unique_ptr<TLIBC_SZHASH, HashFree>;

// Keys are whole placeholders with their percent signs, such as "%PROFILE%", just as they stand in
// a template.
Hash Params(const std::vector<std::pair<std::string, std::string>> &pairs) {
    Hash hash(TLIBCSzHashAlloc(512));
    TLIBC_SZHASH *raw = hash.get();
    for (const auto &[key, value] : pairs)
        TLIBCSzHashSetValue(&raw, key.c_str(), value.c_str());
    return hash;
}

class MailTest : public test::TarnTest {
  protected:
    std::vector<std::string> Queued(const std::string &sub = "") const {
        return test::QueuedMails(root, sub);
    }
};

TEST_F(MailTest, BuiltInTemplatesAreFilledAndQueuedOneFileEach) {
    const Hash report =
        Params({{"%PROFILE%", "weekly"}, {"%LINK%", "\n\nhttp://nas:5000/dar/x\n"}});
    ASSERT_EQ(TARNMailSendMessageWithoutBlock("TarnReport", report.get(), "a@example.com", 0), 0);
    const Hash fail = Params({{"%PROFILE%", "weekly"}, {"%MSG%", "disk full"}});
    ASSERT_EQ(TARNMailSendMessageWithoutBlock("TarnReportFail", fail.get(), "b@example.com", 0), 0);
    const auto mails = Queued();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0],
              "To: a@example.com\nX-Tarn-Template: TarnReport\n"
              "Subject: Storage report weekly is ready\n\n"
              "The storage report of the profile weekly is ready. It can be opened at:\n\n"
              "http://nas:5000/dar/x\n");
    EXPECT_EQ(mails[1],
              "To: b@example.com\nX-Tarn-Template: TarnReportFail\n"
              "Subject: Storage report weekly failed\n\n"
              "The storage report of the profile weekly failed:\ndisk full\n");
}

TEST_F(MailTest, TemplateFileFillsKnownPlaceholdersOnceAndKeepsHeadersOnOneLine) {
    // A file named after the template takes the place of the built-in text.
    test::WriteFile(root.make("etc/tarn/mail/templates/TarnReport"),
                    "Subject: [%PROFILE%] 100% done\n\n%LINK% %UNKNOWN% %PROFILE%\n");
    // The line break in the profile becomes a space in the subject, where it would start a new
    // header line, but stays in the body. The link's value looks like a placeholder and must come
    // out as it is, so filled-in text is not searched again.
    const Hash params = Params({{"%PROFILE%", "two\nlines"}, {"%LINK%", "%PROFILE%"}});
    ASSERT_EQ(TARNMailSendMessageWithoutBlock("TarnReport", params.get(), "a@example.com", 0), 0);
    const auto mails = Queued();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0],
              "To: a@example.com\nX-Tarn-Template: TarnReport\n"
              "Subject: [two lines] 100% done\n\n%PROFILE% %UNKNOWN% two\nlines\n");
}

TEST_F(MailTest, RefusesAddressesWithLineBreaksAndUnknownTemplates) {
    const Hash params = Params({{"%PROFILE%", "p"}});
    // The first address would add a Bcc header of its own to the mail.
    for (const char *address : {"a@example.com\nBcc: x@evil", "a@example.com\r", ""}) {
        EXPECT_EQ(TARNMailSendMessageWithoutBlock("TarnReport", params.get(), address, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    }
    EXPECT_EQ(TARNMailSendMessageWithoutBlock("NoSuchTemplate", params.get(), "a@b", 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
    // A name with path parts is refused as a bad parameter, before any question of whether such a
    // template exists.
    EXPECT_EQ(TARNMailSendMessageWithoutBlock("../../passwd", params.get(), "a@b", 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    EXPECT_TRUE(Queued().empty());
}

TEST_F(MailTest, ConfiguredSendmailReadsTheMailAndTakesTheAddressAfterDashes) {
    const std::string log = root.path() + "/sendmail.log";
    // The script logs its arguments, each followed by "|", and then the mail it reads from
    // standard input.
    const std::string program =
        test::WriteFile(root.make("usr/sbin/sendmail"),
                        "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log + "'\ncat >> '" + log + "'\n");
    ::chmod(program.c_str(), 0755);
    test::WriteFile(root.make("etc/tarn/mail.conf"), "sendmail=\"" + program + "\"\n");
    const Hash params = Params({{"%PROFILE%", "p"}, {"%MSG%", "m"}});
    // The address begins with a dash, so without the "--" before it sendmail would take it for an
    // option.
    ASSERT_EQ(TARNMailSendMessageWithoutBlock("TarnReportFail", params.get(), "-oQ@x", 0), 0);
    const std::string handed = test::ReadFile(log);
    // The mail starts with "To:", so everything before that is the argument list.
    EXPECT_EQ(handed.substr(0, handed.find("To:")), "-i|--|-oQ@x|");
    EXPECT_NE(handed.find("The storage report of the profile p failed:\nm\n"), std::string::npos);
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(Queued("sent").size(), 1u);
}

TEST_F(MailTest, MailRefusedBySendmailStaysQueued) {
    test::WriteFile(root.make("etc/tarn/mail.conf"), "sendmail=\"/bin/false\"\n");
    const Hash params = Params({{"%PROFILE%", "p"}, {"%MSG%", "m"}});
    // The call succeeds although /bin/false rejects the mail: the result tells that the mail was
    // queued, not that it was delivered.
    ASSERT_EQ(TARNMailSendMessageWithoutBlock("TarnReportFail", params.get(), "a@b", 0), 0);
    EXPECT_EQ(Queued().size(), 1u);
}

}  // namespace
}  // namespace tarn
