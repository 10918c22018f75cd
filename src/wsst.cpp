#include "quelm/wsst.hpp"

#include "common.hpp"
#include "fft_execution.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "part_layout.hpp"
#include "rebuild.hpp"
#include "quelm/fft.hpp"
#include "quelm/parts.hpp"
#include "quelm/plans.hpp"
#include "plan_common.hpp"
#include "wavelet_rows.hpp"
#include "wavelets.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quelm {

RealMatrix compute_wsst_phase_transform(const CwtResult& cwt, double, double threshold) {
    const ComplexMatrix& w = cwt.coefficients;
    const ComplexMatrix& dw = cwt.derivative;
    const Eigen::Index rows = w.rows();
    const Eigen::Index cols = w.cols();
    if (dw.rows() != rows || dw.cols() != cols || cwt.frequencies.size() != rows) {
        throw std::invalid_argument(
            "derivative (" + std::to_string(dw.rows()) + " x " + std::to_string(dw.cols()) +
            ") and frequencies (" + std::to_string(cwt.frequencies.size()) +
            ") must match coefficients (" + std::to_string(rows) + " x " + std::to_string(cols) +
            ")");
    }
    const detail::Strength strength(threshold);
    const detail::PhaseRate rate(threshold);
    RealMatrix estimate(rows, cols);
    const Eigen::Index poll_every = detail::columns_per_poll(8 * rows);
    for (Eigen::Index k = 0; k < cols; ++k) {
        if (k % poll_every == 0) detail::poll_cancellation();
        for (Eigen::Index r = 0; r < rows; ++r) {
            const std::complex<double> c = w(r, k);
            const double power = detail::Strength::power(c);
            estimate(r, k) = strength.strong(c, power)
                                 ? detail::wavelet_estimate(c, dw(r, k), power, rate)
                                 : cwt.frequencies[r];
        }
    }
    return estimate;
}

RealMatrix compute_wsst_second_order_phase_transform(const Vector& signal, double sample_rate,
                                                     const Wavelet& wavelet, const CwtResult& cwt,
                                                     double threshold) {
    const long n = signal.size();
    const Eigen::Index count = cwt.scales.size();
    if (cwt.coefficients.rows() != count || cwt.coefficients.cols() != n ||
        cwt.derivative.rows() != count || cwt.derivative.cols() != n) {
        throw std::invalid_argument("the wavelet transform (" +
                                    std::to_string(cwt.coefficients.rows()) + " x " +
                                    std::to_string(cwt.coefficients.cols()) +
                                    ") is not that of the signal's " + std::to_string(n) +
                                    " samples on its " + std::to_string(count) + " scales");
    }
    RealMatrix estimate = compute_wsst_phase_transform(cwt, sample_rate, threshold);
    if (n == 0 || count == 0) return estimate;
    const ComplexVector spectrum = detail::real_signal_spectrum(signal.data(), n);
    const detail::ScaleRows rows(wavelet, detail::wavelet_centre(wavelet), n, 1.0 / sample_rate);
    FftwBuffer<fftw_complex> product(n), second(n), weighted(n), weighted_derivative(n);
    const detail::Strength strength(threshold);
    const detail::PhaseRate rate(threshold);
    const double reciprocal = 1.0 / static_cast<double>(n);
    const auto at = [&](const FftwBuffer<fftw_complex>& row, long i) {
        return std::complex<double>(row.data()[i][0] * reciprocal, row.data()[i][1] * reciprocal);
    };
    for (Eigen::Index r = 0; r < count; ++r) {
        detail::poll_cancellation();
        rows.compute_second_order(spectrum, cwt.scales[r], product.data(), second.data(),
                                  weighted.data(), weighted_derivative.data());
        for (long i = 0; i < n; ++i) {
            const std::complex<double> c = cwt.coefficients(r, i);
            const double power = detail::Strength::power(c);
            if (!strength.strong(c, power)) continue;
            estimate(r, i) = detail::wavelet_second_order_estimate(
                c, cwt.derivative(r, i), at(second, i), at(weighted, i),
                at(weighted_derivative, i), power, rate);
        }
    }
    return estimate;
}

namespace {

// True when the ascending grid's entries are logarithmically spaced to within rounding, as every
// grid made by compute_cwt_scales is; the nearest-row search may then start in closed form.
bool log_spaced(const Vector& grid) {
    const Eigen::Index n = grid.size();
    if (n < 3 || !(grid[0] > 0.0)) return false;
    const double step = std::log(grid[n - 1] / grid[0]) / static_cast<double>(n - 1);
    for (Eigen::Index i = 1; i < n; ++i) {
        const double expected = grid[0] * std::exp(step * static_cast<double>(i));
        if (!(std::abs(grid[i] - expected) <= 1e-9 * expected)) return false;
    }
    return true;
}

}  // namespace

