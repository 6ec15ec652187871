// The interface language's texts: the language script of the report tree, built by the web
// API and moved into place whole, and single texts of the string tables.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include <json/value.h>

#include <tarn/env.h>
#include <tarn/language_code.h>
#include <tarn/services.h>
#include <tarnreport/language.h>
#include <tarnreport/workspace.h>

#include "common/error_value.h"
#include "common/log.h"
#include "workspace/report_tree.h"
#include "workspace/traced_command.h"

namespace tarn {
namespace {

using platform::IsLanguageCode;

constexpr const char *kSystemSettings = "/etc/tarninfo.conf";
constexpr const char *kTextsFolder = "/usr/tarn/tarnman/webui/texts/";
constexpr const char *kDefaultLanguage = "enu";
constexpr int kLanguageRoom = 8;  // the setting is read into 8 bytes: at most 7 characters
constexpr int kWriteLangFailed = 0x2500;
constexpr mode_t kScriptMode = 0600;

std::string UsableLanguage(const char *code) {
    return IsLanguageCode(code) ? code : kDefaultLanguage;
}

// The interface language of the system settings; "def" stands for the default.
std::string SystemLanguage() {
    char value[kLanguageRoom] = "";
    const std::string settings = platform::ResolvePath(kSystemSettings);
    const int found = TLIBCFileGetKeyValue(settings.c_str(), "language", value, sizeof value, 0);
    if (found > 0 && std::string_view(value) == "def") {
        errno = 0;
        return kDefaultLanguage;
    }
    if (found <= 0 || !IsLanguageCode(value)) {
        TARN_LOG(kLogError, "Failed to get language setting, use enu instead.");
        return kDefaultLanguage;
    }
    return value;
}

// Opens the script file for writing; -1 after "fopen() failed path:%s". An exclusive open
// refuses anything already at the path, a symbolic link included.
int OpenScript(const std::string &path, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, kScriptMode);
    if (fd < 0)
        TARN_LOG_ERRNO(kLogError, "fopen() failed path:%s", path.c_str());
    return fd;
}

// Has the web API write the language's script into fd, and closes it; false after
// "write lang script failed path:%s" when the method or the file failed.
[[nodiscard]] bool WriteScript(const std::string &language, int fd, const std::string &path) {
    Json::Value params(Json::objectValue);
    params["lang"] = language;
    Json::Value response;
    const int ran = TARN::APIRunner::Exec(response, fd, "TARN.Core.Desktop.UIString", 1, "getjs",
                                          params, Json::Value(), "admin");
    const bool closed = ::close(fd) == 0;
    if (ran != 0 || !closed) {
        TARN_LOG(kLogError, "write lang script failed path:%s", path.c_str());
        return false;
    }
    return true;
}

// Removes the file at scope exit unless it was moved away.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (::unlink(path_.c_str()) != 0)
            errno = 0;  // already moved into place
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Moves the finished script to the final path without ever leaving part of it there: it is
// first moved into a fresh folder beside the final path (a copy when /tmp is another file
// system, which may fail half way), then renamed over the old script in one step.
[[nodiscard]] bool MoveIntoPlace(const std::string &temporary, const std::string &folder,
                                 const std::string &final) {
    std::string staging = folder + "/.lang.XXXXXX";
    if (::mkdtemp(staging.data()) == nullptr) {
        TARN_LOG(kLogError, "failed to move %s to %s\n", temporary.c_str(), final.c_str());
        return false;
    }
    const std::string staged = staging + "/script.js";
    const bool moved = RunTracedCommand("/bin/mv", {temporary.c_str(), staged.c_str()}) == 0 &&
                       ::rename(staged.c_str(), final.c_str()) == 0;
    if (!moved)
        TARN_LOG(kLogError, "failed to move %s to %s\n", temporary.c_str(), final.c_str());
    ::unlink(staged.c_str());
    ::rmdir(staging.c_str());
    errno = 0;
    return moved;
}

}  // namespace
}  // namespace tarn

using tarn::kLogError;

