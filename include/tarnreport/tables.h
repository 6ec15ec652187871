// The tables of a scan database: the typed table layer (DBHandler over the platform's table
// files, Parsor for the stored text) and the handlers that own the tables of one directory.
//
// Not thread-safe: one thread drives a handler. Records read from a table are reset before
// they are decoded. Failures are logged by the library's convention and reported by a false
// result; only the handler constructors throw, and they throw ERR_OPENDB.
#ifndef TARNREPORT_TABLES_H
#define TARNREPORT_TABLES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tarn/bdb.h>
#include <tarnreport/export.h>
#include <tarnreport/records.h>

// Thrown by a handler constructor whose table file could not be opened (after logging
// "open DB failed [path]."). Carries no data.
struct TARN_EXPORT ERR_OPENDB {};

// Direction of a cursor walk: 0 ascending key order, any other value descending.
enum DBOptType : int {
    DB_OPT_ASCENDING = 0,
    DB_OPT_DESCENDING = 1,
};

// A list of file ids: the value of dup.db and of the ranked map tables.
using IdList = std::list<unsigned int>;

// The stored text of a record, in both directions. The format is read back by other
// processes at other times: do not change it.
template <typename K, typename V>
class TARN_EXPORT Parsor {
  public:
    // Writes the value's stored text into out. For id lists the text also carries the ids
    // already stored under the key (newest first), read through db when one is given; that
    // read is the only way this can fail.
    static bool genString(TARNBDB *db, const K &key, const V &value, std::string &out);
    // Parses a stored text into value, which the caller has reset. length is the size of the
    // buffer as the table handed it back (its terminating NUL included); nothing at or past
    // text + length is read, and a NUL ends the text earlier. False, after logging, when the
    // text does not fit the format; value may then hold the parts read before.
    static bool getDataObject(const char *text, std::size_t length, V &value);
};

// The four stored formats, one per table kind (defined in src/scan/*_codec.cpp).
//
// File:   {"name":[folderId,shareId,mtime,atime,size]}
// Folder: {"name":["path",size,flaggedSize,count,flaggedCount,parentId,[subFolders],
//          {"uid":[size,flaggedSize,count,flaggedCount],...}]}
// Share:  {"name":[{"uid":[nine sum arrays by FileType],...},[nine {"ext":sum array} objects]]}
// Ids:    "41,17,3"; a put adds the new ids in front of those stored under the key.
// Sizes are doubles ("4096.0"), counts and ids the low 32 bits as integers.
template <>
TARN_EXPORT bool Parsor<unsigned int, File>::genString(TARNBDB *db, const unsigned int &key,
                                                       const File &value, std::string &out);
template <>
TARN_EXPORT bool Parsor<unsigned int, File>::getDataObject(const char *text, std::size_t length,
                                                           File &value);
template <>
TARN_EXPORT bool Parsor<unsigned int, Folder>::genString(TARNBDB *db, const unsigned int &key,
                                                         const Folder &value, std::string &out);
template <>
TARN_EXPORT bool Parsor<unsigned int, Folder>::getDataObject(const char *text, std::size_t length,
                                                             Folder &value);
template <>
TARN_EXPORT bool Parsor<unsigned int, Share>::genString(TARNBDB *db, const unsigned int &key,
                                                        const Share &value, std::string &out);
template <>
TARN_EXPORT bool Parsor<unsigned int, Share>::getDataObject(const char *text, std::size_t length,
                                                            Share &value);
template <>
TARN_EXPORT bool Parsor<unsigned long, IdList>::genString(TARNBDB *db, const unsigned long &key,
                                                          const IdList &value, std::string &out);
template <>
TARN_EXPORT bool Parsor<unsigned long, IdList>::getDataObject(const char *text, std::size_t length,
                                                              IdList &value);

// A typed face on one open table. It does not own the handle: only close() closes it, and
// destroying the handler releases memory alone. Keys are stored as their key text
// (the id zero-filled to 15 decimal digits), values as their Parsor text, both with their
// terminating NUL. A handler over a null handle fails every record operation with "sanity
// check failed (invalid parameter)".
template <typename K, typename V>
class TARN_EXPORT DBHandler {
  public:
    explicit DBHandler(TARNBDB *db) : db_(db) {}
    virtual ~DBHandler() = default;
    DBHandler(const DBHandler &) = delete;
    DBHandler &operator=(const DBHandler &) = delete;

