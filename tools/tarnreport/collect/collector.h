// Feeds walked folder trees into the open scan database: one share per walked root.
//
// Use: open the database (DBInit and the options), make one Collector, call CollectShare for
// each share, then read Counts(), Shares(), Skipped(), Errors() and Failure(). All calls but
// Progress() belong on one thread, the one that feeds the library.
//
// What is fed, as `du -x` counts:
// - each file once per collection, by (device, inode): a second name of a file (a hard link,
//   a path given twice, a share nested in another) is counted in Counts().hardLinks and never
//   fed again, so its bytes are added once and two names of one file never form a duplicate
//   pair. Only files with more than one link are remembered, and the roots of the shares:
//   memory stays small on trees of millions of files;
// - regular files only; symbolic links are not followed; special files are left out;
// - a share stays on the file system of its root; mount points below it, folders with one of
//   CollectorOptions::skippedNames, the excluded paths and folders that loop back to one
//   open above are not entered, and each is recorded in Skipped(); files and folders that
//   the exclude patterns match are left out and counted;
// - sizes are apparent sizes (st_size), as the library stores them; allocated bytes
//   (st_blocks * 512) are counted beside them for each share;
// - files whose name matches one of CollectorOptions::flagPatterns are fed flagged.
//
// What goes wrong: a folder that cannot be listed or entered and a file whose status cannot
// be read are counted and recorded in Errors() (path and errno), and the collection goes on.
// When the library refuses a write (InsertFile or CommitFolder fails, as on a full disk), the
// collection stops at once: CollectShare returns false and Failure() says what was refused and
// why ("No space left on device").
#ifndef TARN_TOOL_COLLECTOR_H
#define TARN_TOOL_COLLECTOR_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tarn/tlibc.h>

#include "collect/tree_walker.h"
#include "model/folder_file_table.h"

namespace tarn::tool {

struct CollectorOptions {
    unsigned threads = 0;              // folder-reading threads; 0: one per processor
    std::size_t listingsAhead = 4096;  // folder listings read ahead of the feed
    // Paths never collected, folders or files (the report tree). Paths that do not exist are
    // ignored.
    std::vector<std::string> excludedPaths;
    // Folder names or name globs never entered wherever they appear.
    std::vector<std::string> skippedNames = {".snapshot", ".zfs", "#recycle"};
    // Globs of files and folders left out with all they hold (exclude_rules.h): counted in
    // CollectionCounts::excludedFiles and excludedFolders, not recorded one by one.
    std::vector<std::string> excludePatterns;
    // fnmatch globs matched against file names (no flags: '*' matches '.' and leading dots);
    // a match is fed with blFlagged set. See ParsePatternList for the profile's text.
    std::vector<std::string> flagPatterns;
    // Recorded skips and errors kept for Skipped() and Errors(); the counts go on past it.
    std::size_t maxRecorded = 10000;
};

// Totals of the whole collection, read on the feeding thread.
struct CollectionCounts {
    uint64_t folders = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;           // apparent: the sum of st_size
    uint64_t allocatedBytes = 0;  // st_blocks * 512
    uint64_t flaggedFiles = 0;
    uint64_t hardLinks = 0;          // names of files fed already under another name, not fed again
    uint64_t skipped = 0;            // entries left out on purpose (Skipped())
    uint64_t excludedFiles = 0;      // files the exclude patterns matched
    uint64_t excludedFolders = 0;    // folders they matched, not entered
    uint64_t errors = 0;             // entries that could not be read (Errors())
    uint64_t unreadableFolders = 0;  // the errors of folders that could not be listed or entered
    uint64_t refusedFiles = 0;       // files the library did not store (then Failure() is set)
    uint64_t refusedCommits = 0;     // folder or share commits that failed (likewise)
};

// One share's totals, in the order the shares were collected.
struct ShareCounts {
    std::string name;
    std::string path;
    uint64_t folders = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t allocatedBytes = 0;
    uint64_t flaggedFiles = 0;
    bool collected = false;  // false: skipped as a whole (see Skipped()), nothing fed
};

// Counters for a progress line, written by the feeding thread and readable from any thread
// while the collection runs (relaxed atomics: each figure is exact, the three not a snapshot).
struct CollectionProgress {
    std::atomic<uint64_t> folders{0};
    std::atomic<uint64_t> files{0};
    std::atomic<uint64_t> bytes{0};
};

// One recorded event: an entry left out on purpose (error 0) or one that could not be read.
struct CollectionIssue {
    std::string path;
    SkipReason reason = SkipReason::kExcluded;  // when error is 0
    int error = 0;                              // errno
    EntryStep step = EntryStep::kStat;          // when error is not 0
};

// The library refused a write and the collection stopped.
struct CollectionFailure {
    std::string call;   // "InsertFile", "CommitFolder" or "CommitShare"
    std::string path;   // the file or folder being written
    std::string cause;  // the library's error value in words (failure_cause.h)
};

class Collector : public FolderVisitor {
  public:
    // fileTypes maps extensions to category keys; it must outlive the collector and not change
    // while it runs (worker threads read it).
    explicit Collector(const TLIBC_SZHASH *fileTypes, CollectorOptions options = {});

