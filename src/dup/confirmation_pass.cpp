#include "dup/confirmation_pass.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <tarnreport/duplicate_groups.h>
#include <tarnreport/options.h>

#include "common/error_value.h"
#include "common/log.h"
#include "common/name_escape.h"
#include "common/progress_hook.h"
#include "dup/candidate_hash.h"
#include "dup/candidate_sets.h"
#include "dup/group_store.h"
#include "dup/hash_threads.h"
#include "dup/lost_candidates.h"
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

// A group of one candidate set, with the position of its first file in the set, and what
// hashing saw of each of its files.
struct Group {
    unsigned long firstPosition = 0;
    uint64_t size = 0;
    IdList ids;
    std::vector<CandidateHash> copies;  // beside ids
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
        std::vector<CandidateHash> copies;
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
        if (group.files.emplace(job.hash.device, job.hash.inode).second) {
            group.ids.push_back(job.id);
            group.copies.push_back(job.hash);
        }
    }
    std::vector<Group> groups;
    for (auto &[key, group] : gathered) {
        if (group.ids.size() >= 2)
            groups.push_back(
                {group.firstPosition, key.size, std::move(group.ids), std::move(group.copies)});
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

    // Tells progress of each set of two or more files taken, with its files' bytes.
    void TellProgress(StepProgress *progress) { progress_ = progress; }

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
                if (progress_ != nullptr)
                    progress_->Add(set.ids.size(), BytesOf(batch, set));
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

    static uint64_t BytesOf(const Batch &batch, const PendingSet &set) {
        uint64_t bytes = 0;
        for (std::size_t i = set.firstJob; i < set.firstJob + set.jobCount; ++i)
            bytes += batch.jobs[i].file.size;
        return bytes;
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
                         EscapeName(job.candidate.path).c_str());
                RememberLostCandidate(job.candidate.path, job.hash.loss);
            }
        }
        return true;
    }

    FileHandler &files_;
    const bool fullHash_;
    StepProgress *progress_ = nullptr;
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

// A group as dupgroups.db keeps it.
StoredGroup StoredGroupOf(const Group &group, int64_t listedNumber) {
    StoredGroup stored;
    stored.size = group.size;
    stored.listedNumber = listedNumber;
    auto id = group.ids.begin();
    for (const CandidateHash &hash : group.copies) {
        StoredCopy copy;
        copy.id = *id++;
        copy.device = hash.device;
        copy.inode = hash.inode;
        copy.mtimeNs = hash.mtimeNs;
        copy.ctimeNs = hash.ctimeNs;
        copy.uid = hash.uid;
        copy.gid = hash.gid;
        copy.mode = hash.mode;
        stored.copies.push_back(copy);
    }
    return stored;
}