    virtual bool put(const K &key, const V &value);
    // A put of a value already in its Parsor text, for a key the table is known not to hold
    // or a value that merges with nothing (not an id list).
    bool putText(const K &key, const std::string &valueText);
    // A put of a key the table is known not to hold: an id list reads no stored ids to merge.
    virtual bool putNew(const K &key, const V &value);
    virtual bool get(const K &key, V &value);
    // A get for which a missing key is no failure: true with found false then, and no log.
    bool find(const K &key, V &value, bool &found);
    // Starts a walk: the next getNext reads the first (ascending) or last record.
    virtual void setCursor(DBOptType option);
    // False with done set at the end of the walk; false with done untouched on a failure.
    virtual bool getNext(K &key, V &value, bool &done);
    // Closes the handle and forgets it, also when the platform reports a failure (it has
    // released the handle then too): later operations fail as on a null handle. A second close
    // returns what the first one did, so that a table that lost its last writes (a table swap
    // closes the old table) is not reported closed cleanly later.
    virtual bool close();
    // Releases the handle without writing what the table held back, for a table whose file
    // has just been replaced; later operations fail as after close.
    void discard();
    virtual TARNBDB *getRawDB() { return db_; }

    // One cursor step of the given type.
    bool dbCursorGetOpt(K &key, V &value, bool &done, TARNBDB_CURSOR_TYPE type);
    // The walk's next record (as getNext) whose key is one of keys; the records before it are
    // passed by their key alone, without decoding their values.
    bool getNextOf(const std::set<K> &keys, K &key, V &value, bool &done);
    // Reads a stored value text: its bytes and their length (the terminating NUL included);
    // false when the text does not fit what the reader wants.
    using TextReader = std::function<bool(const char *text, std::size_t length)>;
    // The walk's next record (as getNext) with its value text handed to read in place of
    // Parsor: for a reader that wants part of a record. A false read is logged as a value that
    // cannot be decoded.
    bool getNextText(K &key, const TextReader &read, bool &done);

  private:
    // get, and find when found is given.
    bool read(const K &key, V &value, bool *found);
    // One cursor step; the value text goes to readText, or is decoded into value when there is
    // none, unless wanted is given and lacks the key (then skipped is set).
    bool step(K &key, V &value, bool &done, TARNBDB_CURSOR_TYPE type, const std::set<K> *wanted,
              bool &skipped, const TextReader *readText = nullptr);
    void advanceCursor();
    // The put, with the table to read stored ids from, or none.
    bool store(const K &key, const V &value, TARNBDB *mergeFrom);

    TARNBDB *db_;
    TARNBDB_CURSOR_TYPE cursorType_ = TARNBDB_CURSOR_FIRST;
    bool closeFailed_ = false;
};

// The four instances, built in src/scan/db_handler.cpp.
extern template class DBHandler<unsigned int, Share>;
extern template class DBHandler<unsigned int, Folder>;
extern template class DBHandler<unsigned int, File>;
extern template class DBHandler<unsigned long, IdList>;

// share.db, and the share being collected.
class TARN_EXPORT ShareHandler {
  public:
    ShareHandler(const std::string &directory, int mode);
    ~ShareHandler();

    // Aggregation: the current share takes every file until it is committed.
    void NewShare(uint32_t id, const std::string &name);
    bool UpdateShare(const REP_FILE_INFO &file);
    // The same for a file of that owner, category (0..8), extension ("" for none), size and flag.
    void UpdateShare(uint32_t owner, FileType type, const char *extension, uint64_t size,
                     bool flagged);
    bool CommitShare();
    const Share &CurrentShare() const { return current_; }

    bool Put(uint32_t id, const Share &share);
    bool Get(uint32_t id, Share &share);
    void SetCursor(DBOptType option);
    bool GetNext(uint32_t &id, Share &share, bool &done);
    // Walks the share ids only.
    bool GetNext(uint32_t &id, bool &done);
    bool Close();

  private:
    // Where current_ keeps the sums of recent owners and of its extensions.
    struct SumLookup;

    // Share::clear() of current_, forgetting where its sums were.
    void ClearCurrentShare();

    Share current_;
    std::unique_ptr<SumLookup> lookup_;
    std::unique_ptr<DBHandler<unsigned int, Share>> table_;
};

// folder.db, and the folders added but not yet committed.
class TARN_EXPORT FolderHandler {
  public:
    FolderHandler(const std::string &directory, int mode);
    ~FolderHandler();

    // Aggregation: an open folder collects its files' sums; a commit passes them to its
    // parent and writes the folder.
    void AddFolder(uint32_t id, const REP_FOLDER_INFO &info);
    bool UpdateFolder(const REP_FILE_INFO &file);
    // The same for a file of that folder, owner, size and flag.
    bool UpdateFolder(uint32_t folderId, uint32_t owner, uint64_t size, bool flagged);
    bool CommitFolder(uint32_t id);
    std::size_t OpenFolderCount() const { return openFolders_.size(); }

