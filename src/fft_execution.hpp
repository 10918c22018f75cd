// Running the cache's plans inside the library: every execution goes through detail::execute,
// so that FFTW's scratch inside an execution can always be had.
#pragma once

#include "quelm/fft.hpp"

namespace quelm {

namespace detail {
// Runs `plan` on the given arrays (FFTW's new-array execute functions; the arrays follow the
// rules of quelm/fft.hpp). FFTW aborts the process when an allocation inside an execution fails.
// Where an allocation can fail at all (an address-space or data limit, or strict overcommit),
// each thread therefore holds room for the plan's execution_bytes between its executions and
// frees it just before each one: an execution finds its scratch whenever the thread could hold
// the room, and a thread that cannot throws MemoryLimitError before executing. Elsewhere this is
// the plain execute.
void execute(const FftwPlan& plan, double* in, fftw_complex* out);
void execute(const FftwPlan& plan, fftw_complex* in, double* out);
void execute(const FftwPlan& plan, fftw_complex* in, fftw_complex* out);
void execute(const FftwPlanF& plan, float* in, fftwf_complex* out);
void execute(const FftwPlanF& plan, fftwf_complex* in, float* out);
void execute(const FftwPlanF& plan, fftwf_complex* in, fftwf_complex* out);

// Held around an allocation that another thread's execution could need: under a memory limit
// only one thread at a time holds it (so no allocation can take the room a thread has freed for
// its execution's scratch, nor what the planner's probe found); elsewhere it holds nothing. The
// library's FFT buffers, FFTW's planning and each execution that needs scratch take it; a thread
// holding it may take it again.
class MemoryGate {
public:
    MemoryGate();
    ~MemoryGate();
    MemoryGate(const MemoryGate&) = delete;
    MemoryGate& operator=(const MemoryGate&) = delete;

private:
    bool locked_ = false;
};

// Makes the calling thread's first allocation under the memory gate: glibc reserves address
// space for a new thread's own heap then (64 MiB), which could otherwise be the room another
// thread has just freed. A new worker calls it before anything else.
void start_thread_heap();

// Frees the calling thread's room (a transform's WorkerPool does so as it ends; a thread's room is
// freed when the thread ends too).
void release_execution_room() noexcept;

// Checks that an array length fits the plan cache's 32-bit length type; throws
// std::invalid_argument naming `what` and the value otherwise.
int checked_fft_length(long long n, const char* what);
}  // namespace detail

}  // namespace quelm
