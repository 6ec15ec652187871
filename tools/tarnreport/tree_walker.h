// A parallel folder walk that hands folders to one visitor thread in depth-first order.
//
// Listing a folder and reading its files' status records is almost all kernel time, and the
// only way past one thread's rate is more threads; the library, though, is fed from one
// thread, one folder after the other. So workers list folders ahead of the visitor, in the
// visitor's own order, while a bound on the listings held ahead keeps memory small.
#ifndef TARN_TOOL_TREE_WALKER_H
#define TARN_TOOL_TREE_WALKER_H

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarn::tool {

struct FileEntry {
    std::string name;
    struct stat status;
};

struct FolderListing {
    std::string path;              // the folder's path: the root as given, then root + "/" + names
    std::string name;              // last component ("" for a root given as "/")
    std::vector<FileEntry> files;  // regular files, by name
    std::vector<std::string> folders;  // sub-folders on the same file system, by name
    int error = 0;  // errno when the folder could not be read; then files and folders are empty
};

class FolderVisitor {
  public:
    virtual ~FolderVisitor() = default;
    // A folder, before any of its sub-folders.
    virtual void Enter(const FolderListing &folder) = 0;
    // A folder, after all of its sub-folders have been entered and left.
    virtual void Leave(const FolderListing &folder) = 0;
};

struct WalkOptions {
    unsigned threads = 0;              // 0: one per processor
    std::size_t listingsAhead = 4096;  // listings held that the visitor has not reached yet
};

// Walks the tree below root, calling the visitor on the calling thread. Symbolic links are
// not followed and other file systems are not entered; special files are left out.
void WalkTree(const std::string &root, FolderVisitor &visitor, const WalkOptions &options = {});

}  // namespace tarn::tool

#endif
