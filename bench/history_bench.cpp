// Costs of the volume usage history at its rotated size: one stored sample (a database opened,
// written and closed), one rotation, and a read-back with forecast of 1000 sample times for
// each of 16 volumes, the whole history a report page shows.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <tarnreport/history.h>

#include "package_data.h"

namespace {

namespace fs = std::filesystem;

constexpr int kVolumes = 16;
constexpr int kTimes = 1000;

// A root of its own with the package data and a history of kTimes times for kVolumes volumes.
class HistoryRoot {
  public:
    HistoryRoot() {
        std::string pattern = (fs::temp_directory_path() / "tarn-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        ::setenv("TARN_ROOT", path_.c_str(), 1);
        std::string error;
        if (!tarn::package::InstallDataFiles(path_, &error))
            std::abort();
        fs::create_directories(path_ + "/usr/tarn/etc");
        if (TarnDarDBVolumeUsageInsert("global", "vol0", "0", "1", "0%", "0") != 0)
            std::abort();
        sqlite3 *db = nullptr;
        sqlite3_open((path_ + "/usr/tarn/etc/tarnreport.db").c_str(), &db);
        std::string sql = "begin;";
        for (int time = 1; time <= kTimes; ++time) {
            for (int volume = 0; volume < kVolumes; ++volume) {
                sql += "insert into VolumeUsage values ('global', 'vol" + std::to_string(volume) +
                       "', '" + std::to_string(time * 1000) + "', '" +
                       std::to_string(1000000000 - time) + "', '1%', " +
                       std::to_string(time * 600) + ");";
            }
        }
        sql += "commit;";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~HistoryRoot() {
        ::unsetenv("TARN_ROOT");
        fs::remove_all(path_);
    }

  private:
    std::string path_;
};

int32_t KeepOrder(void *, void *) {
    return 0;
}

void BM_SelectWithForecast(benchmark::State &state) {
    HistoryRoot root;
    // The forecast's trace lines go to /dev/null while it runs, not to the results.
    std::fflush(stdout);
    const int results = ::dup(STDOUT_FILENO);
    const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(discard, STDOUT_FILENO);
    for (auto _ : state) {
        DARLLNode *list = nullptr;
        for (int volume = 0; volume < kVolumes; ++volume) {
            auto *record = static_cast<VOLUME_FORECAST *>(std::calloc(1, sizeof(VOLUME_FORECAST)));
            std::snprintf(record->name, sizeof record->name, "vol%d", volume);
            DARLLadd(&list, record, KeepOrder);
        }
        if (TarnDarDBVolumeUsageSelect("global", &list) != 0)
            state.SkipWithError("select failed");
        DARLLfree(&list, TarnDarDBVolumeUsageRelease);
    }
    std::fflush(stdout);
    ::dup2(results, STDOUT_FILENO);
    ::close(results);
    ::close(discard);
    state.SetItemsProcessed(state.iterations() * kVolumes * kTimes);
}
BENCHMARK(BM_SelectWithForecast)->Unit(benchmark::kMillisecond);

void BM_Insert(benchmark::State &state) {
    HistoryRoot root;
    int time = kTimes * 600;
    for (auto _ : state) {
        time += 600;
        const std::string stamp = std::to_string(time);
        if (TarnDarDBVolumeUsageInsert("global", "vol0", "1", "2", "3%", stamp.c_str()) != 0)
            state.SkipWithError("insert failed");
    }
}
BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond);

void BM_Rotate(benchmark::State &state) {
    HistoryRoot root;
    for (auto _ : state) {
        if (TarnDarDBVolumeUsageRotate() != 0)
            state.SkipWithError("rotate failed");
    }
}
BENCHMARK(BM_Rotate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