// Splits the sets of source into numbered groups written to output, up to the limit of files,
// and counts in left the sets of two or more files whose groups were not all written, with
// their files outside the written groups. With a store, the groups written go into it too; a
// complete pass goes on beyond the limit, stores every group and leaves nothing out. False
// after logging when a set cannot be read or split or a group cannot be written.
[[nodiscard]] bool SplitInto(FileHandler &files, bool fullHash, uint32_t limit,
                             const SetSource &source, DBHandler<unsigned long, IdList> &output,
                             TARN_DUPLICATES_LEFT &left, GroupStoreWriter *store, bool complete,
                             StepProgress *progress) {
    uint32_t fileCount = 0;
    unsigned long groupNumber = 0;
    bool writeFailed = false;
    bool limitReached = false;  // no more groups go into output
    uint64_t setsDone = 0;      // sets whose groups were all written
    uint64_t filesDone = 0;     // their files, and those of the written groups of a set cut short
    const auto wantsMore = [&] {
        limitReached = limitReached || fileCount >= limit;
        return !writeFailed && (complete || !limitReached);
    };
    const auto take = [&](const IdList &set, std::vector<Group> &groups) {
        uint64_t written = 0;
        const bool wholeSet = !limitReached;
        for (const Group &group : groups) {
            int64_t listed = -1;
            if (!limitReached) {
                fileCount += static_cast<uint32_t>(group.ids.size());
                limitReached = fileCount > limit;
                if (limitReached)
                    filesDone += written;
            }
            if (!limitReached) {
                if (!output.put(groupNumber, group.ids)) {
                    TARN_LOG(kLogError, "write hash record failed");
                    writeFailed = true;
                    return false;
                }
                listed = static_cast<int64_t>(groupNumber++);
                written += group.ids.size();
            }
            if (store != nullptr && (complete || listed >= 0) &&
                !store->Add(StoredGroupOf(group, listed))) {
                writeFailed = true;
                return false;
            }
            if (limitReached && !complete)
                return false;
        }
        if (wholeSet && !limitReached) {
            ++setsDone;
            filesDone += set.size();
        }
        return true;
    };
    CountedSource counted(source);
    const SetSource read = [&counted](IdList &ids) { return counted(ids); };
    SetSplitter splitter(files, fullHash);
    splitter.TellProgress(progress);
    switch (splitter.Run(read, wantsMore, take)) {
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
    left = {};
    if (!complete) {
        left.setsLeft = counted.sets() - setsDone;
        left.filesLeft = counted.files() - filesDone;
    }
    return true;
}

std::string StorePath(const std::string &directory, const char *name) {
    return directory + "/" + name;
}

// The end of a pass that rewrote dup.db: the temporary table closed and put in its place, then
// the pass's groups in dupgroups.db. False after logging.
// The sets of two or more files in the table and their bytes, for the progress of a pass over
// them: the groups of a sample pass, at most the limit's files. Zero after a read that failed;
// the pass reads them again and reports it.
RankedSets::Totals GroupTotals(DupFileHandler &handler, FileHandler &files) {
    RankedSets::Totals totals;
    DeferredLines ignored;
    const LogDeferral deferral(ignored);
    handler.SetCursor(DB_OPT_ASCENDING);
    unsigned long key = 0;
    IdList ids;
    bool done = false;
    File file;
    while (handler.GetNext(key, ids, done)) {
        if (ids.size() < 2)
            continue;
        if (!files.Get(ids.front(), file))
            return {};
        ++totals.sets;
        totals.files += ids.size();
        totals.bytes += file.size * ids.size();
    }
    return done ? totals : RankedSets::Totals{};
}

[[nodiscard]] bool FinishRewrite(TemporaryTable<unsigned long, IdList> &output,
                                 const std::string &directory, const std::function<bool()> &replace,
                                 GroupStoreWriter *store) {
    const ErrorStep step("writing the duplicate groups");
    if (!output.Close()) {
        TARN_LOG(kLogError, "close DB failed [%s]", directory.c_str());
        return false;
    }
    if (!replace()) {
        TARN_LOG(kLogError, "failed to change handler db");
        return false;
    }
    return store == nullptr || store->CloseInto(StorePath(directory, kDuplicateGroupsTable));
}

}  // namespace

Confirmation::Outcome Confirmation::SamplePass(DupFileHandler &handler, uint32_t limit,
                                               bool complete, TARN_DUPLICATES_LEFT &left) {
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
    GroupStoreWriter store;
    {
        const ErrorStep step("comparing samples of the candidate files");
        const RankedSets::Totals &totals = sets.totals();
        StepProgress progress(TARN_PROGRESS_SAMPLE_PASS, totals.sets, totals.files, totals.bytes);
        if (!store.Open(StorePath(handler.directory_, kNextDuplicateGroupsTable)) ||
            !SplitInto(*handler.fileHandler_, false, limit, source, output.table(), left, &store,
                       complete, &progress))
            return Outcome::kSplitFailed;
    }
    const auto replace = [&handler] { return handler.ReplaceByTmpDB(); };
    return FinishRewrite(output, handler.directory_, replace, &store) ? Outcome::kDone
                                                                      : Outcome::kSplitFailed;
}

bool Confirmation::Compare(DupFileHandler &handler, bool fullHash, uint32_t limit,
                           TARN_DUPLICATES_LEFT &left) {
    return CompareInto(handler, fullHash, limit, left, nullptr);
}