namespace {

// The squeeze of both scalings: `weigh(c, r, e)` is what a coefficient c of row r with estimate e
// adds to its bin.
template <typename Weigh>
ComplexMatrix squeeze_weighted(const ComplexMatrix& coefficients, const RealMatrix& estimates,
                               const Vector& frequencies, double threshold, Weigh weigh) {
    const Eigen::Index rows = coefficients.rows();
    const Eigen::Index cols = coefficients.cols();
    const Eigen::Index bins = frequencies.size();
    if (estimates.rows() != rows || estimates.cols() != cols) {
        throw std::invalid_argument("estimates are " + std::to_string(estimates.rows()) + " x " +
                                    std::to_string(estimates.cols()) + " but coefficients are " +
                                    std::to_string(rows) + " x " + std::to_string(cols));
    }
    if (bins == 0 && coefficients.size() > 0) {
        throw std::invalid_argument("the frequency grid is empty, so the " +
                                    std::to_string(rows) + " x " + std::to_string(cols) +
                                    " coefficients have no bin to go to");
    }
    ComplexMatrix squeezed = ComplexMatrix::Zero(bins, cols);
    if (rows == 0 || cols == 0) return squeezed;

    const detail::Strength strength(threshold);
    const detail::GridRows bin_of(frequencies.data(), bins, false);
    const Eigen::Index poll_every = detail::columns_per_poll(16 * rows);
    for (Eigen::Index k = 0; k < cols; ++k) {
        if (k % poll_every == 0) detail::poll_cancellation();
        for (Eigen::Index r = 0; r < rows; ++r) {
            const std::complex<double> c = coefficients(r, k);
            // Only coefficients at or below the threshold are dropped: a NaN one (from NaN in the
            // signal) is kept, so that the NaN shows in the result instead of a silent zero.
            if (strength.dropped(c, detail::Strength::power(c))) continue;
            const double e = estimates(r, k);
            squeezed(bin_of(e), k) += weigh(c, r, e);
        }
    }
    return squeezed;
}

}  // namespace

ComplexMatrix wsst_synchrosqueeze(const ComplexMatrix& coefficients, const RealMatrix& estimates,
                                  const Vector& frequencies, double threshold) {
    return squeeze_weighted(coefficients, estimates, frequencies, threshold,
                            [](std::complex<double> c, Eigen::Index, double) { return c; });
}

ComplexMatrix wsst_synchrosqueeze(const ComplexMatrix& coefficients, const RealMatrix& estimates,
                                  const Vector& frequencies, double threshold,
                                  const AmplitudeCalibration& calibration) {
    const Vector& weights = calibration.scale_weights();
    if (weights.size() != coefficients.rows()) {
        throw std::invalid_argument("the calibration has " + std::to_string(weights.size()) +
                                    " scales but the coefficients have " +
                                    std::to_string(coefficients.rows()) + " rows");
    }
    return squeeze_weighted(coefficients, estimates, frequencies, threshold,
                            [&](std::complex<double> c, Eigen::Index r, double e) {
                                return c * (weights[r] * calibration(e));
                            });
}

namespace {

// Everything one fused WSST call shares between its blocks of scales.
// T is the precision of the transforms and the result; each coefficient's estimate is made in
// double, except single precision's at first order without a calibration (send_cells).
template <typename T>
struct FusedWavelet {
    const detail::ScaleRows<T>& rows;
    const ComplexVectorOf<T>& spectrum;
    const Vector& scales;           // of the whole grid, ascending
    const Vector& scale_frequencies;  // Hz, one per scale
    std::int64_t offset;            // transform sample of column 0
    std::int64_t hop;
    std::int64_t columns;
    Eigen::Index first_row;         // first returned row of the ascending grid
    Eigen::Index kept_rows;
    detail::Strength strength;
    detail::PhaseRate rate;
    detail::GridRows bin_of;        // on the whole ascending grid
    double reciprocal;              // 1 / transform length
    const AmplitudeCalibration* calibration;  // the amplitude scaling's, or none
    bool second_order;

