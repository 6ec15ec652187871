// What the check of a table file at open costs against the read that follows it: a table of
// 1,000,000 records shaped like a scan's file.db (16-byte key texts, 60-byte values as a file
// record's text, written in key order) is opened read-only and closed (the open is the check and
// LMDB's own few reads of the meta pages), and opened, walked to its end through the cursor and
// closed, in turn, 9 times each. Prints the medians in milliseconds and the median of the pairs'
// ratios open / (walk - open). The file lives in a temporary folder under /tmp, in the page cache
// for both.
#include <tarn/bdb.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRecords = 1000000;
constexpr int kRounds = 9;
constexpr std::size_t kValueLength = 60;

double Seconds(const std::function<void()> &run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Fail(const char *what) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
}

void Write(const std::string &path) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    if (db == nullptr)
        Fail("create");
    const std::string value(kValueLength, 'v');
    for (int id = 0; id < kRecords; ++id) {
        char key[32];
        std::snprintf(key, sizeof key, "%015d", id);
        if (TLIBCBdbSet(db, key, 16, value.data(), static_cast<int>(value.size())) != 0)
            Fail("put");
    }
    if (TLIBCBdbClose(db) != 0)
        Fail("close");
}

void OpenAndClose(const std::string &path) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
    if (db == nullptr)
        Fail("open");
    TLIBCBdbClose(db);
}

void OpenAndWalk(const std::string &path) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
    if (db == nullptr)
        Fail("open");
    TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_FIRST);
    int records = 0;
    for (;;) {
        void *key = nullptr;
        void *value = nullptr;
        int keyLength = 0;
        int valueLength = 0;
        if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0)
            break;
        std::free(key);
        std::free(value);
        ++records;
        TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_NEXT);
    }
    TLIBCBdbClose(db);
    if (records != kRecords)
        Fail("walk");
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("table_check_bench." + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "file.db").string();
    Write(path);
    std::vector<double> opens;
    std::vector<double> walks;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        opens.push_back(Seconds([&] { OpenAndClose(path); }));
        walks.push_back(Seconds([&] { OpenAndWalk(path); }));
        ratios.push_back(opens.back() / (walks.back() - opens.back()));
    }
    std::printf("table of %d records, %.0f MB\n", kRecords, fs::file_size(path) / 1e6);
    std::printf("open (the check) %.1f ms, open + walk %.1f ms (medians of %d)\n",
                Median(opens) * 1e3, Median(walks) * 1e3, kRounds);
    std::printf("check / walk: %.3f (median of the pairs)\n", Median(ratios));
    fs::remove_all(folder);
    return 0;
}
