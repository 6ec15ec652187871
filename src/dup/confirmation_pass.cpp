#include "dup/confirmation_pass.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <tarnreport/options.h>

#include "common/error_value.h"
#include "common/log.h"
#include "dup/candidate_hash.h"
#include "dup/candidate_sets.h"
#include "dup/hash_threads.h"
#include "dup/share_roots.h"
#include "dup/temporary_table.h"
#include "dup/written_keys.h"
#include "scan/file_path.h"
#include "scan/key_text.h"
#include "scan/table_file.h"

namespace tarn::dup {

namespace {

// Files hashed together, per thread: enough to keep every thread busy to the end of a batch,
// few enough that little is hashed beyond the limit. A full hash reads whole files, so its
// batches also end at a number of bytes.
constexpr std::size_t kSampleFilesPerThread = 32;
constexpr std::size_t kFullFilesPerThread = 4;
constexpr uint64_t kFullBytesPerThread = uint64_t{256} << 20;

// A group of one candidate set, with the position of its first file in the set.
struct Group {
    unsigned long firstPosition = 0;
    IdList ids;
};

// What files of one group have in common: the content hash and what the candidate rule
// compares. Equal candidate keys do not make these equal, as the key is a 32-bit hash of them.
// The modification time is the one read when hashing, as file.db keeps only its low 32 bits.
struct GroupKey {
    uint64_t size = 0;
    std::string name;   // empty when names may differ
    int64_t mtime = 0;  // 0 when modification times may differ
    uint64_t hash = 0;

    bool operator<(const GroupKey &other) const {
        return std::tie(size, name, mtime, hash) <
               std::tie(other.size, other.name, other.mtime, other.hash);
    }
};

// One file of a set being split, and what each step logged, to be sent in the order of a pass
// that takes one file after the other.
struct Job {
    uint32_t id = 0;
    File file;
    CandidateFile candidate;
    bool resolved = false;
    DeferredLines resolveLines;
    CandidateHash hash;
    bool hashed = false;
    DeferredLines hashLines;
};

struct PendingSet {
    IdList ids;
    DeferredLines readLines;
    std::size_t firstJob = 0;
    std::size_t jobCount = 0;
};

enum class Read { kSet, kEnd, kFailed };
using SetSource = std::function<Read(IdList &ids)>;

enum class End { kDone, kReadFailed, kGroupFailed };

// Takes a set's groups; false ends the pass.
using SetTaker = std::function<bool(const IdList &set, std::vector<Group> &groups)>;

// The groups of one set's files (at least two files each) in the order of their first file,
// so that group numbers, and where the limit cuts, follow the candidate record rather than
// hash values. A second name of a file already in its group is left out.
std::vector<Group> GatherGroups(const Job *jobs, std::size_t count, const Classifier &criteria) {
    struct Gathered {
        unsigned long firstPosition = 0;
        IdList ids;
        std::set<std::pair<dev_t, ino_t>> files;
    };
    std::map<GroupKey, Gathered> gathered;
    for (std::size_t position = 0; position < count; ++position) {
        const Job &job = jobs[position];
        if (!job.hashed)
            continue;
        GroupKey key;
        key.size = job.file.size;
        if (criteria.anyFileName == 0)
            key.name = job.file.name;
        if (criteria.anyMtime == 0)
            key.mtime = job.hash.mtime;
        key.hash = job.hash.value;
        const auto [entry, isNew] = gathered.try_emplace(std::move(key));
        Gathered &group = entry->second;
        if (isNew)
            group.firstPosition = position;
        if (group.files.emplace(job.hash.device, job.hash.inode).second)
            group.ids.push_back(job.id);
    }
    std::vector<Group> groups;
    for (auto &[key, group] : gathered) {
        if (group.ids.size() >= 2)
            groups.push_back({group.firstPosition, std::move(group.ids)});
    }
    std::sort(groups.begin(), groups.end(),
              [](const Group &a, const Group &b) { return a.firstPosition < b.firstPosition; });
    return groups;
}

// Sets read and their files found, to be hashed together.
struct Batch {
    std::vector<PendingSet> sets;
    std::vector<Job> jobs;
    Read last = Read::kSet;    // how reading ended: kSet when the batch was full
    DeferredLines lastLines;   // what the read that ended it logged
    bool pathMissing = false;  // its last file has no path: nothing is read after it
};

class SetSplitter {
  public:
    SetSplitter(FileHandler &files, bool fullHash)
        : files_(files),
          fullHash_(fullHash),
          threads_(HashThreads::MachineThreads()),
          roots_(files) {}