    // The first-order loop of squeeze_scale in single precision (without a calibration, on a
    // log-spaced grid) in two passes. The first makes every cell's estimate and a guess of its
    // row in float without a branch, so that it vectorises; the second finds each strong cell's
    // row from its guess, comparing with the grid as squeeze_scale does. The strength test is
    // single precision's (against the squared threshold rounded to float). `estimates` is
    // scratch of one float per column.
    void send_cells(const FftwComplex<T>* coefficient_row, const FftwComplex<T>* derivative_row,
                    Eigen::Index own_bin, Eigen::Index own_row, std::complex<T>* values,
                    std::int32_t* targets, float* estimates) const {
        const float scale = static_cast<float>(reciprocal);
        const float least = static_cast<float>(rate.floor());
        const float per_radian = static_cast<float>(1.0 / detail::two_pi);
        const float log_first = static_cast<float>(bin_of.log_first());
        const float per_log_step = static_cast<float>(bin_of.per_log_step());
        const float last_guess = static_cast<float>(bin_of.rows() - 2);
        for (std::int64_t t = 0; t < columns; ++t) {
            const std::int64_t i = offset + t * hop;
            const float cr = coefficient_row[i][0] * scale, ci = coefficient_row[i][1] * scale;
            const float dr = derivative_row[i][0] * scale, di = derivative_row[i][1] * scale;
            const float power = cr * cr + ci * ci;
            const float den = power < least ? least : power;
            float estimate = (di * cr - dr * ci) / den * per_radian;
            estimate = estimate < 0.0f ? 0.0f : estimate;
            estimates[t] = estimate;
            float position = (detail::rough_log2(estimate) - log_first) * per_log_step;
            position = 0.0f < position ? position : 0.0f;  // also NaN
            position = position < last_guess ? position : last_guess;
            // A guess only: GridRows takes any into its rows (above 2^24 rows the float clamp
            // may round past them).
            targets[t] = static_cast<std::int32_t>(position) + 1;
        }
        const float squared = strength.squared_float();
        for (std::int64_t t = 0; t < columns; ++t) {
            const std::int64_t i = offset + t * hop;
            const std::complex<T> c(coefficient_row[i][0] * scale, coefficient_row[i][1] * scale);
            const float power = detail::Strength::power(c);
            double estimate = estimates[t];
            if (!(std::isfinite(estimate) && power <= std::numeric_limits<float>::max())) {
                // Beyond float's range (coefficients above some 1e16): the estimate in double.
                const std::complex<double> wide(coefficient_row[i][0] * reciprocal,
                                                coefficient_row[i][1] * reciprocal);
                const std::complex<double> slope(derivative_row[i][0] * reciprocal,
                                                 derivative_row[i][1] * reciprocal);
                estimate = detail::wavelet_estimate(wide, slope, detail::Strength::power(wide),
                                                    rate);
            }
            // A NaN power is neither strong nor dropped: the cell stays, in its own row.
            const Eigen::Index bin =
                (power > squared ? bin_of(estimate, targets[t]) : own_bin) - first_row;
            const bool sent = !(power <= squared) && bin >= 0 && bin < kept_rows;
            values[t] = sent ? c : std::complex<T>(0, 0);
            targets[t] = static_cast<std::int32_t>(sent ? bin : own_row);
        }
    }

    // The coefficients of scale j at the result's columns and the result row each one goes to
    // (-1: dropped or outside the returned rows; in single precision a row, given +0).
    // `extra` holds the three rows of the second-order estimate (unused at first order).
    void squeeze_scale(Eigen::Index j, FftwComplex<T>* product, FftwComplex<T>* coefficient_row,
                       FftwComplex<T>* derivative_row, FftwComplex<T>* const* extra,
                       std::complex<T>* values, std::int32_t* targets, float* estimates) const {
        rows.compute(spectrum, scales[j], product, coefficient_row, derivative_row);
        if (second_order) {
            rows.compute_second_order(spectrum, scales[j], product, extra[0], extra[1],
                                      extra[2]);
        }
        const auto at = [this](const FftwComplex<T>* row, std::int64_t i) {
            return std::complex<double>(row[i][0] * reciprocal, row[i][1] * reciprocal);
        };
        const Eigen::Index own_bin = bin_of(scale_frequencies[j]);
        const Eigen::Index own_row =
            std::clamp<Eigen::Index>(own_bin - first_row, 0, kept_rows - 1);
        if constexpr (std::is_same_v<T, float>) {
            if (!second_order && calibration == nullptr && strength.float_squares() &&
                bin_of.log_spaced()) {
                send_cells(coefficient_row, derivative_row, own_bin, own_row, values, targets,
                           estimates);
                return;
            }
        }
        const double scale_weight = calibration ? calibration->scale_weights()[j] : 1.0;
        for (std::int64_t t = 0; t < columns; ++t) {
            const std::int64_t i = offset + t * hop;
            std::complex<double> c(coefficient_row[i][0] * reciprocal,
                                   coefficient_row[i][1] * reciprocal);
            const double power = detail::Strength::power(c);
            Eigen::Index bin = -1;
            if (!strength.dropped(c, power)) {
                double estimate = scale_frequencies[j];
                if (strength.strong(c, power)) {
                    const std::complex<double> d(derivative_row[i][0] * reciprocal,
                                                 derivative_row[i][1] * reciprocal);
                    estimate = second_order
                                   ? detail::wavelet_second_order_estimate(
                                         c, d, at(extra[0], i), at(extra[1], i),
                                         at(extra[2], i), power, rate)
                                   : detail::wavelet_estimate(c, d, power, rate);
                    bin = bin_of(estimate);
                } else {
                    bin = own_bin;
                }
                // Weighted as the plain squeeze weighs it, at the same estimate.
                if (calibration) c *= scale_weight * (*calibration)(estimate);
                bin -= first_row;
                if (bin >= kept_rows) bin = -1;
            }
            if constexpr (std::is_same_v<T, float>) {
                // Single precision sends a cell that adds nothing as +0 to its scale's own row:
                // the sums lose their branch (a noisy scale's mix of kept and dropped cells
                // mispredicts), and a sum from +0 is never -0, so adding +0 changes none.
                values[t] = bin < 0 ? std::complex<T>(0, 0) : std::complex<T>(c);
                targets[t] = static_cast<std::int32_t>(bin < 0 ? own_row : bin);
            } else {
                values[t] = std::complex<T>(c);
                targets[t] = static_cast<std::int32_t>(bin < 0 ? -1 : bin);
            }
        }
    }
};

}  // namespace

