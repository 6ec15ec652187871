// A parallel folder walk that hands folders to one visitor thread in depth-first order.
//
// Listing a folder and reading its files' status records is almost all kernel time, and the
// only way past one thread's rate is more threads; the library, though, is fed from one
// thread, one folder after the other. So workers list folders ahead of the visitor, in the
// visitor's own order, while a bound on the listings held ahead keeps memory small. Whatever
// the feed needs of a file beyond its status record is made ready on the workers too
// (FolderVisitor::Prepare), so that the visitor's thread does little but feed.
//
// What the walk leaves out, as `find -xdev` does: symbolic links (never followed), special
// files (FIFOs, sockets, devices), folders on another file system (mount points), folders that
// are the same folder as one open above (a loop, as a bind mount makes), folders reached a
// second time (a bind mount elsewhere in the tree, a folder moved during the walk), folders with
// one of
// the skipped names, the entries the exclude patterns match, and the entries of the fenced sets.
// Each folder left out is named in its parent's listing with the reason; each entry that cannot be
// read is named with its errno (ESTALE for a folder whose path, changed during the walk, no longer
// leads to it).
#ifndef TARN_TOOL_TREE_WALKER_H
#define TARN_TOOL_TREE_WALKER_H

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <tarnreport/prepared_file.h>

#include "collect/exclude_rules.h"

namespace tarn::tool {

// The identity of a file or folder across names: hard links, bind mounts and a path given
// twice all have the same one.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId &other) const {
        return device == other.device && inode == other.inode;
    }
};

struct FileIdHash {
    std::size_t operator()(const FileId &id) const {
        return std::hash<ino_t>()(id.inode) * 31 + std::hash<dev_t>()(id.device);
    }
};

using FileIdSet = std::unordered_set<FileId, FileIdHash>;

// The folders a run has reached, by identity, shared by the threads of its walks: each folder
// is walked once, wherever else it shows.
class ReachedFolders {
  public:
    // True the first time the folder is given.
    bool FirstTime(const FileId &id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return ids_.insert(id).second;
    }

  private:
    std::mutex mutex_;
    FileIdSet ids_;
};

inline FileId FileIdOf(const struct stat &status) {
    return FileId{status.st_dev, status.st_ino};
}

// Why a folder or file below the walk's root was left out.
enum class SkipReason {
    kMountPoint,        // a folder on another file system
    kLoop,              // the same folder as one open above it
    kReachedTwice,      // a folder reached already by another path in the run
    kSkippedName,       // a folder named like one of WalkOptions::skippedNames
    kExcluded,          // in WalkOptions::excluded
    kAlreadyCollected,  // in WalkOptions::collected: walked already as (part of) another root
    kExcludePattern,    // matched by WalkOptions::excludes
};

// What could not be done with an entry.
enum class EntryStep {
    kList,   // the folder could not be opened or read
    kEnter,  // the folder could be read but its entries not looked at (no search permission)
    kStat,   // the entry's status could not be read
};

struct SkippedEntry {
    std::string path;
    SkipReason reason;
    bool folder = true;  // false for a file (only excluded files are named)
};

struct EntryError {
    std::string path;
    int error;  // errno
    EntryStep step;
};

struct FileEntry {
    std::string name;
    struct stat status;
    // Filled by FolderVisitor::Prepare for its own use; the walk leaves it as it is.
    PreparedFile record;
};

struct FolderListing {
    std::string path;              // the folder's path: the root as given, then root + "/" + names
    std::string name;              // last component ("" for a root given as "/")
    std::vector<FileEntry> files;  // regular files, by name
    std::vector<std::string> folders;  // sub-folders walked, by name
    int error = 0;  // errno when the folder could not be listed; then files and folders are empty
    std::vector<SkippedEntry> skipped;  // entries left out on purpose, by name
    std::vector<EntryError> errors;     // entries that could not be read, in listing order
};

class FolderVisitor {
  public:
    virtual ~FolderVisitor() = default;
    // Called on a worker thread once the folder is listed, before Enter, concurrently with
    // other Prepare calls and with Enter and Leave of other folders: it may change the listing
    // but only read state that stays fixed during the walk.
    virtual void Prepare(FolderListing &) {}
    // A folder, before any of its sub-folders. false stops the walk: no further call follows.
    virtual bool Enter(const FolderListing &folder) = 0;
    // A folder, after all of its sub-folders have been entered and left. false stops the walk.
    virtual bool Leave(const FolderListing &folder) = 0;
};

struct WalkOptions {
    unsigned threads = 0;              // 0: one per processor
    std::size_t listingsAhead = 4096;  // listings held that the visitor has not reached yet
    std::vector<std::string>
        skippedNames;                   // folder names or name globs never entered (".snapshot")
    ExcludeRules excludes;              // files and folders left out by pattern
    FileIdSet excluded;                 // folders and files never listed (the report tree)
    FileIdSet collected;                // folders walked already, as other roots
    ReachedFolders *reached = nullptr;  // when set, every folder is walked once in all walks
};

// Walks the tree below root, calling the visitor on the calling thread. The root stays on its
// own file system. A root that cannot be listed is entered and left with its error set.
void WalkTree(const std::string &root, FolderVisitor &visitor, const WalkOptions &options = {});

}  // namespace tarn::tool

#endif