bool Confirmation::CompareInto(DupFileHandler &handler, bool fullHash, uint32_t limit,
                               TARN_DUPLICATES_LEFT &left, GroupStoreWriter *store) {
    TARNBDB *temporaryHandle = nullptr;
    if (!handler.BeginRewrite(temporaryHandle))
        return false;
    TemporaryTable<unsigned long, IdList> output(temporaryHandle);
    const RankedSets::Totals totals = GroupTotals(handler, *handler.fileHandler_);
    handler.SetCursor(DB_OPT_ASCENDING);
    const SetSource source = [&handler](IdList &ids) {
        unsigned long key = 0;
        bool done = false;
        if (handler.GetNext(key, ids, done))
            return Read::kSet;
        return done ? Read::kEnd : Read::kFailed;
    };
    {
        const ErrorStep step(fullHash ? "comparing the whole contents of the files"
                                      : "comparing samples of the files");
        StepProgress progress(fullHash ? TARN_PROGRESS_FULL_PASS : TARN_PROGRESS_SAMPLE_PASS,
                              totals.sets, totals.files, totals.bytes);
        if (!SplitInto(*handler.fileHandler_, fullHash, limit, source, output.table(), left, store,
                       false, &progress))
            return false;
    }
    const auto replace = [&handler] { return handler.ReplaceByTmpDB(); };
    return FinishRewrite(output, handler.directory_, replace, store);
}

bool Confirmation::FullPass(DupFileHandler &handler, uint32_t limit, bool complete,
                            TARN_DUPLICATES_LEFT &left) {
    if (!HasStoredGroups(handler.directory_))
        return Compare(handler, true, limit, left);
    GroupStoreWriter store;
    if (!store.Open(StorePath(handler.directory_, kNextDuplicateGroupsTable)))
        return false;
    if (!complete)
        return CompareInto(handler, true, limit, left, &store);
    left = {};
    return CompleteFullPass(handler, store);
}

// Every stored group split by the full hash. The groups of the sets dup.db lists are numbered
// for dup.db in the order dup.db lists those sets, as a full pass over dup.db numbers them;
// they hold at most the limit of files, so they wait in memory until the end.
bool Confirmation::CompleteFullPass(DupFileHandler &handler, GroupStoreWriter &store) {
    TARNBDB *temporaryHandle = nullptr;
    if (!handler.BeginRewrite(temporaryHandle))
        return false;
    TemporaryTable<unsigned long, IdList> output(temporaryHandle);
    std::map<int64_t, std::vector<Group>> listed;
    bool failed = false;
    {
        StoredGroupReader groups(handler.directory_);
        // The dup.db numbers of the sets read and not yet split, oldest first: the splitter
        // reads ahead, and hands over the groups of every set (each has two files or more) in
        // the order it read them.
        std::deque<int64_t> numbers;
        const SetSource source = [&groups, &numbers](IdList &ids) {
            StoredGroup group;
            bool done = false;
            if (!groups.Next(group, done))
                return done ? Read::kEnd : Read::kFailed;
            ids.clear();
            for (const StoredCopy &copy : group.copies)
                ids.push_back(copy.id);
            numbers.push_back(group.listedNumber);
            return Read::kSet;
        };
        const auto take = [&](const IdList &, std::vector<Group> &split) {
            const int64_t number = numbers.front();
            numbers.pop_front();
            if (number >= 0) {
                std::vector<Group> &kept = listed[number];
                std::move(split.begin(), split.end(), std::back_inserter(kept));
                return true;
            }
            for (const Group &group : split) {
                if (!store.Add(StoredGroupOf(group, -1))) {
                    failed = true;
                    return false;
                }
            }
            return true;
        };
        const auto wantsMore = [&failed] { return !failed; };
        StepProgress progress(TARN_PROGRESS_FULL_PASS, 0, 0, 0);
        SetSplitter splitter(*handler.fileHandler_, true);
        splitter.TellProgress(&progress);
        const End end = splitter.Run(source, wantsMore, take);
        if (end == End::kGroupFailed)
            TARN_LOG(kLogError, "failed to group list");
        if (end != End::kDone || failed)
            return false;
    }
    unsigned long groupNumber = 0;
    for (const auto &[number, split] : listed) {
        for (const Group &group : split) {
            if (!output.table().put(groupNumber, group.ids)) {
                TARN_LOG(kLogError, "write hash record failed");
                return false;
            }
            if (!store.Add(StoredGroupOf(group, static_cast<int64_t>(groupNumber))))
                return false;
            ++groupNumber;
        }
    }
    const auto replace = [&handler] { return handler.ReplaceByTmpDB(); };
    return FinishRewrite(output, handler.directory_, replace, &store);
}

void Confirmation::DropStoredGroups(DupFileHandler &handler) {
    for (const char *name : {kDuplicateGroupsTable, kNextDuplicateGroupsTable})
        static_cast<void>(std::remove(StorePath(handler.directory_, name).c_str()));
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
