// The run reader's duplicate groups: dup.db's listed groups and the stored groups beside it.
#include <tarnreport/collection.h>
#include <tarnreport/run_reader.h>

namespace tarn {

template <typename Ids>
bool RunReader::LookupAll(const Ids &ids, std::vector<RunFile> &files, std::string &error) {
    files.resize(ids.size());
    std::size_t at = 0;
    for (const uint32_t id : ids) {
        LookupFailure failure;
        if (!Lookup(id, files[at++], ShareNameFrom::kShareTable, failure)) {
            error = Describe(failure);
            return false;
        }
    }
    return true;
}

bool RunReader::Visit(const ListedGroupVisitor &visit, std::string &error, std::size_t minimum) {
    dupHandler->SetCursor(DB_OPT_ASCENDING);
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    uint64_t number = 0;
    std::vector<RunFile> files;
    while (dupHandler->GetNext(key, ids, done)) {
        if (ids.empty() || ids.size() < minimum)
            continue;
        ++number;
        if (!LookupAll(ids, files, error)) {
            error = "duplicate group " + std::to_string(number) + ": " + error;
            return false;
        }
        if (!visit(number, files))
            return true;
    }
    if (done)
        return true;
    error = "the duplicate table cannot be read";
    return false;
}

bool RunReader::Visit(const std::string &folder, const StoredGroupVisitor &visit,
                      std::string &error) {
    if (!HasStoredGroups(folder))
        return true;
    StoredGroupReader reader(folder);
    if (!reader.Exists()) {
        error = "the stored duplicate groups cannot be opened";
        return false;
    }
    StoredGroup group;
    bool done = false;
    uint64_t number = 0;
    std::vector<RunFile> files;
    std::vector<uint32_t> ids;
    while (reader.Next(group, done)) {
        ++number;
        ids.clear();
        for (const StoredCopy &copy : group.copies)
            ids.push_back(copy.id);
        if (!LookupAll(ids, files, error)) {
            error = "stored duplicate group " + std::to_string(number) + ": " + error;
            return false;
        }
        if (!visit(group, files))
            return true;
    }
    if (done)
        return true;
    error = "the stored duplicate groups cannot be read";
    return false;
}

}  // namespace tarn
