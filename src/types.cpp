#include "quelm/types.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace quelm {

namespace {
thread_local CancellationCheck current_check;
}  // namespace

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

std::string detail::format_double(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

CancellationScope::CancellationScope(CancellationCheck check)
    : previous_(std::exchange(current_check, std::move(check))) {}

CancellationScope::~CancellationScope() { current_check = std::move(previous_); }

Vector detail::evenly_spaced(Eigen::Index count, double high) {
    Vector values(count);
    if (count == 0) return values;
    const double step = high / static_cast<double>(count - 1);
    for (Eigen::Index i = 0; i + 1 < count; ++i) values[i] = static_cast<double>(i) * step;
    values[count - 1] = high;
    return values;
}

void detail::require_valid_sample_rate(double sample_rate) {
    if (!std::isfinite(sample_rate) || sample_rate <= 0.0) {
        throw std::invalid_argument("sample_rate must be finite and positive, got " +
                                    format_double(sample_rate));
    }
}

void detail::require_frequency_axis(const Vector& frequencies, Eigen::Index rows) {
    if (frequencies.size() < rows) {
        throw std::invalid_argument("frequencies has " + std::to_string(frequencies.size()) +
                                    " entries but the spectrum has " + std::to_string(rows) +
                                    " rows; one frequency per row is needed");
    }
    for (Eigen::Index k = 0; k + 1 < rows; ++k) {
        if (!(frequencies[k] <= frequencies[k + 1])) {
            throw std::invalid_argument(
                "frequencies must be ascending, but frequencies[" + std::to_string(k + 1) +
                "] = " + format_double(frequencies[k + 1]) + " follows frequencies[" +
                std::to_string(k) + "] = " + format_double(frequencies[k]));
        }
    }
}

std::pair<Eigen::Index, Eigen::Index> detail::band_rows(
    const Vector& frequencies, Eigen::Index rows, const std::pair<double, double>& freqrange) {
    const double* begin = frequencies.data();
    const double* end = begin + rows;
    const Eigen::Index first = std::lower_bound(begin, end, freqrange.first) - begin;
    const Eigen::Index upper = std::upper_bound(begin, end, freqrange.second) - begin;
    return {first, upper - 1};
}

Eigen::Index detail::columns_per_poll(Eigen::Index work_per_column) {
    constexpr Eigen::Index steps_per_poll = Eigen::Index{1} << 18;
    return std::max<Eigen::Index>(1, steps_per_poll / std::max<Eigen::Index>(1, work_per_column));
}

void detail::poll_cancellation() {
    if (current_check && current_check()) throw Cancelled{};
}

}  // namespace quelm
