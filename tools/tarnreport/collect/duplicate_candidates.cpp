/*
 * Ranks the candidate sets and tells from the process's open files how far a pass has come. Read
 * numbers the sets and sums what precedes each; IndexPaths, which needs Read first, maps paths to
 * ranks; Position looks up open descriptors among those paths.
 */
#include "collect/duplicate_candidates.h"

#include <dirent.h>
#include <unistd.h>

#include <tarnreport/collection.h>

namespace tarn::tool {

bool DuplicateCandidates::Read() {
    return dupHandler->VisitRankedSets([this](uint64_t size, const IdList &ids) {
        for (const uint32_t id : ids)
            rankOfFile_[id] = sets_.size();
        // Stored before this set is added: 3 files of 100 bytes, then 2 of 50, give 0 and 3 files,
        // 0 and 300 bytes.
        filesBefore_.push_back(files_);
        bytesBefore_.push_back(bytes_);
        const auto files = static_cast<uint32_t>(ids.size());
        files_ += files;
        bytes_ += size * files;
        sets_.push_back({size, files});
        return true;
    });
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
        // readlink cuts a long target silently, so a full buffer may hold a partial path and is
        // passed over.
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

}  // namespace tarn::tool
