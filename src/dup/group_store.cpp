/*
 * Stores groups of equal files as records of a TARNBDB table and reads them back. A writer takes
 * groups through Add in any order after Open; CloseInto then moves the finished table over its
 * target, while Abandon, which the destructor also runs, removes an unfinished one. Each key is
 * built so that the groups freeing the most bytes come first, and each value is a text of decimal
 * numbers that the reader parses back into a group while one cursor steps through the table.
 */
#include "dup/group_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/log.h"

namespace tarn::dup {

namespace {

// Writes the highest digit first and keeps leading zeros, so that comparing keys as text orders
// them like their numbers. With 8 digits the shift runs from 28 down to 0.
void AppendHex(std::string &key, uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        key.push_back("0123456789abcdef"[(value >> shift) & 0xf]);
}

}  // namespace

// Keys sort upwards, so the complement puts the largest reclaimable size first: 4096 bytes with
// number 2 give ffffffffffffefff00000002, which sorts before any key for 0 bytes, as those start
// with ffffffffffffffff. The number keeps groups of equal size apart.
std::string GroupKey(uint64_t reclaimable, uint32_t number) {
    std::string key;
    AppendHex(key, ~reclaimable, 16);
    AppendHex(key, number, 8);
    return key;
}

std::string GroupText(const StoredGroup &group) {
    std::string text = std::to_string(group.size) + " " + std::to_string(group.listedNumber) + "\n";
    // The longest line needs 129 bytes: four 32-bit numbers of 10 digits, four 64-bit ones of 20
    // characters, seven spaces, the newline and the NUL.
    char line[256];
    for (const StoredCopy &copy : group.copies) {
        std::snprintf(line, sizeof line,
                      "%" PRIu32 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRIu32
                      " %" PRIu32 " %" PRIu32 "\n",
                      copy.id, copy.device, copy.inode, copy.mtimeNs, copy.ctimeNs, copy.uid,
                      copy.gid, copy.mode);
        text += line;
    }
    return text;
}

bool ParseGroupText(const std::string &text, StoredGroup &group) {
    group = StoredGroup{};
    std::istringstream in(text);
    if (!(in >> group.size >> group.listedNumber))
        return false;
    StoredCopy copy;
    while (in >> copy.id >> copy.device >> copy.inode >> copy.mtimeNs >> copy.ctimeNs >> copy.uid >>
           copy.gid >> copy.mode)
        group.copies.push_back(copy);
    // The loop must have ended at the end of the text, not at something that is no number, and
    // fewer than two copies make no group.
    return in.eof() && group.copies.size() >= 2;
}

GroupStoreWriter::~GroupStoreWriter() {
    Abandon();
}

bool GroupStoreWriter::Open(const std::string &path) {
    Abandon();
    // Set before the table is created, so that Abandon also removes what a failed open leaves
    // behind.
    path_ = path;
    static_cast<void>(std::remove(path.c_str()));
    errno = 0;
    table_ = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    if (table_ == nullptr) {
        TARN_LOG_ERRNO(kLogError, "open DB failed [%s].", path.c_str());
        return false;
    }
    added_ = 0;
    return true;
}

bool GroupStoreWriter::Add(const StoredGroup &group) {
    // The number is used up even if the write fails, so a later group does not get the same key.
    const std::string key = GroupKey(group.Reclaimable(), added_++);
    const std::string value = GroupText(group);
    errno = 0;
    if (table_ == nullptr || TLIBCBdbSet(table_, key.c_str(), static_cast<int>(key.size() + 1),
                                         value.c_str(), static_cast<int>(value.size() + 1)) < 0) {
        TARN_LOG_ERRNO(kLogError, "write hash record failed");
        return false;
    }
    return true;
}

bool GroupStoreWriter::CloseInto(const std::string &target) {
    if (table_ == nullptr)
        return false;
    errno = 0;
    const bool closed = TLIBCBdbClose(table_) == 0;
    // The handle is given up even when closing failed; otherwise Abandon would close it a second
    // time.
    table_ = nullptr;
    if (!closed) {
        TARN_LOG_ERRNO(kLogError, "close DB failed [%s]", path_.c_str());
    } else if (path_ != target && std::rename(path_.c_str(), target.c_str()) != 0) {
        TARN_LOG_ERRNO(kLogError, "rename failed [%s].", path_.c_str());
    } else {
        // An empty path tells Abandon that there is nothing to remove; with the old one kept, it
        // would delete a table written straight to its target.
        path_.clear();
        return true;
    }
    static_cast<void>(std::remove(path_.c_str()));
    path_.clear();
    return false;
}

void GroupStoreWriter::Abandon() {
    if (table_ != nullptr) {
        static_cast<void>(TLIBCBdbClose(table_));
        table_ = nullptr;
    }
    if (!path_.empty())
        static_cast<void>(std::remove(path_.c_str()));
    path_.clear();
}

bool AddStoredGroupIds(const std::string &folder, std::set<uint32_t> &ids) {
    StoredGroupReader groups(folder);
    // Without a table there is nothing to read and that is success. A table that exists but did
    // not open leaves this false, so it is reported as a failure.
    bool done = !HasStoredGroups(folder);
    StoredGroup group;
    while (groups.Next(group, done)) {
        for (const StoredCopy &copy : group.copies)
            ids.insert(copy.id);
    }
    if (!done)
        TARN_LOG(kLogError, "get DB record failed");
    return done;
}

}  // namespace tarn::dup

namespace tarn {

bool HasStoredGroups(const std::string &folder) {
    struct stat status;
    const std::string path = folder + "/" + kDuplicateGroupsTable;
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

StoredGroupReader::StoredGroupReader(const std::string &folder) {
    if (HasStoredGroups(folder)) {
        const std::string path = folder + "/" + kDuplicateGroupsTable;
        table_ = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
    }
}

StoredGroupReader::~StoredGroupReader() {
    if (table_ != nullptr)
        static_cast<void>(TLIBCBdbClose(table_));
}

// Returns false both at the end and on failure; only the end sets done. It is not reset here, so
// the caller has to pass it in as false to tell the two apart.
bool StoredGroupReader::Next(StoredGroup &group, bool &done) {
    if (table_ == nullptr)
        return false;
    if (!started_) {
        started_ = true;
        if (TLIBCBdbCursorSetType(table_, TARNBDB_CURSOR_FIRST) != 0)
            return false;
    } else if (TLIBCBdbCursorSetType(table_, TARNBDB_CURSOR_NEXT) != 0) {
        return false;
    }
    void *key = nullptr;
    void *value = nullptr;
    int keyLength = 0;
    int valueLength = 0;
    if (TLIBCBdbCursorGet(table_, 1, &key, &keyLength, &value, &valueLength) != 0) {
        if (TLIBCErrGet() == TLIBC_ERR_BDB_END)
            done = true;
        return false;
    }
    // Copied before the buffer is freed, without the NUL that Add stored with the text.
    const std::string text(static_cast<const char *>(value),
                           valueLength > 0 ? static_cast<std::size_t>(valueLength - 1) : 0);
    std::free(key);
    std::free(value);
    return dup::ParseGroupText(text, group);
}

}  // namespace tarn
