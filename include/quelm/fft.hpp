// The process-wide cache of FFTW plans, in double precision (fftw_*) and single (fftwf_*).
//
// Plans are made with FFTW_ESTIMATE on the first request of a (length, kind) and afterwards run on
// the caller's arrays with FFTW's new-array execute functions. Transforms are FFTW's,
// unnormalised: a forward transform followed by the backward one of the same length returns n
// times the input.
//
// Argument rules, shared by every operation:
//  - arrays come from fftw_malloc (FFTW's SIMD alignment), input and output are distinct;
//  - every operation exists for double and for float arrays (fftw_complex and fftwf_complex),
//    chosen by the arrays' types; the two precisions' plans share the cache, its budget and
//    its locks;
//  - r2c: n doubles in, n/2 + 1 complex out; c2r: n/2 + 1 complex in, n doubles out (the input
//    may be overwritten); dft: n complex in and out;
//  - n must be at least 1 for the execute operations, which throw std::invalid_argument naming
//    the length otherwise; a get operation returns an empty plan for such a length.
//
// Memory. The cache is bounded: it keeps the plans whose estimated sizes (plan_bytes: 80 bytes
// per point plus 16 KiB, above what FFTW holds for a plan of any length, measured) add up to at
// most memory_budget() bytes, 128 MiB unless set_memory_budget says otherwise. Past the budget
// the least recently used plans that no caller holds are dropped when a new plan is made. A plan
// a caller holds (an FftwPlan is a shared handle) stays valid whatever the cache drops, so a
// transform may fetch a plan once and run it for as long as it likes. Before planning, the cache
// checks that what the planner will allocate can be had, and throws MemoryLimitError (a
// std::bad_alloc) instead of letting FFTW abort the process on a failed allocation. FFTW also
// allocates scratch inside some executions (Rader's and Bluestein's algorithms, for lengths with a
// prime factor above 13; execution_bytes bounds it, measured); the library runs every plan so
// that this scratch can always be had (src/fft_execution.hpp).
//
// Time. Planning a length with a large prime factor (a prime near 4,000,000, say) takes seconds,
// and cannot be interrupted: a cancellation check is first polled after it.
//
// Threads. FFTW's planner and fftw_destroy_plan are not thread-safe: every call of either (and of
// fftw_cleanup) is serialised by one private lock, which the plan handles take too when the last
// of them destroys its plan. A second lock guards the cache's map. Transforms run outside both,
// so any number of threads may execute the same plan at once on their own arrays. Both locks are
// held across fork() (pthread_atfork), so a child forked while another thread plans finds them
// free and can plan too.
//
// Lifetime. instance() is never destroyed: a thread still transforming while the process exits
// never finds the cache gone.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace quelm {

// Destroys a plan (not null) under the planner's lock.
struct FftwPlanDeleter {
    void operator()(fftw_plan plan) const noexcept;
    void operator()(fftwf_plan plan) const noexcept;
};

// FFTW's types of each precision.
template <typename T>
struct FftwTypes;
template <>
struct FftwTypes<double> {
    using complex = fftw_complex;
    using plan = fftw_plan;
};
template <>
struct FftwTypes<float> {
    using complex = fftwf_complex;
    using plan = fftwf_plan;
};
template <typename T>
using FftwComplex = typename FftwTypes<T>::complex;

// A shared handle to one FFTW plan of precision T; empty when FFTW returned no plan.
template <typename T>
class BasicFftwPlan {
public:
    using raw_plan = typename FftwTypes<T>::plan;

    BasicFftwPlan() = default;
    explicit BasicFftwPlan(raw_plan raw) : plan_(raw, FftwPlanDeleter{}) {}

    raw_plan get() const noexcept { return plan_.get(); }
    bool empty() const noexcept { return plan_ == nullptr; }
    explicit operator bool() const noexcept { return !empty(); }
    // At most what FFTW allocates inside one execution (0 when unknown: a plan not from the cache).
    std::size_t execution_bytes() const noexcept { return execution_bytes_; }

private:
    friend class FftwManager;
    explicit BasicFftwPlan(std::shared_ptr<std::remove_pointer_t<raw_plan>> plan)
        : plan_(std::move(plan)) {}

    std::shared_ptr<std::remove_pointer_t<raw_plan>> plan_;
    std::size_t execution_bytes_ = 0;
};

using FftwPlan = BasicFftwPlan<double>;
using FftwPlanF = BasicFftwPlan<float>;

enum class PlanKind : std::int32_t {
    r2c = 0,
    c2r = 1,
    dft_forward = 2,
    dft_backward = 3,  // any complex sign other than FFTW_FORWARD
};

struct PlanKey {
    std::int32_t length;
    PlanKind kind;
    bool single = false;  // fftwf_ (float) rather than fftw_ (double)

