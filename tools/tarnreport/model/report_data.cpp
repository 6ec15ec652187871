#include "model/report_data.h"

#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>

#include "base/failure_cause.h"
#include "base/profile_hash.h"

namespace tarn::tool {

namespace {

constexpr size_t kRankedLength = 200;  // what a ranked map keeps of each end

constexpr const char *kCategoryKeys[kFileTypeCount] = {
    "reportUI_file_type_other", "reportUI_file_type_exe",      "reportUI_file_type_image",
    "reportUI_file_type_video", "reportUI_file_type_document", "reportUI_file_type_audio",
    "reportUI_file_type_web",   "reportUI_file_type_iso",      "reportUI_file_type_zip",
};

// The share a folder or file id belongs to: folders are numbered share by share, so it is the
// share with the greatest root id not above it.
const ShareFigures *ShareOf(const std::vector<ShareFigures> &shares, uint32_t id) {
    const ShareFigures *owner = nullptr;
    for (const ShareFigures &share : shares) {
        if (share.id <= id && (owner == nullptr || share.id > owner->id))
            owner = &share;
    }
    return owner;
}

// A share's categories, the larger first, each followed by its extensions, the larger first.
void AppendTypes(const Share &share, std::vector<TypeFigures> &types) {
    TypeSums categories;
    for (const auto &[uid, sums] : share.ownerTypeSums) {
        for (int type = 0; type < kFileTypeCount; ++type)
            categories[type] += sums[type];
    }
    const auto larger = [](const TypeFigures &a, const TypeFigures &b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.extension < b.extension;
    };
    std::vector<std::vector<TypeFigures>> blocks;
    for (int type = 0; type < kFileTypeCount; ++type) {
        if (categories[type].count == 0)
            continue;
        std::vector<TypeFigures> extensions;
        for (const auto &[extension, sum] : share.typeExtSums[type])
            extensions.push_back(
                {kCategoryKeys[type], false, extension, share.name, sum.count, sum.size});
        std::sort(extensions.begin(), extensions.end(), larger);
        extensions.insert(extensions.begin(), {kCategoryKeys[type], true, "", share.name,
                                               categories[type].count, categories[type].size});
        blocks.push_back(std::move(extensions));
    }
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto &a, const auto &b) {
        return a.front().bytes > b.front().bytes;
    });
    for (const auto &block : blocks)
        types.insert(types.end(), block.begin(), block.end());
}

bool ReadShares(ReportData &data, std::string &error) {
    shareHandler->SetCursor(DB_OPT_ASCENDING);
    uint32_t id = 0;
    Share share;
    bool done = false;
    std::map<uint32_t, std::vector<OwnerFigures>> owners;
    while (shareHandler->GetNext(id, share, done)) {
        Folder root;
        if (!folderHandler->Get(id, root)) {
            error = "the root folder of share " + share.name + " is missing";
            return false;
        }
        ShareFigures figures;
        figures.id = id;
        figures.name = share.name;
        figures.path = root.path;
        figures.files = root.sum.count;
        figures.bytes = root.sum.size;
        figures.flaggedFiles = root.sum.flaggedCount;
        figures.flaggedBytes = root.sum.flaggedSize;
        data.shares.push_back(figures);
        for (const auto &[uid, sum] : root.ownerSums) {
            owners[uid].push_back({uid, "", share.name, sum.count, sum.size});
        }
        AppendTypes(share, data.types);
    }
    if (!done) {
        error = "the share table cannot be read";
        return false;
    }
    // Owners by their bytes over all shares, largest first (then by uid); each owner's shares
    // stay in share order.
    std::vector<std::pair<uint64_t, uint32_t>> ranked;
    for (const auto &[uid, entries] : owners) {
        uint64_t bytes = 0;
        for (const OwnerFigures &entry : entries)
            bytes += entry.bytes;
        ranked.emplace_back(bytes, uid);
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto &[bytes, uid] : ranked) {
        const std::string user = UserName(uid);
        for (OwnerFigures &entry : owners[uid]) {
            entry.user = user;
            data.owners.push_back(entry);
        }
    }
    return true;
}

