#include "quelm/fft.hpp"

#include <climits>
#include <new>
#include <stdexcept>
#include <string>

namespace quelm {

// If allocating the share count fails, shared_ptr applies the deleter to `raw` before throwing.
FftwPlan::FftwPlan(fftw_plan raw) : plan_(raw, FftwPlanDeleter{}) {}

FftwManager& FftwManager::instance() {
    static FftwManager manager;
    return manager;
}

FftwManager::FftwManager() { plans_.max_load_factor(1.0f); }

FftwManager::~FftwManager() { cleanup(); }

void FftwManager::cleanup() {
    std::lock_guard<std::mutex> lock(mutex_);
    plans_.clear();
    fftw_cleanup();
}

std::size_t FftwManager::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return plans_.size();
}

template <typename Planner>
FftwPlan FftwManager::get_or_plan(PlanKey key, Planner&& planner) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = plans_.find(key);
    if (found != plans_.end()) return found->second;
    // A null plan (FFTW's answer for a length below 1) is cached like any other.
    FftwPlan plan(planner());
    plans_.emplace(key, plan);
    return plan;
}

FftwPlan FftwManager::get_r2c_plan(int n, double* in, fftw_complex* out) {
    return get_or_plan({n, PlanKind::r2c},
                       [&] { return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); });
}

FftwPlan FftwManager::get_c2r_plan(int n, fftw_complex* in, double* out) {
    return get_or_plan({n, PlanKind::c2r},
                       [&] { return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); });
}

FftwPlan FftwManager::get_dft_plan(int n, fftw_complex* in, fftw_complex* out, int sign) {
    const PlanKind kind = (sign == FFTW_FORWARD) ? PlanKind::dft_forward : PlanKind::dft_backward;
    return get_or_plan({n, kind},
                       [&] { return fftw_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE); });
}

FftwPlan FftwManager::create_r2c_plan(int n, double* in, fftw_complex* out, unsigned int) {
    return get_r2c_plan(n, in, out);
}

FftwPlan FftwManager::create_c2r_plan(int n, fftw_complex* in, double* out, unsigned int) {
    return get_c2r_plan(n, in, out);
}

FftwPlan FftwManager::create_dft_plan(int n, fftw_complex* in, fftw_complex* out, int sign,
                                      unsigned int) {
    return get_dft_plan(n, in, out, sign);
}

namespace {
void require_positive_length(int n) {
    if (n < 1) {
        throw std::invalid_argument("FFT length must be at least 1, got " + std::to_string(n));
    }
}
}  // namespace

void FftwManager::execute_r2c(int n, double* in, fftw_complex* out) {
    require_positive_length(n);
    const FftwPlan plan = get_r2c_plan(n, in, out);
    fftw_execute_dft_r2c(plan.get(), in, out);
}

void FftwManager::execute_c2r(int n, fftw_complex* in, double* out) {
    require_positive_length(n);
    const FftwPlan plan = get_c2r_plan(n, in, out);
    fftw_execute_dft_c2r(plan.get(), in, out);
}

void FftwManager::execute_dft(int n, fftw_complex* in, fftw_complex* out, int sign) {
    require_positive_length(n);
    const FftwPlan plan = get_dft_plan(n, in, out, sign);
    fftw_execute_dft(plan.get(), in, out);
}

void FftwManager::execute(const FftwPlan& plan) {
    if (!plan.empty()) fftw_execute(plan.get());
}

namespace {
void* fftw_allocate(std::size_t count, std::size_t element_size) {
    if (count > SIZE_MAX / element_size) throw std::bad_alloc();
    void* data = fftw_malloc(element_size * (count == 0 ? 1 : count));
    if (data == nullptr) throw std::bad_alloc();
    return data;
}
}  // namespace

template <typename T>
FftwBuffer<T>::FftwBuffer(std::size_t count)
    : data_(static_cast<T*>(fftw_allocate(count, sizeof(T)))) {}

template class FftwBuffer<double>;
template class FftwBuffer<fftw_complex>;

int detail::checked_fft_length(long long n, const char* what) {
    if (n > INT_MAX) {
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(n) +
                                    " exceeds the largest FFT length, " +
                                    std::to_string(INT_MAX));
    }
    return static_cast<int>(n);
}

}  // namespace quelm
