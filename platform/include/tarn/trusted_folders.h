// An extension of the platform stand-in: folders and files that other users can reach, opened
// without trusting them. The program runs as root in trees that other users write (a share
// holds the report tree; a root may be writable by others): every folder below a trusted base
// is opened relative to its parent without following a link, a missing one is created there
// with modes of the program's choosing, and one that is a link or belongs to another user is
// refused with a message that names it.
#ifndef TARN_TRUSTED_FOLDERS_H
#define TARN_TRUSTED_FOLDERS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarn::platform {

// The modes of what the program creates, whatever the umask: folders 0700 and files 0600, or
// 0750 and 0640 for a group that may read them (a web server's). A folder given a group also
// gets the set-group-id bit, so that what other programs create in it (zip, LMDB) has the
// group too.
struct CreationModes {
    mode_t folder = 0700;
    mode_t file = 0600;
    gid_t group = static_cast<gid_t>(-1);  // -1: the creator's own
};

// The modes for a group name: empty gives the defaults. False with problem when no group has
// that name.
[[nodiscard]] bool ModesForGroup(const std::string &groupName, CreationModes &modes,
                                 std::string &problem);

// Whether a user may own what the program relies on: the program's own (effective) user, or
// root.
[[nodiscard]] bool TrustedOwner(uid_t owner);

enum class LinkRule {
    kRefuse,        // a symbolic link is refused (the report tree)
    kFollowTrusted  // a link that the program's user or root made is followed (/var/run)
};

// Opens the folder base + "/" + relative: base as it is (the caller trusts it), then each part
// of relative by openat from its parent with O_NOFOLLOW | O_DIRECTORY. A missing part is made
// with mkdirat when modes is given, and gets exactly those modes. A part that is a link (but
// for what links allows), is no folder, or belongs to another user than TrustedOwner accepts is
// refused. A descriptor (close-on-exec), or -1 with problem naming the part and why
// ("/srv/share/reports/tarnreport is a symbolic link"); errno is ENOENT when a part is
// missing and not created.
[[nodiscard]] int OpenTrustedFolder(const std::string &base, const std::string &relative,
                                    const CreationModes *modes, LinkRule links,
                                    std::string &problem);

// The folder of a fixed system path below the root (as ResolvePath resolves it), walked down
// from the root, links of trusted owners followed, created with the default modes when asked.
// A descriptor, or -1 with problem.
[[nodiscard]] int OpenRootFolder(const std::string &systemFolder, bool create,
                                 std::string &problem);

// Opens the file name in folder with flags (O_CREAT allowed, O_TRUNC not), never through a
// link; a file it creates gets mode exactly. Refused when it is not a regular file or belongs
// to another user. shown names the file in problem. A descriptor, or -1 with problem.
[[nodiscard]] int OpenTrustedFile(int folder, const std::string &name, int flags, mode_t mode,
                                  const std::string &shown, std::string &problem);

// The names in folder but "." and "..", read from a duplicate of the descriptor (whose own
// position stays). False when it could not be read.
[[nodiscard]] bool ListFolderNames(int folder, std::vector<std::string> &names);

// Removes the entry name of folder and, when it is a folder, everything in it, by descriptors:
// no link is followed (a link is removed as a name). False when something stayed.
[[nodiscard]] bool RemoveTreeAt(int folder, const std::string &name);

// Gives folder itself and every folder and regular file below it the modes (and group) of
// modes, by descriptors, following no link. For a tree whose files other programs made. False
// when one could not be changed.
[[nodiscard]] bool ApplyModesBelow(int folder, const CreationModes &modes);

}  // namespace tarn::platform

#endif
