#include "dup/candidate_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <tarn/merge_heap.h>
#include <tarn/scratch_file.h>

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

[[nodiscard]] bool WriteAll(int fd, const char *bytes, std::size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

[[nodiscard]] bool ReadAll(int fd, char *bytes, std::size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t read = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            if (read == 0)
                errno = EIO;  // the file is shorter than its runs
            return false;
        }
        bytes += read;
        size -= static_cast<std::size_t>(read);
        offset += static_cast<uint64_t>(read);
    }
    return true;
}

// Where the merge stands in one run.
class RunReader {
  public:
    RunReader(int fd, uint64_t first, uint64_t count, std::size_t age)
        : fd_(fd), next_(first), left_(count), age_(age) {}

    // Reads the first entries; false with errno set.
    [[nodiscard]] bool Start() { return Fill(); }
    bool Done() const { return at_ == buffer_.size(); }
    const Entry &Current() const { return buffer_[at_]; }
    // Newer runs have a greater age and come first among equal keys.
    std::size_t Age() const { return age_; }

    // Moves on; false with errno set when the next entries cannot be read.
    [[nodiscard]] bool Advance() {
        ++at_;
        return at_ < buffer_.size() || Fill();
    }

  private:
    bool Fill() {
        const auto count = static_cast<std::size_t>(std::min<uint64_t>(left_, kReadEntries));
        buffer_.resize(count);
        at_ = 0;
        if (count == 0)
            return true;
        if (!ReadAll(fd_, reinterpret_cast<char *>(buffer_.data()), count * sizeof(Entry),
                     next_ * sizeof(Entry))) {
            buffer_.clear();
            return false;
        }
        next_ += count;
        left_ -= count;
        return true;
    }

    int fd_;
    uint64_t next_;  // entry of the file read next
    uint64_t left_;  // entries of the run not read yet
    std::size_t age_;
    std::vector<Entry> buffer_;
    std::size_t at_ = 0;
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

CandidateRuns::CandidateRuns(std::string directory) : directory_(std::move(directory)) {}

CandidateRuns::~CandidateRuns() {
    Clear();
}

void CandidateRuns::ForgetSeveral() {
    severalFd_.reset();
    severalEntries_ = 0;
}

void CandidateRuns::Clear() {
    ForgetSeveral();
    runs_.clear();
    entries_ = 0;
    fd_.reset();
}

bool CandidateRuns::Add(const Candidates &sorted) {
    if (sorted.empty())
        return true;
    ForgetSeveral();
    if (!fd_.valid()) {
        fd_ = platform::OpenScratchFile(directory_, ".tarn-candidates-");
        if (!fd_.valid())
            return false;
    }
    std::vector<Entry> entries(sorted.size());
    std::transform(sorted.begin(), sorted.end(), entries.begin(),
                   [](const DupFileHandler::Candidate &c) {
                       return Entry{c.key, c.id};
                   });
    if (!WriteAll(fd_.get(), reinterpret_cast<const char *>(entries.data()),
                  entries.size() * sizeof(Entry), entries_ * sizeof(Entry))) {
        return false;
    }
    runs_.push_back({entries_, entries.size()});
    entries_ += entries.size();
    return true;
}

bool CandidateRuns::Merge(const KeyVisitor &visit) const {
    std::vector<RunReader> readers;
    readers.reserve(runs_.size());
    for (std::size_t age = 0; age < runs_.size(); ++age) {
        readers.emplace_back(fd_.get(), runs_[age].first, runs_[age].count, age);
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
    if (severalFd_.valid())
        return ReadSeveral(visit);
    // Keeping them is worth a try only: a file that cannot be written is dropped in silence.
    platform::UniqueFd fd = platform::OpenScratchFile(directory_, ".tarn-candidates-");
    std::vector<Entry> buffer;
    uint64_t kept = 0;
    const auto writeBuffer = [&fd, &buffer, &kept] {
        if (fd.valid() && !WriteAll(fd.get(), reinterpret_cast<const char *>(buffer.data()),
                                    buffer.size() * sizeof(Entry), kept * sizeof(Entry)))
            fd.reset();
        kept += buffer.size();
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
    if (merged && fd.valid()) {
        severalFd_ = std::move(fd);
        severalEntries_ = kept;
    }
    if (merged)
        errno = savedErrno;
    return merged;
}

bool CandidateRuns::ReadSeveral(const KeyVisitor &visit) const {
    RunReader reader(severalFd_.get(), 0, severalEntries_, 0);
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
