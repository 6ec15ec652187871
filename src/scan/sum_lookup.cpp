#include "scan/sum_lookup.h"

namespace tarn::scan {
namespace {

constexpr std::size_t kFirstPlaceCount = 64;

// FNV-1a over the extension's bytes, started from the category. Extensions are short, so a
// hash of one multiply per byte beats a stronger one; the table only needs them spread.
std::size_t PlaceHash(FileType type, std::string_view extension) {
    uint64_t hash = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(type);
    for (const char c : extension) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// Extensions are a few bytes: a loop is quicker than a call of memcmp.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

}  // namespace

FolderSum &ExtensionSums::In(Maps &maps, FileType type, std::string_view extension) {
    const std::size_t hash = PlaceHash(type, extension);
    if (!places_.empty()) {
        const std::size_t mask = places_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Place &place = places_[i];
            if (place.entry == nullptr)
                break;
            if (place.type == type && SameText(place.extension, extension))
                return *place.entry;
        }
    }
    auto &entry = *maps[type].try_emplace(std::string(extension)).first;
    Remember(Place{entry.first, type, &entry.second});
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
    std::size_t i = PlaceHash(place.type, place.extension) & mask;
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
