// Field-by-field equality of the scan records, for round-trip checks.
#ifndef TARN_TESTS_SCAN_RECORD_EQUALITY_H
#define TARN_TESTS_SCAN_RECORD_EQUALITY_H

#include <tarnreport/records.h>

// The ownerSums maps of Folder compare their values with this operator, so folder equality depends
// on it.
inline bool operator==(const FolderSum &a, const FolderSum &b) {
    return a.count == b.count && a.size == b.size && a.flaggedCount == b.flaggedCount &&
           a.flaggedSize == b.flaggedSize;
}

inline bool operator==(const File &a, const File &b) {
    return a.folderId == b.folderId && a.shareId == b.shareId && a.name == b.name &&
           a.mtime == b.mtime && a.atime == b.atime && a.size == b.size;
}

// The keys of ownerSums count too: a uid with an all-zero sum makes a folder differ from one
// without that uid.
inline bool operator==(const Folder &a, const Folder &b) {
    return a.parentId == b.parentId && a.path == b.path && a.name == b.name &&
           a.subFolders == b.subFolders && a.sum == b.sum && a.blShareRoot == b.blShareRoot &&
           a.ownerSums == b.ownerSums;
}

// An extension entry left in a single typeExtSums slot is enough to make two shares unequal.
inline bool operator==(const Share &a, const Share &b) {
    return a.id == b.id && a.name == b.name && a.ownerTypeSums == b.ownerTypeSums &&
           a.typeExtSums == b.typeExtSums;
}

#endif
