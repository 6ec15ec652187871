// The folder data of the report page: every folder of the run with its subtree's bytes
// (apparent and allocated) and files, its children by size and its largest files. At scale the
// page cannot hold them all, so they go into script files beside report.html, loaded with
// <script> elements when a folder is opened: that works opened from disk (file://), served over
// HTTP and copied elsewhere with its folder.
//
// The folders are numbered in breadth-first order, the share roots first and each folder's
// children one after another, largest first; so a folder names its children by their count
// alone, and a page of them is a run of numbers. kFoldersPerChunk folders make a chunk, in two
// files: "folders-<n>.js" with each folder's name and figures, loaded when a folder lists it,
// and "files-<n>.js" with each folder's own files, loaded when it is opened. Each file is one
// statement, TARN_FOLDERS(n, "<base64>") or TARN_FILES(n, "<base64>"), the base64 of the
// zlib-compressed text below (the page inflates it with DecompressionStream); numbers are in
// base 36, fields are separated by "/" and folders by "\n" (names are escaped as the terminal
// shows them, so neither can occur in one):
//   folders: first line the number of the first child of the chunk's first folder, then per
//            folder: name/files/bytes/allocated/children
//   files:   per folder a line, empty for a folder without files of its own, else
//            own files/own bytes/own allocated/files listed; then the listed files of all of
//            them in five lines, one column each: names, sizes, allocated sizes (empty when the
//            size in whole 4 KiB blocks), uids, modification times
#ifndef TARN_TOOL_REPORT_PAGE_FOLDERS_H
#define TARN_TOOL_REPORT_PAGE_FOLDERS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/folder_file_table.h"
#include "model/report_data.h"

namespace tarn::tool {

// A chunk's files hold some 50 KiB at ten files a folder, which a click inflates in a few
// milliseconds.
constexpr size_t kFoldersPerChunk = 512;
// The largest files the page lists of a folder; the side table keeps more for other readers.
constexpr size_t kPageFilesPerFolder = 10;

// One share's root for the page's first screen.
struct FolderRoot {
    size_t number = 0;  // in the page's order
    std::string name;
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t allocated = 0;
    std::string path;  // the share's path
};

// The page's folders in its order, with the side table's facts beside them.
class PageFolders {
  public:
    PageFolders(const ReportData &data, const FolderFileTableIndex &side);

    const std::vector<FolderRoot> &Roots() const { return roots_; }
    size_t FolderCount() const { return order_.size(); }
    size_t ChunkCount() const;
    // The statement of each file of chunk n; for the files, false with the reason in error when
    // the side table cannot be read.
    std::string FolderChunk(size_t chunk) const;
    bool FileChunk(size_t chunk, std::string &text, std::string &error) const;

  private:
    const ReportData &data_;
    const FolderFileTableIndex &side_;
    std::vector<const FolderFigures *> order_;
    std::vector<size_t> firstChild_;  // of each chunk's first folder
    std::vector<FolderRoot> roots_;
};

// The chunk files' names inside the data folder: "folders-3.js", "files-3.js".
std::string FolderChunkName(size_t chunk);
std::string FileChunkName(size_t chunk);

// Hands every chunk file's name and statement to take, one at a time, and stops at the first
// take that returns false; false with the reason in error.
bool ForEachChunkFile(const PageFolders &folders,
                      const std::function<bool(const std::string &, const std::string &)> &take,
                      std::string &error);

// Writes every chunk file into folder (made when missing, never its parents); false with the
// reason in error.
bool WriteFolderChunks(const PageFolders &folders, const std::string &folder, std::string &error);

}  // namespace tarn::tool

#endif
