// The volume usage history as the tool reads it back: every stored volume with its samples and
// the library's forecast of its days until full.
#ifndef TARN_TOOL_VOLUME_HISTORY_H
#define TARN_TOOL_VOLUME_HISTORY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnreport/history.h>

namespace tarn::tool {

// The longest volume name the library's volume records hold (its C boundary): a history that
// names a volume by more cannot be matched to a record, so the library forecasts nothing for it.
inline constexpr size_t kLongestVolumeName = sizeof(VOLUME_FORECAST::name) - 1;

struct StoredSample {
    int64_t time = 0;  // seconds since the epoch
    uint64_t used = 0;
    uint64_t free = 0;
    std::string percent;
};

struct StoredVolume {
    std::string name;      // cut to kLongestVolumeName bytes when nameCut
    bool nameCut = false;  // the history names it by more than a record holds
    // None when the library made no forecast: no older sample shows growth of a unit (a byte)
    // a second, or the name was cut.
    std::optional<int32_t> daysUntilFull;
    std::vector<StoredSample> samples;  // newest first
};

// Every volume of the history, in the order of their first samples. False when the history
// cannot be read (the library logged why). The forecast prints its trace lines to standard
// output.
bool ReadStoredVolumes(std::vector<StoredVolume> &volumes);

}  // namespace tarn::tool

#endif
