// Ranked attribute maps: the 200 largest and 200 smallest values of one file attribute, kept
// in bounded heaps while files stream in and written to size.db, mtime.db or atime.db.
#ifndef TARNREPORT_RANKED_MAP_H
#define TARNREPORT_RANKED_MAP_H

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tarnreport/export.h>
#include <tarnreport/tables.h>

enum MapType : int {
    MAP_TYPE_SIZE = 0,   // st_size, "size.db"
    MAP_TYPE_MTIME = 1,  // st_mtime, "mtime.db"
    MAP_TYPE_ATIME = 2,  // st_atime of files untouched for 90 days, "atime.db"
};

// Table file name of each map type.
TARN_EXPORT extern const std::array<const char *, 3> MapDBName;

template <typename T>
class Map;

// Not thread-safe. Destroying a map without Close loses its entries and leaves the table open.
template <>
class TARN_EXPORT Map<unsigned long> {
  public:
    // Opens directory/MapDBName[type] with the flags; throws ERR_OPENDB.
    Map(const std::string &directory, int mode, MapType type);

    // Keeps the file while it is among the 200 largest or the 200 smallest entries so far.
    void Insert(uint32_t fileId, const unsigned long &value) {
        // Once both heaps are full, most files rank in neither; they are turned away by the two
        // bounds alone, without looking at the heaps.
        const Entry entry(value, fileId);
        if (smallestTop_ < entry && entry < largestTop_)
            return;
        Keep(entry);
    }
    // Writes the retained entries (one record per value) and empties the heaps.
    bool FlushDB();
    // Writes the retained entries and closes the table; the table is closed also when the
    // write fails, and the result is false then.
    bool Close();
    // Adds the ids retained in memory; complete only before Close.
    void GetAllFileIdx(std::set<uint32_t> &ids) const;

    bool Put(unsigned long key, const IdList &ids);
    bool Get(const unsigned long &key, IdList &ids);
    void SetCursor(DBOptType option);
    bool GetNext(unsigned long &key, IdList &ids, bool &done);

  private:
    using Entry = std::pair<unsigned long, uint32_t>;  // (value, file id)

    // Offers the entry to both heaps and renews the bounds.
    void Keep(const Entry &entry);
    void RenewBounds();

    std::vector<Entry> largest_;   // heap, top = smallest entry
    std::vector<Entry> smallest_;  // heap, top = largest entry
    std::unordered_map<unsigned long, IdList> index_;
    std::unique_ptr<DBHandler<unsigned long, IdList>> table_;
    // The tops of the two heaps while they are full; while one is not, a bound no entry passes.
    Entry largestTop_{0, 0};
    Entry smallestTop_{std::numeric_limits<unsigned long>::max(),
                       std::numeric_limits<uint32_t>::max()};
};

#endif
