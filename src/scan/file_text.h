// The stored text of a File, {"name":[folderId,shareId,mtime,atime,size]}, in three pieces:
// the pieces a file brings can be written on any thread before the collection gives it its
// folder and share ids. The text is read back by other programs: do not change it.
#ifndef TARN_SCAN_FILE_TEXT_H
#define TARN_SCAN_FILE_TEXT_H

#include <cstdint>
#include <string>

namespace tarn::scan {

// {"name":[ with the name up to its NUL
void AppendFileHead(std::string &out, const char *name);
// folderId,shareId
void AppendFileIds(std::string &out, uint32_t folderId, uint32_t shareId);
// ,mtime,atime,size]} (the times as their low 32 bits, the size as a double)
void AppendFileTail(std::string &out, int64_t mtime, int64_t atime, uint64_t size);

}  // namespace tarn::scan

#endif