    // Walks path as the share shareName and feeds it. Returns false only when the library
    // refused a write (Failure()); unreadable entries and a missing root are recorded in
    // Errors(). A root that is, or lies inside, the root of a share collected before is not
    // collected again: it is recorded in Skipped() as kAlreadyCollected.
    bool CollectShare(const std::string &shareName, const std::string &path);
    // Where each folder's allocated bytes and largest files go as they are fed (none: nowhere).
    void SetFolderFileTable(FolderFileTableWriter *table) { folderFiles_ = table; }

    // Called on the feeding thread for every skip and error as it is met, before it is
    // recorded (also past maxRecorded): for a message on standard error and in the log.
    void OnIssue(std::function<void(const CollectionIssue &)> callback) {
        onIssue_ = std::move(callback);
    }

    const CollectionCounts &Counts() const { return counts_; }
    const std::vector<ShareCounts> &Shares() const { return shares_; }
    const CollectionProgress &Progress() const { return progress_; }
    // The first maxRecorded skips (mount points among them) and errors, in walk order.
    const std::vector<CollectionIssue> &Skipped() const { return skipped_; }
    const std::vector<CollectionIssue> &Errors() const { return errors_; }
    // Set when a write was refused; call is empty otherwise.
    const CollectionFailure &Failure() const { return failure_; }
    bool Failed() const { return !failure_.call.empty(); }

    // The lower-level way for callers that walk themselves: BeginShare, then
    // WalkTree(path, collector, options) feeds one share with the caller's walk options and
    // without CollectShare's checks of its root (the files are still fed once each).
    void BeginShare(const std::string &shareName);

    void Prepare(FolderListing &folder) override;
    bool Enter(const FolderListing &folder) override;
    bool Leave(const FolderListing &folder) override;

  private:
    bool AlreadyCollected(const std::string &path, const FileId &root) const;
    void ResolveExcludedPaths();
    void Record(const std::string &path, SkipReason reason);
    void Record(const EntryError &error);
    bool InsertFiles(const FolderListing &folder, uint32_t folderId);
    void CountFile(const FileEntry &entry);
    bool Refused(const char *call, const std::string &path);
    const char *CategoryOf(const std::string &extension) const;
    bool IsFlagged(const std::string &name) const;

    const TLIBC_SZHASH *fileTypes_;
    CollectorOptions options_;
    WalkOptions walk_;
    ReachedFolders reached_;  // every folder of every share walked so far
    FolderFileTableWriter *folderFiles_ = nullptr;
    std::function<void(const CollectionIssue &)> onIssue_;
    std::string shareName_;
    uint32_t shareId_ = 0;
    std::vector<uint32_t> openFolders_;
    FileIdSet linkedFiles_;  // files with more than one link fed so far
    // The files of the folder being fed, and their records; kept from folder to folder.
    std::vector<const FileEntry *> fed_;
    std::vector<const PreparedFile *> records_;
    CollectionCounts counts_;
    std::vector<ShareCounts> shares_;
    CollectionProgress progress_;
    std::vector<CollectionIssue> skipped_;
    std::vector<CollectionIssue> errors_;
    CollectionFailure failure_;
};

// The extension that classifies a file: the text after its last dot, in lower case; none for
// names without a dot or whose only dot leads (".profile").
std::string ExtensionOf(const std::string &name);

// The patterns of a comma-separated list ("*.tmp, ~*"): trimmed of blanks, empty ones dropped.
std::vector<std::string> ParsePatternList(const std::string &text);

// "No space left on device" style text of a skip reason or an entry step, for messages.
const char *DescribeSkip(SkipReason reason);
const char *DescribeStep(EntryStep step);

}  // namespace tarn::tool

#endif
