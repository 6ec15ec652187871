/*
 * Cuts a profile's finished runs down to the newest ones and turns each older run folder into a
 * one-page notice. PruneRuns lists the runs, opens the profile folder once and passes its
 * descriptor to RemoveRun for each run that has to go. RemoveRun depends on the order of its
 * steps: read the old page's mode, drop INFO, empty the folder, write the new page. The first
 * failure ends the pass with a message in error.
 */
#include "run/run_retention.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <tarn/trusted_folders.h>
#include <tarn/unique_fd.h>

#include "run/run_folders.h"

namespace tarn::tool {

namespace {

// Opening fails when the last path component is a symbolic link or no folder, so a link standing
// in a run's place is not emptied.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads errno, so it has to be called before another call can change it.
std::string SystemError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// Removes everything in the folder open at folder, by descriptors, following no link.
bool RemoveEntries(int folder, const std::string &path, std::string &error) {
    std::vector<std::string> names;
    if (!tarn::platform::ListFolderNames(folder, names)) {
        error = SystemError("cannot read " + path);
        return false;
    }
    for (const std::string &name : names) {
        if (!tarn::platform::RemoveTreeAt(folder, name)) {
            error = SystemError("cannot remove " + path + "/" + name);
            return false;
        }
    }
    return true;
}

// The link climbs one level to a sibling run folder, so it does not depend on where the profile
// folder lies.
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
    const platform::UniqueFd run(::openat(profileFolder, name.c_str(), kFolderFlags));
    if (run.get() < 0) {
        error = SystemError("cannot open " + path);
        return false;
    }
    // The mode is read now because the old page is deleted with the rest; 0600 applies when it
    // cannot be read.
    struct stat page;
    const mode_t mode = ::fstatat(run.get(), "report.html", &page, AT_SYMLINK_NOFOLLOW) == 0
                            ? page.st_mode & 0777
                            : 0600;
    // Without its INFO the folder is no finished run, even if the rest cannot be removed.
    if (::unlinkat(run.get(), "INFO", 0) != 0 && errno != ENOENT) {
        error = SystemError("cannot remove " + path + "/INFO");
        return false;
    }
    if (!RemoveEntries(run.get(), path, error))
        return false;
    // O_EXCL demands that no report.html exists, which RemoveEntries has just seen to.
    const platform::UniqueFd gone(tarn::platform::OpenTrustedFile(
        run.get(), "report.html", O_WRONLY | O_CREAT | O_EXCL, mode, path + "/report.html", error));
    if (gone.get() < 0)
        return false;
    const std::string text = GonePage(latest, keep);
    if (::write(gone.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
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
    // Beyond this check runs holds more than keep entries and keep is at least 1, so runs.back()
    // exists.
    if (runs.size() <= keep)
        return true;
    const platform::UniqueFd folder(::open(profileFolder.c_str(), kFolderFlags));
    if (folder.get() < 0) {
        error = SystemError("cannot open " + profileFolder);
        return false;
    }
    // With 5 runs and keep 2, i takes 0, 1 and 2, and each notice links to runs[4].
    for (size_t i = 0; i + keep < runs.size(); ++i) {
        if (!RemoveRun(folder.get(), profileFolder, runs[i], runs.back(), keep, error))
            return false;
        // Added only after success, so on failure removed names just the runs that were fully
        // replaced.
        removed.push_back(profileFolder + "/" + runs[i]);
    }
    return true;
}

}  // namespace tarn::tool
