#include "scan/background_puts.h"

#include <cerrno>

#include <tarn/tlibc.h>

namespace tarn::scan {

BackgroundPuts::~BackgroundPuts() {
    (void)Settle();
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool BackgroundPuts::Add(std::string_view key, std::initializer_list<std::string_view> value) {
    if (failed_.load(std::memory_order_acquire))
        return false;
    filling_.bytes.append(key).push_back('\0');
    const std::size_t valueStart = filling_.bytes.size();
    for (const std::string_view piece : value)
        filling_.bytes.append(piece);
    filling_.bytes.push_back('\0');
    filling_.lengths.emplace_back(key.size() + 1, filling_.bytes.size() - valueStart);
    if (filling_.lengths.size() == kBatchRecords)
        HandOver();
    return true;
}

bool BackgroundPuts::Settle() {
    if (!filling_.lengths.empty())
        HandOver();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    return !failed_.load(std::memory_order_acquire);
}

void BackgroundPuts::HandOver() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !pending_; });
        std::swap(handed_, filling_);
        pending_ = true;
    }
    changed_.notify_all();
    filling_.Clear();
}

void BackgroundPuts::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_)
            return;
        // The feeder fills the other batch meanwhile and touches this one only after it is put.
        lock.unlock();
        Put(handed_);
        lock.lock();
        pending_ = false;
        changed_.notify_all();
    }
}

void BackgroundPuts::Put(const Batch &batch) {
    if (failed_.load(std::memory_order_relaxed))
        return;
    const char *at = batch.bytes.data();
    for (const auto &[keyLength, valueLength] : batch.lengths) {
        const char *value = at + keyLength;
        errno = 0;
        if (TLIBCBdbSet(db_, at, static_cast<int>(keyLength), value,
                        static_cast<int>(valueLength)) < 0) {
            failure_ = FailedPut{errno, TLIBCErrGet(), std::string(at, keyLength - 1),
                                 std::string(value, valueLength - 1)};
            failed_.store(true, std::memory_order_release);
            return;
        }
        at = value + valueLength;
    }
}

}  // namespace tarn::scan
