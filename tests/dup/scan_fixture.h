// A scan database built the way the collector builds one: a real folder tree walked depth
// first through the collection functions. Shared by the duplicate tests.
#ifndef TARN_TESTS_DUP_SCAN_FIXTURE_H
#define TARN_TESTS_DUP_SCAN_FIXTURE_H

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/options.h>
#include <tarnreport/tables.h>

namespace tarn::test {

// A profile hash, released at the end of the scope.
class Profile {
  public:
    Profile() : hash_(TLIBCSzHashAlloc(16)) {}
    ~Profile() { TLIBCSzHashFree(hash_); }
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;

    void Set(const std::string &key, const std::string &value) {
        ASSERT_EQ(TLIBCSzHashSetValue(&hash_, key.c_str(), value.c_str()), 0);
    }
    TLIBC_SZHASH *get() { return hash_; }

  private:
    TLIBC_SZHASH *hash_;
};

inline int OpenDescriptorCount() {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

// What a profile without duplicate keys asks for: equal names, any modification time.
inline Classifier DefaultCriteria() {
    Classifier criteria;
    criteria.anyFileName = 0;
    criteria.anyMtime = 1;
    return criteria;
}

// Files of equal size are candidates of each other.
inline Classifier SizeOnly() {
    Classifier criteria;
    criteria.anyFileName = 1;
    criteria.anyMtime = 1;
    return criteria;
}

// Walks a folder tree into the open scan database, as the collector does: folders depth
// first, each committed once its files and sub-folders are in. Every entry that is not a
// folder is inserted as a file, whatever its type.
class TreeScan {
  public:
    // Opens the scan database in directory with create flags, duplicate search on and the
    // given candidate criteria.
    explicit TreeScan(const std::string &directory, TLIBC_SZHASH *profile = nullptr,
                      Classifier criteria = SizeOnly()) {
        blFindDup = true;
        classifier = criteria;
        EXPECT_EQ(DBInit(profile, TARNBDB_OPEN_CREATE, directory.c_str()), 0);
    }
    ~TreeScan() {
        if (!closed_)
            static_cast<void>(DBClose());
    }
    TreeScan(const TreeScan &) = delete;
    TreeScan &operator=(const TreeScan &) = delete;

    // DBClose, once.
    int Close() {
        closed_ = true;
        return DBClose();
    }

    // Adds a share whose root is the folder path; the files get ids in walk order.
    void Share(const std::string &rootPath, const std::string &name) {
        REP_FOLDER_INFO root{};
        root.szPath = rootPath.c_str();
        root.szName = name.c_str();
        root.blShareRoot = 1;
        const uint32_t rootId = InsertFolder(root);
        folderIds_[rootPath] = rootId;
        NewShare(rootId, name.c_str());
        WalkFolder(rootPath, rootId, rootId);
        EXPECT_EQ(CommitFolder(rootId), 0);
        EXPECT_EQ(CommitShare(), 0);
    }

    // The id each file path was stored under.
    const std::map<std::string, uint32_t> &ids() const { return ids_; }
    uint32_t id(const std::string &path) const { return ids_.at(path); }
    std::string path(uint32_t id) const {
        const auto found = paths_.find(id);
        return found == paths_.end() ? "" : found->second;
    }

    uint32_t folderId(const std::string &path) const { return folderIds_.at(path); }

    // Folders whose path starts with this prefix are inserted but never committed, so their
    // files have no stored path.
    void LeaveUncommitted(const std::string &prefix) { uncommitted_ = prefix; }

  private:
    void WalkFolder(const std::string &path, uint32_t folderId, uint32_t shareId) {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> folders;
        for (const std::string &name : names) {
            const std::string child = path + "/" + name;
            struct stat status {};
            ASSERT_EQ(::lstat(child.c_str(), &status), 0) << child;
            if (S_ISDIR(status.st_mode)) {
                folders.push_back(name);
                continue;
            }
            REP_FILE_INFO file{};
            file.szName = name.c_str();
            file.szExt = nullptr;
            file.szType = "reportUI_file_type_other";
            file.pStat = &status;
            file.folderId = folderId;
            file.shareId = shareId;
            const uint32_t fileId = fileIdx;
            ASSERT_EQ(InsertFile(file), 0) << child;
            ids_[child] = fileId;
            paths_[fileId] = child;
        }
        for (const std::string &name : folders) {
            const std::string child = path + "/" + name;
            REP_FOLDER_INFO info{};
            info.szPath = child.c_str();
            info.szName = name.c_str();
            info.parentId = folderId;
            const uint32_t childId = InsertFolder(info);
            folderIds_[child] = childId;
            WalkFolder(child, childId, shareId);
            if (uncommitted_.empty() || child.rfind(uncommitted_, 0) != 0) {
                EXPECT_EQ(CommitFolder(childId), 0) << child;
            }
        }
    }

    std::map<std::string, uint32_t> ids_;
    std::map<uint32_t, std::string> paths_;
    std::map<std::string, uint32_t> folderIds_;
    std::string uncommitted_;
    bool closed_ = false;
};

// Every record of dup.db in key order.
inline std::vector<std::pair<unsigned long, std::vector<uint32_t>>> DupRecords() {
    std::vector<std::pair<unsigned long, std::vector<uint32_t>>> records;
    dupHandler->SetCursor(DB_OPT_ASCENDING);
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    while (dupHandler->GetNext(key, ids, done)) {
        records.emplace_back(key, std::vector<uint32_t>(ids.begin(), ids.end()));
    }
    EXPECT_TRUE(done) << "the walk of dup.db failed";
    return records;
}

// The groups of dup.db as sets of paths, for comparisons that do not depend on order.
inline std::set<std::set<std::string>> GroupPaths(const TreeScan &scan) {
    std::set<std::set<std::string>> groups;
    for (const auto &[key, ids] : DupRecords()) {
        std::set<std::string> group;
        for (const uint32_t id : ids)
            group.insert(scan.path(id));
        groups.insert(group);
    }
    return groups;
}

}  // namespace tarn::test

#endif
