/*
 * Opens folders and files through descriptors, so that the object examined is the one later used,
 * whatever happens to its name meanwhile. OpenTrustedFolder walks from a base one path part at a
 * time: OpenPart opens or creates the part beneath the previous descriptor, ExplainOrFollow
 * settles a failed open, and Distrust checks type and owner before the walk goes deeper.
 * OpenTrustedFile applies the same checks to one file in an open folder. Both return -1 with a
 * sentence in problem, or a descriptor the caller must close. RemoveTreeAt and ApplyModesBelow
 * descend by descriptor too, without following links.
 */
#include <tarn/trusted_folders.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <tarn/env.h>

namespace tarn::platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string SystemError(int error) {
    return std::strerror(error);
}

// "user nobody", or "uid 1234" for a user the system does not name.
std::string OwnerText(uid_t owner) {
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return std::string("user ") + found->pw_name;
    }
    return "uid " + std::to_string(owner);
}

// The mode bits a folder of modes gets: with a group, set-group-id as well.
mode_t FolderBits(const CreationModes &modes) {
    return modes.group == static_cast<gid_t>(-1) ? modes.folder : (modes.folder | S_ISGID);
}

bool Protect(int fd, mode_t bits, gid_t group) {
    // The group changes before the bits, or the old group would briefly hold the access meant for
    // the new one; changing it may also clear set-group-id.
    if (group != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), group) != 0)
        return false;
    return ::fchmod(fd, bits) == 0;
}

// Why fd (opened as shown) may not be relied on, or "" when it may.
std::string Distrust(int fd, const std::string &shown, bool folder) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return "cannot examine " + shown + ": " + SystemError(errno);
    if (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))
        return shown + (folder ? " is not a folder" : " is not a regular file");
    if (!TrustedOwner(status.st_uid))
        return shown + " belongs to another user (" + OwnerText(status.st_uid) + ")";
    return "";
}

// Why the entry part of at could not be opened as a folder (or followed), after openat failed
// with error; fd >= 0 when a trusted link was followed instead.
int ExplainOrFollow(int at, const std::string &part, const std::string &shown, int error,
                    LinkRule links, std::string &problem) {
    struct stat status {};
    if (::fstatat(at, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        problem = "cannot open " + shown + ": " + SystemError(error);
        // Put back because the calls above may have changed errno, and OpenFolderOf tells a
        // missing folder (ENOENT) from a refused one by it.
        errno = error;
        return -1;
    }
    if (S_ISLNK(status.st_mode)) {
        if (links == LinkRule::kFollowTrusted && TrustedOwner(status.st_uid)) {
            // Opened without O_NOFOLLOW, so the system resolves the link; OpenPart still runs
            // Distrust on the folder it leads to.
            const int fd = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0)
                return fd;
            problem = "cannot open " + shown + ": " + SystemError(errno);
            return -1;
        }
        problem = shown + " is a symbolic link";
        return -1;
    }
    problem = S_ISDIR(status.st_mode) ? "cannot open " + shown + ": " + SystemError(error)
                                      : shown + " is not a folder";
    return -1;
}

// Opens (or creates) the folder part of at; -1 with problem.
int OpenPart(int at, const std::string &part, const std::string &shown, const CreationModes *modes,
             LinkRule links, std::string &problem) {
    bool created = false;
    int fd = ::openat(at, part.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && modes != nullptr) {
        // Made with 0700 and widened by Protect only once the group is set. When another process
        // makes it first (EEXIST), created stays false: the folder is checked like one that was
        // there before and keeps its mode.
        if (::mkdirat(at, part.c_str(), 0700) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            problem = "cannot create " + shown + ": " + SystemError(errno);
            return -1;
        }
        fd = ::openat(at, part.c_str(), kFolderFlags);
    }
    if (fd < 0) {
        fd = ExplainOrFollow(at, part, shown, errno, links, problem);
        if (fd < 0)
            return -1;
    }
    problem = Distrust(fd, shown, true);
    if (problem.empty() && created && !Protect(fd, FolderBits(*modes), modes->group))
        problem = "cannot set the mode of " + shown + ": " + SystemError(errno);
    if (!problem.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool ModesForGroup(const std::string &groupName, CreationModes &modes, std::string &problem) {
    // Reset first, so an empty name or a failed lookup leaves the defaults rather than an earlier
    // group's values.
    modes = CreationModes{};
    if (groupName.empty())
        return true;
    struct group entry {};
    struct group *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        problem = "no group is named '" + groupName + "'";
        return false;
    }
    modes.folder = 0750;
    modes.file = 0640;
    modes.group = found->gr_gid;
    return true;
}

bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

int OpenTrustedFolder(const std::string &base, const std::string &relative,
                      const CreationModes *modes, LinkRule links, std::string &problem) {
    // The base is the caller's choice: it may be a link and its owner is not examined; the checks
    // start with the first part below it.
    int at = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) {
        problem = "cannot open " + base + ": " + SystemError(errno);
        return -1;
    }
    std::string shown = base == "/" ? "" : base;
    size_t start = 0;
    // For "/etc/tarn" the parts are "", "etc" and "tarn", with start going 0, 1, 5 and then 10,
    // one past the length of 9, which ends the loop. An empty relative path gives one empty part,
    // and the base itself is returned.
    while (start <= relative.size()) {
        const size_t slash = relative.find('/', start);
        const std::string part =
            relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? relative.size() + 1 : slash + 1;
        if (part.empty() || part == ".")
            continue;
        shown += "/" + part;
        // Opened beneath at, ".." would lead back up and possibly above base.
        if (part == "..") {
            problem = shown + " leaves " + base;
            ::close(at);
            return -1;
        }
        const int next = OpenPart(at, part, shown, modes, links, problem);
        const int error = errno;
        ::close(at);
        if (next < 0) {
            errno = error;
            return -1;
        }
        at = next;
    }
    return at;
}

