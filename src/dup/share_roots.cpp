#include "dup/share_roots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::dup {

namespace {

// The part of path below root, when path is root itself or continues it at a folder boundary.
bool PathBelow(const std::string &root, const std::string &path, std::string &below) {
    if (root.empty() || path.compare(0, root.size(), root) != 0)
        return false;
    std::size_t at = root.size();
    if (root.back() != '/') {
        if (at == path.size() || path[at] != '/')
            return false;
        ++at;
    }
    below = path.substr(at);
    return !below.empty();
}

}  // namespace

ShareRoots::~ShareRoots() {
    for (const auto &[shareId, root] : roots_) {
        if (root.fd >= 0)
            ::close(root.fd);
    }
}

// The root itself is configuration and may be reached through links; only what lies below it
// is the tree the walk saw.
const ShareRoots::Root &ShareRoots::Find(uint32_t shareId) {
    const auto found = roots_.find(shareId);
    if (found != roots_.end())
        return found->second;
    Root root;
    if (files_.GetFolderHandler()->GetFolderPath(shareId, root.path))
        root.fd = ::open(root.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    if (root.fd >= 0 && ::fstat(root.fd, &status) == 0)
        root.device = status.st_dev;
    return roots_.emplace(shareId, std::move(root)).first->second;
}

void ShareRoots::Place(uint32_t shareId, CandidateFile &candidate) {
    const Root &root = Find(shareId);
    candidate.root = -1;
    if (root.fd >= 0 && PathBelow(root.path, candidate.path, candidate.beneath)) {
        candidate.root = root.fd;
        candidate.device = root.device;
    }
}

}  // namespace tarn::dup
