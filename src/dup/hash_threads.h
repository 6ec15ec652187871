// The threads that hash candidate files during one confirmation pass. The caller's thread
// takes part and waits for the others, so a pass still returns on the thread that called it.
#ifndef TARN_DUP_HASH_THREADS_H
#define TARN_DUP_HASH_THREADS_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn::dup {

class HashThreads {
  public:
    // At most threads threads in all, the caller's included; the others start with the first
    // ForEach that has more than one item.
    explicit HashThreads(unsigned threads);
    ~HashThreads();
    HashThreads(const HashThreads &) = delete;
    HashThreads &operator=(const HashThreads &) = delete;

    // Calls work(i) for every i below count, on the threads, and returns when all are done.
    // work must not throw.
    void ForEach(std::size_t count, std::function<void(std::size_t)> work);

    // ForEach in two halves, so that the caller can do other work while the threads run:
    // Begin hands the items to the other threads, Finish takes part and returns when all are
    // done. Every Begin is followed by a Finish before the next Begin.
    void Begin(std::size_t count, std::function<void(std::size_t)> work);
    void Finish();

    // The number of threads to use on this machine: its cores, at most 16.
    static unsigned MachineThreads();

  private:
    void Start();
    void Serve();
    // Takes items of the current round until none is left.
    void Work(std::unique_lock<std::mutex> &lock);

    const unsigned threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a new round, or the end
    std::condition_variable done_;  // the round's last item finished
    std::function<void(std::size_t)> work_;
    std::size_t count_ = 0;
    std::size_t next_ = 0;      // the next item to take
    std::size_t finished_ = 0;  // items done in this round
    unsigned long round_ = 0;
    bool stopping_ = false;
};

}  // namespace tarn::dup

#endif