namespace {

// The scales first .. end - 1 of the ascending `scales` whose wavelets reach the rows first_row ..
// last_row of the ascending `grid`: scale s responds to omega (radians per sample) with weight
// exp(-(s omega - omega0)^2 / 2) for the Morlet, so it takes part when
// (omega0 - reach) / omega_high < s < (omega0 + reach) / omega_low. All of them for every row.
std::pair<Eigen::Index, Eigen::Index> scales_in_band(const Vector& scales, const Vector& grid,
                                                     Eigen::Index first_row, Eigen::Index last_row,
                                                     const Wavelet& wavelet, double omega0,
                                                     double sample_rate) {
    Eigen::Index first_scale = 0;
    Eigen::Index end_scale = scales.size();
    const Eigen::Index total_rows = grid.size();
    if (first_row > 0 || last_row < total_rows - 1) {
        const double per_hz = detail::two_pi / sample_rate;
        const double low = grid[first_row] * per_hz;
        const double high = grid[last_row] * per_hz;
        const double reach = detail::wavelet_facts(wavelet).band_reach;
        const double smallest = (omega0 - reach) / high;
        const double largest = (omega0 + reach) / low;
        while (first_scale < end_scale && scales[first_scale] <= smallest) ++first_scale;
        while (end_scale > first_scale && scales[end_scale - 1] >= largest) --end_scale;
    }
    return {first_scale, end_scale};
}

// Throws before anything is allocated when the fused transform cannot be held: the result, the
// signal's spectrum, and for each of `threads` workers a block of scales' coefficients and target
// rows at the result's columns, `per_column` more bytes a column (single precision's estimates)
// and `buffers` transform buffers of `length` (three, six for the second-order estimate).
// `cell` is the bytes of one complex value; the result counts only when `owned`.
void require_fused_memory(Eigen::Index kept_rows, std::int64_t columns, long length, int threads,
                          Eigen::Index scales_per_block, int buffers, double cell,
                          double per_column, bool owned) {
    const double block_bytes =
        static_cast<double>(scales_per_block) * static_cast<double>(columns) *
            (cell + sizeof(std::int32_t)) +
        per_column * static_cast<double>(columns) +
        static_cast<double>(buffers) * static_cast<double>(length) * cell;
    detail::require_allocatable(
        (owned ? detail::transform_bytes(static_cast<double>(kept_rows),
                                         static_cast<double>(columns), cell)
               : 0.0) +
        static_cast<double>(length) * 2.0 * cell + static_cast<double>(threads) * block_bytes);
}

// One worker's share of a round: a block of scales' values and targets at the result's columns,
// and the transform buffers.
template <typename T>
struct ScaleSlot {
    std::vector<std::complex<T>> values;
    std::vector<std::int32_t> targets;
    std::vector<float> estimates;  // single precision's, one scale's columns
    FftwBuffer<FftwComplex<T>> product, coefficient_row, derivative_row;
    // The second-order estimate's three more rows (one value each at first order).
    FftwBuffer<FftwComplex<T>> second_derivative_row, weighted_row, weighted_derivative_row;
    FftwComplex<T>* extra[3];
    Eigen::Index scale_count = 0;
    ScaleSlot(std::int64_t cells, std::int64_t columns, long n, bool second_order)
        : values(cells),
          targets(cells),
          estimates(std::is_same_v<T, float> ? columns : 0),
          product(n),
          coefficient_row(n),
          derivative_row(n),
          second_derivative_row(second_order ? n : 1),
          weighted_row(second_order ? n : 1),
          weighted_derivative_row(second_order ? n : 1),
          extra{second_derivative_row.data(), weighted_row.data(),
                weighted_derivative_row.data()} {}
};

// Zeroes `spectrum` by blocks of `column_block` columns on the pool, so each page is first
// touched by a worker.
template <typename T>
void zero_by_column_blocks(ComplexMatrixOutOf<T>& spectrum, std::int64_t column_block,
                           detail::WorkerPool& pool) {
    const std::int64_t columns = spectrum.cols();
    const std::int64_t column_blocks = (columns + column_block - 1) / column_block;
    detail::parallel_for(pool, column_blocks, [&](std::int64_t b) {
        const std::int64_t start = b * column_block;
        const std::int64_t width = std::min(column_block, columns - start);
        spectrum.middleCols(start, width).setZero();
    });
}

// Adds into every column of `spectrum` what its cells received from the slots' blocks of one
// round, in ascending scale, `column_block` columns per task.
template <typename T>
void add_round(const std::vector<std::unique_ptr<ScaleSlot<T>>>& slots, int in_round,
               std::int64_t column_block, detail::WorkerPool& pool,
               ComplexMatrixOutOf<T>& spectrum) {
    const std::int64_t columns = spectrum.cols();
    const std::int64_t column_blocks = (columns + column_block - 1) / column_block;
    // Single precision's targets are all rows (squeeze_scale).
    constexpr bool always_kept = std::is_same_v<T, float>;
    detail::parallel_for(pool, column_blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        const std::int64_t start = b * column_block;
        const std::int64_t end = std::min(columns, start + column_block);
        // The cells a column receives lie one column length apart from the next column's,
        // too far for the hardware to guess: ask for those of a later column ahead.
        constexpr std::int64_t ahead = 4;
        for (std::int64_t t = start; t < end; ++t) {
            std::complex<T>* column = spectrum.col(t).data();
            if (t + ahead < end) {
                const std::complex<T>* later = spectrum.col(t + ahead).data();
                for (int i = 0; i < in_round; ++i) {
                    const ScaleSlot<T>& slot = *slots[i];
                    for (Eigen::Index s = 0; s < slot.scale_count; ++s) {
                        const std::int32_t target = slot.targets[s * columns + t + ahead];
                        if (always_kept || target >= 0) detail::prefetch_for_write(later + target);
                    }
                }
            }
            for (int i = 0; i < in_round; ++i) {
                const ScaleSlot<T>& slot = *slots[i];
                for (Eigen::Index s = 0; s < slot.scale_count; ++s) {
                    const std::int32_t target = slot.targets[s * columns + t];
                    if (always_kept || target >= 0) column[target] += slot.values[s * columns + t];
                }
            }
        }
    });
}