    // Splits the sets of source in order and hands each set of two or more files with its
    // groups to take, which returns false to end the pass. wantsMore is asked before each set is
    // taken. A set that cannot be read ends the pass after "get DB record failed", a file whose
    // path is not available after "get file path failed [id]". While one batch is hashed, the next
    // is read.
    End Run(const SetSource &source, const std::function<bool()> &wantsMore, const SetTaker &take) {
        if (!wantsMore())
            return End::kDone;
        Batch current;
        Batch next;
        Fill(source, current);
        for (;;) {
            BeginHashing(current);
            const bool readOn = current.last == Read::kSet && !current.pathMissing;
            if (readOn)
                Fill(source, next);
            threads_.Finish();
            End end = End::kDone;
            if (!Process(current, wantsMore, take, end) || !readOn)
                return end;
            std::swap(current, next);
        }
    }

  private:
    // Reads sets and finds their files until the batch is full, the source ends or fails, or a
    // file's path is not available.
    void Fill(const SetSource &source, Batch &batch) {
        batch.sets.clear();
        batch.jobs.clear();
        batch.last = Read::kSet;
        batch.lastLines.clear();
        batch.pathMissing = false;
        const std::size_t threads = HashThreads::MachineThreads();
        const std::size_t mostFiles =
            threads * (fullHash_ ? kFullFilesPerThread : kSampleFilesPerThread);
        const uint64_t mostBytes = fullHash_ ? threads * kFullBytesPerThread : UINT64_MAX;
        uint64_t bytes = 0;
        while (batch.jobs.size() < mostFiles && bytes < mostBytes) {
            PendingSet set;
            Read read;
            {
                const LogDeferral deferral(set.readLines);
                read = source(set.ids);
            }
            if (read != Read::kSet) {
                batch.last = read;
                batch.lastLines = std::move(set.readLines);
                return;
            }
            set.firstJob = batch.jobs.size();
            if (set.ids.size() >= 2) {
                for (const uint32_t id : set.ids) {
                    Job &job = batch.jobs.emplace_back();
                    job.id = id;
                    if (!Resolve(job)) {
                        batch.pathMissing = true;
                        break;
                    }
                    bytes += job.file.size;
                }
            }
            set.jobCount = batch.jobs.size() - set.firstJob;
            batch.sets.push_back(std::move(set));
            if (batch.pathMissing)
                return;
        }
    }

    bool Resolve(Job &job) {
        const LogDeferral deferral(job.resolveLines);
        job.resolved =
            scan::ReadFileAndPath(files_, job.id, job.file, job.candidate.path, &folderPaths_);
        job.candidate.size = job.file.size;
        job.candidate.mtime = job.file.mtime;
        if (job.resolved)
            roots_.Place(job.file.shareId, job.candidate);
        return job.resolved;
    }

    void BeginHashing(Batch &batch) {
        threads_.Begin(batch.jobs.size(), [this, &batch](std::size_t index) {
            Job &job = batch.jobs[index];
            if (!job.resolved)
                return;
            const LogDeferral deferral(job.hashLines);
            job.hashed = HashCandidate(job.candidate, fullHash_, job.hash);
        });
    }

