#include "quelm/fft.hpp"

#include "common.hpp"
#include "fft_execution.hpp"
#include "quelm/types.hpp"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <sys/resource.h>
#endif

namespace quelm {

namespace {

// Serialises FFTW's planner, fftw_destroy_plan and fftw_cleanup, none of which is thread-safe.
// Never destroyed, so a plan handle released late at exit still finds it. Lock order: the
// cache's mutex first, then this one; nothing is destroyed or planned while this one is held.
std::mutex& planner_mutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

// Taken, under a memory limit, by each allocation that could otherwise take the room one thread
// has just freed for its execution's scratch (see detail::MemoryGate). Constant-initialised, so
// it exists before any thread can use it. Lock order: the cache's mutex, this, the planner's.
std::mutex memory_gate_mutex;
thread_local bool holding_memory_gate = false;

// Plans alive anywhere: fftw_cleanup may run only when this is zero.
std::atomic<long> live_plans{0};

// Bytes the planner may allocate at once while making a plan of length n: twice the plan's own
// estimate covers its twiddle tables, the plans of the factors and the buffers of Rader's and
// Bluestein's algorithms for prime lengths (measured with an allocation counter).
std::size_t planning_bytes(int n) { return 2 * FftwManager::plan_bytes(n); }

// FFTW aborts the process when one of its allocations fails. Asking for the planner's likely
// needs first turns an address-space limit (RLIMIT_AS) or a machine without the memory into an
// exception; the pages are never touched, so this costs a map and an unmap.
void require_planning_memory(int n) {
    const std::size_t bytes = planning_bytes(n);
    void* probe = std::malloc(bytes);
    if (probe != nullptr) {
        std::free(probe);
        return;
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "planning an FFT of length %d needs about %zu bytes of memory, which cannot "
                  "be allocated now (this process may use %.15g bytes)",
                  n, bytes, detail::memory_limit());
    throw detail::MemoryLimitError(text);
}

}  // namespace

void FftwPlanDeleter::operator()(fftw_plan plan) const noexcept {
    if (plan == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(planner_mutex());
        fftw_destroy_plan(plan);
    }
    live_plans.fetch_sub(1);
}

void FftwPlanDeleter::operator()(fftwf_plan plan) const noexcept {
    if (plan == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(planner_mutex());
        fftwf_destroy_plan(plan);
    }
    live_plans.fetch_sub(1);
}

FftwManager& FftwManager::instance() {
    static FftwManager* const manager = [] {
        auto* created = new FftwManager;
#if defined(__unix__) || defined(__APPLE__)
        pthread_atfork(&FftwManager::lock_for_fork, &FftwManager::unlock_after_fork,
                       &FftwManager::unlock_after_fork);
#endif
        return created;
    }();
    return *manager;
}

void FftwManager::lock_for_fork() noexcept {
    FftwManager& manager = instance();
    manager.mutex_.lock();
    memory_gate_mutex.lock();
    planner_mutex().lock();
}

void FftwManager::unlock_after_fork() noexcept {
    FftwManager& manager = instance();
    planner_mutex().unlock();
    memory_gate_mutex.unlock();
    manager.mutex_.unlock();
}

FftwManager::FftwManager() { plans_.max_load_factor(1.0f); }

FftwManager::~FftwManager() { cleanup(); }

void FftwManager::cleanup() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The map's shares go first (a plan nobody else holds is destroyed here, taking the
    // planner's lock after this one, the one order used everywhere).
    plans_.clear();
    recency_.clear();
    cached_bytes_ = 0;
    std::lock_guard<std::mutex> planner(planner_mutex());
    if (live_plans.load() == 0) {
        fftw_cleanup();
        fftwf_cleanup();
    }
}

std::size_t FftwManager::plan_bytes(int n) noexcept {
    const std::size_t points = n > 0 ? static_cast<std::size_t>(n) : 0;
    return 80 * points + 16384;
}