    bool operator==(const PlanKey& other) const noexcept {
        return length == other.length && kind == other.kind && single == other.single;
    }
};

struct PlanKeyHash {
    std::size_t operator()(const PlanKey& key) const noexcept {
        const auto length = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(key.length));
        return length ^ (static_cast<std::size_t>(key.kind) << 1) ^
               (static_cast<std::size_t>(key.single) << 3);
    }
};

class FftwManager {
public:
    // The shared instance, created on the first call and never destroyed.
    static FftwManager& instance();

    FftwManager();
    ~FftwManager();
    FftwManager(const FftwManager&) = delete;
    FftwManager& operator=(const FftwManager&) = delete;

    // Empties the cache; releases FFTW's global state too (fftw_cleanup) when no plan is held
    // anywhere, so plans that callers hold stay valid.
    void cleanup();

    static constexpr std::size_t default_memory_budget = std::size_t{128} << 20;

    // The estimated bytes of a plan of length n, whatever its kind.
    static std::size_t plan_bytes(int n) noexcept;

    // At most the scratch FFTW allocates inside one execution of a plan of length n, whatever its
    // kind: 8 bytes per point plus 512 KiB when every prime factor of n is at most 13, 80 bytes
    // per point plus 512 KiB otherwise (measured over all lengths to 3,000 and over primes, their
    // multiples and smooth lengths to 2^23).
    static std::size_t execution_bytes(int n) noexcept;

    // Sets the budget of the cached plans' estimated bytes and drops, least recently used first,
    // plans no caller holds until the cache fits it. 0 keeps no plan beyond its callers' use.
    void set_memory_budget(std::size_t bytes);
    std::size_t memory_budget() const;

    // Sum of plan_bytes over the cached plans.
    std::size_t cached_bytes() const;

    FftwPlan get_r2c_plan(int n, double* in, fftw_complex* out);
    FftwPlan get_c2r_plan(int n, fftw_complex* in, double* out);
    FftwPlan get_dft_plan(int n, fftw_complex* in, fftw_complex* out, int sign);

    // `flags` is ignored: every plan is the shared one, planned with FFTW_ESTIMATE.
    FftwPlan create_r2c_plan(int n, double* in, fftw_complex* out, unsigned int flags);
    FftwPlan create_c2r_plan(int n, fftw_complex* in, double* out, unsigned int flags);
    FftwPlan create_dft_plan(int n, fftw_complex* in, fftw_complex* out, int sign,
                             unsigned int flags);

    void execute_r2c(int n, double* in, fftw_complex* out);
    void execute_c2r(int n, fftw_complex* in, double* out);
    void execute_dft(int n, fftw_complex* in, fftw_complex* out, int sign);

    // The same in single precision.
    FftwPlanF get_r2c_plan(int n, float* in, fftwf_complex* out);
    FftwPlanF get_c2r_plan(int n, fftwf_complex* in, float* out);
    FftwPlanF get_dft_plan(int n, fftwf_complex* in, fftwf_complex* out, int sign);

    // Runs the plan on the arrays it was planned with; an empty plan does nothing.
    void execute(const FftwPlan& plan);
    void execute(const FftwPlanF& plan);

    // Number of cached plans.
    std::size_t size() const;

private:
    struct Entry {
        std::shared_ptr<void> plan;  // the plan of either precision, shared with its handles
        std::size_t bytes;
        std::list<PlanKey>::iterator recency;
    };

    template <typename T, typename Planner>
    BasicFftwPlan<T> get_or_plan(PlanKey key, Planner&& planner);
    // Moves the least recently used plans that no caller holds out of the cache into `dropped`
    // until it fits the budget; the mutex is held.
    void shrink_to_budget(std::vector<std::shared_ptr<void>>& dropped);

    static void lock_for_fork() noexcept;
    static void unlock_after_fork() noexcept;

    mutable std::mutex mutex_;
    std::unordered_map<PlanKey, Entry, PlanKeyHash> plans_;
    std::list<PlanKey> recency_;  // most recently used first
    std::size_t cached_bytes_ = 0;
    std::size_t budget_ = default_memory_budget;
};

// An fftw_malloc'ed array, freed on scope exit; throws MemoryLimitError (a std::bad_alloc
// naming the bytes) when allocation fails.
template <typename T>
class FftwBuffer {
public:
    explicit FftwBuffer(std::size_t count);
    ~FftwBuffer() { fftw_free(data_); }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }

private:
    T* data_;
};

extern template class FftwBuffer<double>;
extern template class FftwBuffer<fftw_complex>;
extern template class FftwBuffer<float>;
extern template class FftwBuffer<fftwf_complex>;

}  // namespace quelm
