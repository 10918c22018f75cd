#include "quelm/fsst.hpp"

#include "quelm/fft.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quelm {

namespace {

constexpr double two_pi = 6.283185307179586;

void require_window(const Vector& window) {
    if (window.size() < 2) {
        throw std::invalid_argument("window must have at least 2 samples, got " +
                                    std::to_string(window.size()));
    }
}

// Row k holds the bin k fs / M. For an even M the axis is evenly spaced up to exactly fs/2.
Vector bin_frequencies(long fft_size, double sample_rate) {
    const long rows = fft_size / 2 + 1;
    if (fft_size % 2 == 0 || rows == 1) return detail::evenly_spaced(rows, sample_rate * 0.5);
    Vector frequencies(rows);
    const double step = sample_rate / static_cast<double>(fft_size);
    for (long k = 0; k < rows; ++k) frequencies[k] = static_cast<double>(k) * step;
    return frequencies;
}

// The frame of `window` centred on `center`, laid circularly into `frame` (fft_size values) so
// that the centre sample lands at index 0, then transformed into `bins`.
void transform_frame(const Vector& signal, const Vector& window, long center, long fft_size,
                     double* frame, fftw_complex* bins) {
    const long length = window.size();
    const long half = length / 2;
    const long count = signal.size();
    for (long i = 0; i < fft_size; ++i) frame[i] = 0.0;
    for (long m = 0; m < length; ++m) {
        const long s = center - half + m;
        if (s < 0 || s >= count) continue;
        long index = m - half;
        if (index < 0) index += fft_size;
        frame[index] = signal[s] * window[m];
    }
    FftwManager::instance().execute_r2c(static_cast<int>(fft_size), frame, bins);
}

void copy_bins(const fftw_complex* bins, long rows, std::complex<double>* out) {
    for (long k = 0; k < rows; ++k) out[k] = {bins[k][0], bins[k][1]};
}

}  // namespace

Stft::Stft(const Vector& window, long fft_size) {
    require_window(window);
    if (fft_size != 0 && fft_size < window.size()) {
        throw std::invalid_argument("fft_size " + std::to_string(fft_size) +
                                    " is smaller than the window's " +
                                    std::to_string(window.size()) + " samples");
    }
    fft_size_ = (fft_size == 0) ? static_cast<long>(window.size()) : fft_size;
    detail::checked_fft_length(fft_size_, "fft_size");
    window_ = window;
    window_derivative_ = compute_window_derivative(window);
}

Vector Stft::compute_window_derivative(const Vector& window) {
    require_window(window);
    const Eigen::Index length = window.size();
    Vector derivative(length);
    derivative[0] = 0.5 * window[1];
    for (Eigen::Index i = 1; i + 1 < length; ++i) {
        derivative[i] = 0.5 * (window[i + 1] - window[i - 1]);
    }
    derivative[length - 1] = -0.5 * window[length - 2];
    return derivative;
}

void Stft::compute_fft_column(const Vector& signal, const Vector& window, long center,
                              std::complex<double>* out) const {
    if (window.size() > fft_size_) {
        throw std::invalid_argument("window of " + std::to_string(window.size()) +
                                    " samples does not fit fft_size " +
                                    std::to_string(fft_size_));
    }
    FftwBuffer<double> frame(fft_size_);
    FftwBuffer<fftw_complex> bins(num_rows());
    transform_frame(signal, window, center, fft_size_, frame.data(), bins.data());
    copy_bins(bins.data(), num_rows(), out);
}

StftResult Stft::compute(const Vector& signal, double sample_rate) const {
    detail::require_valid_sample_rate(sample_rate);
    const long rows = num_rows();
    const long count = signal.size();

    StftResult result;
    result.spectrum = ComplexMatrix::Zero(rows, count);
    result.derivative_spectrum = ComplexMatrix::Zero(rows, count);
    result.frequencies = bin_frequencies(fft_size_, sample_rate);
    result.times = detail::evenly_spaced(count, static_cast<double>(count - 1) / sample_rate);

    FftwBuffer<double> frame(fft_size_);
    FftwBuffer<fftw_complex> bins(rows);
    // Two transforms of fft_size points per column.
    const Eigen::Index poll_every = detail::columns_per_poll(8 * fft_size_);
    for (long t = 0; t < count; ++t) {
        if (t % poll_every == 0) detail::poll_cancellation();
        transform_frame(signal, window_, t, fft_size_, frame.data(), bins.data());
        copy_bins(bins.data(), rows, result.spectrum.col(t).data());
        transform_frame(signal, window_derivative_, t, fft_size_, frame.data(), bins.data());
        copy_bins(bins.data(), rows, result.derivative_spectrum.col(t).data());
    }
    return result;
}

