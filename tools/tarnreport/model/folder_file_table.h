// The run's side table of per-folder facts the scan database does not keep: each folder's
// allocated bytes (st_blocks * 512, of its own files and of its subtree) and its largest files
// with their size, allocated size, owner and modification time. The library's file table is
// trimmed after the duplicate search, so the page could not list a folder's files from it; this
// table keeps at most kLargestFilesPerFolder of them per folder, so its size is bounded by the
// folder count. It is a file of our own ("folder_files.bin") beside the library's tables, which
// stay as the library writes them.
//
// Format: the magic line "tarnreport folder files 1\n", then one record per folder in the order
// the folders were closed (children before their parent), all integers little-endian:
//   u32 folder id, u64 subtree allocated bytes, u64 own files' allocated bytes, u16 file count,
//   then per file: u64 size, u64 allocated, u32 uid, i64 mtime, u16 name length, the name bytes.
#ifndef TARN_TOOL_FOLDER_FILE_TABLE_H
#define TARN_TOOL_FOLDER_FILE_TABLE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarn::tool {

constexpr size_t kLargestFilesPerFolder = 20;
constexpr const char *kFolderFileTableName = "folder_files.bin";

struct FolderFile {
    std::string name;
    uint64_t size = 0;
    uint64_t allocated = 0;
    uint32_t uid = 0;
    int64_t mtime = 0;
};

struct FolderFileFacts {
    uint64_t subtreeAllocated = 0;
    uint64_t ownAllocated = 0;
    std::vector<FolderFile> largest;  // largest first (by size, then name)
};

// Written while the collector walks: Open when a folder is entered, Add for each of its files
// that is fed, Close when its subtree is done. Folders nest as the walk enters and leaves them.
// Add runs once per file on the collection's feeding thread: a file that cannot be among the
// folder's largest costs one comparison, and a name is copied only when it is kept.
class FolderFileTableWriter {
  public:
    // False with errno set when the file cannot be created.
    bool Create(const std::string &path);
    void Open(uint32_t folderId);
    void Add(std::string_view name, uint64_t size, uint64_t allocated, uint32_t uid, int64_t mtime);
    void Close();
    // Flushes and closes the file; false when a write failed, with errno the system's error of
    // the first failed write (the calls made since may have changed it).
    bool Finish();

  private:
    struct OpenFolder {
        uint32_t id = 0;
        FolderFileFacts facts;  // largest: a heap with the smallest kept file first
    };
    void Write(const OpenFolder &folder);

    std::unique_ptr<FILE, int (*)(FILE *)> file_{nullptr, &std::fclose};
    std::vector<OpenFolder> open_;
    bool failed_ = false;
    int error_ = 0;  // errno of the first failed write
};

// The whole table by folder id. False with the reason in error when it cannot be read or is
// damaged; a missing file is an empty table (a run of an older version).
bool ReadFolderFileTable(const std::string &path,
                         std::unordered_map<uint32_t, FolderFileFacts> &table, std::string &error);

// The table found by folder id without holding every file in memory: Open reads it through
// once and keeps each folder's allocated bytes and where its record starts; a folder's files
// are read back when asked for. A run of a million files keeps some 50 MB of names in the
// table, which the page's writer reads a chunk of folders at a time.
class FolderFileTableIndex {
  public:
    // False with the reason in error when the file cannot be read or is damaged; a missing file
    // is an empty table (a run of an older version).
    bool Open(const std::string &path, std::string &error);
    // The folder's subtree allocated bytes; 0 for a folder the table does not know.
    uint64_t SubtreeAllocated(uint32_t folderId) const;
    // The folder's facts with its largest files; empty facts for a folder the table does not
    // know, false when its record cannot be read again.
    bool Read(uint32_t folderId, FolderFileFacts &facts) const;

  private:
    struct Entry {
        uint64_t offset = 0;
        uint64_t subtreeAllocated = 0;
    };
    std::unique_ptr<FILE, int (*)(FILE *)> file_{nullptr, &std::fclose};
    std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace tarn::tool

#endif
