// The share root folders of one duplicate pass, each opened once: candidates are opened
// relative to their share's root, so that no link below it is followed.
#ifndef TARN_DUP_SHARE_ROOTS_H
#define TARN_DUP_SHARE_ROOTS_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include <tarnreport/tables.h>

#include "dup/candidate_hash.h"

namespace tarn::dup {

class ShareRoots {
  public:
    explicit ShareRoots(FileHandler &files) : files_(files) {}
    ~ShareRoots();
    ShareRoots(const ShareRoots &) = delete;
    ShareRoots &operator=(const ShareRoots &) = delete;

    // Sets the candidate's root descriptor, its device and its path below that root from the
    // share's stored root path. A share whose root cannot be read or opened, or a path that is not
    // below it, leaves the root descriptor at -1: such a candidate is not opened at all.
    void Place(uint32_t shareId, CandidateFile &candidate);

  private:
    struct Root {
        std::string path;
        int fd = -1;
        dev_t device = 0;
    };

    const Root &Find(uint32_t shareId);

    FileHandler &files_;
    std::unordered_map<uint32_t, Root> roots_;
};

}  // namespace tarn::dup

#endif
