#include "scan/sum_lookup.h"

#include <algorithm>

namespace tarn::scan {
namespace {

constexpr std::size_t kFirstPlaceCount = 64;
constexpr std::size_t kHeadBytes = sizeof(uint64_t);

// The first bytes of a text of the given length, zero after its end. Each byte is read at
// most at the terminating NUL, so the reads stay inside the text, and their number does not
// depend on the length. A text shorter than kHeadBytes ends in a zero byte here: equal heads
// mean equal texts. Longer texts have equal heads when they share their first bytes.
uint64_t HeadOf(const char *text, std::size_t length) {
    uint64_t head = 0;
    for (std::size_t i = 0; i < kHeadBytes; ++i) {
        const auto byte = static_cast<unsigned char>(text[std::min(i, length)]);
        head |= static_cast<uint64_t>(byte) << (8 * i);
    }
    return head;
}

bool HoldsWholeText(uint64_t head) {
    return (head >> (8 * (kHeadBytes - 1))) == 0;
}

// Extensions are short: their head and category are spread by one multiply.
std::size_t PlaceHash(FileType type, uint64_t head) {
    const uint64_t hash = (head + static_cast<uint64_t>(type)) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

}  // namespace

FolderSum &ExtensionSums::In(Maps &maps, FileType type, const char *extension) {
    const std::string_view text(extension);
    const uint64_t head = HeadOf(extension, text.size());
    if (!places_.empty()) {
        const std::size_t mask = places_.size() - 1;
        for (std::size_t i = PlaceHash(type, head) & mask;; i = (i + 1) & mask) {
            const Place &place = places_[i];
            if (place.entry == nullptr)
                break;
            if (place.head == head && place.type == type &&
                (HoldsWholeText(head) || place.extension == text))
                return *place.entry;
        }
    }
    auto &entry = *maps[type].try_emplace(std::string(text)).first;
    Remember(Place{head, entry.first, type, &entry.second});
    return entry.second;
}

void ExtensionSums::Forget() {
    places_.clear();
    taken_ = 0;
}

void ExtensionSums::Remember(const Place &place) {
    // Sparse, so that most searches end at their first place.
    if (4 * (taken_ + 1) > places_.size())
        Grow();
    const std::size_t mask = places_.size() - 1;
    std::size_t i = PlaceHash(place.type, place.head) & mask;
    while (places_[i].entry != nullptr)
        i = (i + 1) & mask;
    places_[i] = place;
    ++taken_;
}

void ExtensionSums::Grow() {
    std::vector<Place> old(places_.empty() ? kFirstPlaceCount : 2 * places_.size());
    old.swap(places_);
    taken_ = 0;
    for (const Place &place : old) {
        if (place.entry != nullptr)
            Remember(place);
    }
}

}  // namespace tarn::scan