std::size_t FftwManager::execution_bytes(int n) noexcept {
    if (n < 1) return 0;
    // FFTW has fixed codelets for the small radices; a larger prime factor takes the generic,
    // Rader's or Bluestein's algorithm, whose buffers are allocated on every execution.
    int rest = n;
    for (const int p : {2, 3, 5, 7, 11, 13}) {
        while (rest % p == 0) rest /= p;
    }
    const std::size_t per_point = rest == 1 ? 8 : 80;
    return per_point * static_cast<std::size_t>(n) + (std::size_t{1} << 19);
}

void FftwManager::set_memory_budget(std::size_t bytes) {
    std::vector<std::shared_ptr<void>> dropped;  // destroyed once the lock is released
    std::lock_guard<std::mutex> lock(mutex_);
    budget_ = bytes;
    shrink_to_budget(dropped);
}

std::size_t FftwManager::memory_budget() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return budget_;
}

std::size_t FftwManager::cached_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cached_bytes_;
}

std::size_t FftwManager::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return plans_.size();
}

void FftwManager::shrink_to_budget(std::vector<std::shared_ptr<void>>& dropped) {
    auto position = recency_.end();
    while (cached_bytes_ > budget_ && position != recency_.begin()) {
        --position;
        const auto found = plans_.find(*position);
        // Only the cache holds it: nobody can take a new share without this mutex.
        if (found->second.plan.use_count() > 1) continue;
        dropped.push_back(std::move(found->second.plan));
        cached_bytes_ -= found->second.bytes;
        plans_.erase(found);
        position = recency_.erase(position);
    }
}

template <typename T, typename Planner>
BasicFftwPlan<T> FftwManager::get_or_plan(PlanKey key, Planner&& planner) {
    using Plan = BasicFftwPlan<T>;
    using Held = std::remove_pointer_t<typename Plan::raw_plan>;
    key.single = std::is_same_v<T, float>;
    if (key.length < 1) return Plan();  // FFTW plans no such length
    // Declared before the lock: dropped plans are destroyed after it is released.
    std::vector<std::shared_ptr<void>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = plans_.find(key);
    if (found != plans_.end()) {
        recency_.splice(recency_.begin(), recency_, found->second.recency);
        Plan plan(std::static_pointer_cast<Held>(found->second.plan));
        plan.execution_bytes_ = execution_bytes(key.length);
        return plan;
    }
    typename Plan::raw_plan raw;
    {
        // FFTW's own allocations while planning may not be taken by another thread after the
        // probe has found them room.
        const detail::MemoryGate gate;
        require_planning_memory(key.length);
        std::lock_guard<std::mutex> planner_lock(planner_mutex());
        raw = planner();
    }
    if (raw == nullptr) {
        throw std::runtime_error("FFTW made no plan for a transform of length " +
                                 std::to_string(key.length));
    }
    live_plans.fetch_add(1);
    // If allocating the share count fails, shared_ptr applies the deleter to `raw` first.
    Plan plan(raw);
    plan.execution_bytes_ = execution_bytes(key.length);
    // Room first, so that a failed allocation leaves the map and the list as they were.
    recency_.push_front(key);
    try {
        plans_.emplace(key, Entry{plan.plan_, plan_bytes(key.length), recency_.begin()});
    } catch (...) {
        recency_.pop_front();
        throw;
    }
    cached_bytes_ += plan_bytes(key.length);
    dropped.reserve(4);
    try {
        shrink_to_budget(dropped);
    } catch (const std::bad_alloc&) {
        // Without room to set dropped plans aside the cache stays over its budget until the
        // next new plan; the new plan itself is fine.
    }
    return plan;
}

FftwPlan FftwManager::get_r2c_plan(int n, double* in, fftw_complex* out) {
    return get_or_plan<double>({n, PlanKind::r2c},
                       [&] { return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); });
}

FftwPlan FftwManager::get_c2r_plan(int n, fftw_complex* in, double* out) {
    return get_or_plan<double>({n, PlanKind::c2r},
                       [&] { return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); });
}