// Squeezes scales first_scale .. end_scale - 1 of `job` into `spectrum` (zeroed), in rounds of
// one block of `scales_per_block` scales per slot: the blocks are computed side by side, then
// every column adds what its cells received, in ascending scale, so each result cell is summed in
// the same order for any number of workers.
template <typename T>
void squeeze_scales(const FusedWavelet<T>& job, Eigen::Index first_scale, Eigen::Index end_scale,
                    Eigen::Index scales_per_block, int threads, std::int64_t column_block,
                    detail::WorkerPool& pool, ComplexMatrixOutOf<T>& spectrum) {
    const std::int64_t columns = job.columns;
    const std::int64_t blocks = (end_scale - first_scale + scales_per_block - 1) / scales_per_block;
    std::vector<std::unique_ptr<ScaleSlot<T>>> slots;
    {
        const detail::MemoryGate gate;  // another call's workers may be executing
        for (int i = 0; i < threads; ++i) {
            slots.push_back(std::make_unique<ScaleSlot<T>>(scales_per_block * columns, columns,
                                                           job.rows.length(), job.second_order));
        }
    }
    // Each block of scales counts once when computed and once when added into the columns.
    ProgressMeter progress(2 * blocks);
    for (std::int64_t round_start = 0; round_start < blocks; round_start += threads) {
        const int in_round = static_cast<int>(std::min<std::int64_t>(threads, blocks - round_start));
        detail::parallel_for(pool, in_round, [&](std::int64_t i) {
            ScaleSlot<T>& slot = *slots[i];
            const Eigen::Index scale_begin = first_scale + (round_start + i) * scales_per_block;
            slot.scale_count = std::min(scales_per_block, end_scale - scale_begin);
            for (Eigen::Index b = 0; b < slot.scale_count; ++b) {
                detail::poll_cancellation();
                job.squeeze_scale(scale_begin + b, slot.product.data(),
                                  slot.coefficient_row.data(), slot.derivative_row.data(),
                                  slot.extra, slot.values.data() + b * columns,
                                  slot.targets.data() + b * columns, slot.estimates.data());
            }
            progress.add(1);
        });
        add_round(slots, in_round, column_block, pool, spectrum);
        progress.add(in_round);
        progress.report(false);
    }
    progress.report(true);
}

}  // namespace

