#include "dup/candidate_runs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <tarn/merge_heap.h>

namespace tarn::dup {

namespace {

// One candidate in the file; scratch of this process only, never a stored format.
struct Entry {
    uint64_t key;
    uint64_t id;
};

// Entries read from a run at a time: 8 KiB, so that the runs of ten million candidates merge
// in some 8 MiB.
constexpr std::size_t kReadEntries = 512;

constexpr const char *kFilePrefix = ".tarn-candidates-";

struct EntryCodec {
    static constexpr std::size_t kHeaderBytes = sizeof(Entry);
    static constexpr std::size_t RecordSize(const char *) { return sizeof(Entry); }
};

// Where the merge stands in one run.
class RunReader {
  public:
    RunReader(const platform::RunFile &file, uint64_t begin, uint64_t end, std::size_t age)
        : records_(file, begin, end, kReadEntries * sizeof(Entry)), age_(age) {}

    // Reads the first entry; false with errno set.
    [[nodiscard]] bool Start() { return Advance(); }
    bool Done() const { return done_; }
    const Entry &Current() const { return current_; }
    // Newer runs have a greater age and come first among equal keys.
    std::size_t Age() const { return age_; }

    // Moves on; false with errno set when the next entries cannot be read.
    [[nodiscard]] bool Advance() {
        int result = 0;
        if (records_.Advance(result)) {
            std::memcpy(&current_, records_.Record(), sizeof current_);
            return true;
        }
        done_ = true;
        if (result != 0)
            errno = result;  // the run ends before its last entry, or a read failed
        return result == 0;
    }

  private:
    platform::RunReader<EntryCodec> records_;
    std::size_t age_;
    Entry current_{};
    bool done_ = false;
};

// A run in the merge's heap, with its current key at hand: the comparisons read no reader.
struct Head {
    uint64_t key;
    std::size_t age;
    RunReader *reader;
};

// Heap order: the smallest key on top, the newest run first among equal keys.
bool ComesAfter(const Head &a, const Head &b) {
    return a.key != b.key ? a.key > b.key : a.age < b.age;
}

}  // namespace

CandidateRuns::CandidateRuns(std::string directory)
    : directory_(std::move(directory)), file_(directory_, kFilePrefix) {}

CandidateRuns::~CandidateRuns() {
    Clear();
}

void CandidateRuns::ForgetSeveral() {
    several_.reset();
}

void CandidateRuns::Clear() {
    ForgetSeveral();
    runs_.clear();
    file_.Close();
}

bool CandidateRuns::Add(const Candidates &sorted) {
    if (sorted.empty())
        return true;
    ForgetSeveral();
    std::vector<Entry> entries(sorted.size());
    std::transform(sorted.begin(), sorted.end(), entries.begin(),
                   [](const DupFileHandler::Candidate &c) {
                       return Entry{c.key, c.id};
                   });
    const uint64_t begin = file_.End();
    if (file_.Append(reinterpret_cast<const char *>(entries.data()),
                     entries.size() * sizeof(Entry)) != 0) {
        return false;
    }
    runs_.push_back({begin, file_.End()});
    return true;
}

bool CandidateRuns::Merge(const KeyVisitor &visit) const {
    std::vector<RunReader> readers;
    readers.reserve(runs_.size());
    for (std::size_t age = 0; age < runs_.size(); ++age) {
        readers.emplace_back(file_, runs_[age].begin, runs_[age].end, age);
        if (!readers.back().Start())
            return false;
    }
    std::vector<Head> heap;
    for (RunReader &reader : readers) {
        if (!reader.Done())
            heap.push_back({reader.Current().key, reader.Age(), &reader});
    }
    std::make_heap(heap.begin(), heap.end(), ComesAfter);
    std::vector<uint32_t> ids;
    uint64_t key = 0;
    while (!heap.empty()) {
        Head &top = heap.front();
        if (!ids.empty() && top.key != key) {
            if (!visit(key, ids))
                return false;
            ids.clear();
        }
        key = top.key;
        RunReader &reader = *top.reader;
        // A run holds a key's ids together: take them all before the next run's.
        do {
            ids.push_back(static_cast<uint32_t>(reader.Current().id));
            if (!reader.Advance())
                return false;
        } while (!reader.Done() && reader.Current().key == key);
        if (reader.Done()) {
            std::pop_heap(heap.begin(), heap.end(), ComesAfter);
            heap.pop_back();
        } else {
            top.key = reader.Current().key;
            platform::SiftDownTop(heap, ComesAfter);  // the top's key grew
        }
    }
    return ids.empty() || visit(key, ids);
}

bool CandidateRuns::MergeSeveral(const KeyVisitor &visit) {
    if (several_ != nullptr)
        return ReadSeveral(visit);
    // Keeping them is worth a try only: a file that cannot be written is dropped in silence.
    auto kept = std::make_unique<platform::RunFile>(directory_, kFilePrefix);
    bool keeping = true;
    std::vector<Entry> buffer;
    const auto writeBuffer = [&kept, &keeping, &buffer] {
        if (keeping && kept->Append(reinterpret_cast<const char *>(buffer.data()),
                                    buffer.size() * sizeof(Entry)) != 0)
            keeping = false;
        buffer.clear();
    };
    const int savedErrno = errno;
    const bool merged = Merge([&](unsigned long key, const std::vector<uint32_t> &ids) {
        if (ids.size() < 2)
            return true;
        for (const uint32_t id : ids)
            buffer.push_back({key, id});
        if (buffer.size() >= kReadEntries * 8)
            writeBuffer();
        return visit(key, ids);
    });
    if (merged)
        writeBuffer();
    if (merged && keeping)
        several_ = std::move(kept);
    if (merged)
        errno = savedErrno;
    return merged;
}

bool CandidateRuns::ReadSeveral(const KeyVisitor &visit) const {
    RunReader reader(*several_, 0, several_->End(), 0);
    if (!reader.Start())
        return false;
    std::vector<uint32_t> ids;
    while (!reader.Done()) {
        const uint64_t key = reader.Current().key;
        ids.clear();
        do {
            ids.push_back(static_cast<uint32_t>(reader.Current().id));
            if (!reader.Advance())
                return false;
        } while (!reader.Done() && reader.Current().key == key);
        if (!visit(key, ids))
            return false;
    }
    return true;
}

}  // namespace tarn::dup
