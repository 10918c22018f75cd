// Private: the threads of one call. A WorkerPool lives for one transform call; no thread outlives
// it, and the caller is one of its workers, so `workers = 1` starts no thread at all.
#pragma once

#include "quelm/types.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quelm::detail {

// The number of cores the process may run on (at least 1).
int available_cores();

// The number of threads `workers` asks for (see Options::workers); throws std::invalid_argument
// naming the value for 0 or a value below minus the number of cores.
int resolve_workers(int workers);

class WorkerPool {
public:
    // `threads` is a resolved worker count (at least 1); threads - 1 threads are started.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const noexcept { return static_cast<int>(threads_.size()) + 1; }

    // Calls task(i) once for every i in [0, count), handing out indices in ascending order to
    // whichever thread is free (the caller too), and returns when every call has returned. The
    // first exception thrown by a task, or by the caller's cancellation check, stops the handing
    // out and is rethrown here once every running task has stopped. While it waits for the
    // others, the caller keeps polling its cancellation check, and a stop reaches the tasks
    // running on other threads through their own poll_cancellation calls.
    void run(std::int64_t count, const std::function<void(std::int64_t)>& task);

private:
    void worker_loop();
    void work_through(const std::function<void(std::int64_t)>& task, std::int64_t count,
                      bool caller);
    void record(std::exception_ptr error);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::int64_t)>* task_ = nullptr;
    std::int64_t count_ = 0;
    std::uint64_t generation_ = 0;
    int busy_ = 0;
    bool shutdown_ = false;
    std::atomic<std::int64_t> next_{0};
    std::atomic<bool> stop_{false};
    std::exception_ptr error_;
};

// Reports the progress of the calling thread's reporting ProgressMeter, if any (types.hpp).
void report_progress(bool now = false);

// Runs task(i) for i in [0, count) on `pool`, or in a plain loop when the pool is the caller alone.
void parallel_for(WorkerPool& pool, std::int64_t count,
                  const std::function<void(std::int64_t)>& task);

}  // namespace quelm::detail