namespace {

// What a WSST plan fixes for every signal of its length: the grid, the rows and scales in use,
// the calibration, and the wavelet's rows on the whole signal's transform length.
template <typename T>
struct WaveletSetup {
    WaveletSetup(double sample_rate_, const Wavelet& wavelet_, int num_voices,
                 std::int64_t count_, const Options& options)
        : sample_rate(sample_rate_),
          wavelet(wavelet_),
          omega0(Cwt(wavelet_, num_voices).omega0()),
          count(count_),
          hop(options.hop),
          second_order(options.order == 2),
          grid_length(detail::wavelet_grid_length(count_, options)),
          num_scales(detail::cwt_scale_count(grid_length, num_voices, omega0)) {
        // At most the whole result and the axes, before the grid is built.
        detail::require_result_memory<T>(num_scales, detail::column_count(count, hop), true);
        scales = compute_cwt_scales(grid_length, sample_rate, num_voices, omega0);
        scale_frequencies = scales_to_frequencies(scales, sample_rate, omega0);
        grid = scale_frequencies.reverse();
        band = detail::rows_in_band(grid, options.freqrange);
        is_log_spaced = log_spaced(grid);
        if (count == 0 || band.kept == 0) return;
        std::tie(first_scale, end_scale) =
            scales_in_band(scales, grid, band.first, band.first + band.kept - 1, wavelet, omega0,
                           sample_rate);
        if (options.scaling == Scaling::amplitude) {
            calibration.emplace(wavelet, scales, sample_rate);
        }
        const Padding padding = detail::resolve_padding(options, detail::wavelet_default_padding);
        whole_rows.emplace(wavelet, omega0, detail::padded_wavelet_length(count, padding),
                           1.0 / sample_rate);
    }
    double sample_rate;
    Wavelet wavelet;
    double omega0;
    std::int64_t count;  // the signal's length
    std::int64_t hop;
    bool second_order;
    long grid_length;
    double num_scales;
    Vector scales;             // of the whole grid, ascending
    Vector scale_frequencies;  // Hz, one per scale
    Vector grid;               // the scale frequencies ascending
    detail::RowBand band;      // the rows returned
    bool is_log_spaced = false;
    Eigen::Index first_scale = 0, end_scale = 0;  // the scales that reach the rows returned
    std::optional<AmplitudeCalibration> calibration;
    std::optional<detail::ScaleRows<T>> whole_rows;  // on the whole signal's transform length
};

// Columns first_column .. first_column + columns - 1 of the WSST of the setup's signal, from the
// transform samples make_samples() gives, whose entry offset is the first column's sample.
template <typename T, typename MakeSamples>
WsstResultOf<T> fused_wsst(const WaveletSetup<T>& setup, const MakeSamples& make_samples,
                           std::int64_t first_column, std::int64_t columns, double threshold,
                           int workers, const Destination<T>* into) {
    const detail::RowBand band = setup.band;
    // At most the whole result (unless it lies in the caller's array) and the axes.
    detail::require_result_memory<T>(setup.num_scales, columns, into != nullptr);
    WsstResultOf<T> result;
    detail::set_axes(result, setup.grid, band, detail::column_count(setup.count, setup.hop),
                     setup.hop, setup.sample_rate, first_column, columns);
    if (setup.count == 0 || band.kept == 0 || columns == 0) {
        detail::destination(result.spectrum, band.kept, columns, into).setZero();
        return result;
    }

    const detail::PaddedSignal<T> padded = make_samples();
    const long length = padded.samples.size();

    // Each round of blocks passes over the whole result: single precision's cells (a value and a
    // target row, 12 bytes) take twice the scales in about the bytes of double's 16.
    constexpr Eigen::Index scales_per_block = std::is_same_v<T, float> ? 32 : 16;
    const Eigen::Index used_scales = setup.end_scale - setup.first_scale;
    const std::int64_t blocks = (used_scales + scales_per_block - 1) / scales_per_block;
    const int threads = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(workers, blocks)));
    require_fused_memory(band.kept, columns, length, threads, scales_per_block,
                         setup.second_order ? 6 : 3, sizeof(std::complex<T>),
                         std::is_same_v<T, float> ? sizeof(float) : 0, into == nullptr);

    ComplexMatrixOutOf<T> target = detail::destination(result.spectrum, band.kept, columns, into);
    detail::WorkerPool pool(threads);
    // Zeroed by column blocks on the pool, so each page is first touched by a worker.
    const std::int64_t column_block = std::max<std::int64_t>(
        64, detail::columns_per_poll(4 * band.kept * std::max<Eigen::Index>(1, scales_per_block * threads)));
    zero_by_column_blocks(target, column_block, pool);

    const ComplexVectorOf<T> spectrum =
        detail::real_signal_spectrum(padded.samples.data(), length);
    // A part laid out on its own transform length has its own rows.
    std::optional<detail::ScaleRows<T>> own_rows;
    if (setup.whole_rows->length() != length) {
        own_rows.emplace(setup.wavelet, setup.omega0, length, 1.0 / setup.sample_rate);
    }
    const FusedWavelet<T> job{own_rows ? *own_rows : *setup.whole_rows,
                           spectrum,
                           setup.scales,
                           setup.scale_frequencies,
                           padded.offset,
                           setup.hop,
                           columns,
                           band.first,
                           band.kept,
                           detail::Strength(threshold),
                           detail::PhaseRate(threshold),
                           detail::GridRows(setup.grid.data(), setup.grid.size(), setup.is_log_spaced),
                           1.0 / static_cast<double>(length),
                           setup.calibration ? &*setup.calibration : nullptr,
                           setup.second_order};
    squeeze_scales(job, setup.first_scale, setup.end_scale, scales_per_block, threads,
                   column_block, pool, target);
    return result;
}

}  // namespace

