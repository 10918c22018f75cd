// The argument rules every transform shares, its default threshold, and its time and frequency axes.
#include "quelm/types.hpp"

#include "common.hpp"
#include "quelm/options.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace quelm {

// One millionth of the largest finite magnitude: a peak of 2.0 gives 2e-6. An empty signal, or one
// with no finite sample, gives 0.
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
    return detail::default_threshold_of<T>(signal);
}

// Finds the peak in the signal's own precision, by the same rule for NaN and infinite samples as
// the overload for Vector.
template <typename T>
double detail::default_threshold_of(const Eigen::Ref<const VectorOf<T>>& signal) {
    T peak = 0;
    for (const T x : signal) {
        const T magnitude = std::abs(x);
        if (magnitude > peak && magnitude < std::numeric_limits<T>::infinity()) peak = magnitude;
    }
    // Widened first, so the product is formed in double even for a float signal.
    return 1e-6 * static_cast<double>(peak);
}

// The template bodies are in this source file, so other files can link only to the types
// instantiated here.
template double default_threshold<double>(const VectorOf<double>&);
template double default_threshold<float>(const VectorOf<float>&);
template double detail::default_threshold_of<double>(const Eigen::Ref<const VectorOf<double>>&);
template double detail::default_threshold_of<float>(const Eigen::Ref<const VectorOf<float>>&);

// Gives the shortest text that reads back as the same double, so 0.1 prints as 0.1, where
// std::to_string would give 0.100000.
std::string detail::format_double(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the end pointer sets the length. The shortest form
    // of a double needs at most 24 characters, well within the buffer.
    return std::string(text, result.ptr);
}

// Values from 0 to `high` inclusive: count 5 and high 1 give 0, 0.25, 0.5, 0.75, 1.
Vector detail::evenly_spaced(Eigen::Index count, double high) {
    Vector values(count);
    if (count == 0) return values;
    // For count 1 this divides by zero, but the loop then does not run and the single value is
    // `high`.
    const double step = high / static_cast<double>(count - 1);
    for (Eigen::Index i = 0; i + 1 < count; ++i) values[i] = static_cast<double>(i) * step;
    // Set directly, so that rounding in the product cannot move the last value off `high`.
    values[count - 1] = high;
    return values;
}

void detail::require_valid_hop(const Options& options) {
    if (options.hop < 1) {
        throw std::invalid_argument("hop must be at least 1, got " + std::to_string(options.hop));
    }
}

// Doubles the length once per octave: 1000 samples and 3 octaves give 8000. The range is checked
// first because shifting by a negative count is undefined.
long detail::wavelet_grid_length(std::int64_t count, const Options& options) {
    if (options.octaves_below < 0 || options.octaves_below > 16) {
        throw std::invalid_argument("octaves_below must be 0 to 16, got " +
                                    std::to_string(options.octaves_below));
    }
    // A signal has fewer than 2^31 samples, so the product stays below 2^47.
    return static_cast<long>(count) << options.octaves_below;
}

void detail::require_valid_sample_rate(double sample_rate) {
    if (!std::isfinite(sample_rate) || sample_rate <= 0.0) {
        throw std::invalid_argument("sample_rate must be finite and positive, got " +
                                    format_double(sample_rate));
    }
    // The time axis runs to (N - 1) / sample_rate with N below 2^31.
    constexpr double smallest = 2147483648.0 / DBL_MAX;
    // The limit is about 1.2e-299; at or above it, (N - 1) / sample_rate stays finite.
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

// Only NaN is refused, as every comparison with it is false; infinite and negative thresholds
// pass.
void detail::require_valid_threshold(double threshold) {
    if (std::isnan(threshold)) {
        throw std::invalid_argument("threshold must be a number (a magnitude), got nan");
    }
}

// Infinite ends are allowed and leave the band open on that side.
void detail::require_valid_band(const std::pair<double, double>& freqrange) {
    if (std::isnan(freqrange.first) || std::isnan(freqrange.second)) {
        throw std::invalid_argument("freqrange (fmin, fmax) must not be NaN, got (" +
                                    format_double(freqrange.first) + ", " +
                                    format_double(freqrange.second) + ")");
    }
}

// Extra entries beyond `rows` are allowed and not looked at.
void detail::require_frequency_axis(const Vector& frequencies, Eigen::Index rows) {
    if (frequencies.size() < rows) {
        throw std::invalid_argument("frequencies has " + std::to_string(frequencies.size()) +
                                    " entries but the spectrum has " + std::to_string(rows) +
                                    " rows; one frequency per row is needed");
    }
    for (Eigen::Index k = 0; k + 1 < rows; ++k) {
        // Written as a negated <= so that a NaN on either side is refused; equal neighbours pass.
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
    // The binary searches in band_rows rely on this order, and band_rows does not check it itself.
    detail::require_frequency_axis(frequencies, rows);
    return detail::band_rows(frequencies, rows, freqrange);
}

// First and last row within the band, both ends included. For frequencies 1, 2, 4, 8 the band (2,
// 5) gives {1, 2}, and (5, 7), which holds no row, gives {3, 2}. Callers must treat last < first
// as empty.
std::pair<Eigen::Index, Eigen::Index> detail::band_rows(
    const Vector& frequencies, Eigen::Index rows, const std::pair<double, double>& freqrange) {
    require_valid_band(freqrange);
    const double* begin = frequencies.data();
    const double* end = begin + rows;
    const Eigen::Index first = std::lower_bound(begin, end, freqrange.first) - begin;
    // upper_bound stops after the rows equal to fmax, so they stay in the band once 1 is
    // subtracted.
    const Eigen::Index upper = std::upper_bound(begin, end, freqrange.second) - begin;
    return {first, upper - 1};
}

}  // namespace quelm
