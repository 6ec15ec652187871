// Notification mail: a template with "%NAME%" placeholders filled from the caller's hash,
// queued as one file in the spool folder below the root, and handed to a sendmail program when
// the mail settings name one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <tarn/env.h>
#include <tarn/services.h>
#include <tarn/trusted_folders.h>

#include "../core/error.h"
#include "../core/file_replace.h"

namespace {

constexpr const char *kTemplateFolder = "/etc/tarn/mail/templates";
constexpr const char *kSpoolFolder = "/var/spool/tarn/mail";
constexpr const char *kMailSettingsFile = "/etc/tarn/mail.conf";

// The texts the service ships for the report mails; a file of the same name in the template
// folder takes their place.
std::optional<std::string> BuiltInTemplate(std::string_view id) {
    if (id == "TarnReport") {
        return std::string(
            "Subject: Storage report %PROFILE% is ready\n"
            "\n"
            "The storage report of the profile %PROFILE% is ready. It can be opened at:"
            "%LINK%");
    }
    if (id == "TarnReportFail") {
        return std::string(
            "Subject: Storage report %PROFILE% failed\n"
            "\n"
            "The storage report of the profile %PROFILE% failed:\n"
            "%MSG%\n");
    }
    return std::nullopt;
}

// A template id names a file: letters and digits only.
bool IsTemplateId(std::string_view id) {
    if (id.empty())
        return false;
    for (const char c : id) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return false;
    }
    return true;
}

// A line break in a recipient would start a header of the sender's choosing.
bool IsAddress(std::string_view address) {
    return !address.empty() && address.find_first_of("\r\n") == std::string_view::npos;
}

std::optional<std::string> LoadTemplate(const std::string &id) {
    const std::string path = tarn::platform::ResolvePath(kTemplateFolder) + "/" + id;
    std::string text;
    if (tarn::platform::ReadWholeFile(path, text))
        return text;
    if (TLIBCErrGet() != TLIBC_ERR_NOT_FOUND)
        return std::nullopt;
    std::optional<std::string> builtIn = BuiltInTemplate(id);
    if (!builtIn)
        TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
    return builtIn;
}

// The text with every "%NAME%" that is a key of the hash replaced by its value, in one pass:
// a value is never searched for placeholders. In headers a value's line breaks become spaces.
std::string Fill(std::string_view text, const TLIBC_SZHASH *pParams, bool header) {
    std::string filled;
    size_t start = 0;
    for (size_t open = text.find('%'); open != std::string_view::npos;
         open = text.find('%', start)) {
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos)
            break;
        const std::string name(text.substr(open, close - open + 1));
        const char *value =
            pParams != nullptr ? TLIBCSzHashGetValue(pParams, name.c_str()) : nullptr;
        if (value == nullptr) {
            filled.append(text.substr(start, close - start));
            start = close;
            continue;
        }
        filled.append(text.substr(start, open - start));
        std::string replacement(value);
        if (header) {
            for (char &c : replacement) {
                if (c == '\r' || c == '\n')
                    c = ' ';
            }
        }
        filled += replacement;
        start = close + 1;
    }
    filled.append(text.substr(start));
    return filled;
}

// The whole message: the recipient, the template's headers and its body, filled.
std::string Compose(const std::string &id, std::string_view templateText,
                    const TLIBC_SZHASH *pParams, const std::string &address) {
    std::string_view headers, body = templateText;
    const size_t blank = templateText.find("\n\n");
    if (blank != std::string_view::npos) {
        headers = templateText.substr(0, blank + 1);
        body = templateText.substr(blank + 2);
    }
    return "To: " + address + "\nX-Tarn-Template: " + id + "\n" + Fill(headers, pParams, true) +
           "\n" + Fill(body, pParams, false);
}

// The spool folder (a fixed system path), walked down from the root and created where missing:
// a folder that is another user's link or belongs to another user is refused, so that no mail
// lands where someone else chose.
[[nodiscard]] bool MakeFolders(const std::string &systemFolder) {
    std::string problem;
    const int fd = tarn::platform::OpenRootFolder(systemFolder, true, problem);
    if (fd < 0) {
        TLIBC_FAIL(TLIBC_ERR_IO);
        TLIBLogSetByVA("tarnplatform", 3, ("mail spool refused: " + problem).c_str(), 0);
        return false;
    }
    ::close(fd);
    return true;
}

// A name no other mail of this or another process has: time, process id, a counter.
std::string MailName() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(std::time(nullptr)) + "." + std::to_string(::getpid()) + "." +
           std::to_string(counter++) + ".mail";
}

// Writes the message into the spool; the path of its file, or nullopt. The file appears whole:
// ReplaceFile writes a temporary file beside it and renames it.
std::optional<std::string> Queue(const std::string &message) {
    const std::string spool = tarn::platform::ResolvePath(kSpoolFolder);
    if (!MakeFolders(kSpoolFolder))
        return std::nullopt;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = spool + "/" + MailName();
        if (TLIBCFileExist(path.c_str()))
            continue;
        if (!tarn::platform::ReplaceFile(path, message))
            return std::nullopt;
        return path;
    }
    TLIBC_FAIL(TLIBC_ERR_EXISTS);
    return std::nullopt;
}

std::string SendmailProgram() {
    const std::string file = tarn::platform::ResolvePath(kMailSettingsFile);
    char program[4096];
    if (TLIBCFileGetKeyValue(file.c_str(), "sendmail", program, sizeof program, 0) <= 0)
        return std::string();
    return program;
}

// Hands the queued mail to the sendmail program, which reads it on standard input; "--" keeps
// an address that starts with "-" from being read as an option. A mail it took moves to the
// folder "sent" of the spool; one it refused stays queued.
void HandOver(const std::string &program, const std::string &path, const std::string &address) {
    char *const argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("-i"),
                          const_cast<char *>("--"), const_cast<char *>(address.c_str()), nullptr};
    if (TLIBCExecvWithInput(program.c_str(), TLIBC_EXEC_DEFAULT, argv, path.c_str()) != 0)
        return;
    const std::string sent = tarn::platform::ResolvePath(kSpoolFolder) + "/sent";
    if (!MakeFolders(std::string(kSpoolFolder) + "/sent"))
        return;
    const std::string name = path.substr(path.rfind('/') + 1);
    ::rename(path.c_str(), (sent + "/" + name).c_str());
}

}  // namespace

extern "C" {

int TARNMailSendMessageWithoutBlock(const char *szTemplateId, const TLIBC_SZHASH *pParams,
                                    const char *szAddress, int) {
    if (szTemplateId == nullptr || !IsTemplateId(szTemplateId) || szAddress == nullptr ||
        !IsAddress(szAddress)) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    return TLIBC_GUARDED(-1, [&] {
        const std::string id(szTemplateId), address(szAddress);
        const std::optional<std::string> templateText = LoadTemplate(id);
        if (!templateText)
            return -1;
        const std::optional<std::string> queued =
            Queue(Compose(id, *templateText, pParams, address));
        if (!queued)
            return -1;
        const std::string program = SendmailProgram();
        if (!program.empty())
            HandOver(program, *queued, address);
        return 0;
    });
}

}  // extern "C"
