/*
 * Turns stored id lists into a sequence ordered by the size of each set's first file. Both Rank
 * overloads feed Keep, which passes over single-file sets and holds the others in chunk_ until its
 * byte bound moves them to byFirstId_. RankKept then looks up the sizes and leaves the result
 * sorted in chunk_ or, after a spill, in spilled_; Next reads from whichever was filled. So Rank
 * must succeed before Next or totals() is used, and an object serves one ranking, as nothing here
 * resets totals_ or next_.
 */
#include "dup/candidate_sets.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <tuple>

#include "common/log.h"
#include "scan/key_text.h"
#include "scan/platform_buffer.h"

namespace tarn::dup {

namespace {

// Everything before the first comma must be one decimal uint32_t: "12,7" gives 12, while ",7",
// "12a,7" and "4294967296" fail. What follows the comma is not checked.
[[nodiscard]] bool ParseFirstId(const std::string &text, uint32_t &id) {
    const std::size_t comma = text.find(',');
    const std::size_t length = comma == std::string::npos ? text.size() : comma;
    const char *end = text.data() + length;
    const auto [stop, error] = std::from_chars(text.data(), end, id);
    return length > 0 && error == std::errc() && stop == end;
}

// The stored text of a record without its NUL, and its first id; false after logging.
[[nodiscard]] bool ReadSetText(const void *value, int valueLength, std::string &text,
                               uint32_t &firstId) {
    text.assign(static_cast<const char *>(value), static_cast<std::size_t>(valueLength));
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (!ParseFirstId(text, firstId)) {
        TARN_LOG(kLogError, "get file id failed");
        return false;
    }
    return true;
}

// Ranks ascend from the largest size; equal sizes by descending stored text.
bool RanksBefore(const CandidateSet &a, const CandidateSet &b) {
    // The operands are compared with > so that std::sort puts the largest first. Texts compare as
    // characters, not numbers: at equal sizes "7,9" comes before "12,30", because '7' is above
    // '1'.
    return std::tie(a.size, a.text) > std::tie(b.size, b.text);
}

// A set waiting for the size of its first file.
struct Unsized {
    uint32_t firstId;
    uint32_t set;  // index in table order
};

// Reads the first files' sizes in ascending id order, so that the reads walk file.db forward
// instead of jumping about it. A missing record fails the set first in table order, as a walk
// reading each record where it stands would have; the lines of the other failed reads are
// dropped.
[[nodiscard]] bool ReadFirstSizes(FileHandler &files, const std::vector<uint32_t> &firstIds,
                                  std::vector<CandidateSet> &sets) {
    std::vector<Unsized> unsized(firstIds.size());
    for (std::size_t i = 0; i < firstIds.size(); ++i)
        unsized[i] = {firstIds[i], static_cast<uint32_t>(i)};
    // With first ids {40, 7, 19} the reads go 7, 19, 40 and fill sets 1, 2, 0; sets itself keeps
    // its table order.
    std::sort(unsized.begin(), unsized.end(),
              [](const Unsized &a, const Unsized &b) { return a.firstId < b.firstId; });
    // One past the last index stands for "no failure", so any real index compares lower.
    std::size_t firstFailed = sets.size();
    uint32_t failedId = 0;
    DeferredLines failedLines;
    File file;
    for (const Unsized &entry : unsized) {
        // Each read logs into its own lines, because only its result decides whether they are
        // sent, kept or dropped. The inner scope ends the deferral before that choice.
        DeferredLines lines;
        bool found = false;
        {
            const LogDeferral deferral(lines);
            found = files.Get(entry.firstId, file);
        }
        if (found) {
            SendLines(lines);
            sets[entry.set].size = file.size;
        } else if (entry.set < firstFailed) {
            // The loop goes on after a failure, since a set earlier in the table may have a larger
            // first id. If set 5 fails at id 10 and set 2 later at id 30, id 30 is the one
            // reported.
            firstFailed = entry.set;
            failedId = entry.firstId;
            failedLines = std::move(lines);
        }
    }
    if (firstFailed == sets.size())
        return true;
    SendLines(failedLines);
    TARN_LOG(kLogError, "get file failed (%u)", failedId);
    return false;
}

// The number of files a stored set text names.
uint64_t FilesOf(const std::string &text) {
    return static_cast<uint64_t>(std::count(text.begin(), text.end(), ',')) + 1;
}

}  // namespace

void WriteSetText(const std::vector<uint32_t> &ids, std::string &text) {
    text.clear();
    // A uint32_t has at most 10 digits, so the conversion cannot run out of room.
    char digits[16];
    for (const uint32_t id : ids) {
        if (!text.empty())
            text.push_back(',');
        text.append(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
    }
}

bool IsSingleFile(const std::string &text) {
    return text.find(',') == std::string::npos;
}

bool WalkCandidateSets(TARNBDB *candidates, const SetVisitor &visit) {
    if (TLIBCBdbCursorSetType(candidates, TARNBDB_CURSOR_FIRST) < 0) {
        TARN_LOG(kLogError, "set db cursor failed,.");
        return false;
    }
    std::string text;
    for (;;) {
        scan::CursorRecord record;
        // Cleared before each read so that the message after the loop cannot show an errno left by
        // earlier work.
        errno = 0;
        // A negative result means the end of the table or a real failure; the error code tested
        // after the loop tells which.
        if (scan::ReadCursorRecord(candidates, record) < 0)
            break;
        if (record.key == nullptr || record.value == nullptr) {
            TARN_LOG(kLogError, "get cursor data failed");
            return false;
        }
        uint32_t firstId = 0;
        if (!ReadSetText(record.value.get(), record.valueLength, text, firstId))
            return false;
        if (!visit(text, firstId))
            return false;
        // The cursor steps on from where it stands, so a visitor must not move the cursor of this
        // same handle.
        if (TLIBCBdbCursorSetType(candidates, TARNBDB_CURSOR_NEXT) < 0) {
            TARN_LOG(kLogError, "set db cursor failed,.");
            return false;
        }
    }
    if (TLIBCErrGet() != TLIBC_ERR_BDB_END) {
        TARN_LOG_ERRNO(kLogError, "get db cursor data failed.");
        return false;
    }
    return true;
}

bool ReadCandidateSets(TARNBDB *candidates, const std::vector<uint64_t> &keys,
                       const SetVisitor &visit) {
    if (TLIBCBdbCursorSetType(candidates, TARNBDB_CURSOR_FIRST) < 0) {
        TARN_LOG(kLogError, "set db cursor failed,.");
        return false;
    }
    scan::CursorRecord first;
    errno = 0;
    // An empty table is no failure here: the end-of-table error passes, and each get below then
    // finds no key.
    if (scan::ReadCursorRecord(candidates, first) < 0 && TLIBCErrGet() != TLIBC_ERR_BDB_END) {
        TARN_LOG_ERRNO(kLogError, "get db cursor data failed.");
        return false;
    }
    std::string text;
    for (const uint64_t key : keys) {
        const std::string keyText = scan::KeyText(key);
        void *value = nullptr;
        int valueLength = 0;
        errno = 0;
        // The stored key includes its NUL, hence the length plus one; without it the lookup would
        // ask for a different key.
        const int got = TLIBCBdbGet(candidates, keyText.c_str(),
                                    static_cast<int>(keyText.size() + 1), &value, &valueLength);
        const scan::PlatformBuffer owned(value);
        if (got < 0) {
            if (TLIBCErrGet() == TLIBC_ERR_BDB_NOKEY)
                continue;
            TARN_LOG_ERRNO(kLogError, "get key failed [%s].", keyText.c_str());
            return false;
        }
        uint32_t firstId = 0;
        if (!ReadSetText(value, valueLength, text, firstId) || !visit(text, firstId))
            return false;
    }
    return true;
}

RankedSets::RankedSets(std::string scratchPath, std::size_t chunkBytes)
    : mostChunkBytes_(chunkBytes), byFirstId_(scratchPath + ".ids"), spilled_(scratchPath) {}

bool RankedSets::Rank(TARNBDB *candidates, FileHandler &files,
                      const std::vector<uint64_t> *multiFileKeys) {
    ranking_ = std::make_unique<StepProgress>(TARN_PROGRESS_RANKING, 0, 0, 0);
    const SetVisitor keep = [this](const std::string &text, uint32_t firstId) {
        return Keep(text, firstId);
    };
    const bool walked = multiFileKeys == nullptr
                            ? WalkCandidateSets(candidates, keep)
                            : ReadCandidateSets(candidates, *multiFileKeys, keep);
    // After a failed walk the sets kept so far are incomplete, so they are not sized or sorted.
    const bool ranked = walked && RankKept(files);
    ranking_.reset();
    return ranked;
}

bool RankedSets::Rank(CandidateRuns &runs, FileHandler &files) {
    ranking_ = std::make_unique<StepProgress>(TARN_PROGRESS_RANKING, 0, 0, 0);
    std::string text;
    // MergeSeveral returns false both when a run cannot be read and when Keep fails. Only the
    // first is logged here, and kept tells them apart.
    bool kept = true;
    errno = 0;
    const bool merged =
        runs.MergeSeveral([this, &text, &kept](unsigned long, const std::vector<uint32_t> &ids) {
            // Building the text the table would store gives both sources the same tie-breaks in
            // RanksBefore.
            WriteSetText(ids, text);
            kept = Keep(text, ids.front());
            return kept;
        });
    if (!merged) {
        if (kept)
            TARN_LOG_ERRNO(kLogError, "read candidates failed");
        ranking_.reset();
        return false;
    }
    const bool ranked = RankKept(files);
    ranking_.reset();
    return ranked;
}

bool RankedSets::RankKept(FileHandler &files) {
    // Sets are never split between memory and disk: a spill empties chunk_, and later sets go
    // straight to the table.
    if (!byFirstId_.Empty())
        return RankSpilled(files);
    if (!ReadFirstSizes(files, firstIds_, chunk_))
        return false;
    // Every file of a set is counted at the first one's size: size 100 with "4,9,15" adds 300
    // bytes.
    for (const CandidateSet &set : chunk_)
        totals_.bytes += set.size * FilesOf(set.text);
    std::sort(chunk_.begin(), chunk_.end(), RanksBefore);
    return true;
}

// Walks the sets by first id, reading each size where the walk of file.db stands, into the
// table by rank. A missing record fails the set first in table order, as in memory.
bool RankedSets::RankSpilled(FileHandler &files) {
    uint32_t firstFailed = UINT32_MAX;
    uint32_t failedId = 0;
    DeferredLines failedLines;
    std::string text;
    uint32_t number = 0;
    File file;
    for (;;) {
        const Take taken = byFirstId_.Next(text, &number);
        if (taken == Take::kFailed)
            return false;
        if (taken == Take::kEnd)
            break;
        uint32_t firstId = 0;
        static_cast<void>(ParseFirstId(text, firstId));  // parsed when it was kept
        DeferredLines lines;
        bool found = false;
        {
            const LogDeferral deferral(lines);
            found = files.Get(firstId, file);
        }
        if (found) {
            SendLines(lines);
            // Sets go into the rank table before it is known whether a later read fails, so its
            // contents count only when this method returns true.
            if (!spilled_.Add(file.size, text))
                return false;
            totals_.bytes += file.size * FilesOf(text);
        } else if (number < firstFailed) {
            firstFailed = number;
            failedId = firstId;
            failedLines = std::move(lines);
        }
    }
    byFirstId_.Remove();
    if (firstFailed == UINT32_MAX)
        return true;
    SendLines(failedLines);
    TARN_LOG(kLogError, "get file failed (%u)", failedId);
    return false;
}

bool RankedSets::Keep(const std::string &text, uint32_t firstId) {
    if (IsSingleFile(text))
        return true;
    const uint64_t setFiles = FilesOf(text);
    ++totals_.sets;
    totals_.files += setFiles;
    if (ranking_)
        ranking_->Add(setFiles, 0, 4096);
    if (!byFirstId_.Empty())
        return byFirstId_.AddByFirstId(firstId, text);
    chunk_.push_back({0, text});
    firstIds_.push_back(firstId);
    // Unsized is counted in advance for the array ReadFirstSizes builds later, beside the sets
    // themselves.
    chunkBytes_ += sizeof(CandidateSet) + sizeof(Unsized) + text.size();
    return chunkBytes_ < mostChunkBytes_ || SpillChunk();
}

// Moves the sets kept in memory, in table order, to the table by first id.
bool RankedSets::SpillChunk() {
    // The adding order must stay the table's, as RankSpilled compares the numbers it gets back to
    // find the first failed set.
    for (std::size_t i = 0; i < chunk_.size(); ++i) {
        if (!byFirstId_.AddByFirstId(firstIds_[i], chunk_[i].text))
            return false;
    }
    chunk_.clear();
    firstIds_.clear();
    chunkBytes_ = 0;
    return true;
}

Take RankedSets::Next(std::string &text, uint64_t *size) {
    if (!spilled_.Empty())
        return spilled_.Next(text, nullptr, size);
    if (next_ == chunk_.size())
        return Take::kEnd;
    // The size must be taken before the text, because moving the text out also advances next_.
    // Each set is thus handed out once.
    if (size != nullptr)
        *size = chunk_[next_].size;
    text = std::move(chunk_[next_++].text);
    return Take::kSet;
}

}  // namespace tarn::dup
