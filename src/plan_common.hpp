// What the four plans share: the rows a frequency range keeps, the result's axes and the array
// it is written to, the `out` view as a destination, the inverse's weighted row sum.
#pragma once

#include "common.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "part_layout.hpp"
#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace quelm::detail {

// The rows first .. first + kept - 1 of an ascending axis that lie in options.freqrange.
struct RowBand {
    Eigen::Index first = 0;
    Eigen::Index kept = 0;
};
inline RowBand rows_in_band(const Vector& frequencies, const std::pair<double, double>& range) {
    const auto [first, last] = band_rows(frequencies, frequencies.size(), range);
    return {first, std::max<Eigen::Index>(0, last - first + 1)};
}

// The times (seconds) of columns first_column .. first_column + columns - 1 of a transform of
// `whole_columns` columns, one every `hop` samples at `sample_rate`.
inline Vector column_times(std::int64_t whole_columns, std::int64_t hop, double sample_rate,
                           std::int64_t first_column, std::int64_t columns) {
    return evenly_spaced_part(
        whole_columns,
        static_cast<double>(whole_columns - 1) * static_cast<double>(hop) / sample_rate,
        first_column, columns);
}

// A result's axes: the rows `band` of the ascending `axis`, and the times of columns first_column
// .. first_column + columns - 1 of the whole transform's `whole_columns`.
template <typename Result>
inline void set_axes(Result& result, const Vector& axis, RowBand band,
                     std::int64_t whole_columns, std::int64_t hop, double sample_rate,
                     std::int64_t first_column, std::int64_t columns) {
    result.frequencies = axis.segment(band.first, band.kept);
    result.times = column_times(whole_columns, hop, sample_rate, first_column, columns);
}

// Throws MemoryLimitError when `rows` x `columns` cells of complex<T> (none when the spectrum
// lies in the caller's array) and the axes cannot be held.
template <typename T>
inline void require_result_memory(double rows, std::int64_t columns, bool caller_array) {
    require_allocatable(transform_bytes(rows, static_cast<double>(columns),
                                        caller_array ? 0 : sizeof(std::complex<T>)));
}

// The caller's view as a destination: the shape is checked by `destination`.
template <typename T>
inline Destination<T> into_view(ComplexMatrixOutOf<T> out) {
    return [out](Eigen::Index, Eigen::Index) { return out; };
}

// x = sum over the rows of `spectrum` in `band` of weights[k] Re spectrum[k, .], with `weights`
// those of every row and `frequencies` the rows' axis; all rows when `band` is null. Throws
// std::invalid_argument for a spectrum whose row count is not the plan's.
template <typename T>
inline VectorOf<T> plan_inverse(const ComplexMatrixViewOf<T>& spectrum, const Vector& weights,
                                const Vector& frequencies,
                                const std::pair<double, double>* band, int workers) {
    if (spectrum.rows() != weights.size()) {
        throw std::invalid_argument("the spectrum has " + std::to_string(spectrum.rows()) +
                                    " rows but the plan's transform has " +
                                    std::to_string(weights.size()));
    }
    RowBand rows{0, weights.size()};
    if (band != nullptr) rows = rows_in_band(frequencies, *band);
    WorkerPool pool(workers);
    VectorOf<T> signal = VectorOf<T>::Zero(spectrum.cols());
    if (spectrum.cols() == 0 || rows.kept == 0) return signal;
    weighted_row_sum<T>(spectrum, rows.first, weights.segment(rows.first, rows.kept),
                        signal.data(), pool);
    return signal;
}

}  // namespace quelm::detail
