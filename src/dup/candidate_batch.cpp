// Ordering and writing a batch of duplicate candidates.
#include "dup/candidate_batch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/log.h"
#include "scan/key_text.h"
#include "scan/platform_buffer.h"

namespace tarn::dup {
namespace {

constexpr int kKeyBits = 64;
// Candidates ahead whose written-key bit is fetched while the current one is put.
constexpr std::ptrdiff_t kPrefetchAhead = 8;
constexpr int kDigitBits = 11;  // three passes over candidate keys of 32 bits
constexpr uint64_t kDigitMask = (uint64_t{1} << kDigitBits) - 1;

std::size_t Digit(const DupFileHandler::Candidate &candidate, int shift) {
    return static_cast<std::size_t>((candidate.key >> shift) & kDigitMask);
}

// One stable counting pass over the digit at shift.
void ScatterByDigit(const Candidates &from, Candidates &to, int shift) {
    std::array<std::size_t, kDigitMask + 1> next{};
    for (const auto &candidate : from)
        ++next[Digit(candidate, shift)];
    std::size_t start = 0;
    for (std::size_t &slot : next) {
        const std::size_t count = slot;
        slot = start;
        start += count;
    }
    for (const auto &candidate : from)
        to[next[Digit(candidate, shift)]++] = candidate;
}

// The key bits in which some candidate differs from the first.
uint64_t VaryingBits(const Candidates &batch) {
    const uint64_t first = batch.front().key;
    uint64_t varying = 0;
    for (const auto &candidate : batch)
        varying |= candidate.key ^ first;
    return varying;
}

// Whether the table holds ids under the key. A read that fails for another reason than a
// missing key counts as holding some: the put that follows reads again and reports it.
bool HoldsIds(TARNBDB *db, unsigned long key) {
    const std::string keyText = scan::KeyText(key);
    void *stored = nullptr;
    int storedLength = 0;
    const int got = TLIBCBdbGet(db, keyText.c_str(), static_cast<int>(keyText.size() + 1), &stored,
                                &storedLength);
    const scan::PlatformBuffer owned(stored);
    return got == 0 || TLIBCErrGet() != TLIBC_ERR_BDB_NOKEY;
}

// Puts the ids in front of those stored under the key, and notes in written the keys that
// come to hold two or more.
bool PutIds(DBHandler<unsigned long, IdList> &table, WrittenKeys &written, unsigned long key,
            const IdList &ids) {
    if (!written.MayHold(key)) {
        if (ids.size() >= 2)
            written.AddRepeated(key);
        return table.putNew(key, ids);
    }
    if (!written.RepeatedKnown())
        return table.put(key, ids);
    // The bit stands for 256 keys: most keys it lets through were never written, and a key
    // found absent needs no merge.
    if (ids.size() >= 2 || HoldsIds(table.getRawDB(), key)) {
        written.AddRepeated(key);
        return table.put(key, ids);
    }
    return table.putNew(key, ids);
}

}  // namespace

void SortByKey(Candidates &batch) {
    if (batch.size() < 2)
        return;
    const uint64_t varying = VaryingBits(batch);
    Candidates scratch(batch.size());
    Candidates *from = &batch;
    Candidates *to = &scratch;
    for (int shift = 0; shift < kKeyBits; shift += kDigitBits) {
        if (((varying >> shift) & kDigitMask) == 0)
            continue;
        ScatterByDigit(*from, *to, shift);
        std::swap(from, to);
    }
    if (from != &batch)
        batch.swap(scratch);
}

bool WriteCandidates(DBHandler<unsigned long, IdList> &table, WrittenKeys &written,
                     Candidates &batch) {
    SortByKey(batch);
    // One list reused for every key: resizing keeps its nodes.
    IdList ids;
    auto group = batch.begin();
    while (group != batch.end()) {
        const unsigned long key = group->key;
        if (batch.end() - group > kPrefetchAhead)
            written.Prefetch(group[kPrefetchAhead].key);
        const auto groupEnd = std::find_if(
            group, batch.end(), [key](const DupFileHandler::Candidate &c) { return c.key != key; });
        ids.resize(static_cast<std::size_t>(groupEnd - group));
        std::transform(group, groupEnd, ids.begin(),
                       [](const DupFileHandler::Candidate &c) { return c.id; });
        if (!PutIds(table, written, key, ids)) {
            TARN_LOG(kLogError, "write data failed");
            batch.erase(batch.begin(), group);
            return false;
        }
        written.Add(key);
        group = groupEnd;
    }
    batch.clear();
    return true;
}

}  // namespace tarn::dup