FftwPlan FftwManager::get_dft_plan(int n, fftw_complex* in, fftw_complex* out, int sign) {
    const PlanKind kind = (sign == FFTW_FORWARD) ? PlanKind::dft_forward : PlanKind::dft_backward;
    return get_or_plan<double>({n, kind},
                       [&] { return fftw_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE); });
}

FftwPlanF FftwManager::get_r2c_plan(int n, float* in, fftwf_complex* out) {
    return get_or_plan<float>({n, PlanKind::r2c},
                              [&] { return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); });
}

FftwPlanF FftwManager::get_c2r_plan(int n, fftwf_complex* in, float* out) {
    return get_or_plan<float>({n, PlanKind::c2r},
                              [&] { return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); });
}

FftwPlanF FftwManager::get_dft_plan(int n, fftwf_complex* in, fftwf_complex* out, int sign) {
    const PlanKind kind = (sign == FFTW_FORWARD) ? PlanKind::dft_forward : PlanKind::dft_backward;
    return get_or_plan<float>({n, kind},
                              [&] { return fftwf_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE); });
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
    detail::execute(plan, in, out);
}

void FftwManager::execute_c2r(int n, fftw_complex* in, double* out) {
    require_positive_length(n);
    const FftwPlan plan = get_c2r_plan(n, in, out);
    detail::execute(plan, in, out);
}

void FftwManager::execute_dft(int n, fftw_complex* in, fftw_complex* out, int sign) {
    require_positive_length(n);
    const FftwPlan plan = get_dft_plan(n, in, out, sign);
    detail::execute(plan, in, out);
}

void FftwManager::execute(const FftwPlan& plan) {
    if (!plan.empty()) fftw_execute(plan.get());
}

void FftwManager::execute(const FftwPlanF& plan) {
    if (!plan.empty()) fftwf_execute(plan.get());
}

namespace {

// Called through a volatile pointer so that no allocation here is ever folded away with its free.
void* (*volatile allocate_room)(std::size_t) = std::malloc;

// The overcommit mode, read once when the library is loaded: a machine's setting, not the
// process's. Not a function-local static: a child forked while another thread was initialising
// one would wait for that thread forever.
const bool strict_overcommit = [] {
#if defined(__linux__)
    if (std::FILE* mode = std::fopen("/proc/sys/vm/overcommit_memory", "r")) {
        const int first = std::fgetc(mode);
        std::fclose(mode);
        return first == '2';
    }
#endif
    return false;
}();

// Whether an allocation can fail short of the machine's memory: under an address-space or data
// limit, or with strict overcommit. Elsewhere Linux hands out address space freely.
bool allocations_may_fail() {
#if defined(__unix__) || defined(__APPLE__)
    struct rlimit limit {};
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    }
#endif
    return strict_overcommit;
}

// One thread's room for FFTW's scratch: held between executions, free during them.
struct ExecutionRoom {
    void* block = nullptr;
    std::size_t bytes = 0;
    int needed = -1;  // unknown until this thread's first execution since the last release

    bool limited() {
        if (needed < 0) needed = allocations_may_fail() ? 1 : 0;
        return needed == 1;
    }

    ~ExecutionRoom() { std::free(block); }

    void release() noexcept {
        std::free(block);
        block = nullptr;
        bytes = 0;
        needed = -1;
    }

    template <typename Execute>
    void run(std::size_t wanted, Execute&& execute) {
        if (wanted == 0 || !limited()) {
            execute();
            return;
        }
        // From taking the room to taking it back: no other thread's gated allocation can take
        // the memory freed for this execution's scratch in between.
        const detail::MemoryGate gate;
        if (block == nullptr || bytes < wanted) {
            std::free(block);
            block = nullptr;
            bytes = 0;
            block = allocate_room(wanted);
            if (block == nullptr) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "an FFT needs about %zu bytes of scratch memory, which cannot be "
                              "allocated now (this process may use %.15g bytes)",
                              wanted, detail::memory_limit());
                throw detail::MemoryLimitError(text);
            }
            bytes = wanted;
        }
        std::free(block);
        block = nullptr;
        execute();
        // Taken back at once, while FFTW's scratch is free again; without it the next execution
        // asks again first.
        block = allocate_room(bytes);
        if (block == nullptr) bytes = 0;
    }
};