    // Sends what the batch logged and hands its sets' groups to take, in order. False when the
    // pass ends in this batch, with how in end.
    bool Process(Batch &batch, const std::function<bool()> &wantsMore, const SetTaker &take,
                 End &end) {
        for (PendingSet &set : batch.sets) {
            SendLines(set.readLines);
            if (set.ids.size() >= 2) {
                if (!Report(batch, set)) {
                    end = End::kGroupFailed;
                    return false;
                }
                std::vector<Group> groups =
                    GatherGroups(batch.jobs.data() + set.firstJob, set.jobCount, classifier);
                if (!take(set.ids, groups))
                    return false;
            }
            if (!wantsMore())
                return false;
        }
        SendLines(batch.lastLines);
        if (batch.last == Read::kFailed) {
            TARN_LOG(kLogError, "get DB record failed");
            end = End::kReadFailed;
            return false;
        }
        return batch.last == Read::kSet;
    }

    // Sends what finding and hashing the set's files logged; false at a file without a path.
    bool Report(const Batch &batch, const PendingSet &set) {
        for (std::size_t i = set.firstJob; i < set.firstJob + set.jobCount; ++i) {
            const Job &job = batch.jobs[i];
            SendLines(job.resolveLines);
            if (!job.resolved) {
                TARN_LOG(kLogError, "get file path failed [%u]", job.id);
                return false;
            }
            SendLines(job.hashLines);
            if (!job.hashed) {
                TARN_LOG(kLogMinor, fullHash_ ? "full hash failed [%s]" : "sample hash failed [%s]",
                         job.candidate.path.c_str());
            }
        }
        return true;
    }

    FileHandler &files_;
    const bool fullHash_;
    HashThreads threads_;
    scan::FolderPaths folderPaths_;
    ShareRoots roots_;
};

// What a pass read of its source: the sets of two or more files and their files, and whether
// the source came to its end.
class CountedSource {
  public:
    explicit CountedSource(const SetSource &source) : source_(source) {}

    Read operator()(IdList &ids) {
        const Read read = source_(ids);
        if (read == Read::kSet && ids.size() >= 2) {
            ++sets_;
            files_ += ids.size();
        }
        ended_ = read != Read::kSet;
        return read;
    }

    // Reads the sets the pass did not take, to count them; false after logging when the
    // source cannot be read to its end.
    [[nodiscard]] bool ReadToEnd() {
        IdList ids;
        while (!ended_) {
            if ((*this)(ids) == Read::kFailed) {
                TARN_LOG(kLogError, "get DB record failed");
                return false;
            }
        }
        return true;
    }

    uint64_t sets() const { return sets_; }
    uint64_t files() const { return files_; }

