// The structure of a table file, checked before LMDB reads it. LMDB trusts every page header,
// node offset and size it meets: a damaged file (a flipped byte, a page cut short, a page
// number that points elsewhere) makes it assert, read outside its map or loop. So an open of an
// existing file first checks what LMDB will walk:
//   - both meta pages (page number, flags, magic, version, one page size), and of the meta LMDB
//     picks, the one of the greater transaction id: the flags of the free list and the main
//     database, and a last page inside the file;
//   - every page reachable from the roots of the free list, the main database and the named
//     databases: its number where it lies, a branch above the tree's depth and a leaf at it,
//     the lower and upper bounds of its node area, every node and its key and data inside the
//     page and the node area filled exactly, keys in ascending order across the tree and each
//     page's keys from its separator in the parent on (a search finds every key), child
//     and overflow pages inside the file and each page reached once, which also rules out
//     cycles; overflow runs long enough for their data and inside the file; the page and
//     record counts of each tree as its meta or node says;
//   - the free list: its page numbers inside the file, descending, each listed once and none
//     in use by a tree (a writer would reuse it).
// Named databases are checked with plain keys only, the kind LMDB makes by default; one with
// other flags (duplicate keys, integer keys) is refused, since no table holds one. The check
// reads each reachable page once through a map of the file, in about 0.4 times the time of a walk
// of the table through the cursor (bench/table_check_bench).
#ifndef TARN_PLATFORM_CORE_BDB_FILE_CHECK_H
#define TARN_PLATFORM_CORE_BDB_FILE_CHECK_H

#include <string>

namespace tarn::platform {

// Maps the file at path and checks it. 0 when sound; MDB_CORRUPTED with the first damage found
// described in one line of text (which holds no bytes of the file), also when the file shrinks
// while it is read; or the errno value of a refused open or map.
[[nodiscard]] int CheckTableFile(const std::string &path, std::string &damage);

}  // namespace tarn::platform

#endif
