// What the duplicate search starts from: the candidate sets, read before the sample pass for
// the progress line.
#ifndef TARN_TOOL_DUPLICATE_CANDIDATES_H
#define TARN_TOOL_DUPLICATE_CANDIDATES_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarn::tool {

class DuplicateCandidates {
  public:
    // Reads the candidate sets of two or more files from the open scan database's dup.db, in
    // the order the sample pass takes them (larger files first). False when it cannot be read.
    bool Read();

    uint64_t Sets() const { return sets_.size(); }
    uint64_t Files() const { return files_; }
    uint64_t Bytes() const { return bytes_; }

    // Where a pass is, for its progress line: the passes take the sets in rank order, so the
    // rank of a candidate file that the process holds open tells the files and bytes behind
    // it. IndexPaths reads the candidates' paths once (only worth it while a line is shown);
    // Position is safe to call from another thread once the index is built, and reports
    // false when no candidate file is open.
    void IndexPaths();
    bool Position(uint64_t &filesDone, uint64_t &bytesDone) const;

  private:
    struct CandidateSet {
        uint64_t size = 0;  // of each file
        uint32_t files = 0;
    };
    std::vector<CandidateSet> sets_;
    std::unordered_map<uint32_t, size_t> rankOfFile_;  // file id -> its set's rank
    std::unordered_map<std::string, size_t> rankOfPath_;
    std::vector<uint64_t> filesBefore_;  // files of the sets ranked before each rank
    std::vector<uint64_t> bytesBefore_;
    uint64_t files_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace tarn::tool

#endif
