// The candidate keys written to a dup.db that was empty when opened, one bit per range of 256
// keys. A key whose bit is clear was never written, so its put has no stored ids to merge and
// need not read the table for them. The bits are in key order: a flush, which writes its keys
// in ascending order, walks them front to back, where a hashed filter's probes are a cache
// miss each.
//
// It also keeps, exactly, the keys that came to hold two or more ids: the sample pass reads
// only those sets instead of walking every set of one file. Their memory is bounded: past
// kMostRepeated notes they are forgotten, and the pass walks every set, as on a table written
// some other way.
#ifndef TARN_DUP_WRITTEN_KEYS_H
#define TARN_DUP_WRITTEN_KEYS_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarn::dup {

class WrittenKeys {
  public:
    // The table holds nothing: no key is written.
    void Start() {
        bits_.assign(kWords, 0);
        repeated_.clear();
        repeatedKnown_ = true;
    }
    // The table was written some other way: any key may be there.
    void Stop() {
        bits_.clear();
        bits_.shrink_to_fit();
        ForgetRepeated();
    }
    // Whether every key of the table was written since Start, so that the keys of its sets of
    // two or more files are known.
    bool Known() const { return !bits_.empty(); }
    // Whether Repeated holds every key of a set of two or more files.
    bool RepeatedKnown() const { return Known() && repeatedKnown_; }

    bool MayHold(unsigned long key) const {
        if (bits_.empty())
            return true;
        const std::uint32_t bucket = Bucket(key);
        return (bits_[bucket / 64] >> (bucket % 64) & 1) != 0;
    }

    // Asks for the key's bit ahead of MayHold or Add: the ranges of a flush's keys lie far
    // apart, and a bit fetched in time costs nothing.
    void Prefetch(unsigned long key) const {
        if (!bits_.empty())
            __builtin_prefetch(&bits_[Bucket(key) / 64], 1);
    }

    void Add(unsigned long key) {
        if (bits_.empty())
            return;
        const std::uint32_t bucket = Bucket(key);
        bits_[bucket / 64] |= std::uint64_t{1} << (bucket % 64);
    }

    // The key holds two or more ids now (or may: a key noted needlessly costs one read).
    void AddRepeated(unsigned long key) {
        if (!RepeatedKnown())
            return;
        if (repeated_.size() == kMostRepeated)
            ForgetRepeated();
        else
            repeated_.push_back(key);
    }

    // The keys noted by AddRepeated, ascending, each once.
    const std::vector<std::uint64_t> &Repeated() {
        std::sort(repeated_.begin(), repeated_.end());
        repeated_.erase(std::unique(repeated_.begin(), repeated_.end()), repeated_.end());
        return repeated_;
    }

    // A walk of every set reads a record in a fraction of the time a get takes: past some
    // 500,000 sets of several files, it costs little more than reading them alone.
    static constexpr std::size_t kMostRepeated = std::size_t{1} << 19;  // 4 MiB

  private:
    void ForgetRepeated() {
        repeated_.clear();
        repeated_.shrink_to_fit();
        repeatedKnown_ = false;
    }

    static constexpr std::uint32_t kBuckets = std::uint32_t{1} << 24;
    static constexpr std::size_t kWords = kBuckets / 64;  // 2 MiB

    // Candidate keys have 32 bits; wider ones fold their upper half in.
    static std::uint32_t Bucket(unsigned long key) {
        const auto folded =
            static_cast<std::uint32_t>(key ^ (static_cast<std::uint64_t>(key) >> 32));
        return folded >> 8;
    }

    std::vector<std::uint64_t> bits_;  // empty: stopped
    // Appended batch by batch, sorted when read: most keys hold one file, so this stays short.
    std::vector<std::uint64_t> repeated_;
    bool repeatedKnown_ = false;
};

}  // namespace tarn::dup

#endif
