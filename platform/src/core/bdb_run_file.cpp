#include "bdb_run_file.h"

#include <lmdb.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include <tarn/merge_heap.h>

#include "bdb_key_hash.h"
#include "bdb_key_order.h"
#include "bdb_record_frame.h"

namespace tarn::platform {

namespace {

// Bytes of records between two keys kept in memory: what a search reads of a run. The keys
// kept are a part of a table's memory that grows with its records; a search of a run, which
// comes only for a key the filters let through, reads a few kilobytes more.
constexpr std::size_t kBlockBytes = 8192;
// Bytes of a run written to the file at once.
constexpr std::size_t kOutputBytes = std::size_t{1} << 20;
// Bytes each run reads at once while the runs are merged.
constexpr std::size_t kMergeReadBytes = std::size_t{64} << 10;

// A record of a run: its frame, the key, the value.
struct FrameCodec {
    static constexpr std::size_t kHeaderBytes = sizeof(RecordFrame);
    static std::size_t RecordSize(const char *at) { return RecordFrame::Read(at).RecordSize(); }
};

}  // namespace

struct BdbRunFile::Run {
    // The first key and the file offset of every block. The keys are packed into one text:
    // a string per block cost more memory than the run's filter.
    class Fences {
      public:
        bool Empty() const { return offsets_.empty(); }
        std::size_t Count() const { return offsets_.size(); }
        std::uint64_t LastOffset() const { return offsets_.back(); }
        std::uint64_t Offset(std::size_t fence) const { return offsets_[fence]; }
        void Add(std::string_view key, std::uint64_t offset) {
            keys_.append(key);
            keyEnds_.push_back(static_cast<std::uint32_t>(keys_.size()));
            offsets_.push_back(offset);
        }
        // The first fence whose key is greater than the key: its block and the ones after it
        // cannot hold the key.
        std::size_t After(std::string_view key) const {
            std::size_t low = 0;
            std::size_t high = Count();
            while (low < high) {
                const std::size_t middle = low + (high - low) / 2;
                if (KeyBefore(key, Key(middle)))
                    high = middle;
                else
                    low = middle + 1;
            }
            return low;
        }

      private:
        std::string_view Key(std::size_t fence) const {
            const std::size_t begin = fence == 0 ? 0 : keyEnds_[fence - 1];
            return std::string_view(keys_).substr(begin, keyEnds_[fence] - begin);
        }
        std::string keys_;
        std::vector<std::uint32_t> keyEnds_;  // a run's fence keys are far below 4 GiB
        std::vector<std::uint64_t> offsets_;
    };

    // False when the run cannot hold the key: its filter says so, or the key is beyond its
    // last one.
    bool MayHold(std::string_view key, std::uint64_t hash) const {
        return (!filtered || filter.MayHold(hash)) && !KeyBefore(lastKey, key);
    }

    // The block that holds the key if the run does; false when the key is before its first.
    bool BlockOf(std::string_view key, std::uint64_t &offset, std::size_t &length) const {
        const std::size_t after = fences.After(key);
        if (after == 0)
            return false;
        offset = fences.Offset(after - 1);
        const std::uint64_t blockEnd = after == fences.Count() ? end : fences.Offset(after);
        length = static_cast<std::size_t>(blockEnd - offset);
        return true;
    }

    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    Fences fences;
    BdbKeyFilter filter;
    bool filtered = false;  // the filter's memory was had
    std::string lastKey;
    std::size_t records = 0;
};

// Reads one run's records in order, a large piece of the file at a time. The key and value
// stay valid until the next Advance.
class BdbRunFile::Reader {
  public:
    Reader(const BdbRunFile &file, const Run &run, std::size_t age)
        : age(age), records_(file.file_, run.begin, run.end, kMergeReadBytes) {}

    // Moves to the next record: false at the end of the run, or with result set on failure.
    [[nodiscard]] bool Advance(RunResult &result) {
        if (!records_.Advance(result))
            return false;
        const char *record = records_.Record();
        const RecordFrame frame = RecordFrame::Read(record);
        key = frame.Key(record);
        value = frame.Value(record);
        head = KeyWord(key, 0);
        tail = KeyWord(key, 8);
        return true;
    }

