#include "model/volume_history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <tarnreport/time_list.h>

namespace tarn::tool {

namespace {

// Samples are kept under the profile "global", the history every profile shares.
constexpr const char *kHistoryProfile = "global";
// The days a listed record starts with: the library leaves them when it makes no forecast.
constexpr int32_t kNoForecast = std::numeric_limits<int32_t>::min();

// The caller's side of the library's volume list: records and samples are malloc'ed blocks.
class VolumeList {
  public:
    VolumeList() = default;
    VolumeList(const VolumeList &) = delete;
    VolumeList &operator=(const VolumeList &) = delete;
    ~VolumeList() { DARLLfree(&head_, TarnDarDBVolumeUsageRelease); }

    // Appends a record; false when no memory is left.
    bool Add(const std::string &name, int32_t days) {
        auto *record = static_cast<VOLUME_FORECAST *>(std::calloc(1, sizeof(VOLUME_FORECAST)));
        if (record == nullptr)
            return false;
        std::snprintf(record->name, sizeof record->name, "%s", name.c_str());
        record->days = days;
        if (DARLLadd(&head_, record, KeepOrder) != 0) {
            std::free(record);
            return false;
        }
        return true;
    }
    bool Select() { return TarnDarDBVolumeUsageSelect(kHistoryProfile, &head_) == 0; }
    std::vector<const VOLUME_FORECAST *> Records() const {
        std::vector<const VOLUME_FORECAST *> records;
        for (const DARLLNode *node = head_; node != nullptr; node = node->next) {
            if (node->data != nullptr)
                records.push_back(static_cast<const VOLUME_FORECAST *>(node->data));
        }
        return records;
    }

  private:
    static int32_t KeepOrder(void *, void *) { return 0; }

    DARLLNode *head_ = nullptr;
};

void AddSamples(const VOLUME_FORECAST &record, std::vector<StoredSample> &samples) {
    for (const VOLUME_SAMPLE *sample = record.samples; sample != nullptr; sample = sample->next) {
        samples.push_back({std::strtoll(sample->sampleDate, nullptr, 10),
                           std::strtoull(sample->sizeUse, nullptr, 10),
                           std::strtoull(sample->sizeFree, nullptr, 10), sample->percent});
    }
}

// The names of the stored volumes: the library appends a record for each volume the caller
// did not list, under its name cut to what a record holds.
bool StoredNames(std::vector<std::string> &names) {
    VolumeList discovery;
    if (!discovery.Add("", -1) || !discovery.Select())
        return false;
    for (const VOLUME_FORECAST *record : discovery.Records()) {
        if (record->name[0] != '\0' &&
            std::find(names.begin(), names.end(), record->name) == names.end())
            names.emplace_back(record->name);
    }
    return true;
}

}  // namespace

// A first read finds the volumes (the library forecasts only those the caller lists), the
// second forecasts them. A volume stored under a name longer than a record holds shows up in
// the first read under its cut name; in the second its listed record gets no row, and the
// library appends a record of the cut name for each of its rows instead.
bool ReadStoredVolumes(std::vector<StoredVolume> &volumes) {
    std::vector<std::string> names;
    if (!StoredNames(names))
        return false;
    if (names.empty())
        return true;
    VolumeList history;
    for (const std::string &name : names) {
        if (!history.Add(name, kNoForecast))
            return false;
    }
    if (!history.Select())
        return false;
    const std::vector<const VOLUME_FORECAST *> records = history.Records();
    for (size_t i = 0; i < names.size(); ++i) {
        const VOLUME_FORECAST &record = *records[i];
        StoredVolume volume;
        volume.name = record.name;
        AddSamples(record, volume.samples);
        if (volume.samples.empty()) {
            // Else its rows went between the two reads (a rotation).
            if (volume.name.size() != kLongestVolumeName)
                continue;
            volume.nameCut = true;
            for (size_t j = names.size(); j < records.size(); ++j) {
                if (std::strcmp(records[j]->name, record.name) == 0)
                    AddSamples(*records[j], volume.samples);
            }
            std::stable_sort(
                volume.samples.begin(), volume.samples.end(),
                [](const StoredSample &a, const StoredSample &b) { return a.time > b.time; });
        } else if (record.days != kNoForecast && record.days >= 0) {
            volume.daysUntilFull = record.days;
        }
        volumes.push_back(std::move(volume));
    }
    return true;
}

}  // namespace tarn::tool
