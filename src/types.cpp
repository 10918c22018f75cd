/*
 * Gives the transforms their shared groundwork: per-thread cancellation and progress callbacks,
 * argument checks that throw std::invalid_argument, frequency-band lookup, default thresholds and
 * a ceiling on memory use. A scope object swaps its callback into a thread-local slot and puts the
 * old one back when destroyed; polling and progress lookup read the slot of the calling thread.
 * For memory, require_allocatable compares a request with memory_limit, which combines a briefly
 * cached system and cgroup reading with the address-space limit, read afresh.
 */
#include "quelm/types.hpp"


#include "common.hpp"
#include "quelm/options.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quelm {

namespace {
// A callback installed on one thread is not seen by another, so a worker thread that polls finds
// an empty slot unless a scope was opened on that same thread.
thread_local CancellationCheck current_check;
thread_local ProgressReport current_report;
}  // namespace

// The result is one millionth of the largest finite magnitude: a peak of 5 gives 5e-6. An empty or
// all-zero signal gives 0.
double default_threshold(const Vector& signal) {
    double peak = 0.0;
    for (const double x : signal) {
        const double magnitude = std::abs(x);
        // NaN and infinite samples are skipped: they show in the result on their own, and must
        // not empty (inf) or disable (NaN) the threshold for the rest of the signal.
        if (magnitude > peak && magnitude < std::numeric_limits<double>::infinity()) {
            peak = magnitude;
        }
    }
    return 1e-6 * peak;
}

template <typename T>
double default_threshold(const VectorOf<T>& signal) {
    T peak = 0;
    for (const T x : signal) {
        const T magnitude = std::abs(x);
        if (magnitude > peak && magnitude < std::numeric_limits<T>::infinity()) peak = magnitude;
    }
    // The peak is widened before the product, so for float the factor 1e-6 keeps its double
    // precision.
    return 1e-6 * static_cast<double>(peak);
}

template double default_threshold<double>(const VectorOf<double>&);
template double default_threshold<float>(const VectorOf<float>&);