    // The stored path of a committed folder; path is unchanged on failure.
    bool GetFolderPath(uint32_t id, std::string &path);

    bool Put(uint32_t id, const Folder &folder);
    bool Get(uint32_t id, Folder &folder);
    void SetCursor(DBOptType option);
    bool GetNext(uint32_t &id, Folder &folder, bool &done);
    // GetNext of the folder's summary alone: its lists are read past, not decoded.
    bool GetNextSummary(uint32_t &id, FolderSummary &folder, bool &done);
    bool Close();

  private:
    // The open folder that took the last file, and where it keeps its recent owners' sums.
    struct SumLookup;

    std::unique_ptr<DBHandler<unsigned int, Folder>> table_;
    std::unordered_map<uint32_t, Folder> openFolders_;
    std::unique_ptr<SumLookup> lookup_;
};

namespace tarn::scan {
class BackgroundPuts;
}  // namespace tarn::scan

// file.db, rewritten through .tmpfile.db.
class TARN_EXPORT FileHandler {
  public:
    FileHandler(const std::string &directory, std::shared_ptr<FolderHandler> folderHandler,
                int mode);
    // Read-only access to an existing scan database: opens folder.db itself, then file.db.
    explicit FileHandler(const std::string &directory);
    // Waits for the records PutTextLater handed on.
    ~FileHandler();

    bool Put(uint32_t id, const File &file);
    // Put of a record already in its stored text (a File's text, as Parsor writes it).
    bool PutText(uint32_t id, const std::string &text);
    // PutText on a thread of its own, for ids that ascend, of the text given in pieces that are
    // stored as one: the record is queued, and a put
    // that fails is reported by a later PutTextLater (false, logged) or by the next other
    // operation of this handler, which first waits for the queued records; the records queued
    // after a failed one are not stored. Every operation after a failed put fails.
    bool PutTextLater(uint32_t id, std::initializer_list<std::string_view> textPieces);
    // Waits for the queued records; false, after logging the put that failed, when one did.
    bool WaitForQueuedPuts();
    // The records this handler has put (0 for a table opened to be read).
    uint64_t RecordsPut() const { return recordsPut_; }
    bool Get(uint32_t id, File &file);
    // Get of a file that may be missing (found false then, logging nothing).
    bool Find(uint32_t id, File &file, bool &found);
    void SetCursor(DBOptType option);
    bool GetNext(uint32_t &id, File &file, bool &done);
    // GetNext of the files among ids alone; the others are not decoded.
    bool GetNextOf(const std::set<uint32_t> &ids, uint32_t &id, File &file, bool &done);
    bool Close();

    // The folder's stored path, "/" and the file's name.
    bool GetFilePath(uint32_t id, std::string &path);

    // Opens (or creates) .tmpfile.db; handle is null on failure. The caller fills and closes it.
    bool CreateTmpDB(TARNBDB *&handle);
    // Puts .tmpfile.db in the place of file.db and reopens it.
    bool UseTmpDB();

    // Rewrites file.db keeping only the records of these ids; failures are logged.
    void ReserveOnlyTheseIdx(const std::set<uint32_t> &ids);

    const std::shared_ptr<FolderHandler> &GetFolderHandler() const { return folderHandler_; }

  private:
    bool ReportFailedPut();

    std::unique_ptr<DBHandler<unsigned int, File>> table_;
    std::unique_ptr<tarn::scan::BackgroundPuts> later_;  // null until PutTextLater
    std::shared_ptr<FolderHandler> folderHandler_;
    std::string directory_;
    uint64_t recordsPut_ = 0;
};

namespace tarn::dup {
class WrittenKeys;
class Confirmation;
class RankedSets;
class CandidateRuns;
}  // namespace tarn::dup

// dup.db: duplicate candidates during a collection, confirmed groups after it.
class TARN_EXPORT DupFileHandler {
  public:
    // A candidate not yet written: the key and id AddFile was given.
    struct Candidate {
        unsigned long key;
        uint32_t id;
    };

    DupFileHandler(const std::string &directory, std::shared_ptr<FileHandler> fileHandler,
                   int mode);
    // Read-only access: opens its own FileHandler (folder.db, file.db), then dup.db.
    explicit DupFileHandler(const std::string &directory);
    ~DupFileHandler();
    DupFileHandler(const DupFileHandler &) = delete;
    DupFileHandler &operator=(const DupFileHandler &) = delete;

