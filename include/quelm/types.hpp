// Shared value types of the library and the small helpers every subsystem uses.
#pragma once

#include <Eigen/Dense>

#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace quelm {

struct Options;

// Dense, owning containers; lengths are signed 64-bit (Eigen::Index).
using Vector = Eigen::VectorXd;
using ComplexVector = Eigen::VectorXcd;
using RealMatrix = Eigen::MatrixXd;
// Column-major: rows are frequency bins (or wavelet scales), columns are signal samples.
using ComplexMatrix = Eigen::MatrixXcd;
// A read-only view of a spectrum that lies elsewhere (a NumPy array, a block of a larger matrix):
// unit stride down each column, any spacing between columns. A ComplexMatrix converts to it
// without copying.
using ComplexMatrixView = Eigen::Ref<const ComplexMatrix, 0, Eigen::OuterStride<>>;

// The same containers in either precision: T = double gives the aliases above, T = float the
// single-precision ones (a float signal is transformed in float32).
template <typename T>
using VectorOf = Eigen::Matrix<T, Eigen::Dynamic, 1>;
template <typename T>
using ComplexVectorOf = Eigen::Matrix<std::complex<T>, Eigen::Dynamic, 1>;
template <typename T>
using ComplexMatrixOf = Eigen::Matrix<std::complex<T>, Eigen::Dynamic, Eigen::Dynamic>;
template <typename T>
using ComplexMatrixViewOf = Eigen::Ref<const ComplexMatrixOf<T>, 0, Eigen::OuterStride<>>;
// A writable view of a result that lies elsewhere (the caller's array): unit stride down each
// column, any spacing between columns.
template <typename T>
using ComplexMatrixOutOf = Eigen::Ref<ComplexMatrixOf<T>, 0, Eigen::OuterStride<>>;

// Where a transform writes its spectrum: called once with the result's shape (rows, columns)
// before any cell is computed, it returns the array to write, of that shape. It may throw to
// refuse the shape.
template <typename T>
using Destination = std::function<ComplexMatrixOutOf<T>(Eigen::Index, Eigen::Index)>;

using VectorF = VectorOf<float>;
using ComplexMatrixF = ComplexMatrixOf<float>;
using ComplexMatrixViewF = ComplexMatrixViewOf<float>;

// Thrown out of a long transform when the installed cancellation check asks to stop.
struct Cancelled {};

// A cancellation check is called between blocks of work on the calling thread; it returns true
// to stop the transform, which then throws Cancelled. The check is per thread, so a caller
// (the Python module, a GUI) can make long transforms interruptible without the core knowing it.
using CancellationCheck = std::function<bool()>;

// Installs `check` for the current thread for the lifetime of the scope, restoring the previous
// one afterwards.
class CancellationScope {
public:
    explicit CancellationScope(CancellationCheck check);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    CancellationCheck previous_;
};

// A progress report is called now and then on the calling thread while a long transform runs
// (fsst, wsst, stft, cwt, and a stack of channels), with the work done so far and the whole work,
// in the transform's own units: first (0, total), last (total, total) once it has finished,
// `done` never decreasing in between, at most about ten times a second. It may throw to stop
// the transform (Cancelled, say), which then throws that.
using ProgressReport = std::function<void(std::int64_t done, std::int64_t total)>;

// Installs `report` for the current thread for the lifetime of the scope, restoring the previous
// one afterwards.
class ProgressScope {
public:
    explicit ProgressScope(ProgressReport report);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    ProgressReport previous_;
};

// The progress of one long call, counted in its own units and reported through the calling
// thread's ProgressScope (the transforms keep one; a caller's own loop over them may too). Only
// the outermost meter of a thread reports (a stack of channels counts channels, not each
// channel's blocks); the others only count. Made, reported and destroyed on the calling thread;
// add may be called from any.
class ProgressMeter {
public:
    explicit ProgressMeter(std::int64_t total);  // reports (0, total) when it is the one to report
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void add(std::int64_t units) noexcept { done_.fetch_add(units, std::memory_order_relaxed); }
    // Reports what is done when it moved, at most every 100 ms unless `now`.
    void report(bool now);

private:
    std::int64_t total_;
    std::atomic<std::int64_t> done_{0};
    std::int64_t reported_ = -1;
    std::int64_t last_report_ns_ = 0;
    const ProgressReport* report_ = nullptr;  // null unless this meter reports
    ProgressMeter* outer_;
};

// The threshold a transform uses when the caller gives none: 1e-6 times the largest absolute
// finite sample of `signal` (0 for a signal without one), so that the cells kept do not depend on
// the unit the signal is written in; a signal whose peak is 1 gets the absolute 1e-6. Callers
// of fsst pass default_threshold(signal) for the default (those of wsst pass
// default_wsst_threshold, wsst.hpp), any other value for an absolute magnitude.
double default_threshold(const Vector& signal);
// The same of a signal in either precision (instantiated for float and double).
template <typename T>
double default_threshold(const VectorOf<T>& signal);

// The rows k of the ascending axis `frequencies` (its first `rows` entries) with
// fmin <= f[k] <= fmax, as (first, last), both included; last < first when the band holds no row.
// Throws std::invalid_argument unless the axis has `rows` ascending entries (each at most the
// next), or for a NaN end of the band. The band inverses rebuild from exactly these rows.
std::pair<Eigen::Index, Eigen::Index> rows_in_band(const Vector& frequencies, Eigen::Index rows,
                                                   const std::pair<double, double>& freqrange);

// What a call that would need more memory than the process may use throws: a std::bad_alloc (so
// callers that catch that still do, and Python sees MemoryError) whose what() says how many
// bytes the call needs and what the limit is.
class MemoryLimitError : public std::bad_alloc {
public:
    explicit MemoryLimitError(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;  // its copies share the text and cannot throw
};

// Bytes this process may hold at most: the smallest of RAM plus swap, the address-space limit
// (RLIMIT_AS) and the memory.max of its cgroup (v2) when set. The address-space limit is read on
// every call; RAM plus swap and memory.max, which change only from outside, at most every 100 ms.
double memory_limit();

// Throws MemoryLimitError when `bytes` (NaN counts as too many) exceed memory_limit(), before
// anything is allocated or planned: a call whose arrays can never be held fails at once instead
// of running long or being killed by the system when its pages are touched.
void require_allocatable(double bytes);

// Asks the system to back a freshly allocated array of `bytes` (4 MiB and more; smaller ones are
// left alone) with huge pages where it gives them on request (Linux with transparent huge pages
// in "madvise" mode, as NumPy asks for its own large arrays): the first writes into a new result
// then take one page fault per 2 MiB instead of one per 4 KiB. A hint only: nothing happens
// elsewhere, and a refusal is not an error.
void prefer_huge_pages(void* data, std::size_t bytes);

}  // namespace quelm
