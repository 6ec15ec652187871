// Short ways to the sums a file adds to. The totals stay in the records' node-based maps, whose
// entries keep their address until they are erased; what is here remembers such addresses, so
// that most files reach their sums without hashing the key and walking a bucket, and reach an
// extension's sums without the std::string the maps would make of its text. Whoever empties or
// replaces the maps must Forget what was remembered of them.
#ifndef TARN_SCAN_SUM_LOOKUP_H
#define TARN_SCAN_SUM_LOOKUP_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tarnreport/tables.h>

namespace tarn::scan {

// The entries of the last few owners met in one map; once every place is taken, a new owner
// takes the places in turn. The files of one folder mostly have one owner or a few.
template <typename Sums>
class RecentOwners {
  public:
    // The owner's entry in sums, made from zero when missing. sums is the map remembered
    // since the last Forget.
    [[nodiscard]] Sums &In(std::unordered_map<uint32_t, Sums> &sums, uint32_t owner) {
        // Every place is compared, into a mask of the places that hold the owner, so that
        // the search does not branch on which one does: owners come in no order a branch
        // could learn (a compiler turns a select of the entry in the loop into such a branch).
        unsigned matches = 0;
        for (std::size_t i = 0; i < kPlaces; ++i)
            matches |= static_cast<unsigned>(owners_[i] == owner) << i;
        matches &= (1u << count_) - 1;
        if (matches != 0)
            return *entries_[static_cast<std::size_t>(__builtin_ctz(matches))];
        Sums &entry = sums[owner];
        const std::size_t place = count_ < kPlaces ? count_++ : next_++ % kPlaces;
        owners_[place] = owner;
        entries_[place] = &entry;
        return entry;
    }

    void Forget() {
        count_ = 0;
        next_ = 0;
    }

  private:
    static constexpr std::size_t kPlaces = 8;

    std::array<uint32_t, kPlaces> owners_{};
    std::array<Sums *, kPlaces> entries_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

// The entries of every (category, extension) met in one share's per-category maps, in an
// open-addressing table keyed by the extension's first bytes. Those bytes are kept in the
// table as one word, so that a search compares a word instead of texts of a few bytes, whose
// lengths a branch could not learn.
class ExtensionSums {
  public:
    using Maps = std::array<std::unordered_map<std::string, FolderSum>, kFileTypeCount>;

    // The entry of the NUL-terminated extension text in maps[type], made from zero when
    // missing; type is 0..8. maps is the one remembered since the last Forget.
    [[nodiscard]] FolderSum &In(Maps &maps, FileType type, const char *extension);

    void Forget();

  private:
    // extension views the key of the map entry, which lives as long as the entry.
    struct Place {
        uint64_t head = 0;  // the first bytes of extension, as HeadOf gives them
        std::string_view extension;
        FileType type = FILE_TYPE_OTHER;
        FolderSum *entry = nullptr;  // null: a free place
    };

    void Remember(const Place &place);
    void Grow();

    std::vector<Place> places_;  // a power of two of them, at most a quarter taken
    std::size_t taken_ = 0;
};

}  // namespace tarn::scan

// The open folder that took the last file, and its owners: a folder's files come one after
// another.
struct FolderHandler::SumLookup {
    uint32_t folderId = 0;
    Folder *folder = nullptr;  // null: no folder remembered
    tarn::scan::RecentOwners<FolderSum> owners;
};

struct ShareHandler::SumLookup {
    tarn::scan::RecentOwners<TypeSums> owners;
    tarn::scan::ExtensionSums extensions;

    void Forget() {
        owners.Forget();
        extensions.Forget();
    }
};

#endif