// Without a precision argument to_chars writes the shortest text that reads back as the same
// double, at most 24 characters, so the buffer cannot run out. It adds no terminating null, hence
// the length taken from result.ptr.
std::string detail::format_double(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The replaced callback is kept in previous_, so scopes nest. They must end in reverse order and
// on the thread that opened them, since the destructor writes to the slot of whichever thread runs
// it.
CancellationScope::CancellationScope(CancellationCheck check)
    : previous_(std::exchange(current_check, std::move(check))) {}

CancellationScope::~CancellationScope() { current_check = std::move(previous_); }

ProgressScope::ProgressScope(ProgressReport report)
    : previous_(std::exchange(current_report, std::move(report))) {}

ProgressScope::~ProgressScope() { current_report = std::move(previous_); }

// The pointer refers to the calling thread's slot, not to a copy: what it points at changes when a
// ProgressScope opens or closes on that thread.
const ProgressReport* detail::current_progress_report() {
    return current_report ? &current_report : nullptr;
}

// For count 5 and high 2 the step is 0.5, giving 0, 0.5, 1, 1.5, 2. The last value is assigned
// rather than multiplied out, so rounding cannot move it off high. With count 1 the step divides
// by zero but is not used, and the single value is high.
Vector detail::evenly_spaced(Eigen::Index count, double high) {
    Vector values(count);
    if (count == 0) return values;
    const double step = high / static_cast<double>(count - 1);
    for (Eigen::Index i = 0; i + 1 < count; ++i) values[i] = static_cast<double>(i) * step;
    values[count - 1] = high;
    return values;
}

void detail::require_valid_hop(const Options& options) {
    if (options.hop < 1) {
        throw std::invalid_argument("hop must be at least 1, got " + std::to_string(options.hop));
    }
}

void detail::require_valid_sample_rate(double sample_rate) {
    // NaN compares false with everything and would pass the sign test alone; isfinite rejects it.
    if (!std::isfinite(sample_rate) || sample_rate <= 0.0) {
        throw std::invalid_argument("sample_rate must be finite and positive, got " +
                                    format_double(sample_rate));
    }
    // The time axis runs to (N - 1) / sample_rate with N below 2^31.
    constexpr double smallest = 2147483648.0 / DBL_MAX;
    // The bound is about 1.19e-299; at that rate 2^31 / sample_rate just reaches the largest
    // double.
    if (sample_rate < smallest) {
        throw std::invalid_argument("sample_rate must be at least " + format_double(smallest) +
                                    " (a smaller one overflows the time axis), got " +
                                    format_double(sample_rate));
    }
}

void detail::require_valid_order(const Options& options) {
    if (options.order != 1 && options.order != 2) {
        throw std::invalid_argument("order must be 1 or 2, got " + std::to_string(options.order));
    }
}

// Only NaN is refused, because every comparison against it is false. Infinite and negative
// thresholds pass.
void detail::require_valid_threshold(double threshold) {
    if (std::isnan(threshold)) {
        throw std::invalid_argument("threshold must be a number (a magnitude), got nan");
    }
}

void detail::require_valid_band(const std::pair<double, double>& freqrange) {
    if (std::isnan(freqrange.first) || std::isnan(freqrange.second)) {
        throw std::invalid_argument("freqrange (fmin, fmax) must not be NaN, got (" +
                                    format_double(freqrange.first) + ", " +
                                    format_double(freqrange.second) + ")");
    }
}

void detail::require_frequency_axis(const Vector& frequencies, Eigen::Index rows) {
    // A longer axis is accepted; entries past the given rows are ignored.
    if (frequencies.size() < rows) {
        throw std::invalid_argument("frequencies has " + std::to_string(frequencies.size()) +
                                    " entries but the spectrum has " + std::to_string(rows) +
                                    " rows; one frequency per row is needed");
    }
    for (Eigen::Index k = 0; k + 1 < rows; ++k) {
        // Written as a negated <= so that a NaN in either neighbour fails too. Equal neighbours
        // are allowed.
        if (!(frequencies[k] <= frequencies[k + 1])) {
            throw std::invalid_argument(
                "frequencies must be ascending, but frequencies[" + std::to_string(k + 1) +
                "] = " + format_double(frequencies[k + 1]) + " follows frequencies[" +
                std::to_string(k) + "] = " + format_double(frequencies[k]));
        }
    }
}

std::pair<Eigen::Index, Eigen::Index> rows_in_band(const Vector& frequencies, Eigen::Index rows,
                                                   const std::pair<double, double>& freqrange) {
    detail::require_frequency_axis(frequencies, rows);
    return detail::band_rows(frequencies, rows, freqrange);
}

// Returns the first and last row inside the closed band, by binary search, so the axis must
// already be ascending; rows_in_band checks that first. For frequencies 0, 10, 20, 30 the band
// (10, 20) gives {1, 2}. An empty band gives a last row below the first: (12, 18) gives {2, 1},
// and zero rows give {0, -1}.
std::pair<Eigen::Index, Eigen::Index> detail::band_rows(
    const Vector& frequencies, Eigen::Index rows, const std::pair<double, double>& freqrange) {
    require_valid_band(freqrange);
    const double* begin = frequencies.data();
    const double* end = begin + rows;
    const Eigen::Index first = std::lower_bound(begin, end, freqrange.first) - begin;
    const Eigen::Index upper = std::upper_bound(begin, end, freqrange.second) - begin;
    return {first, upper - 1};
}

// Spaces polls about 2^18 = 262144 steps of work apart: 1000 steps per column gives 262 columns.
// Columns costlier than that are polled one by one, and the inner max keeps a zero cost from
// dividing by zero.
Eigen::Index detail::columns_per_poll(Eigen::Index work_per_column) {
    constexpr Eigen::Index steps_per_poll = Eigen::Index{1} << 18;
    return std::max<Eigen::Index>(1, steps_per_poll / std::max<Eigen::Index>(1, work_per_column));
}

// The callback runs on the calling thread, and a true answer unwinds the computation by exception,
// so callers must hold their resources in objects that release them.
void detail::poll_cancellation() {
    if (current_check && current_check()) throw Cancelled{};
}

namespace {

// Infinity stands for "unknown", so a failed query drops out of the minimum taken later.
double system_memory() {
    double total = std::numeric_limits<double>::infinity();
#if defined(__linux__)
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        // The counts are in units of mem_unit bytes; converting before adding and multiplying
        // avoids integer overflow.
        const double units =
            static_cast<double>(info.totalram) + static_cast<double>(info.totalswap);
        if (units > 0.0) total = units * static_cast<double>(info.mem_unit);
    }
#elif defined(__unix__) || defined(__APPLE__)
    // This branch counts physical memory only, without swap. sysconf reports failure as -1, which
    // the test below filters out.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        total = static_cast<double>(pages) * static_cast<double>(page_size);
    }
#endif
    return total;
}