    // The merge orders the readers by their keys' first sixteen bytes as two numbers, and
    // only keys equal in those by their whole text: a byte-wise comparison per step was most
    // of the cost of a merge. Below zero, zero or above as this key comes before the other's,
    // equals it or comes after it.
    int Compare(const Reader &other) const {
        if (head != other.head)
            return head < other.head ? -1 : 1;
        if (tail != other.tail)
            return tail < other.tail ? -1 : 1;
        return key.compare(other.key);
    }

    std::string_view key;
    std::string_view value;
    std::uint64_t head = 0;  // key bytes 0-7, big-endian, zero-padded
    std::uint64_t tail = 0;  // key bytes 8-15
    const std::size_t age;   // the run's place in the file: greater is newer

  private:
    RunReader<FrameCodec> records_;
};

BdbRunFile::BdbRunFile(std::string directory) : file_(std::move(directory), ".tarn-runs-") {}
BdbRunFile::~BdbRunFile() {
    Close();
}

void BdbRunFile::Close() {
    ForgetBlocks();
    runs_.clear();
    records_ = 0;
    open_.reset();
    file_.Close();
}

// The file is made by the run's first write.
RunResult BdbRunFile::StartRun(std::size_t count) {
    if (output_.empty())
        output_.resize(kOutputBytes);
    outputUsed_ = 0;
    open_ = std::make_unique<Run>();
    open_->begin = file_.End();
    // Without the filter's memory the run is searched for every key.
    open_->filtered = open_->filter.Allocate(BdbKeyFilter::BlocksFor(count));
    return 0;
}

RunResult BdbRunFile::AddRecord(std::string_view key, std::string_view value, std::uint64_t hash) {
    Run &run = *open_;
    assert(run.records == 0 || KeyBefore(LastKeyAdded(), key));
    ++run.records;
    const std::uint64_t offset = file_.End() + outputUsed_;
    if (run.fences.Empty() || offset - run.fences.LastOffset() >= kBlockBytes)
        run.fences.Add(key, offset);
    if (run.filtered)
        run.filter.Add(hash);
    const std::size_t size = RecordFrame::Size(key, value);
    if (outputUsed_ + size > output_.size()) {
        const RunResult result = FlushOutput();
        if (result != 0)
            return result;
        // A record larger than the output buffer gets a buffer of its size.
        if (size > output_.size())
            output_.resize(size);
    }
    RecordFrame::Write(output_.data() + outputUsed_, key, value);
    lastRecordAt_ = outputUsed_;
    outputUsed_ += size;
    return 0;
}

std::string_view BdbRunFile::LastKeyAdded() const {
    if (outputUsed_ == 0)
        return open_->lastKey;
    const char *last = output_.data() + lastRecordAt_;
    return RecordFrame::Read(last).Key(last);
}

// The run's last key is taken from the output as it leaves, not copied with every record.
RunResult BdbRunFile::FlushOutput() {
    if (outputUsed_ == 0)
        return 0;
    open_->lastKey.assign(LastKeyAdded());
    const RunResult result = file_.Append(output_.data(), outputUsed_);
    if (result == 0)
        outputUsed_ = 0;
    return result;
}

RunResult BdbRunFile::KeepRun(RunAge age) {
    open_->end = file_.End();
    if (open_->fences.Empty()) {
        open_.reset();
        return 0;
    }
    records_ += open_->records;
    runs_.insert(age == RunAge::kNewest ? runs_.end() : runs_.begin(), std::move(open_));
    return 0;
}

// A run that could not start has nothing to drop.
RunResult BdbRunFile::DropRun(RunResult failure) {
    if (open_ == nullptr)
        return failure;
    file_.CutTo(open_->begin);
    outputUsed_ = 0;
    open_.reset();
    return failure;
}

RunResult BdbRunFile::Find(std::string_view key, std::string &value) {
    const std::uint64_t hash = KeyHash(key);
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
        const RunResult result = FindIn(**run, key, hash, value);
        if (result != MDB_NOTFOUND)
            return result;
    }
    return MDB_NOTFOUND;
}

RunResult BdbRunFile::FindIn(const Run &run, std::string_view key, std::uint64_t hash,
                             std::string &value) {
    std::uint64_t begin = 0;
    std::size_t length = 0;
    if (!run.MayHold(key, hash) || !run.BlockOf(key, begin, length))
        return MDB_NOTFOUND;
    KeptBlock *block = nullptr;
    const RunResult result = ReadBlock(begin, length, block);
    return result != 0 ? result : SearchBlock(*block, key, value);
}

