// The content hash of a duplicate candidate: the file the walk recorded, or nothing.
#ifndef TARN_DUP_CANDIDATE_HASH_H
#define TARN_DUP_CANDIDATE_HASH_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tarn::dup {

// A candidate as file.db recorded it, and where it is opened from: its share's root folder,
// held open for the pass, and the path below it.
struct CandidateFile {
    std::string path;
    int root = -1;        // -1 when the share's root cannot be opened or does not hold path
    std::string beneath;  // relative to root, never empty
    uint64_t size = 0;
    int64_t mtime = 0;  // seconds; file.db keeps the low 32 bits
    dev_t device = 0;   // the device of its share's root: the walk stays on it
};

// Why a candidate was not hashed: its name is gone; it is another file or another kind of file
// than the walk saw (another size or time, a link, FIFO or folder in its place, another file
// system mounted over a folder on its way, cut while it was read); or it could not be read.
enum class CandidateLoss { kNone, kVanished, kChanged, kUnreadable };

// The hash of what was read, and which file it was: two names of one file (hard links, the
// same folder reached twice) have one device and inode.
struct CandidateHash {
    uint64_t value = 0;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t mtime = 0;                          // seconds, all 64 bits of them
    CandidateLoss loss = CandidateLoss::kNone;  // why HashCandidate returned false
    // The rest of what the descriptor showed, which a later action checks the file against.
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

// The sample or full hash of FileHasher, of the file at the candidate's path when it is still a
// regular file of the recorded size and modification time (as far as the record holds it),
// reached from its share's root without following any link on the way. False after
// logging otherwise ("file [%s] has been changed" when the size or time differ, or the file
// was cut while it was read) and when the file cannot be hashed, with the loss set. Safe on
// several threads at once.
[[nodiscard]] bool HashCandidate(const CandidateFile &candidate, bool fullHash,
                                 CandidateHash &result);

}  // namespace tarn::dup

#endif
