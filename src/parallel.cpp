#include "common.hpp"
#include "fft_execution.hpp"
#include "parallel.hpp"

#include "quelm/fft.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#if defined(__linux__)
#include <sched.h>
#endif

namespace quelm::detail {

namespace {
#if defined(__GLIBCXX__)
// A thread ended by pthread_exit (the interpreter does that to a thread that wants its lock back
// during finalisation) unwinds with this; it must be let through, never swallowed.
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};
#endif
}  // namespace

int available_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int resolve_workers(int workers) {
    // Asking the system for the cores costs a system call: only a negative count needs them.
    if (workers >= 1) return workers;
    const int cores = available_cores();
    if (workers == 0 || workers < -cores) {
        throw std::invalid_argument("workers must be at least 1, or from -1 (every core) to -" +
                                    std::to_string(cores) + " (one core), got " +
                                    std::to_string(workers));
    }
    return cores + 1 + workers;
}

WorkerPool::WorkerPool(int threads) {
    if (threads < 1) threads = 1;
    threads_.reserve(static_cast<std::size_t>(threads - 1));
    // A thread the system cannot start (no memory for its stack, too many threads) leaves the
    // call with fewer workers: results do not depend on their number.
    try {
        const MemoryGate gate;  // each thread's stack is an allocation too
        for (int i = 1; i < threads; ++i) threads_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    // The call is over: the caller's room for FFTW's scratch goes (the workers' went with them).
    release_execution_room();
}

void WorkerPool::record(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::move(error);
    stop_.store(true, std::memory_order_relaxed);
}

void WorkerPool::work_through(const std::function<void(std::int64_t)>& task, std::int64_t count,
                              bool caller) {
    while (!stop_.load(std::memory_order_relaxed)) {
        const std::int64_t index = next_.fetch_add(1, std::memory_order_relaxed);
        if (index >= count) return;
        task(index);
        // Progress is reported by the calling thread, the one that holds the report.
        if (caller) report_progress();
    }
}

void WorkerPool::worker_loop() {
    start_thread_heap();
    // A task on this thread stops at its next poll once the call is stopped.
    const CancellationScope cancellation([this] { return stop_.load(std::memory_order_relaxed); });
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(std::int64_t)>* task;
        std::int64_t count;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return shutdown_ || generation_ != seen; });
            if (shutdown_) return;
            seen = generation_;
            task = task_;
            count = count_;
        }
        try {
            work_through(*task, count, false);
        } catch (const Cancelled&) {
            // Only ever a consequence of a stop already recorded.
        } catch (...) {
            record(std::current_exception());
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_all();
        }
    }
}

void WorkerPool::run(std::int64_t count, const std::function<void(std::int64_t)>& task) {
    if (count <= 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        stop_.store(false, std::memory_order_relaxed);
        error_ = nullptr;
        busy_ = static_cast<int>(threads_.size());
        ++generation_;
    }
    wake_.notify_all();

    // The others must be finished with `task` before this returns or unwinds, however it leaves.
    const auto wait_for_others = [this](bool keep_polling) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (busy_ > 0) {
            if (!keep_polling) {
                done_.wait(lock);
                continue;
            }
            done_.wait_for(lock, std::chrono::milliseconds(20));
            if (busy_ == 0) break;
            lock.unlock();
            try {
                poll_cancellation();
                report_progress();
            } catch (const ForcedUnwind&) {
                throw;
            } catch (...) {
                record(std::current_exception());
                keep_polling = false;
            }
            lock.lock();
        }
    };
    try {
        try {
            work_through(task, count, true);
        } catch (const ForcedUnwind&) {
            throw;
        } catch (...) {
            record(std::current_exception());
        }
        wait_for_others(true);
    } catch (const ForcedUnwind&) {
        // This thread is being ended: stop the others and wait for them, then let it go on.
        stop_.store(true, std::memory_order_relaxed);
        wait_for_others(false);
        throw;
    }
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error = std::exchange(error_, nullptr);
        task_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

void parallel_for(WorkerPool& pool, std::int64_t count,
                  const std::function<void(std::int64_t)>& task) {
    if (pool.size() == 1) {
        for (std::int64_t i = 0; i < count; ++i) {
            task(i);
            report_progress();
        }
        return;
    }
    pool.run(count, task);
}

namespace {
// The meter that reports on this thread, if any.
thread_local ProgressMeter* reporting_meter = nullptr;
}  // namespace

}  // namespace quelm::detail

namespace quelm {

namespace {

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

ProgressMeter::ProgressMeter(std::int64_t total)
    : total_(total), outer_(detail::reporting_meter) {
    if (outer_ != nullptr) return;
    report_ = detail::current_progress_report();
    if (report_ == nullptr) return;
    detail::reporting_meter = this;
    report(true);
}

ProgressMeter::~ProgressMeter() {
    if (report_ != nullptr) detail::reporting_meter = outer_;
}

void ProgressMeter::report(bool now) {
    if (report_ == nullptr) return;
    const std::int64_t done = std::min(done_.load(std::memory_order_relaxed), total_);
    if (done == reported_) return;
    const std::int64_t time = steady_ns();
    if (!now && done < total_ && time - last_report_ns_ < 100'000'000) return;
    reported_ = done;
    last_report_ns_ = time;
    (*report_)(done, total_);
}

}  // namespace quelm

namespace quelm::detail {

void report_progress(bool now) {
    if (reporting_meter != nullptr) reporting_meter->report(now);
}

}  // namespace quelm::detail