bool ReadFolders(ReportData &data, std::string &error) {
    folderHandler->SetCursor(DB_OPT_ASCENDING);
    uint32_t id = 0;
    Folder folder;
    bool done = false;
    while (folderHandler->GetNext(id, folder, done)) {
        FolderFigures figures;
        figures.id = id;
        figures.parentId = folder.parentId;
        figures.path = folder.path;
        figures.files = folder.sum.count;
        figures.bytes = folder.sum.size;
        if (const ShareFigures *share = ShareOf(data.shares, id))
            figures.share = share->name;
        data.folders.emplace(id, std::move(figures));
    }
    if (!done) {
        error = "the folder table cannot be read";
        return false;
    }
    for (auto &[folderId, figures] : data.folders) {
        if (figures.parentId == folderId)
            continue;
        const auto parent = data.folders.find(figures.parentId);
        if (parent != data.folders.end())
            parent->second.children.push_back(folderId);
    }
    // Largest first; the bytes are looked up once a child, not at every comparison.
    std::vector<std::pair<uint64_t, uint32_t>> bySize;
    for (auto &[folderId, figures] : data.folders) {
        bySize.clear();
        for (const uint32_t child : figures.children)
            bySize.emplace_back(data.folders.at(child).bytes, child);
        std::sort(bySize.begin(), bySize.end(),
                  [](const auto &a, const auto &b) { return a.first > b.first; });
        for (std::size_t i = 0; i < bySize.size(); ++i)
            figures.children[i] = bySize[i].second;
    }
    for (ShareFigures &share : data.shares) {
        share.folders = 0;
        for (const auto &[folderId, figures] : data.folders)
            share.folders +=
                figures.share == share.name && ShareOf(data.shares, folderId) == &share;
    }
    return true;
}

bool FileOf(const ReportData &data, uint32_t id, ListedFile &listed) {
    File file;
    std::string path;
    if (!fileHandler->Get(id, file) || !fileHandler->GetFilePath(id, path))
        return false;
    listed.path = path;
    listed.size = file.size;
    listed.mtime = file.mtime;
    listed.atime = file.atime;
    for (const ShareFigures &share : data.shares) {
        if (share.id == file.shareId)
            listed.share = share.name;
    }
    return true;
}

bool ReadList(ReportData &data, ListKind kind, std::string &error) {
    Map<unsigned long> *map = kind == ListKind::kLargest || kind == ListKind::kSmallest
                                  ? sizeMap.get()
                              : kind == ListKind::kUntouched ? atimeMap.get()
                                                             : mtimeMap.get();
    const bool descending = kind == ListKind::kLargest || kind == ListKind::kNewest;
    map->SetCursor(descending ? DB_OPT_DESCENDING : DB_OPT_ASCENDING);
    std::vector<ListedFile> &list = data.lists[kind];
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    while (list.size() < kRankedLength && map->GetNext(key, ids, done)) {
        for (const uint32_t id : ids) {
            ListedFile file;
            if (list.size() == kRankedLength)
                break;
            if (!FileOf(data, id, file)) {
                error =
                    "file " + std::to_string(id) + " of the " + ListName(kind) + " list is missing";
                return false;
            }
            list.push_back(file);
        }
    }
    return true;
}

// dup.db's groups in its order.
bool ReadListedDuplicates(const ReportData &data, std::vector<DuplicateGroup> &groups,
                          std::string &error) {
    dupHandler->SetCursor(DB_OPT_ASCENDING);
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    while (dupHandler->GetNext(key, ids, done)) {
        DuplicateGroup group;
        for (const uint32_t id : ids) {
            ListedFile file;
            if (!FileOf(data, id, file)) {
                error = "file " + std::to_string(id) + " of duplicate group " +
                        std::to_string(key + 1) + " is missing";
                return false;
            }
            group.size = file.size;
            group.files.push_back(file);
        }
        groups.push_back(std::move(group));
    }
    if (!done) {
        error = "the duplicate table cannot be read";
        return false;
    }
    return true;
}

bool ReadStoredGroups(const ReportData &data, StoredGroupReader &reader,
                      const std::function<bool(DuplicateGroup &)> &take, std::string &error) {
    StoredGroup stored;
    bool done = false;
    uint64_t number = 0;
    while (reader.Next(stored, done)) {
        ++number;
        DuplicateGroup group;
        group.size = stored.size;
        for (const StoredCopy &copy : stored.copies) {
            ListedFile file;
            if (!FileOf(data, copy.id, file)) {
                error = "file " + std::to_string(copy.id) + " of stored duplicate group " +
                        std::to_string(number) + " is missing";
                return false;
            }
            group.files.push_back(file);
        }
        group.copies = std::move(stored.copies);
        if (!take(group))
            return true;
    }
    if (!done) {
        error = "the stored duplicate groups cannot be read";
        return false;
    }
    return true;
}

