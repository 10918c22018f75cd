#include "quelm/wsst.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

namespace quelm {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double reconstruction_factor = 6.443113462726379;

}  // namespace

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
    const double floor = threshold * threshold;
    RealMatrix estimate(rows, cols);
    const Eigen::Index poll_every = detail::columns_per_poll(8 * rows);
    for (Eigen::Index k = 0; k < cols; ++k) {
        if (k % poll_every == 0) detail::poll_cancellation();
        for (Eigen::Index r = 0; r < rows; ++r) {
            const std::complex<double> c = w(r, k);
            const std::complex<double> d = dw(r, k);
            const double magnitude = std::hypot(c.real(), c.imag());
            const double power = magnitude * magnitude;
            const double den = (power < floor) ? floor : power;
            double e = ((d.imag() * c.real() - d.real() * c.imag()) / den) / two_pi;
            if (e < 0.0) e = 0.0;
            estimate(r, k) = (magnitude > threshold) ? e : cwt.frequencies[r];
        }
    }
    return estimate;
}

ComplexMatrix wsst_synchrosqueeze(const ComplexMatrix& coefficients, const RealMatrix& estimates,
                                  const Vector& frequencies, double threshold) {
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

    const double* grid = frequencies.data();
    const double lowest = grid[0];
    const double highest = grid[bins - 1];
    const Eigen::Index poll_every = detail::columns_per_poll(16 * rows);
    for (Eigen::Index k = 0; k < cols; ++k) {
        if (k % poll_every == 0) detail::poll_cancellation();
        for (Eigen::Index r = 0; r < rows; ++r) {
            const std::complex<double> c = coefficients(r, k);
            // Only coefficients at or below the threshold are dropped: a NaN one (from NaN in the
            // signal) is kept, so that the NaN shows in the result instead of a silent zero.
            if (std::hypot(c.real(), c.imag()) <= threshold) continue;
            const double e = estimates(r, k);
            Eigen::Index bin;
            if (!(e > lowest)) {  // also NaN
                bin = 0;
            } else if (e >= highest) {
                bin = bins - 1;
            } else {
                const Eigen::Index j = std::lower_bound(grid, grid + bins, e) - grid;
                bin = (e - grid[j - 1] < grid[j] - e) ? j - 1 : j;
            }
            squeezed(bin, k) += c;
        }
    }
    return squeezed;
}

WsstResult wsst(const Vector& signal, double sample_rate, WaveletType wavelet, int num_voices,
                double threshold, const Options& /*options*/) {
    detail::require_valid_sample_rate(sample_rate);
    const Cwt transform(wavelet, num_voices);
    // What is held at the peak, while squeezing: the wavelet transform (coefficients and
    // derivative), the estimates and the spectrum, with their vectors.
    const double count = static_cast<double>(signal.size());
    const double num_scales =
        detail::cwt_scale_count(signal.size(), num_voices, transform.omega0());
    detail::require_allocatable(detail::transform_bytes(
        num_scales, count, 3 * sizeof(std::complex<double>) + sizeof(double)));
    CwtResult cwt = transform.compute(signal, sample_rate);
    const RealMatrix estimates = compute_wsst_phase_transform(cwt, sample_rate, threshold);
    WsstResult result;
    result.frequencies = cwt.frequencies.reverse();
    result.spectrum =
        wsst_synchrosqueeze(cwt.coefficients, estimates, result.frequencies, threshold);
    result.times = std::move(cwt.times);
    return result;
}

Vector frequency_gradient(const Vector& frequencies) {
    const Eigen::Index n = frequencies.size();
    if (n < 2) {
        throw std::invalid_argument("the gradient needs at least 2 frequencies, got " +
                                    std::to_string(n));
    }
    Vector steps(n);
    steps[0] = frequencies[1] - frequencies[0];
    for (Eigen::Index i = 1; i + 1 < n; ++i) {
        steps[i] = (frequencies[i + 1] - frequencies[i - 1]) * 0.5;
    }
    steps[n - 1] = frequencies[n - 1] - frequencies[n - 2];
    return steps;
}

Vector detail::iwsst_row_weights(const Vector& frequencies, const Vector& steps,
                                 Eigen::Index first_row, Eigen::Index count,
                                 const Options& /*options*/) {
    return reconstruction_factor * (steps.segment(first_row, count).array() /
                                    frequencies.segment(first_row, count).array().sqrt())
                                       .matrix();
}

Vector iwsst_rows(ComplexMatrixView spectrum, const Vector& frequencies, const Vector& steps,
                  long first_row, long last_row, const Options& options) {
    if (first_row < 0 || last_row < first_row || last_row >= spectrum.rows() ||
        last_row >= frequencies.size() || last_row >= steps.size()) {
        throw std::invalid_argument(
            "rows " + std::to_string(first_row) + " to " + std::to_string(last_row) +
            " do not lie within the spectrum's " + std::to_string(spectrum.rows()) +
            " rows, the " + std::to_string(frequencies.size()) + " frequencies and the " +
            std::to_string(steps.size()) + " steps");
    }
    const Eigen::Index count = last_row - first_row + 1;
    const Vector weights =
        detail::iwsst_row_weights(frequencies, steps, first_row, count, options);
    const ComplexVector complex_weights = weights.cast<std::complex<double>>();
    const Eigen::Index cols = spectrum.cols();
    Vector signal(cols);
    // Blocks of columns, a multiple of 8 wide, with a cancellation check before each.
    const Eigen::Index block = (detail::columns_per_poll(count) + 7) / 8 * 8;
    for (Eigen::Index start = 0; start < cols; start += block) {
        detail::poll_cancellation();
        const Eigen::Index width = std::min(block, cols - start);
        const ComplexVector sum =
            spectrum.block(first_row, start, count, width).transpose() * complex_weights;
        signal.segment(start, width) = sum.real();
    }
    return signal;
}

Vector iwsst(ComplexMatrixView spectrum, const Vector& frequencies, const Options& options) {
    const Eigen::Index rows = spectrum.rows();
    detail::require_frequency_axis(frequencies, rows);
    if (rows == 0) return Vector::Zero(spectrum.cols());
    if (rows == 1) return spectrum.row(0).real().transpose();
    return iwsst_rows(spectrum, frequencies, frequency_gradient(frequencies.head(rows)), 0,
                      static_cast<long>(rows) - 1, options);
}

Vector iwsst(const WsstResult& result, const Options& options) {
    return iwsst(result.spectrum, result.frequencies, options);
}

Vector iwsst(ComplexMatrixView spectrum, const Vector& frequencies,
             const std::pair<double, double>& freqrange, const Options& options) {
    const Eigen::Index rows = spectrum.rows();
    detail::require_frequency_axis(frequencies, rows);
    const Eigen::Index cols = spectrum.cols();
    if (rows == 0) return Vector::Zero(cols);
    if (rows == 1) {
        const double f = frequencies[0];
        if (freqrange.first <= f && f <= freqrange.second) {
            return spectrum.row(0).real().transpose();
        }
        return Vector::Zero(cols);
    }
    const auto [first, last] = detail::band_rows(frequencies, rows, freqrange);
    if (last < first) return Vector::Zero(cols);
    return iwsst_rows(spectrum, frequencies, frequency_gradient(frequencies.head(rows)),
                      static_cast<long>(first), static_cast<long>(last), options);
}

}  // namespace quelm