extern "C" {

int TarnDarImportLang(TLIBC_SZHASH *pProfile, char *szLangOut, int32_t size) {
    const tarn::ErrorStep step("importing the language script");
    if (pProfile == nullptr) {
        TARN_LOG(kLogError, "bad parameter\n");
        return -1;
    }
    const std::string language = tarn::SystemLanguage();
    const char *folder = TLIBCSzHashGetValue(pProfile, "real_path_lang");
    if (folder == nullptr || *folder == '\0') {
        TARN_LOG(kLogError, "get lang dir failed\n");
        return -1;
    }
    const int folderFd = TarnDarOpenReportFolder(pProfile, "real_path_lang", 1);
    if (folderFd < 0)
        return -1;
    ::close(folderFd);
    tarn::platform::CreationModes modes;
    std::string problem;
    if (!tarn::workspace::ReportModes(pProfile, modes, problem)) {
        TARN_LOG(kLogError, "%s\n", problem.c_str());
        return -1;
    }
    const std::string final = std::string(folder) + "/" + language + ".js";
    const std::string temporaryPath = tarn::platform::ResolvePath(
        "/tmp/tmp." + language + ".js." + std::to_string(static_cast<long>(::getpid())));

    const int fd = tarn::OpenScript(temporaryPath, true);
    if (fd < 0) {
        TLIBCErrSetEx(tarn::kWriteLangFailed, tarn::SourceBaseName(__FILE__), __LINE__);
        TARN_LOG(kLogError, "TarnDarWriteLang failed outpath:%s\n", temporaryPath.c_str());
        return -1;
    }
    const tarn::TemporaryFile temporary(temporaryPath);
    // The script is served beside the reports: it gets the report tree's file mode and group.
    if ((modes.group != static_cast<gid_t>(-1) &&
         ::fchown(fd, static_cast<uid_t>(-1), modes.group) != 0) ||
        ::fchmod(fd, modes.file) != 0) {
        TARN_LOG_ERRNO(kLogError, "cannot set the mode of %s\n", temporaryPath.c_str());
        ::close(fd);
        return -1;
    }
    if (!tarn::WriteScript(language, fd, temporary.path())) {
        TLIBCErrSetEx(tarn::kWriteLangFailed, tarn::SourceBaseName(__FILE__), __LINE__);
        TARN_LOG(kLogError, "TarnDarWriteLang failed outpath:%s\n", temporary.path().c_str());
        return -1;
    }
    struct stat status {};
    if (::stat(temporary.path().c_str(), &status) != 0) {
        TARN_LOG_ERRNO(kLogError, "stat(%s) failed\n", temporary.path().c_str());
        return -1;
    }
    // Checked before the old script is touched, which stays until the new one replaces it.
    if (TLIBGetFsAvailSize(folder) < static_cast<long long>(status.st_size)) {
        errno = 0;
        TARN_LOG(kLogError, "no enough available space\n");
        return -1;
    }
    if (!tarn::MoveIntoPlace(temporary.path(), folder, final))
        return -1;
    if (szLangOut != nullptr && size >= 1)
        std::snprintf(szLangOut, static_cast<size_t>(size), "%s", language.c_str());
    return 0;
}

int TarnDarWriteLang(const char *szLang, const char *szPath) {
    if (szLang == nullptr || *szLang == '\0' || szPath == nullptr) {
        TARN_LOG(kLogError, "Invalid parameters");
        return -1;
    }
    const int fd = tarn::OpenScript(szPath, false);
    if (fd < 0)
        return -1;
    return tarn::WriteScript(tarn::UsableLanguage(szLang), fd, szPath) ? 0 : -1;
}

int TarnDarGetI18nText(const char *szLang, const char *szSection, const char *szKey, char *szOut,
                       int32_t size) {
    if (szLang == nullptr || szSection == nullptr || szKey == nullptr || szOut == nullptr)
        return 0;
    const std::string table =
        tarn::platform::ResolvePath(tarn::kTextsFolder) + tarn::UsableLanguage(szLang) + "/strings";
    return TLIBCFileGetSectionValue(table.c_str(), szSection, szKey, szOut, size);
}

}  // extern "C"
