// The run reader's walks of the share, folder and file tables, and of the sums they hold.
#include <tarnreport/collection.h>
#include <tarnreport/run_reader.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tarn {

namespace {

// A walk's end: false with the message when the table stopped before its last record.
bool WalkEnded(bool done, const char *table, std::string &error) {
    if (done)
        return true;
    error = std::string(table) + " cannot be read";
    return false;
}

// Hands each record of a walk begun already to visit until it returns false; step reads the
// next record (false with done set at the end).
template <typename Record, typename Step, typename Visitor>
bool WalkTable(const Step &step, const Visitor &visit, const char *table, std::string &error) {
    uint32_t id = 0;
    Record record;
    bool done = false;
    while (step(id, record, done)) {
        if (!visit(id, record))
            return true;
    }
    return WalkEnded(done, table, error);
}

// The entries of an unordered map by key ascending.
template <typename Value>
std::vector<std::pair<uint32_t, const Value *>> ByKey(
    const std::unordered_map<uint32_t, Value> &entries) {
    std::vector<std::pair<uint32_t, const Value *>> sorted;
    sorted.reserve(entries.size());
    for (const auto &[key, value] : entries)
        sorted.emplace_back(key, &value);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return sorted;
}

}  // namespace

bool RunReader::IsOpen() {
    return shareHandler && folderHandler && fileHandler && dupHandler && sizeMap && mtimeMap &&
           atimeMap;
}

bool RunReader::NextShare(bool first, uint32_t &id, Share &share, Folder &root, bool &done) {
    if (first)
        shareHandler->SetCursor(DB_OPT_ASCENDING);
    shareFailure_ = LookupFailure();
    if (!shareHandler->GetNext(id, share, done)) {
        if (!done)
            shareFailure_ = {LookupStep::kShare, 0};
        return false;
    }
    if (!folderHandler->Get(id, root)) {
        shareFailure_ = {LookupStep::kFolder, id};
        return false;
    }
    shareNames_[id] = share.name;
    return true;
}

bool RunReader::Visit(const ShareVisitor &visit, std::string &error) {
    uint32_t id = 0;
    Share share;
    Folder root;
    bool done = false;
    for (bool first = true; NextShare(first, id, share, root, done); first = false) {
        if (!visit(id, share, root))
            return true;
    }
    if (shareFailure_.step == LookupStep::kFolder) {
        error = "the root folder of share " + share.name + " cannot be read";
        return false;
    }
    return WalkEnded(done, "the share table", error);
}

bool RunReader::Visit(const FolderVisitor &visit, std::string &error) {
    folderHandler->SetCursor(DB_OPT_ASCENDING);
    return WalkTable<FolderSummary>(
        [](uint32_t &id, FolderSummary &folder, bool &done) {
            return folderHandler->GetNextSummary(id, folder, done);
        },
        visit, "the folder table", error);
}

bool RunReader::Visit(const FolderRecordVisitor &visit, std::string &error) {
    folderHandler->SetCursor(DB_OPT_ASCENDING);
    return WalkTable<Folder>([](uint32_t &id, Folder &folder,
                                bool &done) { return folderHandler->GetNext(id, folder, done); },
                             visit, "the folder table", error);
}

bool RunReader::Visit(const FileVisitor &visit, std::string &error) {
    fileHandler->SetCursor(DB_OPT_ASCENDING);
    return WalkTable<File>(
        [](uint32_t &id, File &file, bool &done) { return fileHandler->GetNext(id, file, done); },
        visit, "the file table", error);
}

bool RunReader::Visit(const OwnerVisitor &visit, std::string &error) {
    bool going = true;
    const bool read = Visit(
        [&](uint32_t, const Share &share, const Folder &root) {
            for (const auto &[uid, sum] : ByKey(root.ownerSums)) {
                going = visit(uid, share.name, *sum);
                if (!going)
                    break;
            }
            return going;
        },
        error);
    return read;
}

bool RunReader::Visit(const TypeVisitor &visit, std::string &error) {
    bool going = true;
    const bool read = Visit(
        [&](uint32_t, const Share &share, const Folder &) {
            for (const auto &[uid, sums] : ByKey(share.ownerTypeSums)) {
                going = visit(uid, share.name, *sums);
                if (!going)
                    break;
            }
            return going;
        },
        error);
    return read;
}

}  // namespace tarn