template <typename T>
struct detail::WsstState : detail::PlanSettings {
    WsstState(double sample_rate_, const Wavelet& wavelet, int num_voices, std::int64_t length,
              std::optional<double> threshold_, const Options& options_)
        : PlanSettings(
              [&] {
                  detail::require_valid_sample_rate(sample_rate_);
                  if (threshold_) detail::require_valid_threshold(*threshold_);
                  detail::require_valid_scaling(options_.scaling);
                  check_forward_options(options_);
                  detail::require_valid_order(options_);
              },
              sample_rate_, options_),
          threshold(threshold_),
          padding(detail::resolve_padding(options, detail::wavelet_default_padding)),
          setup(sample_rate, wavelet, num_voices, detail::checked_length(length), options),
          frequencies(setup.grid.segment(setup.band.first, setup.band.kept)),
          weights(setup.band.kept > 0
                      ? detail::iwsst_row_weights(frequencies, frequencies.size(), options)
                      : Vector()),
          halo(wavelet_halo(length, sample_rate, wavelet, num_voices, options)) {}
    std::optional<double> threshold;
    Padding padding;
    WaveletSetup<T> setup;
    Vector frequencies;  // the rows returned
    Vector weights;      // of the rows returned in the inverse
    Halo halo;

    double threshold_of(const Eigen::Ref<const VectorOf<T>>& signal) const {
        return threshold ? *threshold
                         : detail::default_threshold_of<T>(signal) / std::sqrt(sample_rate);
    }
    WsstResultOf<T> whole(const Eigen::Ref<const VectorOf<T>>& signal,
                          const Destination<T>* into) const {
        const auto samples = detail::wavelet_plan_whole<T>(signal, padding, setup.count);
        return fused_wsst<T>(setup, samples, 0, detail::column_count(setup.count, options.hop),
                             threshold_of(signal), workers, into);
    }
    WsstResultOf<T> part(const Eigen::Ref<const VectorOf<T>>& narrow, const SignalPart& where,
                         const Destination<T>* into) const {
        const auto local = detail::wavelet_plan_part<T>(narrow, where, padding, options.hop,
                                                        halo.before, setup.count);
        return fused_wsst<T>(setup, local, where.first_column, where.columns,
                             threshold_of(narrow), workers, into);
    }
};

template <typename T>
WsstPlan<T>::WsstPlan(double sample_rate, const Wavelet& wavelet, int num_voices,
                      std::int64_t length, std::optional<double> threshold,
                      const Options& options)
    : detail::InvertiblePlanCalls<T, WsstResultOf<T>, detail::WsstState<T>>(
          std::make_shared<const detail::WsstState<T>>(sample_rate, wavelet, num_voices, length,
                                                       threshold, options)) {}

template <typename T>
std::int64_t WsstPlan<T>::length() const noexcept { return this->state_->setup.count; }
template <typename T>
double WsstPlan<T>::threshold(SignalView<T> signal) const {
    return this->state_->threshold_of(signal);
}

template class detail::PlanCalls<double, WsstResultOf<double>, detail::WsstState<double>>;
template class detail::PlanCalls<float, WsstResultOf<float>, detail::WsstState<float>>;
template class detail::InvertiblePlanCalls<double, WsstResultOf<double>,
                                           detail::WsstState<double>>;
template class detail::InvertiblePlanCalls<float, WsstResultOf<float>, detail::WsstState<float>>;
template class WsstPlan<double>;
template class WsstPlan<float>;

WsstResult wsst(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                double threshold, const Options& options) {
    return wsst<double>(signal, sample_rate, wavelet, num_voices, threshold, options);
}

template <typename T>
WsstResultOf<T> wsst(const VectorOf<T>& signal, double sample_rate, const Wavelet& wavelet,
                     int num_voices, double threshold, const Options& options) {
    return WsstPlan<T>(sample_rate, wavelet, num_voices, signal.size(), threshold, options)
        .execute(signal);
}

template WsstResultOf<double> wsst<double>(const VectorOf<double>&, double, const Wavelet&, int,
                                           double, const Options&);
template WsstResultOf<float> wsst<float>(const VectorOf<float>&, double, const Wavelet&, int,
                                         double, const Options&);

WsstResult wsst(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                double threshold, const Options& options, const Destination<double>& into) {
    return WsstPlan<double>(sample_rate, wavelet, num_voices, signal.size(), threshold, options)
        .execute(signal, into);
}

WsstResultF wsst(const VectorF& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                 double threshold, const Options& options, const Destination<float>& into) {
    return WsstPlan<float>(sample_rate, wavelet, num_voices, signal.size(), threshold, options)
        .execute(signal, into);
}

WsstResult wsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, double threshold, const Options& options) {
    return WsstPlan<double>(sample_rate, wavelet, num_voices, part.total_length, threshold,
                            options)
        .execute(samples, part);
}

WsstResult wsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, double threshold, const Options& options,
                const Destination<double>& into) {
    return WsstPlan<double>(sample_rate, wavelet, num_voices, part.total_length, threshold,
                            options)
        .execute(samples, part, into);
}

WsstResultF wsst(const VectorF& samples, const SignalPart& part, double sample_rate,
                 const Wavelet& wavelet, int num_voices, double threshold, const Options& options,
                 const Destination<float>& into) {
    return WsstPlan<float>(sample_rate, wavelet, num_voices, part.total_length, threshold,
                           options)
        .execute(samples, part, into);
}