    bool Put(unsigned long key, const IdList &ids);
    void SetCursor(DBOptType option);
    // These three write the pending candidates first; Close closes the table also when that
    // write fails (false then).
    bool Get(unsigned long key, IdList &ids);
    bool GetNext(unsigned long &key, IdList &ids, bool &done);
    bool Close();

    // Candidates: buffered in memory, written every 10,000 additions and before any read. While
    // the table holds only candidates added since it was found empty, a batch is written as a
    // run beside it and the runs go into the table at the first read or the close; a
    // confirmation pass ranks them without the table, which it replaces.
    bool AddFile(unsigned long key, uint32_t id);
    // Writes the pending candidates and the runs into the table.
    bool FlushDB();
    // Adds every id of the table; false when the walk stopped before the end.
    [[nodiscard]] bool GetAllFileIdx(std::set<uint32_t> &ids);
    // Re-keys the table by rank: first the sets of two or more files by the size of their first
    // file (0 = largest; equal sizes by descending stored text), then the sets of one file,
    // which need no file record, in key order.
    bool SortDBBySize();
    // The sets of two or more files in SortDBBySize's order, which the sample pass takes them
    // in: visit(size of the first file, ids) for each, until it returns false. Writes the
    // pending candidates first and leaves the table as it is. False when the walk stopped
    // early: after logging SortDBBySize's messages when the sets could not be read, silently
    // when visit returned false.
    bool VisitRankedSets(const std::function<bool(uint64_t size, const IdList &ids)> &visit);

    // Confirmation: one pass that replaces the table by the groups of equal content.
    bool Compare(bool fullHash, uint32_t limit);
    // Splits one candidate set into groups of at least two files that have equal content and
    // meet the candidate rule of `classifier` (equal size; equal name and modification time
    // unless it lets them differ), each file still the regular file of its record and each
    // named once (a second name of a file already in the group is left out). groups maps the
    // position in ids of each group's first file to the group's ids, in the order of ids.
    // False when the path of a file is not available; files that cannot be hashed are left out.
    bool GroupList(const IdList &ids, std::unordered_map<unsigned long, IdList> &groups,
                   bool fullHash);
    // Leaves an empty table; failures are only logged.
    void ClearRecord();

    // Opens (or creates) .tmpdup.db; handle is null on failure.
    bool CreateTmpDB(TARNBDB *&handle);
    // Puts .tmpdup.db in the place of dup.db and reopens it.
    bool UseTmpDB();

    const std::shared_ptr<FileHandler> &GetFileHandler() const { return fileHandler_; }
    // The scan database folder that holds the table.
    const std::string &GetDirectory() const { return directory_; }

  private:
    // The confirmation passes read the table and the directory.
    friend class tarn::dup::Confirmation;

    // UseTmpDB for a confirmation pass, whose failure clears the table: .tmpdup.db is renamed
    // first, and the old table, replaced, is dropped without writing what it held back. A
    // failed rename closes the old table as UseTmpDB does.
    bool ReplaceByTmpDB();
    // CreateTmpDB after removing what an earlier rewrite left in .tmpdup.db.
    bool CreateEmptyTmpDB(TARNBDB *&handle);
    // The first steps of a pass that rewrites dup.db: the file table must be there and the
    // temporary table must open. False after logging.
    bool BeginRewrite(TARNBDB *&handle);
    // Writes the pending candidates and ranks the sets of two or more files into sets: from the
    // runs while there are some, else from the table, reading only their keys when this handler
    // knows them. False after logging.
    bool RankSets(tarn::dup::RankedSets &sets);
    // Writes the pending candidates as a run, or into the table when there are no runs. False
    // after logging "write data failed"; the candidates stay pending.
    bool WriteBatch();
    // Writes the runs into the table, from which the candidates then go straight into it.
    // False after logging.
    bool WriteRuns();
    // The table with every candidate written into it; null after logging.
    TARNBDB *FlushedTable();

    // Additions not yet written, in the order they came: a flush orders them by key and puts
    // one list per key, so that a flat list costs no allocation per addition.
    std::vector<Candidate> pending_;
    std::unique_ptr<DBHandler<unsigned long, IdList>> table_;
    std::shared_ptr<FileHandler> fileHandler_;
    int pendingCount_ = 0;
    bool dirty_ = false;
    std::string directory_;
    // The keys written since the table was found empty, whose puts then merge with nothing.
    std::unique_ptr<tarn::dup::WrittenKeys> writtenKeys_;
    // The batches written since the table was found empty, while it was not read; null once
    // the candidates go into the table.
    std::unique_ptr<tarn::dup::CandidateRuns> runs_;
};

#endif
