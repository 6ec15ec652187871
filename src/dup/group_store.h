// The writing side of dupgroups.db (include/tarnreport/duplicate_groups.h): a confirmation pass
// adds its groups as it finds them, in any order; the table layer sorts them by key.
#ifndef TARN_DUP_GROUP_STORE_H
#define TARN_DUP_GROUP_STORE_H

#include <cstdint>
#include <set>
#include <string>

#include <tarn/bdb.h>
#include <tarnreport/duplicate_groups.h>

namespace tarn::dup {

// The scratch name a pass writes the table under before it takes the table's place.
constexpr const char *kNextDuplicateGroupsTable = ".tmpdupgroups.db";

class GroupStoreWriter {
  public:
    GroupStoreWriter() = default;
    ~GroupStoreWriter();
    GroupStoreWriter(const GroupStoreWriter &) = delete;
    GroupStoreWriter &operator=(const GroupStoreWriter &) = delete;

    // Creates the table at path, removing what a killed run left there. False after logging
    // "open DB failed [path].".
    [[nodiscard]] bool Open(const std::string &path);
    // False after logging "write hash record failed".
    [[nodiscard]] bool Add(const StoredGroup &group);
    // Closes the table and puts it in the place of target (rename). False after logging; the
    // written table is removed then and target stays as it was.
    [[nodiscard]] bool CloseInto(const std::string &target);
    // Closes and removes the table.
    void Abandon();

  private:
    std::string path_;
    TARNBDB *table_ = nullptr;
    uint32_t added_ = 0;
};

// Adds the ids of every copy the folder's dupgroups.db holds (none when it has none). False
// after logging "get DB record failed" when the table cannot be read to its end.
[[nodiscard]] bool AddStoredGroupIds(const std::string &folder, std::set<uint32_t> &ids);

// A record's key and value texts (without their NUL), and back.
std::string GroupKey(uint64_t reclaimable, uint32_t number);
std::string GroupText(const StoredGroup &group);
[[nodiscard]] bool ParseGroupText(const std::string &text, StoredGroup &group);

}  // namespace tarn::dup

#endif
