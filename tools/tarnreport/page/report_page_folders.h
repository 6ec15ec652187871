// The folder data of the report page: every folder of the run with its subtree's bytes
// (apparent and allocated) and files, its children by size and its largest files. At scale the
// page cannot hold them all, so they go into script files beside report.html, one per chunk of
// the tree, that the page loads with <script> elements when a folder is opened: that works
// opened from disk (file://), served over HTTP and copied elsewhere with its folder.
//
// A chunk file "<folder>/folders-<n>.js" is one statement,
//   TARN_FOLDERS(n, {"<id>": [parent id, name, files, bytes, allocated, own files, own bytes,
//                             own allocated, children, largest files], ...});
// children: flat, six values per child: id, name, files, bytes, allocated, chunk; largest
// files: flat, five values per file: name, size, allocated, uid, modification time. Folders are
// chunked in depth-first order, largest child first, so a subtree mostly shares its chunk.
#ifndef TARN_TOOL_REPORT_PAGE_FOLDERS_H
#define TARN_TOOL_REPORT_PAGE_FOLDERS_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/folder_file_table.h"
#include "model/report_data.h"

namespace tarn::tool {

// A chunk file holds about this many bytes (a folder with more children holds them alone).
constexpr size_t kFolderChunkBytes = 256 * 1024;

// One share's root for the page's first screen.
struct FolderRoot {
    uint32_t id = 0;
    std::string name;
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t allocated = 0;
    size_t chunk = 0;
};

struct FolderChunks {
    std::vector<FolderRoot> roots;
    std::vector<std::string> chunks;  // each chunk file's text
};

FolderChunks ChunkFolders(const ReportData &data,
                          const std::unordered_map<uint32_t, FolderFileFacts> &folderFiles,
                          size_t chunkBytes = kFolderChunkBytes);

// The chunk's file name inside the data folder: "folders-3.js".
std::string FolderChunkName(size_t chunk);

// Writes every chunk into folder (made when missing); false with the reason in error.
bool WriteFolderChunks(const FolderChunks &chunks, const std::string &folder, std::string &error);

}  // namespace tarn::tool

#endif
