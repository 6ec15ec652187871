// What the collection tests hand in and read back: caller records that own the texts and the
// status record they point to, and full walks of the tables of a scan database.
#ifndef TARN_TESTS_SCAN_SCAN_FIXTURE_H
#define TARN_TESTS_SCAN_SCAN_FIXTURE_H

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>
#include <tarnreport/records.h>
#include <tarnreport/tables.h>

namespace tarn::test {

// One file as the collector describes it, built by chained setters; info() points into this
// object, so it must outlive the record's use.
struct FileEntry {
    std::string name;
    std::optional<std::string> ext;                                // nullopt: a null szExt
    std::optional<std::string> type = "reportUI_file_type_other";  // nullopt: a null szType
    uint64_t size = 0;
    uint32_t uid = 0;
    int64_t mtime = 1514764800;
    // Differs from the default mtime, so a record with the two times swapped does not pass
    // unnoticed.
    int64_t atime = 1514851200;
    bool flagged = false;
    uint32_t folderId = 0;
    uint32_t shareId = 0;
    struct stat status {};

    // The setters return a reference to this same object. Copy the result of a chain that starts
    // from a temporary, since a reference to it dangles once the statement ends.
    explicit FileEntry(std::string fileName) : name(std::move(fileName)) {}
    FileEntry &Ext(std::string value) {
        ext = std::move(value);
        return *this;
    }
    // Takes an optional, unlike Ext, because the type has a default text: only Type(std::nullopt)
    // gives a null szType.
    FileEntry &Type(std::optional<std::string> value) {
        type = std::move(value);
        return *this;
    }
    FileEntry &Size(uint64_t value) {
        size = value;
        return *this;
    }
    FileEntry &Uid(uint32_t value) {
        uid = value;
        return *this;
    }
    FileEntry &Mtime(int64_t value) {
        mtime = value;
        return *this;
    }
    FileEntry &Atime(int64_t value) {
        atime = value;
        return *this;
    }
    FileEntry &Flagged() {
        flagged = true;
        return *this;
    }
    FileEntry &In(uint32_t folder, uint32_t share) {
        folderId = folder;
        shareId = share;
        return *this;
    }

    // Not const, as it refills status on each call. Records made from the same entry share that
    // one status, so a later call changes what an earlier record sees. Changing name, ext or type
    // afterwards can also invalidate the pointers already handed out.
    REP_FILE_INFO info() {
        status = {};
        status.st_size = static_cast<off_t>(size);
        status.st_uid = uid;
        status.st_mtim.tv_sec = mtime;
        status.st_atim.tv_sec = atime;
        REP_FILE_INFO record{};
        record.szName = name.c_str();
        // An ext set to "" gives a pointer to an empty text, which is distinct from the null of an
        // unset one.
        record.szExt = ext ? ext->c_str() : nullptr;
        record.szType = type ? type->c_str() : nullptr;
        record.pStat = &status;
        record.folderId = folderId;
        record.shareId = shareId;
        record.blFlagged = flagged ? 1 : 0;
        return record;
    }
};

// The record borrows both texts. A literal passed here becomes a temporary string that dies at the
// end of the full expression, so such a record may be used only within that expression.
inline REP_FOLDER_INFO FolderInfo(const std::string &path, const std::string &name,
                                  uint32_t parentId, uint32_t shareRoot) {
    REP_FOLDER_INFO record{};
    record.szPath = path.c_str();
    record.szName = name.c_str();
    record.parentId = parentId;
    record.blShareRoot = shareRoot;
    return record;
}

using SumTuple = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>;  // count, size, flagged

// A tuple has its own comparison, and gtest prints its elements when an expectation fails.
inline SumTuple Sum(const FolderSum &sum) {
    return {sum.count, sum.size, sum.flaggedCount, sum.flaggedSize};
}

// What one file should add to a sum: 100 bytes give {1, 100, 0, 0}, or {1, 100, 1, 100} when
// flagged.
inline SumTuple SumOf(const FileEntry &file) {
    return {1, file.size, file.flagged ? 1 : 0, file.flagged ? file.size : 0};
}

// Start the total from SumTuple{}, whose elements are zero, and add one SumOf per file to get an
// expected sum.
inline void Add(SumTuple &total, const SumTuple &more) {
    std::get<0>(total) += std::get<0>(more);
    std::get<1>(total) += std::get<1>(more);
    std::get<2>(total) += std::get<2>(more);
    std::get<3>(total) += std::get<3>(more);
}

inline std::map<uint32_t, SumTuple> OwnerSums(const Folder &folder) {
    std::map<uint32_t, SumTuple> owners;
    for (const auto &[uid, sum] : folder.ownerSums)
        owners[uid] = Sum(sum);
    return owners;
}

// Every record of a table through its handler, by id; the walk must end normally.
template <typename Record, typename Handler>
std::map<uint32_t, Record> ReadAll(Handler &handler) {
    // Record appears only in the return type, so callers must name it, as in
    // ReadAll<Folder>(folders).
    std::map<uint32_t, Record> records;
    handler.SetCursor(DB_OPT_ASCENDING);
    uint32_t id = 0;
    Record record;
    bool done = false;
    // GetNext returns false both at the end and on failure; done tells the two apart. A failed
    // walk marks the test as failed but still returns the records read so far.
    while (handler.GetNext(id, record, done))
        records[id] = record;
    EXPECT_TRUE(done) << "the table walk failed";
    return records;
}

inline std::map<uint32_t, Folder> ReadFolders(const std::string &directory) {
    FolderHandler folders(directory, 0);
    auto records = ReadAll<Folder>(folders);
    EXPECT_TRUE(folders.Close());
    return records;
}

inline std::map<uint32_t, Share> ReadShares(const std::string &directory) {
    ShareHandler shares(directory, 0);
    auto records = ReadAll<Share>(shares);
    EXPECT_TRUE(shares.Close());
    return records;
}

// The file handler needs a folder handler, held through a shared pointer. The files are closed
// first, while the folder handler they were given is still open.
inline std::map<uint32_t, File> ReadFiles(const std::string &directory) {
    auto folders = std::make_shared<FolderHandler>(directory, 0);
    FileHandler files(directory, folders, 0);
    auto records = ReadAll<File>(files);
    EXPECT_TRUE(files.Close());
    EXPECT_TRUE(folders->Close());
    return records;
}

// The records of an id-list table (dup.db, size.db, ...) by key.
inline std::map<unsigned long, IdList> ReadIdLists(const std::string &path) {
    std::map<unsigned long, IdList> records;
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), 0, 0);
    // ASSERT macros need a void function, so a failed open is recorded with ADD_FAILURE and the
    // caller goes on with an empty map.
    if (db == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return records;
    }
    DBHandler<unsigned long, IdList> table(db);
    table.setCursor(DB_OPT_ASCENDING);
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    while (table.getNext(key, ids, done))
        records[key] = ids;
    EXPECT_TRUE(done) << "the walk of " << path << " failed";
    // The raw handle is not closed separately here; closing goes through the table object that
    // wraps it.
    EXPECT_TRUE(table.close());
    return records;
}

// All ids of an id-list table, in key order.
inline std::multiset<uint32_t> IdsOf(const std::map<unsigned long, IdList> &records) {
    // A multiset keeps repeats, so an id listed under two keys shows up twice: 5 -> {1, 2} and 9
    // -> {2} give {1, 2, 2}. Iterating the result goes by id.
    std::multiset<uint32_t> ids;
    for (const auto &[key, list] : records)
        ids.insert(list.begin(), list.end());
    return ids;
}

}  // namespace tarn::test

#endif