thread_local ExecutionRoom execution_room;

}  // namespace

detail::MemoryGate::MemoryGate() {
    if (holding_memory_gate || !execution_room.limited()) return;
    memory_gate_mutex.lock();
    holding_memory_gate = locked_ = true;
}

detail::MemoryGate::~MemoryGate() {
    if (!locked_) return;
    holding_memory_gate = false;
    memory_gate_mutex.unlock();
}

void detail::start_thread_heap() {
    if (!execution_room.limited()) return;
    const MemoryGate gate;
    std::free(allocate_room(1));
}

void detail::execute(const FftwPlan& plan, double* in, fftw_complex* out) {
    if (plan.empty()) return;
    execution_room.run(plan.execution_bytes(),
                       [&] { fftw_execute_dft_r2c(plan.get(), in, out); });
}

void detail::execute(const FftwPlan& plan, fftw_complex* in, double* out) {
    if (plan.empty()) return;
    execution_room.run(plan.execution_bytes(),
                       [&] { fftw_execute_dft_c2r(plan.get(), in, out); });
}

void detail::execute(const FftwPlan& plan, fftw_complex* in, fftw_complex* out) {
    if (plan.empty()) return;
    execution_room.run(plan.execution_bytes(), [&] { fftw_execute_dft(plan.get(), in, out); });
}

void detail::execute(const FftwPlanF& plan, float* in, fftwf_complex* out) {
    if (plan.empty()) return;
    execution_room.run(plan.execution_bytes(),
                       [&] { fftwf_execute_dft_r2c(plan.get(), in, out); });
}

void detail::execute(const FftwPlanF& plan, fftwf_complex* in, float* out) {
    if (plan.empty()) return;
    execution_room.run(plan.execution_bytes(),
                       [&] { fftwf_execute_dft_c2r(plan.get(), in, out); });
}

void detail::execute(const FftwPlanF& plan, fftwf_complex* in, fftwf_complex* out) {
    if (plan.empty()) return;
    execution_room.run(plan.execution_bytes(), [&] { fftwf_execute_dft(plan.get(), in, out); });
}

void detail::release_execution_room() noexcept { execution_room.release(); }

namespace {
void* fftw_allocate(std::size_t count, std::size_t element_size) {
    const double bytes = static_cast<double>(count) * static_cast<double>(element_size);
    const detail::MemoryGate gate;
    void* data = count > SIZE_MAX / element_size
                     ? nullptr
                     : fftw_malloc(element_size * (count == 0 ? 1 : count));
    if (data == nullptr) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "an FFT buffer of %.15g bytes cannot be allocated (this process may use "
                      "%.15g bytes)",
                      bytes, detail::memory_limit());
        throw detail::MemoryLimitError(text);
    }
    return data;
}
}  // namespace

template <typename T>
FftwBuffer<T>::FftwBuffer(std::size_t count)
    : data_(static_cast<T*>(fftw_allocate(count, sizeof(T)))) {}

template class FftwBuffer<double>;
template class FftwBuffer<fftw_complex>;
template class FftwBuffer<float>;
template class FftwBuffer<fftwf_complex>;

int detail::checked_fft_length(long long n, const char* what) {
    if (n > INT_MAX) {
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(n) +
                                    " exceeds the largest FFT length, " +
                                    std::to_string(INT_MAX));
    }
    return static_cast<int>(n);
}

namespace {
// The cache, its fork handlers and the planner's lock are made when the library is loaded, before
// any thread can plan: handlers registered by a worker while another thread forks would miss the
// fork, and its child would find the cache's lock held by a thread it does not have.
[[maybe_unused]] const bool cache_ready_at_load = (FftwManager::instance(), planner_mutex(), true);
}  // namespace

}  // namespace quelm
