// How much memory the process may use, the check made before a large allocation, and huge pages
// for large arrays.
#include "quelm/types.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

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

double system_memory() {
    double total = std::numeric_limits<double>::infinity();
#if defined(__linux__)
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        const double units =
            static_cast<double>(info.totalram) + static_cast<double>(info.totalswap);
        if (units > 0.0) total = units * static_cast<double>(info.mem_unit);
    }
#elif defined(__unix__) || defined(__APPLE__)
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
        if (entry.rfind("0::", 0) == 0) {  // the unified hierarchy
            path = entry.substr(3);
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        }
    }
    std::fclose(groups);
    if (path.empty()) return limit;
    // A limit on any ancestor applies too.
    for (;;) {
        const std::string file = "/sys/fs/cgroup" + (path == "/" ? std::string() : path) +
                                 "/memory.max";
        if (std::FILE* max = std::fopen(file.c_str(), "r")) {
            char text[64] = {};
            if (std::fgets(text, sizeof text, max) != nullptr) {
                char* end = nullptr;
                const double value = std::strtod(text, &end);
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
    if (read_at != 0 && now - read_at < period_ns) {
        return slow_limit.load(std::memory_order_relaxed);
    }
    const double limit = std::min(system_memory(), cgroup_limit());
    slow_limit.store(limit, std::memory_order_relaxed);
    slow_limit_read_at.store(now, std::memory_order_release);
    return limit;
}

}  // namespace

double memory_limit() {
    // The address-space limit is the process's own (resource.setrlimit): read on every call.
    return std::min({slow_memory_limit(), address_space_limit(),
                     static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max())});
}

void require_allocatable(double bytes) {
    // No process holding an interpreter or a program of this library lives under a limit this
    // small: a request below it cannot exceed one, and short calls skip the system call that
    // reads the address-space limit.
    constexpr double below_any_limit = 16.0 * 1024 * 1024;
    if (bytes < below_any_limit) return;  // NaN is checked below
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

void prefer_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t smallest = std::size_t{4} << 20;
    constexpr std::uintptr_t page = 4096;
    if (data == nullptr || bytes < smallest) return;
    // madvise takes whole pages: the pages that lie wholly inside the array.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace quelm
