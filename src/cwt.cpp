#include "quelm/cwt.hpp"

#include "kernels.hpp"
#include "quelm/fft.hpp"
#include "wavelet_rows.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace quelm {

namespace {

using detail::pi;
using detail::two_pi;
constexpr double four_pi = 2 * two_pi;
constexpr double pi_to_minus_quarter = 0.7511255444649425;
constexpr double morlet_centre = 6.0;
constexpr double bump_centre = 5.0;  // mu
constexpr double bump_width = 0.6;   // sigma
// The bump's amplitude: its reconstruction constant 2 sqrt(2 pi) / integral of
// u^(-1/2) exp(1 - 1/(1 - ((u - mu)/sigma)^2)) du (= 15.467150795039807) over the Morlet's
// 6.443113462726379, so that one inverse serves both (docs/maths.md).
constexpr double bump_amplitude = 2.400570917230897;
// Beyond omega0 + 8.6 the Morlet is below exp(-36.98) < 1e-16 of its peak.
constexpr double morlet_reach = 8.6;

// The bump at u, zero outside (mu - sigma, mu + sigma).
double bump_shape(double u) {
    const double z = (u - bump_centre) / bump_width;
    const double inside = 1.0 - z * z;
    return (inside > 0.0) ? bump_amplitude * std::exp(1.0 - 1.0 / inside) : 0.0;
}

// DFT bin k as a signed frequency index: k up to n/2, then k - n.
Eigen::ArrayXd signed_bins(long n) {
    Eigen::ArrayXd bins(n);
    for (long k = 0; k < n; ++k) bins[k] = static_cast<double>(k <= n / 2 ? k : k - n);
    return bins;
}

// The smallest and largest scale of the default grid.
std::pair<double, double> scale_range(long n, double omega0) {
    const double s_min = omega0 / pi;
    const double s_cand = (static_cast<double>(n) * omega0) / four_pi;
    return {s_min, (s_cand > s_min) ? s_cand : s_min + s_min};
}

}  // namespace

double detail::cwt_scale_count(long n, int num_voices, double omega0) {
    const auto [s_min, s_max] = scale_range(n, omega0);
    const double count = std::ceil(std::log2(s_max / s_min) * static_cast<double>(num_voices));
    return (count < 2.0) ? 2.0 : count;
}

double detail::transform_bytes(double num_scales, double count, double bytes_per_cell) {
    return num_scales * count * bytes_per_cell + (num_scales + count) * 64.0;
}

WaveletParams get_wavelet_params(WaveletType type) {
    if (type == WaveletType::Bump) return {bump_centre / two_pi, bump_width};
    return {0.954929658551372, 1.0};
}

double detail::wavelet_shape(WaveletType type, double u) {
    if (!(u > 0.0)) return 0.0;
    if (type == WaveletType::Bump) return bump_shape(u);
    return pi_to_minus_quarter * std::exp(-0.5 * (u - morlet_centre) * (u - morlet_centre));
}

double detail::wavelet_centre(WaveletType type) {
    return (type == WaveletType::Bump) ? bump_centre : morlet_centre;
}

std::pair<double, double> detail::wavelet_support(WaveletType type) {
    if (type == WaveletType::Bump) return {bump_centre - bump_width, bump_centre + bump_width};
    return {0.0, morlet_centre + morlet_reach};
}

namespace {

// The Morlet wavelet at scale `scale` on the positive bins [1, end) of an n-point grid, where
// `end` is at most n/2 + 1 and the wavelet is exactly zero on every positive bin from `end` on:
// exp underflows to 0 once (s omega - omega0)^2 / 2 exceeds 746.
struct MorletBins {
    double scale;
    double omega0;
    double amplitude;
    double radians_per_bin;
    long end;

    MorletBins(long n, double scale_, double dt, double omega0_)
        : scale(scale_),
          omega0(omega0_),
          amplitude(std::sqrt(scale_ * dt) * pi_to_minus_quarter),
          radians_per_bin(two_pi / static_cast<double>(n)) {
        constexpr double reach = 38.7;  // sqrt(2 * 746) and a little
        const long positive_end = n / 2 + 1;
        const double last = std::floor((omega0 + reach) / (scale * radians_per_bin)) + 2.0;
        end = (last >= static_cast<double>(positive_end) || !(last >= 1.0))
                  ? positive_end
                  : static_cast<long>(last);
        if (end < 1) end = 1;
    }