  private:
    const SetSource &source_;
    uint64_t sets_ = 0;
    uint64_t files_ = 0;
    bool ended_ = false;
};

// Splits the sets of source into numbered groups written to output, up to the limit of files,
// and counts in left the sets of two or more files whose groups were not all written, with
// their files outside the written groups. False after logging when a set cannot be read or
// split or a group cannot be written.
[[nodiscard]] bool SplitInto(FileHandler &files, bool fullHash, uint32_t limit,
                             const SetSource &source, DBHandler<unsigned long, IdList> &output,
                             TARN_DUPLICATES_LEFT &left) {
    uint32_t fileCount = 0;
    unsigned long groupNumber = 0;
    bool writeFailed = false;
    uint64_t setsDone = 0;   // sets whose groups were all written
    uint64_t filesDone = 0;  // their files, and those of the written groups of a set cut short
    const auto wantsMore = [&] { return !writeFailed && fileCount < limit; };
    const auto take = [&](const IdList &set, std::vector<Group> &groups) {
        uint64_t written = 0;
        for (const Group &group : groups) {
            fileCount += static_cast<uint32_t>(group.ids.size());
            if (fileCount > limit) {
                filesDone += written;
                return false;
            }
            if (!output.put(groupNumber, group.ids)) {
                TARN_LOG(kLogError, "write hash record failed");
                writeFailed = true;
                return false;
            }
            ++groupNumber;
            written += group.ids.size();
        }
        ++setsDone;
        filesDone += set.size();
        return true;
    };
    CountedSource counted(source);
    const SetSource read = [&counted](IdList &ids) { return counted(ids); };
    switch (SetSplitter(files, fullHash).Run(read, wantsMore, take)) {
        case End::kDone:
            break;
        case End::kReadFailed:
            return false;
        case End::kGroupFailed:
            TARN_LOG(kLogError, "failed to group list");
            return false;
    }
    if (writeFailed || !counted.ReadToEnd())
        return false;
    left.setsLeft = counted.sets() - setsDone;
    left.filesLeft = counted.files() - filesDone;
    return true;
}

}  // namespace

Confirmation::Outcome Confirmation::SamplePass(DupFileHandler &handler, uint32_t limit,
                                               TARN_DUPLICATES_LEFT &left) {
    TARNBDB *temporaryHandle = nullptr;
    if (!handler.BeginRewrite(temporaryHandle))
        return Outcome::kRankingFailed;
    TemporaryTable<unsigned long, IdList> output(temporaryHandle);
    RankedSets sets(scan::TablePath(handler.directory_, kRankingTableName));
    {
        const ErrorStep step("ranking the duplicate candidates");
        if (!handler.RankSets(sets))
            return Outcome::kRankingFailed;
    }
    const SetSource source = [&sets](IdList &ids) {
        std::string text;
        switch (sets.Next(text)) {
            case Take::kEnd:
                return Read::kEnd;
            case Take::kFailed:
                return Read::kFailed;
            case Take::kSet:
                break;
        }
        return Parsor<unsigned long, IdList>::getDataObject(text.c_str(), text.size() + 1, ids)
                   ? Read::kSet
                   : Read::kFailed;
    };
    const ErrorStep step("comparing samples of the candidate files");
    if (!SplitInto(*handler.fileHandler_, false, limit, source, output.table(), left))
        return Outcome::kSplitFailed;
    const ErrorStep writing("writing the duplicate groups");
    if (!output.Close()) {
        TARN_LOG(kLogError, "close DB failed [%s]", handler.directory_.c_str());
        return Outcome::kSplitFailed;
    }
    if (!handler.ReplaceByTmpDB()) {
        TARN_LOG(kLogError, "failed to change handler db");
        return Outcome::kSplitFailed;
    }
    return Outcome::kDone;
}

bool Confirmation::Compare(DupFileHandler &handler, bool fullHash, uint32_t limit,
                           TARN_DUPLICATES_LEFT &left) {
    TARNBDB *temporaryHandle = nullptr;
    if (!handler.BeginRewrite(temporaryHandle))
        return false;
    TemporaryTable<unsigned long, IdList> output(temporaryHandle);
    handler.SetCursor(DB_OPT_ASCENDING);
    const SetSource source = [&handler](IdList &ids) {
        unsigned long key = 0;
        bool done = false;
        if (handler.GetNext(key, ids, done))
            return Read::kSet;
        return done ? Read::kEnd : Read::kFailed;
    };
    const ErrorStep step(fullHash ? "comparing the whole contents of the files"
                                  : "comparing samples of the files");
    if (!SplitInto(*handler.fileHandler_, fullHash, limit, source, output.table(), left))
        return false;
    const ErrorStep writing("writing the duplicate groups");
    if (!output.Close()) {
        TARN_LOG(kLogError, "close DB failed [%s]", handler.directory_.c_str());
        return false;
    }
    if (!handler.ReplaceByTmpDB()) {
        TARN_LOG(kLogError, "failed to change handler db");
        return false;
    }
    return true;
}

bool Confirmation::GroupList(DupFileHandler &handler, const IdList &ids,
                             std::unordered_map<unsigned long, IdList> &groups, bool fullHash) {
    if (!handler.fileHandler_) {
        TARN_LOG(kLogError, "sanity check failed (invalid parameter)");
        return false;
    }
    groups.clear();
    if (ids.size() < 2)
        return true;
    bool read = false;
    const SetSource source = [&ids, &read](IdList &set) {
        if (read)
            return Read::kEnd;
        read = true;
        set = ids;
        return Read::kSet;
    };
    const auto take = [&groups](const IdList &, std::vector<Group> &split) {
        for (Group &group : split)
            groups.emplace(group.firstPosition, std::move(group.ids));
        return true;
    };
    SetSplitter splitter(*handler.fileHandler_, fullHash);
    return splitter.Run(
               source, [] { return true; }, take) == End::kDone;
}

}  // namespace tarn::dup
