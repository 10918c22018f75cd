// The process-wide cache of FFTW plans.
//
// One plan is kept per (length, kind) for the life of the process, planned with FFTW_ESTIMATE on
// the first request, and afterwards executed on the caller's arrays with FFTW's new-array execute
// functions. Transforms are FFTW's, unnormalised: a forward transform followed by the backward one
// of the same length returns n times the input.
//
// Argument rules, shared by every operation:
//  - arrays come from fftw_malloc (FFTW's SIMD alignment), input and output are distinct;
//  - r2c: n doubles in, n/2 + 1 complex out; c2r: n/2 + 1 complex in, n doubles out (the input
//    may be overwritten); dft: n complex in and out;
//  - n must be at least 1 for the execute operations, which throw std::invalid_argument naming
//    the length otherwise: FFTW cannot plan such a length and an absent plan is never executed.
//
// Threads: one non-recursive mutex guards every lookup, every call of FFTW's planner (which is
// not thread-safe), every insertion and the clean-up. Transforms run outside it, so any number of
// threads may execute the same plan at once on their own arrays.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace quelm {

struct FftwPlanDeleter {
    void operator()(fftw_plan plan) const noexcept {
        if (plan != nullptr) fftw_destroy_plan(plan);
    }
};

// A shared handle to one FFTW plan; empty when FFTW returned no plan.
class FftwPlan {
public:
    FftwPlan() = default;
    explicit FftwPlan(fftw_plan raw);

    fftw_plan get() const noexcept { return plan_.get(); }
    bool empty() const noexcept { return plan_ == nullptr; }
    explicit operator bool() const noexcept { return !empty(); }

private:
    std::shared_ptr<std::remove_pointer_t<fftw_plan>> plan_;
};

enum class PlanKind : std::int32_t {
    r2c = 0,
    c2r = 1,
    dft_forward = 2,
    dft_backward = 3,  // any complex sign other than FFTW_FORWARD
};

struct PlanKey {
    std::int32_t length;
    PlanKind kind;

    bool operator==(const PlanKey& other) const noexcept {
        return length == other.length && kind == other.kind;
    }
};

struct PlanKeyHash {
    std::size_t operator()(const PlanKey& key) const noexcept {
        const auto length = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(key.length));
        return length ^ (static_cast<std::size_t>(key.kind) << 1);
    }
};

class FftwManager {
public:
    static FftwManager& instance();

    FftwManager();
    ~FftwManager();
    FftwManager(const FftwManager&) = delete;
    FftwManager& operator=(const FftwManager&) = delete;

    // Empties the cache and releases FFTW's global state. No plan obtained from the cache may be
    // held elsewhere at that moment: fftw_cleanup invalidates every plan.
    void cleanup();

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

    // Runs the plan on the arrays it was planned with; an empty plan does nothing.
    void execute(const FftwPlan& plan);

    // Number of cached plans.
    std::size_t size() const;

private:
    template <typename Planner>
    FftwPlan get_or_plan(PlanKey key, Planner&& planner);

    mutable std::mutex mutex_;
    std::unordered_map<PlanKey, FftwPlan, PlanKeyHash> plans_;
};

// An fftw_malloc'ed array, freed on scope exit; throws std::bad_alloc when allocation fails.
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

namespace detail {
// Checks that an array length fits the plan cache's 32-bit length type; throws
// std::invalid_argument naming `what` and the value otherwise.
int checked_fft_length(long long n, const char* what);
}  // namespace detail

}  // namespace quelm
