// Inserts sent on a few connections of their own, so that the next batch is built while the
// server takes the last ones: a server takes a batch on one core, and the export's own work
// is small beside it.
#ifndef TARN_TOOL_BATCH_SENDER_H
#define TARN_TOOL_BATCH_SENDER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::tool {

class BatchSender {
  public:
    // connections: inserts in flight at once; the queue holds as many batches again.
    // timeoutSeconds: what one insert may take; queued: see
    // ClickHouseClient::QueueDistributedInserts.
    BatchSender(std::string url, unsigned timeoutSeconds, bool queued, unsigned connections);
    ~BatchSender();
    BatchSender(const BatchSender &) = delete;
    BatchSender &operator=(const BatchSender &) = delete;

    // Queues the rows (TabSeparated) for "INSERT INTO <into>"; waits while the queue is full.
    // False once an insert has failed: nothing more is sent.
    [[nodiscard]] bool Send(std::string into, std::string rows, std::size_t rowCount);
    // Waits until every queued batch is in; false with error set when one failed.
    [[nodiscard]] bool Finish(std::string &error);

    uint64_t Rows() const;
    uint64_t Bytes() const;
    uint64_t Requests() const;

  private:
    struct Batch {
        std::string into;
        std::string rows;
        std::size_t rowCount;
    };
    void Work();

    const std::string url_;
    const unsigned timeoutSeconds_;
    const bool queued_;
    const std::size_t queueLimit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    std::string error_;
    uint64_t rows_ = 0;
    uint64_t bytes_ = 0;
    uint64_t requests_ = 0;
    std::vector<std::thread> workers_;
};

}  // namespace tarn::tool

#endif
