/*
 * Checks how samples are linked into a volume's record and how the days until it is full follow
 * from them, with no database involved. Volume owns a record and its chain: readings go in through
 * AttachSample, then Forecast compares the newest sample with older ones and writes its answer to
 * the record's days. Forecast also prints a trace to standard output, which the tests capture,
 * either to discard it or to compare it.
 */
#include "history/volume_forecast.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarn::history {
namespace {

// Numbers are given as decimal text, as the samples hold them, so a case can use values up to
// 18446744073709551615.
struct Reading {
    const char *time;
    const char *use;
    const char *free;
};

// A record whose samples are owned by the test.
class Volume {
  public:
    // The days given here stand for the caller's value, which Forecast leaves in place when it
    // finds no usable growth.
    explicit Volume(int32_t days) {
        std::snprintf(record.name, sizeof record.name, "vol1");
        record.days = days;
    }
    ~Volume() {
        for (VOLUME_SAMPLE *sample = record.samples; sample != nullptr;) {
            // The link is read before its sample is deleted.
            VOLUME_SAMPLE *next = sample->next;
            delete sample;
            sample = next;
        }
    }
    // A copy would share the chain, and both destructors would delete the same samples.
    Volume(const Volume &) = delete;
    Volume &operator=(const Volume &) = delete;

    // Attaches the readings in the order given, as the stored rows arrive.
    void Attach(const std::vector<Reading> &readings) {
        for (const Reading &reading : readings) {
            // Value-initialized, so the fields not filled in below are empty and the link is null.
            // Once attached, the sample is freed by the destructor with the rest of the chain.
            auto *sample = new VOLUME_SAMPLE{};
            std::snprintf(sample->sampleDate, sizeof sample->sampleDate, "%s", reading.time);
            std::snprintf(sample->sizeUse, sizeof sample->sizeUse, "%s", reading.use);
            std::snprintf(sample->sizeFree, sizeof sample->sizeFree, "%s", reading.free);
            AttachSample(record, sample);
        }
    }

    // The chain's times, newest first.
    std::string Times() const {
        std::string times;
        for (const VOLUME_SAMPLE *sample = record.samples; sample; sample = sample->next)
            times += (times.empty() ? "" : ",") + std::string(sample->sampleDate);
        return times;
    }