int OpenRootFolder(const std::string &systemFolder, bool create, std::string &problem) {
    // With TARN_ROOT=/t this is "/t/", cut to "/t"; the size test keeps a plain "/" whole.
    std::string root = ResolvePath("/");
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const CreationModes modes;
    return OpenTrustedFolder(root, systemFolder, create ? &modes : nullptr,
                             LinkRule::kFollowTrusted, problem);
}

int OpenTrustedFile(int folder, const std::string &name, int flags, mode_t mode,
                    const std::string &shown, std::string &problem) {
    // An existing file is opened as it is, even if flags hold O_EXCL or O_TRUNC: emptying it here
    // would destroy its content before Distrust has seen the owner.
    const int openFlags = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
    bool created = false;
    int fd = ::openat(folder, name.c_str(), openFlags);
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
        // O_EXCL shows that this call made the file. If another process was quicker, its file is
        // opened instead and created stays false, so its mode is left alone.
        fd = ::openat(folder, name.c_str(), openFlags | O_CREAT | O_EXCL, mode);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::openat(folder, name.c_str(), openFlags);
    }
    if (fd < 0) {
        problem = errno == ELOOP ? shown + " is a symbolic link"
                                 : "cannot open " + shown + ": " + SystemError(errno);
        return -1;
    }
    problem = Distrust(fd, shown, false);
    // The umask may have narrowed the mode at creation: 0640 under umask 077 gives 0600 until this
    // call.
    if (problem.empty() && created && ::fchmod(fd, mode) != 0)
        problem = "cannot set the mode of " + shown + ": " + SystemError(errno);
    if (!problem.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ListFolderNames(int folder, std::vector<std::string> &names) {
    // closedir closes the descriptor it reads, so it gets a copy and folder stays open. Both share
    // one read position: listing the same descriptor again would start where this listing stopped.
    const int copy = ::dup(folder);
    DIR *listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    return true;
}

bool RemoveTreeAt(int folder, const std::string &name) {
    struct stat status {};
    // A link is examined itself, so it is unlinked below and its target stays. A name already gone
    // counts as removed, here and in the unlinks.
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    const int fd = ::openat(folder, name.c_str(), kFolderFlags);
    if (fd < 0)
        return false;
    std::vector<std::string> names;
    bool removed = ListFolderNames(fd, names);
    // The call stands before removed, so one failure does not stop the remaining entries from
    // being removed.
    for (const std::string &entry : names)
        removed = RemoveTreeAt(fd, entry) && removed;
    ::close(fd);
    return removed && (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool ApplyModesBelow(int folder, const CreationModes &modes) {
    bool applied = Protect(folder, FolderBits(modes), modes.group);
    std::vector<std::string> names;
    if (!ListFolderNames(folder, names))
        return false;
    for (const std::string &name : names) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool isFolder = S_ISDIR(status.st_mode);
        if (!isFolder && !S_ISREG(status.st_mode))
            continue;
        // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's name since
        // fstatat.
        const int fd =
            ::openat(folder, name.c_str(),
                     isFolder ? kFolderFlags : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            applied = false;
            continue;
        }
        applied = (isFolder ? ApplyModesBelow(fd, modes) : Protect(fd, modes.file, modes.group)) &&
                  applied;
        ::close(fd);
    }
    return applied;
}

}  // namespace tarn::platform
