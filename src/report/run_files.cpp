// The run reader's files: one file with its share and path, and the ranked lists.
#include <tarnreport/collection.h>
#include <tarnreport/run_reader.h>

namespace tarn {

namespace {

constexpr std::size_t kMostFolderPaths = 4096;

struct RankedWalk {
    Map<unsigned long> *map;
    DBOptType direction;
    const char *name;
};

RankedWalk WalkOf(RankedList list) {
    switch (list) {
        case RankedList::kLargest:
            return {sizeMap.get(), DB_OPT_DESCENDING, "largest"};
        case RankedList::kSmallest:
            return {sizeMap.get(), DB_OPT_ASCENDING, "smallest"};
        case RankedList::kNewest:
            return {mtimeMap.get(), DB_OPT_DESCENDING, "newest"};
        case RankedList::kOldest:
            return {mtimeMap.get(), DB_OPT_ASCENDING, "oldest"};
        case RankedList::kUntouched:
            break;
    }
    return {atimeMap.get(), DB_OPT_ASCENDING, "untouched"};
}

}  // namespace

bool RunReader::ShareName(uint32_t id, ShareNameFrom from, std::string &name) {
    auto &known = from == ShareNameFrom::kShareTable ? shareNames_ : rootFolderNames_;
    const auto found = known.find(id);
    if (found != known.end()) {
        name = found->second;
        return true;
    }
    if (from == ShareNameFrom::kShareTable) {
        Share share;
        if (!shareHandler->Get(id, share))
            return false;
        name = share.name;
    } else {
        Folder root;
        if (!folderHandler->Get(id, root))
            return false;
        name = root.name;
    }
    known.emplace(id, name);
    return true;
}

bool RunReader::FolderPath(uint32_t id, std::string &path) {
    const auto found = folderPaths_.find(id);
    if (found != folderPaths_.end()) {
        path = found->second;
        return true;
    }
    Folder folder;
    if (!folderHandler->Get(id, folder))
        return false;
    if (folderPaths_.size() == kMostFolderPaths)
        folderPaths_.clear();
    folderPaths_.emplace(id, folder.path);
    path = std::move(folder.path);
    return true;
}

bool RunReader::Lookup(uint32_t id, RunFile &file, ShareNameFrom from, LookupFailure &failure) {
    file.id = id;
    if (!fileHandler->Get(id, file.file)) {
        failure = {LookupStep::kFile, id};
        return false;
    }
    // In the row readers' order: the share, then the folder.
    if (from == ShareNameFrom::kShareTable && !ShareName(file.file.shareId, from, file.share)) {
        failure = {LookupStep::kShare, file.file.shareId};
        return false;
    }
    std::string folderPath;
    if (!FolderPath(file.file.folderId, folderPath)) {
        failure = {LookupStep::kFolder, file.file.folderId};
        return false;
    }
    if (from == ShareNameFrom::kRootFolder && !ShareName(file.file.shareId, from, file.share)) {
        failure = {LookupStep::kShareFolder, file.file.shareId};
        return false;
    }
    file.path = folderPath + "/" + file.file.name;
    return true;
}

std::string RunReader::Describe(const LookupFailure &failure) {
    const std::string id = std::to_string(failure.id);
    switch (failure.step) {
        case LookupStep::kFile:
            return "file " + id + " cannot be read";
        case LookupStep::kShare:
        case LookupStep::kShareFolder:
            return "share " + id + " cannot be read";
        case LookupStep::kFolder:
            return "folder " + id + " cannot be read";
        case LookupStep::kNone:
            break;
    }
    return "";
}

bool RunReader::Visit(RankedList list, const RankedVisitor &visit, std::string &error) {
    const RankedWalk walk = WalkOf(list);
    walk.map->SetCursor(walk.direction);
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    RunFile file;
    while (walk.map->GetNext(key, ids, done)) {
        for (const uint32_t id : ids) {
            LookupFailure failure;
            if (!Lookup(id, file, ShareNameFrom::kShareTable, failure)) {
                error = "the " + std::string(walk.name) + " list: " + Describe(failure);
                return false;
            }
            if (!visit(file))
                return true;
        }
    }
    if (done)
        return true;
    error = "the " + std::string(walk.name) + " list cannot be read";
    return false;
}

}  // namespace tarn
