/*
 * Runs numbered items on the caller's thread and on workers that draw from one shared cursor under
 * a mutex. Begin publishes a round, and Finish takes items too, then sleeps until the finished
 * count reaches the item count. Workers stay alive between rounds and are joined by the
 * destructor.
 */
#include "dup/hash_threads.h"

#include <algorithm>
#include <utility>

namespace tarn::dup {

namespace {
constexpr unsigned kMostThreads = 16;
}  // namespace

HashThreads::HashThreads(unsigned threads) : threads_(std::max(threads, 1u)) {}

HashThreads::~HashThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

unsigned HashThreads::MachineThreads() {
    // hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into
    // 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
}

void HashThreads::Start() {
    workers_.reserve(threads_ - 1);
    for (unsigned i = 1; i < threads_; ++i)
        workers_.emplace_back([this] { Serve(); });
}

void HashThreads::ForEach(std::size_t count, std::function<void(std::size_t)> work) {
    Begin(count, std::move(work));
    Finish();
}

void HashThreads::Begin(std::size_t count, std::function<void(std::size_t)> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = std::move(work);
    count_ = count;
    next_ = 0;
    finished_ = 0;
    // One item needs no other thread.
    if (count < 2 || threads_ == 1)
        return;
    if (workers_.empty())
        Start();
    ++round_;
    wake_.notify_all();
}

void HashThreads::Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    Work(lock);
    done_.wait(lock, [this] { return finished_ == count_; });
    work_ = nullptr;
}

void HashThreads::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    unsigned long served = 0;
    for (;;) {
        // The round number stops a worker from serving a round twice; the cursor test lets a late
        // one sleep on.
        wake_.wait(lock, [&] { return stopping_ || (round_ != served && next_ < count_); });
        if (stopping_)
            return;
        served = round_;
        Work(lock);
    }
}

void HashThreads::Work(std::unique_lock<std::mutex> &lock) {
    while (next_ < count_) {
        const std::size_t item = next_++;
        lock.unlock();
        // Called without the lock: work_ cannot change before this item is counted as finished.
        work_(item);
        lock.lock();
        if (++finished_ == count_)
            done_.notify_all();
    }
}

}  // namespace tarn::dup