RealMatrix compute_phase_transform(const StftResult& stft, double sample_rate, double threshold) {
    const ComplexMatrix& s = stft.spectrum;
    const ComplexMatrix& d = stft.derivative_spectrum;
    const Eigen::Index rows = s.rows();
    const Eigen::Index cols = s.cols();
    if (d.rows() != rows || d.cols() != cols) {
        throw std::invalid_argument("derivative_spectrum is " + std::to_string(d.rows()) + " x " +
                                    std::to_string(d.cols()) + " but spectrum is " +
                                    std::to_string(rows) + " x " + std::to_string(cols));
    }
    if (stft.frequencies.size() != rows) {
        throw std::invalid_argument("frequencies has " + std::to_string(stft.frequencies.size()) +
                                    " entries but the spectrum has " + std::to_string(rows) +
                                    " rows");
    }

    const double floor = threshold * threshold;
    const double nyquist = sample_rate * 0.5;
    RealMatrix estimate(rows, cols);
    const Eigen::Index poll_every = detail::columns_per_poll(8 * rows);
    for (Eigen::Index t = 0; t < cols; ++t) {
        if (t % poll_every == 0) detail::poll_cancellation();
        for (Eigen::Index k = 0; k < rows; ++k) {
            const std::complex<double> sv = s(k, t);
            const std::complex<double> dv = d(k, t);
            const double magnitude = std::hypot(sv.real(), sv.imag());
            const double power = magnitude * magnitude;
            const double den = (power < floor) ? floor : power;
            const double num = dv.imag() * sv.real() - dv.real() * sv.imag();
            // The derivative window is per sample, so the phase rate is scaled to Hz by fs.
            double omega = stft.frequencies[k] + ((num / den) / -two_pi) * sample_rate;
            if (omega < 0.0) omega = 0.0;
            if (omega > nyquist) omega = nyquist;
            estimate(k, t) = (magnitude > threshold) ? omega : stft.frequencies[k];
        }
    }
    return estimate;
}

namespace {

// Nearest integer, halfway cases away from zero; NaN gives 0 and values beyond the 64-bit range
// saturate.
long long nearest_row(double position) {
    if (std::isnan(position)) return 0;
    const double rounded = std::round(position);
    if (rounded >= 9.2233720368547758e18) return LLONG_MAX;
    if (rounded <= -9.2233720368547758e18) return LLONG_MIN;
    return static_cast<long long>(rounded);
}

}  // namespace

ComplexMatrix synchrosqueeze(const ComplexMatrix& spectrum, const RealMatrix& inst_freq,
                             const Vector& frequencies, double threshold) {
    const Eigen::Index rows = spectrum.rows();
    const Eigen::Index cols = spectrum.cols();
    if (inst_freq.rows() != rows || inst_freq.cols() != cols) {
        throw std::invalid_argument("inst_freq is " + std::to_string(inst_freq.rows()) + " x " +
                                    std::to_string(inst_freq.cols()) + " but spectrum is " +
                                    std::to_string(rows) + " x " + std::to_string(cols));
    }
    if (frequencies.size() < rows) {
        throw std::invalid_argument("frequencies has " + std::to_string(frequencies.size()) +
                                    " entries but the spectrum has " + std::to_string(rows) +
                                    " rows");
    }
    ComplexMatrix squeezed = ComplexMatrix::Zero(rows, cols);
    if (rows < 1 || cols < 1) return squeezed;

    const double f0 = frequencies[0];
    const double spacing = (rows >= 2) ? (frequencies[rows - 1] - f0) / (rows - 1) : 1.0;
    const long long last = rows - 1;
    const Eigen::Index poll_every = detail::columns_per_poll(8 * rows);
    for (Eigen::Index t = 0; t < cols; ++t) {
        if (t % poll_every == 0) detail::poll_cancellation();
        for (Eigen::Index k = 0; k < rows; ++k) {
            const std::complex<double> value = spectrum(k, t);
            // Only cells at or below the threshold are dropped: a NaN cell (from NaN in the
            // signal) is kept, so that the NaN shows in the result instead of a silent zero.
            if (std::hypot(value.real(), value.imag()) <= threshold) continue;
            long long j = nearest_row((inst_freq(k, t) - f0) / spacing);
            if (j > last) j = last;
            if (j < 0) j = 0;
            squeezed(j, t) += value;
        }
    }
    return squeezed;
}

