// What the library's sources share beyond the public types: constants, the checks of arguments,
// the cancellation and progress hooks of the running thread.
#pragma once

#include "quelm/types.hpp"

#include <string>
#include <utility>

namespace quelm {

namespace detail {
using quelm::memory_limit;
using quelm::MemoryLimitError;
using quelm::require_allocatable;

inline constexpr double pi = 3.141592653589793;
inline constexpr double two_pi = 6.283185307179586;

// Shortest text that reads back as `value`, for error messages.
std::string format_double(double value);

// `count` values evenly spaced from 0 to `high`: entry i is i * (high / (count - 1)) and the last
// entry is exactly `high`; a single value is `high` itself.
Vector evenly_spaced(Eigen::Index count, double high);

// default_threshold of a signal read where it lies.
template <typename T>
double default_threshold_of(const Eigen::Ref<const VectorOf<T>>& signal);

// Throws std::invalid_argument unless options.hop is at least 1.
void require_valid_hop(const Options& options);

// The length whose default wavelet grid a transform of `count` samples uses: count times
// 2^options.octaves_below. Throws std::invalid_argument for octaves_below outside 0 to 16.
long wavelet_grid_length(std::int64_t count, const Options& options);

// Throws std::invalid_argument unless `sample_rate` is finite and positive and not so small that
// a time axis (up to 2^31 samples of 1 / sample_rate seconds) would overflow.
void require_valid_sample_rate(double sample_rate);

// Throws std::invalid_argument for a NaN threshold (any other value, also an infinite or a
// negative one, has a meaning: a magnitude must be greater than it to count).
void require_valid_threshold(double threshold);

// Throws std::invalid_argument unless options.order is 1 or 2.
void require_valid_order(const Options& options);

// Throws std::invalid_argument when either end of `freqrange` is NaN: no frequency lies between
// such ends, and an empty result would hide the mistake. Infinite ends are valid.
void require_valid_band(const std::pair<double, double>& freqrange);

// Throws std::invalid_argument unless `frequencies` has at least `rows` entries and its first
// `rows` entries are ascending (each at most the next; NaN is not ascending).
void require_frequency_axis(const Vector& frequencies, Eigen::Index rows);

// The rows k of an ascending axis (its first `rows` entries) with fmin <= f[k] <= fmax, as
// (first, last), both included; last < first when the band holds no row. Throws
// std::invalid_argument for a NaN band end (require_valid_band).
std::pair<Eigen::Index, Eigen::Index> band_rows(const Vector& frequencies, Eigen::Index rows,
                                                 const std::pair<double, double>& freqrange);

// The rows first .. first + kept - 1 of a spectrum or an axis.
struct RowBand {
    Eigen::Index first = 0;
    Eigen::Index kept = 0;
};

// The rows of the ascending `frequencies` (all its entries) that lie in `range` (band_rows).
inline RowBand rows_in_band(const Vector& frequencies, const std::pair<double, double>& range) {
    const auto [first, last] = band_rows(frequencies, frequencies.size(), range);
    return {first, last >= first ? last - first + 1 : 0};
}

// The rows first .. last, both included; none (at row 0) when last < first.
inline RowBand rows_between(Eigen::Index first, Eigen::Index last) {
    return last < first ? RowBand{} : RowBand{first, last - first + 1};
}

// Columns between two cancellation checks when each column costs about `work_per_column`
// elementary steps: a block of some 2^18 steps, a few milliseconds at most.
Eigen::Index columns_per_poll(Eigen::Index work_per_column);

// Calls the current thread's cancellation check, if any, and throws Cancelled when it asks to stop.
void poll_cancellation();

// The current thread's progress report (see ProgressScope), or null.
const ProgressReport* current_progress_report();

}  // namespace detail

}  // namespace quelm
