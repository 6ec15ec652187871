/*
 * Hands batches of rows from the caller to worker threads, each with an HTTP client of its own.
 * Send queues a batch, Work takes it off and inserts it, and Finish waits until nothing is queued
 * or in flight. One mutex guards the queue, the counters and the error, and a single condition
 * variable serves all waiters, so wake-ups go to everyone and each waiter tests its own condition.
 * The first failure stays in error_: it empties the queue and makes later Send and Finish calls
 * return false.
 */
#include "fleet/batch_sender.h"

#include "fleet/clickhouse_client.h"

namespace tarn::tool {

BatchSender::BatchSender(std::string url, unsigned timeoutSeconds, bool queued,
                         unsigned connections)
    : url_(std::move(url)),
      timeoutSeconds_(timeoutSeconds),
      queued_(queued),
      queueLimit_(connections) {
    for (unsigned i = 0; i < connections; ++i)
        workers_.emplace_back([this] { Work(); });
}

// Work returns only on an empty queue, so batches still queued are sent before the joins end.
BatchSender::~BatchSender() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

bool BatchSender::Send(std::string into, std::string rows, std::size_t rowCount) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < queueLimit_ || !error_.empty(); });
    if (!error_.empty())
        return false;
    queue_.push_back({std::move(into), std::move(rows), rowCount});
    changed_.notify_all();
    return true;
}

bool BatchSender::Finish(std::string &error) {
    std::unique_lock<std::mutex> lock(mutex_);
    // busy_ counts batches already off the queue but still being inserted; an empty queue alone
    // would report success too early.
    changed_.wait(lock, [this] { return (queue_.empty() && busy_ == 0) || !error_.empty(); });
    error = error_;
    return error_.empty();
}

void BatchSender::Work() {
    ClickHouseClient client(url_, timeoutSeconds_);
    if (queued_)
        client.QueueDistributedInserts();
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        Batch batch = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        changed_.notify_all();
        // The insert runs unlocked, or the workers would send one at a time.
        lock.unlock();
        const bool sent = client.InsertTabSeparated(batch.into, batch.rows);
        lock.lock();
        --busy_;
        if (sent) {
            rows_ += batch.rowCount;
            bytes_ += batch.rows.size();
            requests_ += 1;
        } else if (error_.empty()) {
            error_ = client.Error();
            queue_.clear();
        }
        changed_.notify_all();
    }
}

uint64_t BatchSender::Rows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
}

uint64_t BatchSender::Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

uint64_t BatchSender::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

}  // namespace tarn::tool
