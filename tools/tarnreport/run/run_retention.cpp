#include "run/run_retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/run_folders.h"

namespace tarn::tool {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string SystemError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// Removes everything in the folder open at folder, descending only into folders of the same
// file system reached by their name in their parent, never through a link.
bool RemoveEntries(int folder, dev_t device, const std::string &path, std::string &error) {
    const int listed = ::dup(folder);
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        error = SystemError("cannot read " + path);
        return false;
    }
    bool removed = true;
    while (removed) {
        errno = 0;
        const struct dirent *entry = ::readdir(entries);
        if (entry == nullptr)
            break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string entryPath = path + "/" + name;
        struct stat status;
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = SystemError("cannot look at " + entryPath);
            removed = false;
        } else if (S_ISDIR(status.st_mode)) {
            const Descriptor child(::openat(folder, name.c_str(), kFolderFlags));
            if (status.st_dev != device) {
                error = entryPath + " lies on another file system; it is not removed";
                removed = false;
            } else if (child.get() < 0) {
                error = SystemError("cannot open " + entryPath);
                removed = false;
            } else {
                removed = RemoveEntries(child.get(), device, entryPath, error);
            }
            if (removed && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
                error = SystemError("cannot remove " + entryPath);
                removed = false;
            }
        } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
            error = SystemError("cannot remove " + entryPath);
            removed = false;
        }
    }
    ::closedir(entries);
    return removed;
}

std::string GonePage(const std::string &latest, unsigned keep) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Report removed</title>"
           "</head>\n<body><p>This report was removed: its profile keeps only its newest " +
           std::to_string(keep) + (keep == 1 ? " run" : " runs") +
           ".</p>\n<p>The newest report: <a href=\"../" + latest + "/report.html\">" + latest +
           "</a></p></body></html>\n";
}

// Empties the run folder name below the profile folder and leaves the page that says so, with
// the mode the run's page had.
bool RemoveRun(int profileFolder, const std::string &folderPath, const std::string &name,
               const std::string &latest, unsigned keep, std::string &error) {
    const std::string path = folderPath + "/" + name;
    const Descriptor run(::openat(profileFolder, name.c_str(), kFolderFlags));
    struct stat status;
    if (run.get() < 0 || ::fstat(run.get(), &status) != 0) {
        error = SystemError("cannot open " + path);
        return false;
    }
    struct stat page;
    const mode_t mode = ::fstatat(run.get(), "report.html", &page, AT_SYMLINK_NOFOLLOW) == 0
                            ? page.st_mode & 0777
                            : 0600;
    // Without its INFO the folder is no finished run, even if the rest cannot be removed.
    if (::unlinkat(run.get(), "INFO", 0) != 0 && errno != ENOENT) {
        error = SystemError("cannot remove " + path + "/INFO");
        return false;
    }
    if (!RemoveEntries(run.get(), status.st_dev, path, error))
        return false;
    const Descriptor gone(::openat(run.get(), "report.html",
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    const std::string text = GonePage(latest, keep);
    if (gone.get() < 0 || ::fchmod(gone.get(), mode) != 0 ||
        ::write(gone.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        error = SystemError("cannot write " + path + "/report.html");
        return false;
    }
    return true;
}

}  // namespace

bool PruneRuns(const std::string &profile, unsigned keep, std::vector<std::string> &removed,
               std::string &error) {
    removed.clear();
    std::string profileFolder;
    std::vector<std::string> runs;
    if (!ListRunFolders(profile, profileFolder, runs, error))
        return false;
    if (keep == 0) {
        error = "at least the latest run is kept";
        return false;
    }
    if (runs.size() <= keep)
        return true;
    const Descriptor folder(::open(profileFolder.c_str(), kFolderFlags));
    if (folder.get() < 0) {
        error = SystemError("cannot open " + profileFolder);
        return false;
    }
    for (size_t i = 0; i + keep < runs.size(); ++i) {
        if (!RemoveRun(folder.get(), profileFolder, runs[i], runs.back(), keep, error))
            return false;
        removed.push_back(profileFolder + "/" + runs[i]);
    }
    return true;
}

}  // namespace tarn::tool