FsstResult fsst(const Vector& signal, double sample_rate, const Vector& window, double threshold,
                const Options& /*options*/) {
    detail::require_valid_sample_rate(sample_rate);
    const Stft stft(window, 0);
    StftResult transform = stft.compute(signal, sample_rate);
    const RealMatrix estimate = compute_phase_transform(transform, sample_rate, threshold);
    FsstResult result;
    result.spectrum =
        synchrosqueeze(transform.spectrum, estimate, transform.frequencies, threshold);
    result.frequencies = std::move(transform.frequencies);
    result.times = std::move(transform.times);
    return result;
}

namespace {

// The FFT length behind a one-sided spectrum of `rows` rows made with `window`: options.fft_size
// when given, else the even length 2 (rows - 1) when it holds the window and the odd 2 rows - 1
// otherwise (so a spectrum of floor(L/2) + 1 rows is read with M = L). Checks what the inverse
// needs: a window of at least 2 samples that is not zero at its centre, and floor(M/2) + 1 rows
// with M at least the window's length.
long inverse_fft_size(const ComplexMatrixView& spectrum, const Vector& window,
                      const Options& options) {
    require_window(window);
    const long length = static_cast<long>(window.size());
    const long rows = static_cast<long>(spectrum.rows());
    if (options.fft_size != 0) {
        if (options.fft_size < length) {
            throw std::invalid_argument("fft_size " + std::to_string(options.fft_size) +
                                        " is smaller than the window's " +
                                        std::to_string(length) + " samples");
        }
        if (rows != options.fft_size / 2 + 1) {
            throw std::invalid_argument("spectrum has " + std::to_string(rows) +
                                        " rows but fft_size " +
                                        std::to_string(options.fft_size) + " gives " +
                                        std::to_string(options.fft_size / 2 + 1));
        }
    } else if (rows < length / 2 + 1) {
        throw std::invalid_argument("spectrum has " + std::to_string(rows) +
                                    " rows but a window of " + std::to_string(length) +
                                    " samples gives at least " + std::to_string(length / 2 + 1));
    }
    if (window[length / 2] == 0.0) {
        throw std::invalid_argument("window is zero at its centre sample " +
                                    std::to_string(length / 2) +
                                    ", so the signal cannot be rebuilt from its transform");
    }
    if (options.fft_size != 0) return static_cast<long>(options.fft_size);
    return (2 * rows - 2 >= length) ? 2 * rows - 2 : 2 * rows - 1;
}

}  // namespace

Vector ifsst_rows(ComplexMatrixView spectrum, const Vector& window, long first_row, long last_row,
                  const Options& options) {
    const long fft_size = inverse_fft_size(spectrum, window, options);
    const Eigen::Index rows = spectrum.rows();
    const Eigen::Index cols = spectrum.cols();
    Vector signal = Vector::Zero(cols);
    if (first_row < 0) first_row = 0;
    if (last_row > rows - 1) last_row = rows - 1;
    if (cols == 0 || last_row < first_row) return signal;

    // One-sided spectrum of a real frame: every bin but DC and (for even M) Nyquist stands for
    // itself and its mirror image; the M bins of a frame sum to M times its centre sample.
    const Eigen::Index length = window.size();
    Vector weights = Vector::Constant(rows, 2.0);
    weights[0] = 1.0;
    if (fft_size % 2 == 0) weights[rows - 1] = 1.0;
    const double gain = 1.0 / (static_cast<double>(fft_size) * window[length / 2]);
    weights *= gain;

    const Eigen::Index count = last_row - first_row + 1;
    const auto band_weights = weights.segment(first_row, count);
    const Eigen::Index poll_every = detail::columns_per_poll(count);
    for (Eigen::Index t = 0; t < cols; ++t) {
        if (t % poll_every == 0) detail::poll_cancellation();
        signal[t] = spectrum.col(t).segment(first_row, count).real().dot(band_weights);
    }
    return signal;
}

Vector ifsst(ComplexMatrixView spectrum, const Vector& window, const Options& options) {
    return ifsst_rows(spectrum, window, 0, static_cast<long>(spectrum.rows()) - 1, options);
}

Vector ifsst(const FsstResult& result, const Vector& window, const Options& options) {
    return ifsst(result.spectrum, window, options);
}

Vector ifsst(ComplexMatrixView spectrum, const Vector& window, const Vector& frequencies,
             const std::pair<double, double>& freqrange, const Options& options) {
    inverse_fft_size(spectrum, window, options);
    detail::require_frequency_axis(frequencies, spectrum.rows());
    const auto [first, last] = detail::band_rows(frequencies, spectrum.rows(), freqrange);
    return ifsst_rows(spectrum, window, static_cast<long>(first), static_cast<long>(last),
                      options);
}

}  // namespace quelm
