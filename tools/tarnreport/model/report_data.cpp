/*
 * Turns the tables of an open run into the plain figures of ReportData and hands out its duplicate
 * groups. ReadReportData holds the run open while a RunReader walks the shares, then the folders,
 * then the five lists and last the duplicates; the first failure skips what follows. Shares have
 * to come first, because a folder's share is worked out from the root ids in data.shares.
 * Duplicate groups pass through a take callback, so the same reading code can collect them, count
 * them or stream them.
 */
#include "model/report_data.h"

#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include <tarn/tlibc.h>
#include <tarnreport/run_reader.h>

#include "base/failure_cause.h"

namespace tarn::tool {

namespace {

constexpr size_t kRankedLength = 200;  // what a ranked map keeps of each end

// Indexed by the file type number, the same index the type sums and typeExtSums use, so the order
// here has to follow that numbering.
constexpr const char *kCategoryKeys[kFileTypeCount] = {
    "reportUI_file_type_other", "reportUI_file_type_exe",      "reportUI_file_type_image",
    "reportUI_file_type_video", "reportUI_file_type_document", "reportUI_file_type_audio",
    "reportUI_file_type_web",   "reportUI_file_type_iso",      "reportUI_file_type_zip",
};

// The share a folder or file id belongs to: folders are numbered share by share, so it is the
// share with the greatest root id not above it.
const ShareFigures *ShareOf(const std::vector<ShareFigures> &shares, uint32_t id) {
    // Needs no order among the shares. With root ids 1, 40 and 90, id 57 passes for 1 and 40, and
    // 40 wins. The result is null when each root id is above the given id.
    const ShareFigures *owner = nullptr;
    for (const ShareFigures &share : shares) {
        if (share.id <= id && (owner == nullptr || share.id > owner->id))
            owner = &share;
    }
    return owner;
}

// A share's categories, the larger first, each followed by its extensions, the larger first.
void AppendTypes(const Share &share, std::vector<TypeFigures> &types) {
    // The sums are kept per owner, so a category's total is gathered over all owners of the share
    // first.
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
        // A category without files gets no rows at all, not even a total of zero.
        if (categories[type].count == 0)
            continue;
        std::vector<TypeFigures> extensions;
        for (const auto &[extension, sum] : share.typeExtSums[type])
            extensions.push_back(
                {kCategoryKeys[type], false, extension, share.name, sum.count, sum.size});
        std::sort(extensions.begin(), extensions.end(), larger);
        // The total goes in only after the extensions are sorted, so it stays in front: the sort
        // of the blocks below reads a category's bytes from front().
        extensions.insert(extensions.begin(), {kCategoryKeys[type], true, "", share.name,
                                               categories[type].count, categories[type].size});
        blocks.push_back(std::move(extensions));
    }
    // Whole blocks move, so extensions stay behind their total. With video at 500 bytes and image
    // at 300 (jpg 200, png 100), the rows run video, its extensions, image, jpg, png. Categories
    // of equal bytes keep their type order.
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto &a, const auto &b) {
        return a.front().bytes > b.front().bytes;
    });
    for (const auto &block : blocks)
        types.insert(types.end(), block.begin(), block.end());
}

ListedFile ListedOf(const RunFile &file) {
    ListedFile listed;
    listed.share = file.share;
    listed.path = file.path;
    listed.size = file.file.size;
    listed.mtime = file.file.mtime;
    listed.atime = file.file.atime;
    return listed;
}

// Fills data.shares, data.types and data.owners. A share's figures are its root folder's sums; its
// folder count stays 0 until ReadFolders has run.
bool ReadShares(RunReader &reader, ReportData &data, std::string &error) {
    // Owner rows wait here by uid, because their rank depends on bytes from every share and is
    // unknown until the visit ends.
    std::map<uint32_t, std::vector<OwnerFigures>> owners;
    const bool read = reader.Visit(
        [&](uint32_t id, const Share &share, const Folder &root) {
            ShareFigures figures;
            figures.id = id;
            figures.name = share.name;
            figures.path = root.path;
            figures.files = root.sum.count;
            figures.bytes = root.sum.size;
            figures.flaggedFiles = root.sum.flaggedCount;
            figures.flaggedBytes = root.sum.flaggedSize;
            data.shares.push_back(figures);
            for (const auto &[uid, sum] : root.ownerSums)
                owners[uid].push_back({uid, "", share.name, sum.count, sum.size});
            AppendTypes(share, data.types);
            return true;
        },
        error);
    if (!read)
        return false;
    // Owners by their bytes over all shares, largest first (then by uid); each owner's shares
    // stay in share order.
    std::vector<std::pair<uint64_t, uint32_t>> ranked;
    for (const auto &[uid, entries] : owners) {
        uint64_t bytes = 0;
        for (const OwnerFigures &entry : entries)
            bytes += entry.bytes;
        ranked.emplace_back(bytes, uid);
    }
    // An owner with 40 and 30 bytes in two shares (70) comes before one with 60 in a single share.
    // The uid settles ties, so the order is the same at each reading.
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto &[bytes, uid] : ranked) {
        // Looked up once per owner rather than once per share row.
        const std::string user = UserName(uid);
        for (OwnerFigures &entry : owners[uid]) {
            entry.user = user;
            data.owners.push_back(entry);
        }
    }
    return true;
}

