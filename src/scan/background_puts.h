// Puts into one table on a thread of its own, so that the thread that feeds a collection does
// not wait for the table: at a million files the puts of the file records took a quarter of
// that thread's time, more than the whole parallel walk.
//
// Records are handed over in batches of kBatchRecords, in the order they came; the thread puts
// them in that order, so the file table's ascending ids are still appended. At most one batch
// is being put while the next one fills: memory stays bounded, and a feeder that outruns the
// table waits for it. A put that fails is reported later: by the next Add that finds it, and by
// Settle; the records after it are not put. The owner settles before any other use of the
// table: the platform's tables serve one thread at a time.
#ifndef TARN_SCAN_BACKGROUND_PUTS_H
#define TARN_SCAN_BACKGROUND_PUTS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tarn/bdb.h>

namespace tarn::scan {

// The first put the thread could not make, as the platform reported it.
struct FailedPut {
    int error = 0;         // errno
    int platformCode = 0;  // TLIBCErrGet()
    std::string key;
    std::string value;
};

class BackgroundPuts {
  public:
    static constexpr std::size_t kBatchRecords = 1024;

    explicit BackgroundPuts(TARNBDB *db) : db_(db) {}
    // Settles, then ends the thread.
    ~BackgroundPuts();
    BackgroundPuts(const BackgroundPuts &) = delete;
    BackgroundPuts &operator=(const BackgroundPuts &) = delete;

    // Queues the pair, the value given in pieces that are stored as one text (texts without
    // their NUL; the table gets each with its NUL). False, with nothing queued, once a put has
    // failed.
    [[nodiscard]] bool Add(std::string_view key, std::initializer_list<std::string_view> value);
    // Waits until every pair queued is in the table; false when a put failed.
    [[nodiscard]] bool Settle();
    // Valid once Add or Settle returned false.
    const FailedPut &Failure() const { return failure_; }

  private:
    struct Batch {
        std::string bytes;  // key NUL value NUL, one pair after the other
        std::vector<std::pair<std::size_t, std::size_t>> lengths;  // with their NULs
        void Clear() {
            bytes.clear();
            lengths.clear();
        }
    };

    // Waits for the thread to take the last batch handed over, then hands it filling_.
    void HandOver();
    void Run();
    void Put(const Batch &batch);

    TARNBDB *const db_;
    Batch filling_;  // the feeder's
    std::mutex mutex_;
    std::condition_variable changed_;
    Batch handed_;          // under mutex_: waiting for the thread, or being put
    bool pending_ = false;  // under mutex_: handed_ holds a batch not yet put
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    FailedPut failure_;  // written by the thread before failed_ is set
    std::thread thread_;
};

}  // namespace tarn::scan

#endif
