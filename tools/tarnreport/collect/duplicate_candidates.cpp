#include "collect/duplicate_candidates.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include <tarnreport/collection.h>

namespace tarn::tool {

bool DuplicateCandidates::Read() {
    dupHandler->SetCursor(DB_OPT_ASCENDING);
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    std::vector<std::pair<CandidateSet, IdList>> read;
    while (dupHandler->GetNext(key, ids, done)) {
        if (ids.size() < 2)
            continue;
        File first;
        if (!fileHandler->Get(ids.front(), first))
            return false;
        CandidateSet set;
        set.size = first.size;
        set.files = static_cast<uint32_t>(ids.size());
        for (const uint32_t id : ids)
            set.ids += (set.ids.empty() ? "" : ",") + std::to_string(id);
        read.emplace_back(std::move(set), ids);
    }
    if (!done)
        return false;
    // The sample pass ranks the sets by the size of their first file, then by their stored
    // text, both descending.
    std::sort(read.begin(), read.end(), [](const auto &a, const auto &b) {
        return std::tie(a.first.size, a.first.ids) > std::tie(b.first.size, b.first.ids);
    });
    for (auto &[set, members] : read) {
        for (const uint32_t id : members)
            rankOfFile_[id] = sets_.size();
        filesBefore_.push_back(files_);
        bytesBefore_.push_back(bytes_);
        files_ += set.files;
        bytes_ += set.size * set.files;
        sets_.push_back(std::move(set));
    }
    return true;
}

void DuplicateCandidates::IndexPaths() {
    for (const auto &[id, rank] : rankOfFile_) {
        std::string path;
        if (fileHandler->GetFilePath(id, path))
            rankOfPath_.emplace(std::move(path), rank);
    }
}

bool DuplicateCandidates::Position(uint64_t &filesDone, uint64_t &bytesDone) const {
    DIR *descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return false;
    bool found = false;
    size_t furthest = 0;
    while (const dirent *entry = ::readdir(descriptors)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) == sizeof target)
            continue;
        const auto rank = rankOfPath_.find(std::string(target, static_cast<size_t>(length)));
        if (rank != rankOfPath_.end() && (!found || rank->second > furthest)) {
            furthest = rank->second;
            found = true;
        }
    }
    ::closedir(descriptors);
    if (found) {
        filesDone = filesBefore_[furthest];
        bytesDone = bytesBefore_[furthest];
    }
    return found;
}

void DuplicateCandidates::CountLeftAfterPass(uint32_t limit) {
    setsLeft_ = filesLeft_ = 0;
    dupHandler->SetCursor(DB_OPT_ASCENDING);
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    uint64_t grouped = 0;
    size_t lastRank = 0;
    bool anyGroup = false;
    while (dupHandler->GetNext(key, ids, done)) {
        grouped += ids.size();
        for (const uint32_t id : ids) {
            const auto rank = rankOfFile_.find(id);
            if (rank != rankOfFile_.end()) {
                lastRank = anyGroup ? std::max(lastRank, rank->second) : rank->second;
                anyGroup = true;
            }
        }
    }
    if (grouped + 2 <= limit)
        return;
    for (size_t rank = anyGroup ? lastRank + 1 : 0; rank < sets_.size(); ++rank) {
        ++setsLeft_;
        filesLeft_ += sets_[rank].files;
    }
}

}  // namespace tarn::tool