double address_space_limit() {
#if defined(__unix__) || defined(__APPLE__)
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return static_cast<double>(limit.rlim_cur);
    }
#endif
    return std::numeric_limits<double>::infinity();
}

// The memory.max of the process's own cgroup (v2), or infinity when there is none or it is "max".
double cgroup_limit() {
    double limit = std::numeric_limits<double>::infinity();
#if defined(__linux__)
    std::FILE* groups = std::fopen("/proc/self/cgroup", "r");
    if (groups == nullptr) return limit;
    char line[4096];
    std::string path;
    while (std::fgets(line, sizeof line, groups) != nullptr) {
        const std::string entry(line);
        // An entry such as "0::/a/b" leaves "/a/b" after the three-character prefix. Lines of
        // other hierarchies are skipped.
        if (entry.rfind("0::", 0) == 0) {  // the unified hierarchy
            path = entry.substr(3);
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        }
    }
    std::fclose(groups);
    if (path.empty()) return limit;
    // A limit on any ancestor applies too.
    for (;;) {
        // The root is spelled as an empty string here to avoid a double slash. The loop visits
        // "/a/b", then "/a", then "/", keeping the smallest limit; a level whose file cannot be
        // opened is passed over.
        const std::string file = "/sys/fs/cgroup" + (path == "/" ? std::string() : path) +
                                 "/memory.max";
        if (std::FILE* max = std::fopen(file.c_str(), "r")) {
            char text[64] = {};
            if (std::fgets(text, sizeof text, max) != nullptr) {
                char* end = nullptr;
                const double value = std::strtod(text, &end);
                // For the text "max" strtod consumes nothing, so end equals text and the level
                // sets no limit.
                if (end != text && value > 0.0 && value < limit) limit = value;
            }
            std::fclose(max);
        }
        if (path.empty() || path == "/") break;
        const std::size_t slash = path.find_last_of('/');
        path = (slash == 0 || slash == std::string::npos) ? "/" : path.substr(0, slash);
    }
#endif
    return limit;
}

// RAM plus swap and the cgroup's memory.max, as last read, and when (steady clock, ns; 0: never).
std::atomic<double> slow_limit{std::numeric_limits<double>::infinity()};
std::atomic<std::int64_t> slow_limit_read_at{0};

// The smaller of RAM plus swap and the cgroup's limit. Reading them takes some ten system calls
// (the cgroup's files above all), more than a short transform's whole work, and they change
// rarely and only from outside the process: they are read again at most every 100 ms.
double slow_memory_limit() {
    constexpr std::int64_t period_ns = 100'000'000;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t read_at = slow_limit_read_at.load(std::memory_order_acquire);
    // Several threads may find the reading stale at once; each then reads the limits itself and
    // stores its result.
    if (read_at != 0 && now - read_at < period_ns) {
        return slow_limit.load(std::memory_order_relaxed);
    }
    const double limit = std::min(system_memory(), cgroup_limit());
    slow_limit.store(limit, std::memory_order_relaxed);
    // The time is stored after the value, with release order, so a thread that sees the new time
    // through its acquire load also sees a value at least that recent.
    slow_limit_read_at.store(now, std::memory_order_release);
    return limit;
}

}  // namespace

// The ptrdiff_t cap keeps the result finite even when every source reports infinity.
double memory_limit() {
    // The address-space limit is the process's own (resource.setrlimit): read on every call.
    return std::min({slow_memory_limit(), address_space_limit(),
                     static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max())});
}

// The comparison is with the total the process may use, not with what is free now, so an
// allocation can still fail after this returns. A NaN size fails the <= test and gets its own
// message, since it has no number to print.
void require_allocatable(double bytes) {
    const double limit = memory_limit();
    if (bytes <= limit) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "this call needs %.15g bytes of memory, more than the %.15g bytes this "
                  "process may use",
                  bytes, limit);
    throw MemoryLimitError(std::isnan(bytes) ? std::string("this call needs more memory than "
                                                           "can be counted")
                                             : std::string(text));
}

// This is only a hint: the result of madvise is ignored, and arrays under 4 MiB are left alone.
void prefer_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t smallest = std::size_t{4} << 20;
    constexpr std::uintptr_t page = 4096;
    if (data == nullptr || bytes < smallest) return;
    // madvise takes whole pages: the pages that lie wholly inside the array.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    // The start rounds up and the end rounds down, so pages shared with neighbouring data are not
    // advised: an array at address 5000 begins at 8192.
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace quelm