    static constexpr long begin = 1;  // the first positive bin

    double operator()(long k) const {
        const double f = (static_cast<double>(k) * radians_per_bin) * scale;
        return amplitude * std::exp(((f - omega0) * (f - omega0)) * -0.5);
    }
};

// The bump wavelet at scale `scale` on the positive bins [begin, end) of an n-point grid; it is
// exactly zero on every other bin (its support mu - sigma < s omega < mu + sigma lies within).
struct BumpBins {
    double scale;
    double mu;
    double sigma;
    double amplitude;
    double radians_per_bin;
    long begin = 1;
    long end;

    BumpBins(long n, double scale_, double dt, double mu_, double sigma_)
        : scale(scale_),
          mu(mu_),
          sigma(sigma_),
          amplitude(std::sqrt(scale_ * dt) * bump_amplitude),
          radians_per_bin(two_pi / static_cast<double>(n)),
          end(n / 2 + 1) {
        const double per_bin = radians_per_bin * scale;  // u = s omega grows by this per bin
        if (per_bin > 0.0) {
            const double first = std::floor((mu - sigma) / per_bin);
            const double last = std::ceil((mu + sigma) / per_bin) + 1.0;
            if (last < static_cast<double>(end)) end = static_cast<long>(last);
            if (first > 1.0) {
                begin = (first < static_cast<double>(end)) ? static_cast<long>(first) : end;
            }
        }
    }

    double operator()(long k) const {
        const double z = ((static_cast<double>(k) * radians_per_bin) * scale - mu) / sigma;
        const double inside = 1.0 - z * z;
        return (inside > 0.0) ? amplitude * std::exp(1.0 - 1.0 / inside) : 0.0;
    }
};

}  // namespace

ComplexVector morlet_wavelet_freq(long n, double scale, double dt, double omega0) {
    if (n <= 0) return ComplexVector();
    // Analytic: zero at zero, negative and undefined frequencies.
    ComplexVector psi = ComplexVector::Zero(n);
    const MorletBins morlet(n, scale, dt, omega0);
    for (long k = 1; k < morlet.end; ++k) psi[k] = morlet(k);
    return psi;
}

namespace {

// -i nu_k psi_k, with nu the grid in radians per unit of dt: the derivative filter of a wavelet
// sampled on the n-point grid.
ComplexVector derivative_filter(const ComplexVector& psi, double dt) {
    const long n = psi.size();
    const Eigen::ArrayXd nu = signed_bins(n) * (two_pi / (static_cast<double>(n) * dt));
    ComplexVector derivative(n);
    for (long k = 0; k < n; ++k) {
        derivative[k] = {-nu[k] * psi[k].imag(), -nu[k] * psi[k].real()};
    }
    return derivative;
}

}  // namespace

ComplexVector morlet_wavelet_freq_derivative(long n, double scale, double dt, double omega0) {
    return derivative_filter(morlet_wavelet_freq(n, scale, dt, omega0), dt);
}

ComplexVector bump_wavelet_freq(long n, double scale, double dt, double mu, double sigma) {
    if (n <= 0) return ComplexVector();
    ComplexVector psi = ComplexVector::Zero(n);
    const BumpBins bump(n, scale, dt, mu, sigma);
    for (long k = bump.begin; k < bump.end; ++k) psi[k] = bump(k);
    return psi;
}

ComplexVector bump_wavelet_freq_derivative(long n, double scale, double dt, double mu,
                                           double sigma) {
    return derivative_filter(bump_wavelet_freq(n, scale, dt, mu, sigma), dt);
}

Vector compute_cwt_scales(long n, double /*sample_rate*/, int num_voices, double omega0) {
    const auto [s_min, s_max] = scale_range(n, omega0);
    const double exact_count = detail::cwt_scale_count(n, num_voices, omega0);
    // Also keeps the conversion below defined: the count may exceed every integer type.
    detail::require_allocatable(exact_count * sizeof(double));
    const long count = static_cast<long>(exact_count);

    const double log_min = std::log(s_min);
    const double log_span = std::log(s_max) - log_min;
    const double reciprocal = 1.0 / static_cast<double>(count - 1);
    Vector scales(count);
    // exp(log(s)) may round below s, and the first scale is Nyquist's.
    scales[0] = s_min;
    for (long j = 1; j + 1 < count; ++j) {
        scales[j] = std::exp(log_min + (static_cast<double>(j) * reciprocal) * log_span);
    }
    scales[count - 1] = std::exp(log_min + log_span);
    return scales;
}