// Needs data.shares filled by ReadShares. Children are linked after the visit, so a parent is
// found whatever the order the folders arrive in.
bool ReadFolders(RunReader &reader, ReportData &data, std::string &error) {
    const bool read = reader.Visit(
        [&data](uint32_t id, const FolderSummary &folder) {
            FolderFigures figures;
            figures.id = id;
            figures.parentId = folder.parentId;
            figures.path = folder.path;
            figures.files = folder.sum.count;
            figures.bytes = folder.sum.size;
            if (const ShareFigures *share = ShareOf(data.shares, id))
                figures.share = share->name;
            // The hint makes the insert cheap when ids arrive in ascending order; any other order
            // still gives a correct map.
            data.folders.emplace_hint(data.folders.end(), id, std::move(figures));
            return true;
        },
        error);
    if (!read)
        return false;
    for (auto &[folderId, figures] : data.folders) {
        // A root folder is its own parent. Linked as its own child, it would send a walk down the
        // tree round in circles.
        if (figures.parentId == folderId)
            continue;
        const auto parent = data.folders.find(figures.parentId);
        if (parent != data.folders.end())
            parent->second.children.push_back(folderId);
    }
    // Largest first; the bytes are looked up once a child, not at every comparison.
    std::vector<std::pair<uint64_t, uint32_t>> bySize;
    // Children hold only ids taken from the map's keys, so at() finds each one, and bySize ends up
    // as long as children, which is then overwritten in place.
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
        // Counts the share's root folder too. The cheap name test comes first and spares most
        // ShareOf scans; comparing the owner's address then keeps apart shares that have the same
        // name.
        for (const auto &[folderId, figures] : data.folders)
            share.folders +=
                figures.share == share.name && ShareOf(data.shares, folderId) == &share;
    }
    return true;
}

RankedList RankedListOf(ListKind kind) {
    switch (kind) {
        case ListKind::kLargest:
            return RankedList::kLargest;
        case ListKind::kNewest:
            return RankedList::kNewest;
        case ListKind::kOldest:
            return RankedList::kOldest;
        case ListKind::kUntouched:
            return RankedList::kUntouched;
        case ListKind::kSmallest:
            break;
    }
    return RankedList::kSmallest;
}

// The list's first entries into data; every entry to each, when given, to the end of the list.
bool ReadList(RunReader &reader, ReportData &data, ListKind kind, const ListedVisit *each,
              std::string &error) {
    // Indexing creates the entry, so a list that was read and found empty is still present in
    // data.lists.
    std::vector<ListedFile> &list = data.lists[kind];
    // The visitor returns false both when each refuses an entry and when the list is full; this
    // flag tells the failure from the ordinary stop.
    bool refused = false;
    const bool read = reader.Visit(
        RankedListOf(kind),
        [&](const RunFile &file) {
            ListedFile listed = ListedOf(file);
            refused = each != nullptr && !(*each)(kind, listed);
            if (refused)
                return false;
            // The entry may be moved from here, since each has already seen it.
            if (list.size() < kRankedLength)
                list.push_back(std::move(listed));
            // Without each, reading stops as soon as the 200th entry is stored. With it, reading
            // runs to the end while the list stays at 200.
            return each != nullptr || list.size() < kRankedLength;
        },
        error);
    // A message that is already set is kept, since it is closer to the cause.
    if (refused && error.empty())
        error = std::string("the ") + ListName(kind) + " list could not be handed on";
    return read && !refused;
}

// dup.db's groups in its order.
bool ReadListedDuplicates(RunReader &reader, std::vector<DuplicateGroup> &groups,
                          std::string &error) {
    return reader.Visit(
        [&groups](uint64_t, const std::vector<RunFile> &files) {
            DuplicateGroup group;
            for (const RunFile &file : files) {
                // Each file overwrites the size and the last one stands, which is enough because
                // duplicates are of equal size.
                group.size = file.file.size;
                group.files.push_back(ListedOf(file));
            }
            groups.push_back(std::move(group));
            return true;
        },
        error);
}

