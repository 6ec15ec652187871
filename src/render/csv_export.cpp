// The CSV export of a list file: its UTF-16LE form packed by /usr/bin/zip into "<list>.zip".
//
// The converted text is written into a private folder beside the list, under the list's own
// name, because zip names the entry after the file it is given. The list itself is left alone
// until the archive is there, so that a failed conversion or packing loses nothing.
#include <tarnreport/rendering.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <tarn/tlibc.h>

#include "common/error_value.h"
#include "common/log.h"
#include "render/utf16le.h"

namespace {

using tarn::kLogError;

// The mode the entry carries in the archive, which whoever downloads it gets on extraction.
constexpr mode_t kEntryMode = 0644;
// The archive names files of every share: only its owner reads it on the server (the calling
// program opens the report tree to a group where it is served).
constexpr mode_t kArchiveMode = 0600;

// The folder "<list>.<pid>" and the converted file in it, removed with the object.
class WorkFolder {
  public:
    explicit WorkFolder(const std::string &listPath)
        : path_(listPath + "." + std::to_string(static_cast<unsigned>(::getpid()))),
          entry_(path_ + "/" + BaseName(listPath)) {}
    ~WorkFolder() {
        if (entryMade_)
            ::unlink(entry_.c_str());
        if (folderMade_)
            ::rmdir(path_.c_str());
    }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    // Makes the folder (never one that exists, nor through a link) and creates the entry file
    // in it for writing; the descriptor, or -1.
    int CreateEntry() {
        if (::mkdir(path_.c_str(), 0700) != 0)
            return -1;
        folderMade_ = true;
        const int fd =
            ::open(entry_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        entryMade_ = fd >= 0;
        return fd;
    }

    const std::string &entry() const { return entry_; }

  private:
    static std::string BaseName(const std::string &path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    std::string path_;
    std::string entry_;
    bool folderMade_ = false;
    bool entryMade_ = false;
};

// A path as a program argument: one that starts with "-" would be read as an option.
std::string AsArgument(const std::string &path) {
    return path[0] == '-' ? "./" + path : path;
}

// The converted list in the entry file, readable for everyone as the archive will show it.
[[nodiscard]] bool WriteEntry(const std::string &listPath, WorkFolder &work) {
    const int fd = work.CreateEntry();
    if (fd < 0) {
        TARN_LOG(kLogError, "fopen szFile.getpid() error\n");
        return false;
    }
    const bool converted = tarn::render::ConvertFileToUtf16le(listPath, fd);
    const bool closed = ::close(fd) == 0;
    if (!converted || !closed) {
        TARN_LOG_ERRNO(kLogError, "convert to UTF-16LE failed, file = %s.", listPath.c_str());
        return false;
    }
    if (::chmod(work.entry().c_str(), kEntryMode) != 0)
        TARN_LOG_ERRNO(kLogError, "chmod fail, file = %s.", work.entry().c_str());
    return true;
}

// zip -j, which stores the entry without its folders; true when zip succeeded and the archive
// is there.
[[nodiscard]] bool Pack(const std::string &archivePath, const std::string &entryPath) {
    const std::string archive = AsArgument(archivePath);
    const std::string entry = AsArgument(entryPath);
    const std::string command = std::string(tarn::kZipProgram) + " -j " + archive + " " + entry;
    TARN_TRACE("run cmd=%s\n\n", command.c_str());
    // The trace line comes before what the program writes to the same stream.
    std::fflush(stdout);
    return tarn::ZipFile(archive, entry, false) == 0 && TLIBCFileExist(archivePath.c_str()) != 0;
}

}  // namespace

int tarn::ZipFile(const std::string &archivePath, const std::string &entryPath, bool quiet) {
    if (quiet)
        return TLIBCExecl(kZipProgram, TLIBC_EXEC_DEFAULT, "zip", "-q", "-j", archivePath.c_str(),
                          entryPath.c_str(), static_cast<const char *>(nullptr));
    return TLIBCExecl(kZipProgram, TLIBC_EXEC_DEFAULT, "zip", "-j", archivePath.c_str(),
                      entryPath.c_str(), static_cast<const char *>(nullptr));
}

void TarnDarCsvFile(const char *szPath) {
    const tarn::ErrorStep step("exporting a CSV list");
    if (szPath == nullptr || szPath[0] == '\0') {
        TARN_LOG(kLogError, "bad parameter\n");
        return;
    }
    const std::string listPath = szPath;
    const std::string archivePath = listPath + ".zip";
    WorkFolder work(listPath);
    if (!WriteEntry(listPath, work))
        return;
    {
        const tarn::ErrorStep zipping(std::string("running ") + tarn::kZipProgram);
        if (!Pack(archivePath, work.entry())) {
            TARN_LOG(kLogError, "zip failed, file = %s.", listPath.c_str());
            return;
        }
    }
    if (::unlink(listPath.c_str()) != 0)
        TARN_LOG_ERRNO(kLogError, "remove fail, file = %s.", listPath.c_str());
    if (::chmod(archivePath.c_str(), kArchiveMode) != 0)
        TARN_LOG_ERRNO(kLogError, "chmod fail, file = %s.", archivePath.c_str());
}
