#include "quelm/cwt.hpp"

#include "quelm/fft.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__linux__)
#include <sys/sysinfo.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace quelm {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;
constexpr double four_pi = 12.566370614359172;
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

// Bytes the machine can hold at most: RAM and swap where the system tells, else the address space.
double memory_limit() {
    double limit = static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max());
#if defined(__linux__)
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        const double units =
            static_cast<double>(info.totalram) + static_cast<double>(info.totalswap);
        const double total = units * static_cast<double>(info.mem_unit);
        if (total > 0.0 && total < limit) limit = total;
    }
#elif defined(__unix__) || defined(__APPLE__)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        const double total = static_cast<double>(pages) * static_cast<double>(page_size);
        if (total < limit) limit = total;
    }
#endif
    return limit;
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

void detail::require_allocatable(double bytes) {
    if (!(bytes <= memory_limit())) throw std::bad_alloc();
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

ComplexVector morlet_wavelet_freq(long n, double scale, double dt, double omega0) {
    if (n <= 0) return ComplexVector();
    const Eigen::ArrayXd omega = signed_bins(n) * (two_pi / static_cast<double>(n));
    const Eigen::ArrayXd f = omega * scale;
    const Eigen::ArrayXd g = ((f - omega0) * (f - omega0)) * -0.5;
    const double amplitude = std::sqrt(scale * dt) * pi_to_minus_quarter;
    // Analytic: zero at zero, negative and undefined frequencies.
    const Eigen::ArrayXd v = (omega > 0.0).select(amplitude * g.exp(), 0.0);
    return v.matrix().cast<std::complex<double>>();
}

ComplexVector morlet_wavelet_freq_derivative(long n, double scale, double dt, double omega0) {
    const ComplexVector psi = morlet_wavelet_freq(n, scale, dt, omega0);
    if (n <= 0) return psi;
    const Eigen::ArrayXd nu = signed_bins(n) * (two_pi / (static_cast<double>(n) * dt));
    ComplexVector derivative(n);
    for (long k = 0; k < n; ++k) {
        derivative[k] = {-nu[k] * psi[k].imag(), -nu[k] * psi[k].real()};
    }
    return derivative;
}

ComplexVector bump_wavelet_freq(long n, double scale, double dt, double mu, double sigma) {
    if (n <= 0) return ComplexVector();
    const double step = two_pi / static_cast<double>(n);
    const double amplitude = std::sqrt(scale * dt) * bump_amplitude;
    ComplexVector psi = ComplexVector::Zero(n);
    // Only the bins inside the support are evaluated; the rest are exactly zero (also every
    // negative frequency, as mu - sigma > 0).
    const double per_bin = step * scale;  // u = scale omega_k grows by this per bin
    double first = 1.0;
    double last = static_cast<double>(n / 2);
    if (per_bin > 0.0) {
        first = std::max(first, std::floor((mu - sigma) / per_bin));
        last = std::min(last, std::ceil((mu + sigma) / per_bin));
        first = std::min(first, last + 1.0);
    }
    for (long k = static_cast<long>(first); k <= static_cast<long>(last); ++k) {
        const double z = (static_cast<double>(k) * step * scale - mu) / sigma;
        const double inside = 1.0 - z * z;
        if (inside > 0.0) psi[k] = amplitude * std::exp(1.0 - 1.0 / inside);
    }
    return psi;
}

ComplexVector bump_wavelet_freq_derivative(long n, double scale, double dt, double mu,
                                           double sigma) {
    const ComplexVector psi = bump_wavelet_freq(n, scale, dt, mu, sigma);
    if (n <= 0) return psi;
    const Eigen::ArrayXd nu = signed_bins(n) * (two_pi / (static_cast<double>(n) * dt));
    ComplexVector derivative(n);
    for (long k = 0; k < n; ++k) {
        derivative[k] = {-nu[k] * psi[k].imag(), -nu[k] * psi[k].real()};
    }
    return derivative;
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
    for (long j = 0; j + 1 < count; ++j) {
        scales[j] = std::exp(log_min + (static_cast<double>(j) * reciprocal) * log_span);
    }
    scales[count - 1] = std::exp(log_min + log_span);
    return scales;
}

Vector scales_to_frequencies(const Vector& scales, double sample_rate, double omega0) {
    const double x = (sample_rate * omega0) / two_pi;
    return (x / scales.array()).matrix();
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
    const int n = detail::checked_fft_length(count, "signal length");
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

    // Full spectrum of the real signal: n/2 + 1 bins from FFTW, the rest by Hermitian symmetry.
    const long half = count / 2 + 1;
    ComplexVector spectrum(count);
    {
        FftwBuffer<double> input(count);
        FftwBuffer<fftw_complex> output(half);
        for (long i = 0; i < count; ++i) input[i] = signal[i];
        FftwManager::instance().execute_r2c(n, input.data(), output.data());
        for (long k = 0; k < half; ++k) spectrum[k] = {output[k][0], output[k][1]};
        for (long k = half; k < count; ++k) spectrum[k] = std::conj(spectrum[count - k]);
    }

    const double dt = 1.0 / sample_rate;
    const double reciprocal = 1.0 / static_cast<double>(count);
    // The physical angular grid of the derivative filter, the same for every scale.
    const Eigen::ArrayXd nu = signed_bins(count) * (two_pi / (static_cast<double>(count) * dt));
    FftwBuffer<fftw_complex> product(count);
    FftwBuffer<fftw_complex> row(count);

    // Scales are computed a block at a time into row-major buffers and then copied into the
    // column-major results, so that the results are written in contiguous runs rather than one
    // value every J.
    using RowBlock = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic,
                                   Eigen::RowMajor>;
    constexpr Eigen::Index scales_per_block = 8;
    RowBlock coefficient_rows(std::min(scales_per_block, num_scales), count);
    RowBlock derivative_rows(coefficient_rows.rows(), count);

    // Transforms `product` back and writes it, scaled by 1/N, to row b of `rows`.
    const auto inverse_into = [&](RowBlock& rows, Eigen::Index b) {
        FftwManager::instance().execute_dft(n, product.data(), row.data(), FFTW_BACKWARD);
        std::complex<double>* out = rows.row(b).data();
        for (long i = 0; i < count; ++i) out[i] = {row[i][0] * reciprocal, row[i][1] * reciprocal};
    };
    for (Eigen::Index first = 0; first < num_scales; first += scales_per_block) {
        const Eigen::Index block = std::min(scales_per_block, num_scales - first);
        for (Eigen::Index b = 0; b < block; ++b) {
            detail::poll_cancellation();
            // One evaluation of the wavelet serves both filters: the derivative filter is
            // -i nu psi, exactly as the *_wavelet_freq_derivative samplers form it.
            const ComplexVector psi =
                (wavelet_type_ == WaveletType::Bump)
                    ? bump_wavelet_freq(count, scales[first + b], dt, bump_centre, bump_width)
                    : morlet_wavelet_freq(count, scales[first + b], dt, omega0_);
            for (long k = 0; k < count; ++k) {
                const std::complex<double> a = spectrum[k] * std::conj(psi[k]);
                product[k][0] = a.real();
                product[k][1] = a.imag();
            }
            inverse_into(coefficient_rows, b);
            for (long k = 0; k < count; ++k) {
                const std::complex<double> dpsi(-nu[k] * psi[k].imag(), -nu[k] * psi[k].real());
                const std::complex<double> a = spectrum[k] * std::conj(dpsi);
                product[k][0] = a.real();
                product[k][1] = a.imag();
            }
            inverse_into(derivative_rows, b);
        }
        result.coefficients.middleRows(first, block) = coefficient_rows.topRows(block);
        result.derivative.middleRows(first, block) = derivative_rows.topRows(block);
    }
    return result;
}

}  // namespace quelm