Vector scales_to_frequencies(const Vector& scales, double sample_rate, double omega0) {
    double x = (sample_rate * omega0) / two_pi;
    // For a sample rate near the largest double the product overflows, the quotient does not.
    if (!std::isfinite(x)) x = sample_rate * (omega0 / two_pi);
    Vector frequencies = (x / scales.array()).matrix();
    // From Nyquist's scale omega0 / pi upwards the frequencies are at most fs / 2, which the
    // rounding of the products must not break.
    const double nyquist = 0.5 * sample_rate;
    const double nyquist_scale = omega0 / pi;
    for (Eigen::Index j = 0; j < scales.size(); ++j) {
        if (scales[j] >= nyquist_scale && frequencies[j] > nyquist) frequencies[j] = nyquist;
    }
    return frequencies;
}

Cwt::Cwt(WaveletType wavelet, int num_voices)
    : wavelet_type_(wavelet), num_voices_(num_voices), omega0_(detail::wavelet_centre(wavelet)) {}

CwtResult Cwt::compute(const Vector& signal, double sample_rate) const {
    detail::require_valid_sample_rate(sample_rate);
    const double count = static_cast<double>(signal.size());
    const double num_scales = detail::cwt_scale_count(signal.size(), num_voices_, omega0_);
    // The coefficients and their derivative.
    detail::require_allocatable(
        detail::transform_bytes(num_scales, count, 2 * sizeof(std::complex<double>)));
    return compute(signal, sample_rate,
                   compute_cwt_scales(signal.size(), sample_rate, num_voices_, omega0_));
}

CwtResult Cwt::compute(const Vector& signal, double sample_rate, const Vector& scales) const {
    detail::require_valid_sample_rate(sample_rate);
    const long count = signal.size();
    detail::checked_fft_length(count, "signal length");
    const Eigen::Index num_scales = scales.size();
    detail::require_allocatable(detail::transform_bytes(static_cast<double>(num_scales),
                                                        static_cast<double>(count),
                                                        2 * sizeof(std::complex<double>)));

    CwtResult result;
    // Every entry is written below; an empty signal or grid leaves nothing to write.
    result.coefficients.resize(num_scales, count);
    result.derivative.resize(num_scales, count);
    result.scales = scales;
    result.frequencies = scales_to_frequencies(scales, sample_rate, omega0_);
    result.times = detail::evenly_spaced(count, static_cast<double>(count - 1) / sample_rate);
    if (count == 0 || num_scales == 0) return result;

    const ComplexVector spectrum = detail::real_signal_spectrum(signal.data(), count);
    const detail::ScaleRows rows(wavelet_type_, omega0_, count, 1.0 / sample_rate);
    const double reciprocal = 1.0 / static_cast<double>(count);
    FftwBuffer<fftw_complex> product(count);
    FftwBuffer<fftw_complex> coefficient_row(count);
    FftwBuffer<fftw_complex> derivative_row(count);

    // Scales are computed a block at a time into row-major buffers and then copied into the
    // column-major results, so that the results are written in contiguous runs rather than one
    // value every J.
    using RowBlock = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic,
                                   Eigen::RowMajor>;
    constexpr Eigen::Index scales_per_block = 8;
    RowBlock coefficient_rows(std::min(scales_per_block, num_scales), count);
    RowBlock derivative_rows(coefficient_rows.rows(), count);
    const auto scaled_into = [&](const fftw_complex* row, RowBlock& rows_out, Eigen::Index b) {
        std::complex<double>* out = rows_out.row(b).data();
        for (long i = 0; i < count; ++i) out[i] = {row[i][0] * reciprocal, row[i][1] * reciprocal};
    };
    for (Eigen::Index first = 0; first < num_scales; first += scales_per_block) {
        const Eigen::Index block = std::min(scales_per_block, num_scales - first);
        for (Eigen::Index b = 0; b < block; ++b) {
            detail::poll_cancellation();
            rows.compute(spectrum, scales[first + b], product.data(), coefficient_row.data(),
                         derivative_row.data());
            scaled_into(coefficient_row.data(), coefficient_rows, b);
            scaled_into(derivative_row.data(), derivative_rows, b);
        }
        result.coefficients.middleRows(first, block) = coefficient_rows.topRows(block);
        result.derivative.middleRows(first, block) = derivative_rows.topRows(block);
    }
    return result;
}

