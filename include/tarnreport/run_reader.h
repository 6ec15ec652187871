// A finished run read back as typed records: its shares, folders, files, ranked lists,
// duplicate groups and owner and type sums, each kind walked by one Visit. Every view of a run
// (the row readers, the report page and its CSV lists, the text views, the export) reads it
// through this reader, so that they all see the same records in the same order.
//
// The reader reads the tables that DBInit opened (collection.h); OpenRun opens a run folder
// read-only for the life of the object. A visitor returns false to stop the walk early, which
// is no failure. A Visit returns false with a message in error when a table cannot be read or
// a record names one the run does not hold. Not thread-safe: the tables and their cursors are
// process-wide, and one walk of a table at a time.
#ifndef TARNREPORT_RUN_READER_H
#define TARNREPORT_RUN_READER_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tarnreport/duplicate_groups.h>
#include <tarnreport/export.h>
#include <tarnreport/records.h>

namespace tarn {

// Opens the scan database in a run folder read-only and closes it when it goes.
class TARN_EXPORT OpenRun {
  public:
    explicit OpenRun(const std::string &folder);
    ~OpenRun();
    OpenRun(const OpenRun &) = delete;
    OpenRun &operator=(const OpenRun &) = delete;

    bool IsOpen() const { return open_; }
    // Why the run could not be opened; "" when it is open.
    const std::string &Error() const { return error_; }

  private:
    bool open_ = false;
    std::string error_;
};

// The ranked lists a run keeps: the map each one walks and from which end.
enum class RankedList { kLargest, kSmallest, kNewest, kOldest, kUntouched };

// A file with what a list shows of it.
struct RunFile {
    uint32_t id = 0;
    File file;
    std::string share;  // the share's name
    std::string path;   // the folder's path, "/", the file's name
};

// Where a file's share name comes from: the share table, or the share's root folder record
// (which carries the same name; the duplicate rows read it there).
enum class ShareNameFrom { kShareTable, kRootFolder };

// The record a file lookup failed on: the file, its share (in the share table, or its root
// folder), its folder.
enum class LookupStep { kNone, kFile, kShare, kShareFolder, kFolder };
struct LookupFailure {
    LookupStep step = LookupStep::kNone;
    uint32_t id = 0;  // of the record that could not be read
};

class TARN_EXPORT RunReader {
  public:
    using ShareVisitor = std::function<bool(uint32_t id, const Share &share, const Folder &root)>;
    using FolderVisitor = std::function<bool(uint32_t id, const FolderSummary &folder)>;
    using FolderRecordVisitor = std::function<bool(uint32_t id, const Folder &folder)>;
    using FileVisitor = std::function<bool(uint32_t id, const File &file)>;
    using RankedVisitor = std::function<bool(const RunFile &file)>;
    using ListedGroupVisitor =
        std::function<bool(uint64_t number, const std::vector<RunFile> &files)>;
    using StoredGroupVisitor =
        std::function<bool(const StoredGroup &group, const std::vector<RunFile> &files)>;
    using OwnerVisitor =
        std::function<bool(uint32_t uid, const std::string &share, const FolderSum &sum)>;
    using TypeVisitor =
        std::function<bool(uint32_t uid, const std::string &share, const TypeSums &sums)>;

    // The open tables; false when DBInit has not opened them.
    static bool IsOpen();

    // Shares in share id order, each with its root folder (which holds the share's totals).
    bool Visit(const ShareVisitor &visit, std::string &error);
    // One step of that walk, for a caller that takes one share a call; first starts the walk
    // over. False with done set at the end, or with ShareFailure() naming the record that
    // could not be read.
    bool NextShare(bool first, uint32_t &id, Share &share, Folder &root, bool &done);
    // Folders in id order, their lists not read.
    bool Visit(const FolderVisitor &visit, std::string &error);
    // Folders in id order, whole (with their sub-folders and owners' sums).
    bool Visit(const FolderRecordVisitor &visit, std::string &error);
    // The files of file.db in id order.
    bool Visit(const FileVisitor &visit, std::string &error);
    // A ranked list, first entry first; the files of one map key in their stored order.
    bool Visit(RankedList list, const RankedVisitor &visit, std::string &error);
    // dup.db's groups in table order, numbered from 1; lists of fewer than minimum files (the
    // candidate sets of a run not confirmed) are passed over and not numbered.
    bool Visit(const ListedGroupVisitor &visit, std::string &error, std::size_t minimum = 1);
    // The groups of the run folder's dupgroups.db in table order (bytes reclaimable, largest
    // first). A run without the table visits nothing (HasStoredGroups tells which).
    bool Visit(const std::string &folder, const StoredGroupVisitor &visit, std::string &error);
    // Per share in share order, each owner's totals of the share, by uid ascending.
    bool Visit(const OwnerVisitor &visit, std::string &error);
    // Per share in share order, each owner's totals by file type, by uid ascending.
    bool Visit(const TypeVisitor &visit, std::string &error);

    // One file with its share name and path. False with the record that failed.
    bool Lookup(uint32_t id, RunFile &file, ShareNameFrom from, LookupFailure &failure);
    // The failed lookup in words: "file 12 cannot be read", "folder 7 cannot be read".
    static std::string Describe(const LookupFailure &failure);
    // The record the last failed walk of the shares stopped at: the share table (kShare) or
    // a share's root folder (kFolder, with its id).
    const LookupFailure &ShareFailure() const { return shareFailure_; }

  private:
    bool ShareName(uint32_t id, ShareNameFrom from, std::string &name);
    bool FolderPath(uint32_t id, std::string &path);
    template <typename Ids>
    bool LookupAll(const Ids &ids, std::vector<RunFile> &files, std::string &error);

    // Share names by share id, read once a share (a share record is large: it holds the
    // share's totals by owner and extension).
    std::unordered_map<uint32_t, std::string> shareNames_;
    std::unordered_map<uint32_t, std::string> rootFolderNames_;
    // Folder paths read for lookups; bounded, started afresh when full.
    std::unordered_map<uint32_t, std::string> folderPaths_;
    LookupFailure shareFailure_;
};

}  // namespace tarn

#endif
