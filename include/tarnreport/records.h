// Scan records: what the collector hands in for each folder and file, and the records the
// library keeps and stores for shares, folders and files.
#ifndef TARNREPORT_RECORDS_H
#define TARNREPORT_RECORDS_H

#include <stdint.h>
#include <sys/stat.h>

#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// The collector's description of one folder, passed by value: the layout is shared with the
// calling programs; do not change it.
typedef struct REP_FOLDER_INFO {
    uint64_t reserved0;    // the caller's own; never read
    const char *szPath;    // the folder's path as the collector presents it
    const char *szName;    // the folder's name; for a share's root folder, the share's name
    uint64_t reserved1;    // the caller's own; never read
    uint32_t parentId;     // id of the parent folder
    uint32_t blShareRoot;  // non-zero for a share's root folder (its parent becomes itself)
} REP_FOLDER_INFO;

// The collector's description of one file, passed by value; layout shared with callers.
// The texts and the status record need only live for the duration of the call.
typedef struct REP_FILE_INFO {
    uint64_t reserved0;  // the caller's own; never read
    uint64_t reserved1;  // the caller's own; never read
    const char *szName;  // last path component
    const char *szExt;   // extension, or NULL for none
    const char *szType;  // category key, for example "reportUI_file_type_video"
    struct stat *pStat;  // st_size, st_uid, st_atime and st_mtime are read
    uint32_t folderId;   // the holding folder; at most the current folderIdx
    uint32_t shareId;    // the share's root folder id
    uint32_t blFlagged;  // non-zero: counted again as flagged, never a duplicate candidate
} REP_FILE_INFO;

#ifdef __cplusplus
}

#include <array>
#include <list>
#include <string>
#include <unordered_map>

// File-type categories; the value indexes arrays of nine.
enum FileType : int {
    FILE_TYPE_OTHER = 0,
    FILE_TYPE_EXE = 1,
    FILE_TYPE_IMAGE = 2,
    FILE_TYPE_VIDEO = 3,
    FILE_TYPE_DOCUMENT = 4,
    FILE_TYPE_AUDIO = 5,
    FILE_TYPE_WEB = 6,
    FILE_TYPE_ISO = 7,
    FILE_TYPE_ZIP = 8,
};
constexpr int kFileTypeCount = 9;

// File counts and byte totals; arithmetic is unsigned 64-bit and wraps without check.
struct TARN_EXPORT FolderSum {
    uint64_t count = 0;
    uint64_t size = 0;
    uint64_t flaggedCount = 0;
    uint64_t flaggedSize = 0;

    // Inline: they run several times for every file collected.
    void add(uint64_t bytes, bool flagged) {
        count += 1;
        size += bytes;
        if (flagged) {
            flaggedCount += 1;
            flaggedSize += bytes;
        }
    }
    void add(const REP_FILE_INFO &file) {
        add(static_cast<uint64_t>(file.pStat->st_size), file.blFlagged != 0);
    }
    FolderSum &operator+=(const FolderSum &other);
    void clear() { *this = FolderSum(); }
};

using TypeSums = std::array<FolderSum, kFileTypeCount>;

// One scanned file: the value of file.db under the file's id.
struct TARN_EXPORT File {
    uint32_t folderId = 0;
    uint32_t shareId = 0;
    std::string name;
    int64_t mtime = 0;
    int64_t atime = 0;
    uint64_t size = 0;

    File() = default;
    explicit File(const REP_FILE_INFO &info);
    void clear() { *this = File(); }
};

// One scanned folder: the value of folder.db under its id, and an open folder while its
// subtree is collected.
struct TARN_EXPORT Folder {
    uint32_t parentId = 0;
    std::string path;
    std::string name;
    std::list<uint32_t> subFolders;
    FolderSum sum;
    bool blShareRoot = false;  // in memory only; never stored
    std::unordered_map<uint32_t, FolderSum> ownerSums;

    Folder() = default;
    explicit Folder(const REP_FOLDER_INFO &info);
    void clear() { *this = Folder(); }
};

// A folder record without its lists (sub-folders, owners' sums): what a report of the tree
// reads of every folder.
struct TARN_EXPORT FolderSummary {
    uint32_t parentId = 0;
    std::string path;
    std::string name;
    FolderSum sum;
};

// One scanned share: the value of share.db under its root folder's id. Its overall totals
// are the sum of that root folder.
struct TARN_EXPORT Share {
    uint32_t id = 0;  // the table key; not stored, 0 when read back
    std::string name;
    std::unordered_map<uint32_t, TypeSums> ownerTypeSums;
    std::array<std::unordered_map<std::string, FolderSum>, kFileTypeCount> typeExtSums;

    // Empties the totals and the id; the name stays until the next share sets it.
    void clear();
};

#endif  // __cplusplus

#endif