bool ReadStoredGroups(RunReader &reader, const std::string &folder,
                      const std::function<bool(DuplicateGroup &)> &take, std::string &error) {
    return reader.Visit(
        folder,
        [&take](const StoredGroup &stored, const std::vector<RunFile> &files) {
            DuplicateGroup group;
            group.size = stored.size;
            for (const RunFile &file : files)
                group.files.push_back(ListedOf(file));
            group.copies = stored.copies;
            // The answer of take goes straight back to the reader as the signal to go on or stop.
            return take(group);
        },
        error);
}

bool ReadDuplicates(const std::string &folder, ReportData &data, std::string &error) {
    return ReadDuplicateGroups(
        folder, data,
        [&data](DuplicateGroup &group) {
            // Moving the group out is allowed because take receives it by non-const reference and
            // the reader builds a new one for each call.
            data.duplicates.push_back(std::move(group));
            return true;
        },
        error);
}

}  // namespace

// An unknown uid gives success with found left null, and a failed lookup gives an error number;
// both end in the number as text, so 1026 becomes "1026". The name found points into the local
// buffer and is copied into the returned string.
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
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // "reportUI_file_type_zip" gives "zip"; a key without the prefix comes back unchanged.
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

bool ReadDuplicateGroups(const std::string &folder, const ReportData &,
                         const std::function<bool(DuplicateGroup &)> &take, std::string &error) {
    RunReader reader;
    // Stored groups are handed on one at a time in the order the reader gives them. The groups of
    // dup.db have to be held in memory together, because they are sorted first.
    if (HasStoredGroups(folder))
        return ReadStoredGroups(reader, folder, take, error);
    std::vector<DuplicateGroup> groups;
    if (!ReadListedDuplicates(reader, groups, error))
        return false;
    // Three copies of 10 MB free 20 MB and so come before two copies of 15 MB, which free 15 MB.
    // Groups that free the same keep dup.db's order.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DuplicateGroup &a, const DuplicateGroup &b) {
                         return a.Reclaimable() > b.Reclaimable();
                     });
    for (DuplicateGroup &group : groups) {
        // A stop asked for by take is no failure, so the function still returns true.
        if (!take(group))
            break;
    }
    return true;
}

bool ReadReportData(const std::string &folder, ReportData &data, std::string &error,
                    bool withDuplicates, const ListedVisit *eachListed) {
    // Has to stay in scope until the last read below.
    const OpenRun run(folder);
    if (!run.IsOpen()) {
        error = run.Error() + ": " + LibraryCause();
        return false;
    }
    data.facts = ReadRunFacts(folder);
    RunReader reader;
    bool read = ReadShares(reader, data, error) && ReadFolders(reader, data, error);
    for (const ListKind kind : {ListKind::kLargest, ListKind::kNewest, ListKind::kOldest,
                                ListKind::kUntouched, ListKind::kSmallest}) {
        const bool listed =
            kind == ListKind::kLargest || kind == ListKind::kNewest || kind == ListKind::kOldest;
        // Once a read has failed the remaining lists are skipped, which leaves the first message
        // in error.
        read = read && ReadList(reader, data, kind, listed ? eachListed : nullptr, error);
    }
    // The run is already open here, so this goes to ReadDuplicateGroups directly and not through
    // VisitDuplicateGroups, which opens it itself.
    return read && (!withDuplicates || ReadDuplicates(folder, data, error));
}

bool VisitDuplicateGroups(const std::string &folder, const ReportData &data,
                          const std::function<bool(DuplicateGroup &)> &take, std::string &error) {
    const OpenRun run(folder);
    if (!run.IsOpen()) {
        error = run.Error();
        return false;
    }
    return ReadDuplicateGroups(folder, data, take, error);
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
    // The folder name is copied into the visitor, but data is held by reference.
    return [folder, &data](const std::function<bool(DuplicateGroup &)> &take, std::string &error) {
        return VisitDuplicateGroups(folder, data, take, error);
    };
}

DuplicateGroupVisit GroupsIn(const std::vector<DuplicateGroup> &groups) {
    return [&groups](const std::function<bool(DuplicateGroup &)> &take, std::string &) {
        // Copies each group on purpose: take may change it or move it away, and a later visit must
        // find the vector intact.
        for (DuplicateGroup group : groups) {
            if (!take(group))
                break;
        }
        return true;
    };
}

bool CountDuplicateGroups(const DuplicateGroupVisit &visit, DuplicateTotals &totals,
                          std::string &error) {
    // Starts from zero, so totals can be reused. After a failed visit it holds the groups counted
    // up to then.
    totals = DuplicateTotals();
    return visit(
        [&totals](DuplicateGroup &group) {
            totals.Add(group);
            return true;
        },
        error);
}

}  // namespace tarn::tool