// A flush searches in ascending key order: a key not before the record where the last search
// of this block stopped is searched from there. Each record's key is compared once, by words,
// not by two calls of memcmp: a block holds hundreds.
RunResult BdbRunFile::SearchBlock(KeptBlock &block, std::string_view key, std::string &value) {
    const char *bytes = block.bytes.data();
    const std::size_t length = block.bytes.size();
    std::size_t at = 0;
    if (block.resumeAt < length &&
        KeyCompare(RecordFrame::Read(bytes + block.resumeAt).Key(bytes + block.resumeAt), key) <=
            0) {
        at = block.resumeAt;
    }
    for (; at < length;) {
        if (length - at < sizeof(RecordFrame))
            return EIO;
        const RecordFrame frame = RecordFrame::Read(bytes + at);
        if (length - at < frame.RecordSize())
            return EIO;
        const int order = KeyCompare(frame.Key(bytes + at), key);
        if (order >= 0)
            block.resumeAt = at;
        if (order == 0) {
            value.assign(frame.Value(bytes + at));
            return 0;
        }
        if (order > 0)
            break;
        at += frame.RecordSize();
    }
    return MDB_NOTFOUND;
}

// The block at `offset`: one of the blocks kept, or read into the place taken longest ago.
RunResult BdbRunFile::ReadBlock(std::uint64_t offset, std::size_t length, KeptBlock *&block) {
    for (KeptBlock &kept : keptBlocks_) {
        if (kept.offset == offset && kept.bytes.size() == length) {
            block = &kept;
            return 0;
        }
    }
    KeptBlock &place = keptBlocks_[nextPlace_];
    nextPlace_ = (nextPlace_ + 1) % keptBlocks_.size();
    place.offset = kNoBlock;
    place.resumeAt = 0;
    place.bytes.resize(length);
    const RunResult result = file_.ReadAt(offset, length, place.bytes.data());
    if (result != 0)
        return result;
    place.offset = offset;
    block = &place;
    return 0;
}

// Runs written after these ones may lie where they lay.
void BdbRunFile::ForgetBlocks() {
    for (KeptBlock &kept : keptBlocks_)
        kept.offset = kNoBlock;
}

// A k-way merge over the runs with a heap of their readers, the smallest key on top and, of
// equal keys, the newest run's first; the older records of that key are passed over.
RunResult BdbRunFile::Merge(const RecordSink &write) {
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<Reader *> heap;
    RunResult result = 0;
    for (std::size_t age = 0; age < runs_.size() && result == 0; ++age) {
        readers.push_back(std::make_unique<Reader>(*this, *runs_[age], age));
        if (readers.back()->Advance(result))
            heap.push_back(readers.back().get());
    }
    const auto later = [](const Reader *a, const Reader *b) {
        const int order = a->Compare(*b);
        return order != 0 ? order > 0 : a->age < b->age;
    };
    std::make_heap(heap.begin(), heap.end(), later);
    // Advances the reader on top of the heap, which leaves the heap when it ends.
    const auto advanceTop = [&] {
        if (heap.front()->Advance(result)) {
            SiftDownTop(heap, later);
            return;
        }
        heap.front() = heap.back();
        heap.pop_back();
        if (!heap.empty())
            SiftDownTop(heap, later);
    };
    std::string written;
    std::uint64_t writtenHead = 0;
    std::uint64_t writtenTail = 0;
    // Whether the top reader's key is the one written last.
    const auto topWritten = [&] {
        const Reader &top = *heap.front();
        return top.head == writtenHead && top.tail == writtenTail && top.key == written;
    };
    while (result == 0 && !heap.empty()) {
        assert(written.empty() || KeyBefore(written, heap.front()->key));
        result = write(heap.front()->key, heap.front()->value);
        if (result != 0)
            break;
        written.assign(heap.front()->key);
        writtenHead = heap.front()->head;
        writtenTail = heap.front()->tail;
        advanceTop();
        while (result == 0 && !heap.empty() && topWritten())
            advanceTop();
    }
    Clear();
    return result;
}

void BdbRunFile::Clear() {
    ForgetBlocks();
    runs_.clear();
    records_ = 0;
    file_.Truncate();
}

}  // namespace tarn::platform