bool ReadDuplicates(const std::string &folder, ReportData &data, std::string &error) {
    return ReadDuplicateGroups(
        folder, data,
        [&data](DuplicateGroup &group) {
            data.duplicates.push_back(std::move(group));
            return true;
        },
        error);
}

}  // namespace

std::string UserName(uint32_t uid) {
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

std::string CategoryName(const std::string &key) {
    const std::string prefix = "reportUI_file_type_";
    return key.rfind(prefix, 0) == 0 ? key.substr(prefix.size()) : key;
}

const char *ListName(ListKind kind) {
    switch (kind) {
        case ListKind::kLargest:
            return "largest";
        case ListKind::kNewest:
            return "newest";
        case ListKind::kOldest:
            return "oldest";
        case ListKind::kUntouched:
            return "untouched";
        case ListKind::kSmallest:
            return "smallest";
    }
    return "";
}

bool ReadDuplicateGroups(const std::string &folder, const ReportData &data,
                         const std::function<bool(DuplicateGroup &)> &take, std::string &error) {
    StoredGroupReader reader(folder);
    if (reader.Exists())
        return ReadStoredGroups(data, reader, take, error);
    if (HasStoredGroups(folder)) {
        error = "the stored duplicate groups cannot be opened";
        return false;
    }
    std::vector<DuplicateGroup> groups;
    if (!ReadListedDuplicates(data, groups, error))
        return false;
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DuplicateGroup &a, const DuplicateGroup &b) {
                         return a.Reclaimable() > b.Reclaimable();
                     });
    for (DuplicateGroup &group : groups) {
        if (!take(group))
            break;
    }
    return true;
}

bool ReadReportData(const std::string &folder, ReportData &data, std::string &error,
                    bool withDuplicates) {
    HashPtr profile = NewHash();
    if (DBInit(profile.get(), TARNBDB_OPEN_READ, folder.c_str()) != 0) {
        error = "cannot open the scan database in " + folder + ": " + LibraryCause();
        return false;
    }
    data.facts = ReadRunFacts(folder);
    bool read = ReadShares(data, error) && ReadFolders(data, error);
    for (const ListKind kind : {ListKind::kLargest, ListKind::kNewest, ListKind::kOldest,
                                ListKind::kUntouched, ListKind::kSmallest}) {
        read = read && ReadList(data, kind, error);
    }
    read = read && (!withDuplicates || ReadDuplicates(folder, data, error));
    DBClose();
    return read;
}

bool VisitDuplicateGroups(const std::string &folder, const ReportData &data,
                          const std::function<bool(DuplicateGroup &)> &take, std::string &error) {
    HashPtr profile = NewHash();
    if (DBInit(profile.get(), TARNBDB_OPEN_READ, folder.c_str()) != 0) {
        error = "cannot open the scan database in " + folder;
        return false;
    }
    const bool read = ReadDuplicateGroups(folder, data, take, error);
    DBClose();
    return read;
}

void DuplicateTotals::Add(const DuplicateGroup &group) {
    ++groups;
    files += group.files.size();
    reclaimable += group.Reclaimable();
}

DuplicateTotals TotalsOf(const std::vector<DuplicateGroup> &groups) {
    DuplicateTotals totals;
    for (const DuplicateGroup &group : groups)
        totals.Add(group);
    return totals;
}

DuplicateGroupVisit StoredGroupsOf(const std::string &folder, const ReportData &data) {
    return [folder, &data](const std::function<bool(DuplicateGroup &)> &take, std::string &error) {
        return VisitDuplicateGroups(folder, data, take, error);
    };
}

DuplicateGroupVisit GroupsIn(const std::vector<DuplicateGroup> &groups) {
    return [&groups](const std::function<bool(DuplicateGroup &)> &take, std::string &) {
        for (DuplicateGroup group : groups) {
            if (!take(group))
                break;
        }
        return true;
    };
}

bool CountDuplicateGroups(const DuplicateGroupVisit &visit, DuplicateTotals &totals,
                          std::string &error) {
    totals = DuplicateTotals();
    return visit(
        [&totals](DuplicateGroup &group) {
            totals.Add(group);
            return true;
        },
        error);
}

}  // namespace tarn::tool