std::pair<Eigen::Index, Eigen::Index> detail::wavelet_scale_range(
    const Vector& scales, const Vector& grid, Eigen::Index first_row, Eigen::Index last_row,
    const Wavelet& wavelet, double sample_rate) {
    return scales_in_band(scales, grid, first_row, last_row, wavelet,
                          detail::wavelet_facts(wavelet).centre, sample_rate);
}

namespace {

template <typename T>
VectorOf<T> iwsst_rows_of(const ComplexMatrixViewOf<T>& spectrum, const Vector& frequencies,
                          const Vector& steps, long first_row, long last_row,
                          const Options& options) {
    detail::require_row_range(first_row, last_row, spectrum.rows());
    if (last_row >= frequencies.size() || last_row >= steps.size()) {
        throw std::invalid_argument(
            "rows " + std::to_string(first_row) + " to " + std::to_string(last_row) +
            " do not lie within the " + std::to_string(frequencies.size()) +
            " frequencies and the " + std::to_string(steps.size()) + " steps");
    }
    const int workers = detail::resolve_workers(options.workers);
    const detail::RowBand rows = detail::rows_between(first_row, last_row);
    return detail::weighted_row_sum<T>(
        spectrum, rows.first,
        rows.kept > 0 ? detail::iwsst_weights_from_steps(frequencies, steps, rows.first, rows.kept,
                                                         options)
                      : Vector(),
        workers);
}

// The inverse over the rows `rows` of a spectrum whose axis has been checked.
template <typename T>
VectorOf<T> iwsst_band(const ComplexMatrixViewOf<T>& spectrum, const Vector& frequencies,
                       detail::RowBand rows, const Options& options) {
    // The weights of every row, so that each row's gradient is that of the whole axis.
    const Vector all_weights = detail::iwsst_row_weights(frequencies, spectrum.rows(), options);
    return detail::weighted_row_sum<T>(spectrum, rows.first,
                                       all_weights.segment(rows.first, rows.kept),
                                       detail::resolve_workers(options.workers));
}

template <typename T>
VectorOf<T> iwsst_all(const ComplexMatrixViewOf<T>& spectrum, const Vector& frequencies,
                      const Options& options) {
    detail::require_valid_scaling(options.scaling);
    detail::require_frequency_axis(frequencies, spectrum.rows());
    return iwsst_band<T>(spectrum, frequencies, {0, spectrum.rows()}, options);
}

template <typename T>
VectorOf<T> iwsst_in_band(const ComplexMatrixViewOf<T>& spectrum, const Vector& frequencies,
                          const std::pair<double, double>& freqrange, const Options& options) {
    detail::require_valid_scaling(options.scaling);
    detail::require_frequency_axis(frequencies, spectrum.rows());
    const auto [first, last] = detail::band_rows(frequencies, spectrum.rows(), freqrange);
    return iwsst_band<T>(spectrum, frequencies, detail::rows_between(first, last), options);
}

}  // namespace

Vector iwsst_rows(ComplexMatrixView spectrum, const Vector& frequencies, const Vector& steps,
                  long first_row, long last_row, const Options& options) {
    return iwsst_rows_of<double>(spectrum, frequencies, steps, first_row, last_row, options);
}

VectorF iwsst_rows(ComplexMatrixViewF spectrum, const Vector& frequencies, const Vector& steps,
                   long first_row, long last_row, const Options& options) {
    return iwsst_rows_of<float>(spectrum, frequencies, steps, first_row, last_row, options);
}

Vector iwsst(ComplexMatrixView spectrum, const Vector& frequencies, const Options& options) {
    return iwsst_all<double>(spectrum, frequencies, options);
}

VectorF iwsst(ComplexMatrixViewF spectrum, const Vector& frequencies, const Options& options) {
    return iwsst_all<float>(spectrum, frequencies, options);
}

Vector iwsst(const WsstResult& result, const Options& options) {
    return iwsst(result.spectrum, result.frequencies, options);
}

Vector iwsst(ComplexMatrixView spectrum, const Vector& frequencies,
             const std::pair<double, double>& freqrange, const Options& options) {
    return iwsst_in_band<double>(spectrum, frequencies, freqrange, options);
}

VectorF iwsst(ComplexMatrixViewF spectrum, const Vector& frequencies,
              const std::pair<double, double>& freqrange, const Options& options) {
    return iwsst_in_band<float>(spectrum, frequencies, freqrange, options);
}

double default_wsst_threshold(const Vector& signal, double sample_rate) {
    return default_wsst_threshold<double>(signal, sample_rate);
}

template <typename T>
double default_wsst_threshold(const VectorOf<T>& signal, double sample_rate) {
    return default_threshold(signal) / std::sqrt(sample_rate);
}

template double default_wsst_threshold<double>(const VectorOf<double>&, double);
template double default_wsst_threshold<float>(const VectorOf<float>&, double);

}  // namespace quelm