    VOLUME_FORECAST record{};
};

// Rows arrive oldest first. Behind 3000 they give 1000, then 2000,1000, then 2000,2000,1000: equal
// times are both kept. Without a caller's reading each later row becomes the new head.
TEST(VolumeForecastTest, StoredSamplesGoBehindTheNewestInArrivalOrder) {
    Volume volume(0);
    volume.Attach({{"3000", "200", "800"}});  // the caller's current reading
    volume.Attach({{"1000", "100", "900"}, {"2000", "100", "900"}, {"2000", "150", "850"}});
    EXPECT_EQ(volume.Times(), "3000,2000,2000,1000");

    Volume history(-1);  // a volume only the history knows
    history.Attach({{"1000", "1", "1"}, {"2000", "1", "1"}, {"4102444800", "1", "1"}});
    EXPECT_EQ(history.Times(), "4102444800,2000,1000");
}

// Speed is the growth in use divided by the seconds between two samples, in whole numbers, and
// days are the free size divided by the speed times 86400. In the third case the sample at 150
// shows no growth, so the one at 100 counts: 1000 / 100 = 10 a second, 864000 a day, and 86400000
// / 864000 = 100 days. The sample at 0 would have given 66.
TEST(VolumeForecastTest, DaysUntilFull) {
    struct Case {
        const char *what;
        std::vector<Reading> caller;
        std::vector<Reading> stored;
        int32_t days;
    };
    const Case cases[] = {
        {"growth below one unit a second keeps the caller's days",
         {{"3000", "200", "800"}},
         {{"1000", "100", "900"}, {"2000", "100", "900"}},
         7},
        {"1000 a second on 913600000 free",
         {{"86400", "86400000", "913600000"}},
         {{"0", "0", "1000000000"}},
         10},
        {"the newest older sample with growth counts",
         {{"200", "3000", "86400000"}},
         {{"0", "0", "1"}, {"100", "2000", "1"}, {"150", "3000", "1"}},
         100},
        {"a zero interval is skipped for the next older sample",
         {{"100", "500", "864000"}},
         {{"0", "400", "1"}, {"100", "100", "1"}},
         10},
        {"no growth keeps the caller's days",
         {{"100", "500", "1"}},
         {{"0", "600", "1"}, {"50", "500", "1"}},
         7},
        {"times after 2038",
         {{"4102531200", "86400000", "864000000"}},
         {{"4102444800", "0", "1"}},
         10},
        {"more days than a 32-bit count holds",
         {{"1", "1", "18446744073709551615"}},
         {{"0", "0", "1"}},
         2147483647},
        {"only the caller's reading", {{"100", "500", "1"}}, {}, 7},
    };
    for (const Case &c : cases) {
        // No calculated result in the table is 7, so finding 7 afterwards means the caller's days
        // were kept.
        Volume volume(7);
        // The caller's reading goes in first and must be the newest, since its use and free size
        // are the basis of the forecast.
        volume.Attach(c.caller);
        volume.Attach(c.stored);
        testing::internal::CaptureStdout();
        Forecast(volume.record);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(volume.record.days, c.days) << c.what;
    }
}

TEST(VolumeForecastTest, AnOlderSampleStampedLaterShowsNoGrowth) {
    Volume volume(7);
    // A chain the caller built out of order: its second sample is stamped after the first.
    volume.Attach({{"100", "500", "864000"}});
    // Linked by hand, because attaching would not produce this order. Use grew by 500, but the
    // interval is 100 - 200, and such a pair must count as speed 0 rather than as growth.
    auto *later = new VOLUME_SAMPLE{};
    std::strcpy(later->sampleDate, "200");
    std::strcpy(later->sizeUse, "0");
    volume.record.samples->next = later;
    testing::internal::CaptureStdout();
    Forecast(volume.record);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(volume.record.days, 7);
    EXPECT_NE(trace.find(")ullSpeed=0, check next\n"), std::string::npos) << trace;
}

// The trace without its "(volume_forecast.cpp:<line>)" locations, and how many there were.
std::pair<std::string, int> WithoutLocations(const std::string &trace) {
    static const std::string kStart = "(volume_forecast.cpp:";
    std::string lines;
    int locations = 0;
    std::size_t at = 0;
    while (at < trace.size()) {
        const std::size_t found = trace.find(kStart, at);
        std::size_t end = found == std::string::npos ? found : found + kStart.size();
        // Steps over the line number. When nothing was found, end stays npos and the loop does not
        // run.
        while (end != std::string::npos && end < trace.size() &&
               std::isdigit(static_cast<unsigned char>(trace[end])))
            ++end;
        // A location needs at least one digit and a closing parenthesis; other text that begins
        // the same way is kept.
        const bool location = end != std::string::npos && end < trace.size() &&
                              end > found + kStart.size() && trace[end] == ')';
        if (!location) {
            // Copies up to and including the parenthesis found, or the rest of the trace when
            // there is none. Going one past the match keeps the loop moving.
            const std::size_t stop = found == std::string::npos ? trace.size() : found + 1;
            lines.append(trace, at, stop - at);
            at = stop;
            continue;
        }
        lines.append(trace, at, found - at);
        ++locations;
        at = end + 1;
    }
    return {lines, locations};
}

// The stored row with the caller's own time comes first in the comparison and is skipped for its
// zero interval. The next gives 86400000 / 86400 = 1000 a second, and 913600000 / 86400000 is cut
// to 10 days.
TEST(VolumeForecastTest, TheForecastIsTraced) {
    Volume volume(0);
    volume.Attach({{"86400", "86400000", "913600000"}});
    volume.Attach({{"0", "0", "1000000000"}, {"86400", "1", "1"}});
    testing::internal::CaptureStdout();
    Forecast(volume.record);
    const std::string trace = testing::internal::GetCapturedStdout();
    const auto [lines, locations] = WithoutLocations(trace);
    EXPECT_EQ(lines,
              "volume=vol1\n"
              "=====>s1=86400000, s2=1\n\n"
              "=====>d1=86400, d2=86400\n\n"
              "time interval=0, check next\n"
              "volume=vol1\n"
              "=====>s1=86400000, s2=0\n\n"
              "=====>d1=86400, d2=0\n\n"
              "time interval=86400\n"
              "speed=1000\n"
              "t=86400, day speed=86400000, free size=913600000\n\n"
              "day=10\n");
    // Four messages for the skipped sample and seven for the one that counts. The blank lines come
    // from messages ending in two newlines and carry no location.
    EXPECT_EQ(locations, 11) << "every line starts with its location: " << trace;
}

}  // namespace
}  // namespace tarn::history
