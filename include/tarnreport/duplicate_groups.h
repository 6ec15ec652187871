// Every duplicate group a run found, with what each copy was when it was last hashed: a table of
// our own beside the scan database, which the tables of the scan database do not replace.
//
// dup.db keeps the groups up to the profile's duplicate_number, as other programs expect; this
// table holds every group of the last confirmation pass (all of them when the profile sets
// duplicate_complete to "true", else the groups of dup.db), in order of bytes reclaimable,
// largest first. Its records are texts (readable with `mdb_dump -n`):
//   key:   the inverted bytes reclaimable, 16 hex digits, then the group's number, 8 hex digits
//   value: "<size each> <dup.db group number or -1>\n" and for each copy a line
//          "<file id> <device> <inode> <mtime ns> <ctime ns> <uid> <gid> <mode>\n"
// Do not change the format: finished runs are read back by later versions.
#ifndef TARNREPORT_DUPLICATE_GROUPS_H
#define TARNREPORT_DUPLICATE_GROUPS_H

#include <cstdint>
#include <string>
#include <vector>

#include <tarn/bdb.h>
#include <tarnreport/export.h>

namespace tarn {

// The table's file name in the scan database folder.
inline constexpr const char *kDuplicateGroupsTable = "dupgroups.db";

// One copy as the confirmation saw it, from the descriptor it hashed.
struct StoredCopy {
    uint32_t id = 0;  // in file.db
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t mode = 0;
};

struct StoredGroup {
    uint64_t size = 0;          // of each copy
    int64_t listedNumber = -1;  // its group number in dup.db, -1 when dup.db does not list it
    std::vector<StoredCopy> copies;

    uint64_t Reclaimable() const { return copies.empty() ? 0 : size * (copies.size() - 1); }
};

// Reads the groups of a scan database folder in table order (bytes reclaimable, largest first),
// one at a time. Not thread-safe.
class TARN_EXPORT StoredGroupReader {
  public:
    // Opens <folder>/dupgroups.db read-only; Exists() is false when the run has no such table.
    explicit StoredGroupReader(const std::string &folder);
    ~StoredGroupReader();
    StoredGroupReader(const StoredGroupReader &) = delete;
    StoredGroupReader &operator=(const StoredGroupReader &) = delete;

    bool Exists() const { return table_ != nullptr; }
    // The next group: true with it, false with done set at the end, false with done unset when
    // the table cannot be read or a record does not fit the format.
    bool Next(StoredGroup &group, bool &done);

  private:
    TARNBDB *table_ = nullptr;
    bool started_ = false;
};

// Whether the scan database folder holds the table.
TARN_EXPORT bool HasStoredGroups(const std::string &folder);

}  // namespace tarn

#endif
