/*
 * Reads the stored usage history through the library's linked list and converts it for the page.
 * This takes two reads: the first finds out which volumes are stored, the second starts from
 * exactly those names to get their forecasts. The list nodes carry C records with a chain of
 * samples, which ReleaseRecord frees once their content has been copied.
 */
#include "report_page_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <tarnreport/history.h>
#include <tarnreport/time_list.h>

namespace tarn::tool {

namespace {

constexpr const char *kHistoryProfile = "global";
// The days a record starts with: a volume that did not grow keeps them, so they mean "none".
constexpr int32_t kNoForecast = std::numeric_limits<int32_t>::min();

// Gives the same answer for every pair, so a record's place in the list does not depend on its
// content.
int32_t AppendAtEnd(void *, void *) {
    return 0;
}

int ReleaseRecord(void *item) {
    auto *record = static_cast<VOLUME_FORECAST *>(item);
    for (VOLUME_SAMPLE *sample = record->samples; sample != nullptr;) {
        // The link is read before the sample that holds it is freed.
        VOLUME_SAMPLE *next = sample->next;
        std::free(sample);
        sample = next;
    }
    std::free(record);
    return 0;
}

// Standard output goes to /dev/null while it lives.
class QuietStdout {
  public:
    QuietStdout() {
        // Flushing on both sides of the swap keeps earlier text on the real output and muted text
        // in /dev/null.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            ::dup2(null, STDOUT_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

  private:
    int saved_ = -1;
};

// Reads the history into a list that starts with the given volumes (forecast) or, when there
// are none, with one record that no stored volume matches (an empty name), so that every
// stored volume is appended. Null when it cannot be read.
DARLLNode *SelectHistory(const std::vector<std::string> &volumes) {
    DARLLNode *list = nullptr;
    const std::vector<std::string> names = volumes.empty() ? std::vector<std::string>{""} : volumes;
    for (const std::string &name : names) {
        auto *record = static_cast<VOLUME_FORECAST *>(std::calloc(1, sizeof(VOLUME_FORECAST)));
        // A record that did not get into the list is not released with it, so it is freed on its
        // own first.
        if (record == nullptr || DARLLadd(&list, record, AppendAtEnd) != 0) {
            std::free(record);
            DARLLfree(&list, ReleaseRecord);
            return nullptr;
        }
        // calloc zeroed the record and the copy leaves the last byte alone, so a name that is too
        // long is cut but still terminated.
        std::strncpy(record->name, name.c_str(), sizeof record->name - 1);
        record->days = kNoForecast;
    }
    int selected = 0;
    {
        QuietStdout quiet;
        selected = TarnDarDBVolumeUsageSelect(kHistoryProfile, &list);
    }
    if (selected != 0) {
        DARLLfree(&list, ReleaseRecord);
        return nullptr;
    }
    return list;
}

uint64_t Unsigned(const char *text) {
    return std::strtoull(text, nullptr, 10);
}

}  // namespace

// A failed read gives a null list, which both loops pass over, so either failure ends in an empty
// result.
std::vector<VolumeHistory> ReadVolumeHistory() {
    std::vector<VolumeHistory> history;
    DARLLNode *stored = SelectHistory({});
    std::vector<std::string> volumes;
    for (DARLLNode *node = stored; node != nullptr; node = node->next) {
        // The names are copied into strings before the list is freed. The record with the empty
        // name was just a starter and is skipped.
        const auto *record = static_cast<const VOLUME_FORECAST *>(node->data);
        if (record != nullptr && record->name[0] != '\0')
            volumes.emplace_back(record->name);
    }
    DARLLfree(&stored, ReleaseRecord);
    if (volumes.empty())
        return history;
    DARLLNode *forecast = SelectHistory(volumes);
    for (DARLLNode *node = forecast; node != nullptr; node = node->next) {
        const auto *record = static_cast<const VOLUME_FORECAST *>(node->data);
        if (record == nullptr || record->name[0] == '\0')
            continue;
        VolumeHistory volume;
        volume.volume = record->name;
        // Negative days, the start value among them, leave daysUntilFull at its default. Zero is a
        // real forecast and is kept.
        if (record->days != kNoForecast && record->days >= 0)
            volume.daysUntilFull = record->days;
        for (const VOLUME_SAMPLE *sample = record->samples; sample != nullptr;
             sample = sample->next) {
            // The samples hold their figures as decimal text; a text without digits becomes 0.
            volume.samples.push_back({std::strtoll(sample->sampleDate, nullptr, 10),
                                      Unsigned(sample->sizeUse), Unsigned(sample->sizeFree)});
        }
        history.push_back(std::move(volume));
    }
    DARLLfree(&forecast, ReleaseRecord);
    return history;
}

}  // namespace tarn::tool
