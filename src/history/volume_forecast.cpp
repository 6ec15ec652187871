/*
 * Keeps a volume's samples as a linked chain with the newest at its head, and works out the days
 * until the volume is full from that head and one older sample. AttachSample builds the chain row
 * by row; Forecast runs afterwards, only reads it, and parses the decimal texts of the samples
 * anew.
 */
#include "history/volume_forecast.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/log.h"

namespace tarn::history {
namespace {

constexpr uint64_t kSecondsPerDay = 86400;

// Sample times are 64-bit, so that the history keeps working after 2038.
int64_t SampleTime(const VOLUME_SAMPLE &sample) {
    return std::strtoll(sample.sampleDate, nullptr, 10);
}

uint64_t Amount(const char *text) {
    return std::strtoull(text, nullptr, 10);
}

}  // namespace

void AttachSample(VOLUME_FORECAST &record, VOLUME_SAMPLE *sample) {
    VOLUME_SAMPLE *newest = record.samples;
    if (newest == nullptr) {
        // The sample's own next stays as it came in, so it must be null here or the chain would
        // run on into whatever it points at.
        record.samples = sample;
    } else if (SampleTime(*sample) > SampleTime(*newest)) {
        sample->next = newest;
        record.samples = sample;
    } else {
        // With a reading of time 40 at the head, rows 10, 20 and 30 arriving in that order leave
        // 40, 30, 20, 10.
        sample->next = newest->next;
        newest->next = sample;
    }
}

void Forecast(VOLUME_FORECAST &record) {
    const VOLUME_SAMPLE *latest = record.samples;
    if (latest == nullptr)
        return;
    const uint64_t latestUse = Amount(latest->sizeUse);
    const int64_t latestTime = SampleTime(*latest);
    for (const VOLUME_SAMPLE *older = latest->next; older != nullptr; older = older->next) {
        const uint64_t olderUse = Amount(older->sizeUse);
        // Equal or higher older use is no growth, and the unsigned subtraction below would wrap
        // around on it.
        if (olderUse >= latestUse)
            continue;
        const int64_t olderTime = SampleTime(*older);
        TARN_TRACE("volume=%s\n", record.name);
        TARN_TRACE("=====>s1=%llu, s2=%llu\n\n", static_cast<unsigned long long>(latestUse),
                   static_cast<unsigned long long>(olderUse));
        TARN_TRACE("=====>d1=%lld, d2=%lld\n\n", static_cast<long long>(latestTime),
                   static_cast<long long>(olderTime));
        const int64_t interval = latestTime - olderTime;
        if (interval == 0) {
            TARN_TRACE("time interval=0, check next\n");
            continue;
        }
        TARN_TRACE("time interval=%lld\n", static_cast<long long>(interval));
        // An older sample stamped later than the newest one shows no growth.
        const uint64_t speed =
            interval < 0 ? 0 : (latestUse - olderUse) / static_cast<uint64_t>(interval);
        // The division drops fractions, so growth of 50 units in 100 seconds also ends here; going
        // on would divide by zero below.
        if (speed == 0) {
            TARN_TRACE("ullSpeed=0, check next\n");
            continue;
        }
        // Growth of 1000 units in 100 seconds is a speed of 10; with 8,640,000 units free that
        // gives 864,000 seconds, or 10 days.
        TARN_TRACE("speed=%llu\n", static_cast<unsigned long long>(speed));
        // Dividing by the speed first and then by a day's seconds gives the same quotient as
        // dividing by their product, which could overflow.
        const uint64_t days = Amount(latest->sizeFree) / speed / kSecondsPerDay;
        TARN_TRACE("t=%lld, day speed=%llu, free size=%s\n\n", static_cast<long long>(interval),
                   static_cast<unsigned long long>(speed) * kSecondsPerDay, latest->sizeFree);
        // Capped before the cast, as a larger quotient does not fit the 32-bit field.
        constexpr uint64_t kMostDays = std::numeric_limits<int32_t>::max();
        record.days = static_cast<int32_t>(days < kMostDays ? days : kMostDays);
        TARN_TRACE("day=%d\n", record.days);
        return;
    }
}

}  // namespace tarn::history