ComplexVector detail::real_signal_spectrum(const double* signal, long n) {
    const long half = n / 2 + 1;
    ComplexVector spectrum(n);
    if (n == 0) return spectrum;
    FftwBuffer<double> input(n);
    FftwBuffer<fftw_complex> output(half);
    for (long i = 0; i < n; ++i) input[i] = signal[i];
    FftwManager::instance().execute_r2c(checked_fft_length(n, "signal length"), input.data(),
                                        output.data());
    for (long k = 0; k < half; ++k) spectrum[k] = {output[k][0], output[k][1]};
    for (long k = half; k < n; ++k) spectrum[k] = std::conj(spectrum[n - k]);
    return spectrum;
}

std::pair<long, long> detail::wavelet_padding(long count) {
    long padded = std::max(2 * count, 1L);
    for (;; ++padded) {
        long rest = padded;
        for (const long p : {2L, 3L, 5L, 7L}) {
            while (rest % p == 0) rest /= p;
        }
        if (rest == 1) break;
    }
    return {padded, (padded - count) / 2};
}

detail::PaddedSignal detail::pad_for_wavelets(const Vector& signal, Padding padding) {
    const std::int64_t count = signal.size();
    if (padding == Padding::periodic || padding == Padding::transform_default || count == 0) {
        return {signal, 0};
    }
    const auto [length, before] = wavelet_padding(count);
    PaddedSignal padded;
    padded.offset = before;
    padded.samples.resize(length);
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int64_t source = padded_index(i - before, count, padding);
        padded.samples[i] = source < 0 ? 0.0 : signal[source];
    }
    return padded;
}

detail::ScaleRows::ScaleRows(WaveletType wavelet, double omega0, long n, double dt)
    : wavelet_(wavelet),
      omega0_(omega0),
      n_(n),
      dt_(dt),
      nu_(signed_bins(n) * (two_pi / (static_cast<double>(n) * dt))) {
    FftwBuffer<fftw_complex> in(n);
    FftwBuffer<fftw_complex> out(n);
    backward_ = FftwManager::instance().get_dft_plan(checked_fft_length(n, "signal length"),
                                                     in.data(), out.data(), FFTW_BACKWARD);
    if (backward_.empty()) throw std::bad_alloc();
}

namespace {

// The two products of one scale on the wavelet's bins [begin, end), both inverse transforms of
// ScaleRows::compute.
template <typename Bins>
void transform_scale(const Bins& psi, const ComplexVector& spectrum, const Eigen::ArrayXd& nu,
                     long n, fftw_plan backward, fftw_complex* product,
                     fftw_complex* coefficients, fftw_complex* derivative) {
    const long begin = psi.begin;
    const long end = psi.end;
    std::fill(product[0], product[0] + 2 * n, 0.0);
    // The products as complex numbers, exactly as the whole-array form X * conj(psi) and
    // X * conj(-i nu psi) would give them.
    Eigen::ArrayXd values(end);
    for (long k = begin; k < end; ++k) {
        values[k] = psi(k);
        const std::complex<double> a = spectrum[k] * std::conj(std::complex<double>(values[k], 0.0));
        product[k][0] = a.real();
        product[k][1] = a.imag();
    }
    fftw_execute_dft(backward, product, coefficients);
    if (derivative == nullptr) return;
    for (long k = begin; k < end; ++k) {
        const std::complex<double> dpsi(-nu[k] * 0.0, -nu[k] * values[k]);
        const std::complex<double> a = spectrum[k] * std::conj(dpsi);
        product[k][0] = a.real();
        product[k][1] = a.imag();
    }
    fftw_execute_dft(backward, product, derivative);
}

}  // namespace

void detail::ScaleRows::compute(const ComplexVector& spectrum, double scale,
                                fftw_complex* product, fftw_complex* coefficients,
                                fftw_complex* derivative) const {
    if (wavelet_ == WaveletType::Bump) {
        transform_scale(BumpBins(n_, scale, dt_, bump_centre, bump_width), spectrum, nu_, n_,
                        backward_.get(), product, coefficients, derivative);
    } else {
        transform_scale(MorletBins(n_, scale, dt_, omega0_), spectrum, nu_, n_, backward_.get(),
                        product, coefficients, derivative);
    }
}

}  // namespace quelm
