#include "quelm/cwt.hpp"

#include "common.hpp"
#include "fft_execution.hpp"
#include "kernels.hpp"
#include "quelm/fft.hpp"
#include "wavelet_rows.hpp"
#include "wavelets.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace quelm {

namespace {

using detail::pi;
using detail::two_pi;
constexpr double four_pi = 2 * two_pi;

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

ComplexVector morlet_wavelet_freq(long n, double scale, double dt, double omega0) {
    if (n <= 0) return ComplexVector();
    // Analytic: zero at zero, negative and undefined frequencies.
    ComplexVector psi = ComplexVector::Zero(n);
    const detail::MorletBins morlet(n, scale, dt, omega0);
    for (long k = 1; k < morlet.end; ++k) psi[k] = morlet(k);
    return psi;
}

ComplexVector morlet_wavelet_freq_derivative(long n, double scale, double dt, double omega0) {
    return detail::derivative_filter(morlet_wavelet_freq(n, scale, dt, omega0), dt);
}

ComplexVector bump_wavelet_freq(long n, double scale, double dt, double mu, double sigma) {
    if (n <= 0) return ComplexVector();
    ComplexVector psi = ComplexVector::Zero(n);
    const detail::BumpBins bump(n, scale, dt, mu, sigma);
    for (long k = bump.begin; k < bump.end; ++k) psi[k] = bump(k);
    return psi;
}

ComplexVector bump_wavelet_freq_derivative(long n, double scale, double dt, double mu,
                                           double sigma) {
    return detail::derivative_filter(bump_wavelet_freq(n, scale, dt, mu, sigma), dt);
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

Cwt::Cwt(const Wavelet& wavelet, int num_voices)
    : wavelet_(wavelet), num_voices_(num_voices), omega0_(detail::wavelet_centre(wavelet)) {}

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
    const detail::ScaleRows rows(wavelet_, omega0_, count, 1.0 / sample_rate);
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

template <typename T>
ComplexVectorOf<T> detail::real_signal_spectrum(const T* signal, long n) {
    const long half = n / 2 + 1;
    ComplexVectorOf<T> spectrum(n);
    if (n == 0) return spectrum;
    FftwBuffer<T> input(n);
    FftwBuffer<FftwComplex<T>> output(half);
    for (long i = 0; i < n; ++i) input[i] = signal[i];
    const BasicFftwPlan<T> plan = FftwManager::instance().get_r2c_plan(
        checked_fft_length(n, "signal length"), input.data(), output.data());
    if (plan.empty()) throw std::bad_alloc();
    detail::execute(plan, input.data(), output.data());
    for (long k = 0; k < half; ++k) spectrum[k] = {output[k][0], output[k][1]};
    for (long k = half; k < n; ++k) spectrum[k] = std::conj(spectrum[n - k]);
    return spectrum;
}

template ComplexVectorOf<double> detail::real_signal_spectrum(const double*, long);
template ComplexVectorOf<float> detail::real_signal_spectrum(const float*, long);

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

template <typename T>
detail::PaddedSignal<T> detail::pad_for_wavelets(const Eigen::Ref<const VectorOf<T>>& signal,
                                                 Padding padding) {
    const std::int64_t count = signal.size();
    if (!padded_for_wavelets(count, padding)) return {signal, 0};
    const auto [length, before] = wavelet_padding(count);
    PaddedSignal<T> padded;
    padded.offset = before;
    padded.samples.resize(length);
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int64_t source = padded_index(i - before, count, padding);
        padded.samples[i] = source < 0 ? T(0) : signal[source];
    }
    return padded;
}

template detail::PaddedSignal<double> detail::pad_for_wavelets(
    const Eigen::Ref<const VectorOf<double>>&, Padding);
template detail::PaddedSignal<float> detail::pad_for_wavelets(
    const Eigen::Ref<const VectorOf<float>>&, Padding);

template <typename T>
detail::ScaleRows<T>::ScaleRows(const Wavelet& wavelet, double omega0, long n, double dt)
    : wavelet_(wavelet),
      omega0_(omega0),
      n_(n),
      dt_(dt),
      nu_(signed_bins(n) * (two_pi / (static_cast<double>(n) * dt))) {
    FftwBuffer<FftwComplex<T>> in(n);
    FftwBuffer<FftwComplex<T>> out(n);
    backward_ = FftwManager::instance().get_dft_plan(checked_fft_length(n, "signal length"),
                                                     in.data(), out.data(), FFTW_BACKWARD);
    if (backward_.empty()) throw std::bad_alloc();
}

namespace {

// The bin from which the Morlet at this scale is below 1e-46, under half the least float, so
// that it rounds to exactly 0 in single precision: the bins from there on add nothing. Past its
// centre the Morlet only falls.
long single_precision_end(const detail::MorletBins& psi) {
    if (!(psi.amplitude > 1e-46)) return psi.begin;
    const double u = psi.omega0 + std::sqrt(2.0 * std::log(psi.amplitude / 1e-46));
    const double bin = std::ceil(u / (psi.radians_per_bin * psi.scale)) + 1.0;
    return (bin < static_cast<double>(psi.end) && bin >= 1.0) ? static_cast<long>(bin) : psi.end;
}

// The Morlet at the bins [begin, end) into values[0 .. end - begin) for single precision: each run
// of 64 bins from one exponential, on by the ratio of neighbouring bins (the Gaussian's ratio
// itself falls by exp(-b^2) a bin, b the bin's step in u), which is within some 64 roundings of a
// double, far below the float it becomes.
void morlet_by_ratios(const detail::MorletBins& psi, long begin, long end, double* values) {
    const double step = psi.radians_per_bin * psi.scale;
    const double fall = std::exp(-step * step);
    constexpr long run = 64;
    for (long first = begin; first < end; first += run) {
        const long stop = std::min(end, first + run);
        const double offset = static_cast<double>(first) * step - psi.omega0;
        double value = psi(first);
        double ratio = std::exp(-step * offset - 0.5 * step * step);
        for (long k = first; k < stop; ++k) {
            values[k - begin] = value;
            value *= ratio;
            ratio *= fall;
        }
    }
}

// The two products of one scale in single precision on the Morlet's bins, as transform_scale
// makes them to within the float's rounding: X psi and X i nu psi (the conjugates of the real
// psi and of -i nu psi) as products of the parts.
void transform_morlet_scale(const detail::MorletBins& psi, const ComplexVectorOf<float>& spectrum,
                            const Eigen::ArrayXd& nu, long n,
                            const BasicFftwPlan<float>& backward, FftwComplex<float>* product,
                            FftwComplex<float>* coefficients, FftwComplex<float>* derivative) {
    const long begin = psi.begin;
    const long end = std::max(begin, single_precision_end(psi));
    std::fill(product[0], product[0] + 2 * n, 0.0f);
    // The wavelet's values (end - begin < n doubles) lie in the output that is written last, until
    // its transform overwrites them: no allocation per scale.
    double* values = reinterpret_cast<double*>(derivative != nullptr ? derivative : coefficients);
    morlet_by_ratios(psi, begin, end, values);
    for (long k = begin; k < end; ++k) {
        const float value = static_cast<float>(values[k - begin]);
        product[k][0] = spectrum[k].real() * value;
        product[k][1] = spectrum[k].imag() * value;
    }
    detail::execute(backward, product, coefficients);
    if (derivative == nullptr) return;
    for (long k = begin; k < end; ++k) {
        const float weight = static_cast<float>(nu[k] * values[k - begin]);
        product[k][0] = -spectrum[k].imag() * weight;
        product[k][1] = spectrum[k].real() * weight;
    }
    detail::execute(backward, product, derivative);
}

// The two products of one scale on the wavelet's bins [begin, end), both inverse transforms of
// ScaleRows::compute.
template <typename T, typename Bins>
void transform_scale(const Bins& psi, const ComplexVectorOf<T>& spectrum,
                     const Eigen::ArrayXd& nu, long n, const BasicFftwPlan<T>& backward,
                     FftwComplex<T>* product, FftwComplex<T>* coefficients,
                     FftwComplex<T>* derivative) {
    if constexpr (std::is_same_v<T, float> && std::is_same_v<Bins, detail::MorletBins>) {
        transform_morlet_scale(psi, spectrum, nu, n, backward, product, coefficients, derivative);
        return;
    }
    const long begin = psi.begin;
    const long end = psi.end;
    std::fill(product[0], product[0] + 2 * n, T(0));
    // The products as complex numbers, exactly as the whole-array form X * conj(psi) and
    // X * conj(-i nu psi) would give them.
    Eigen::ArrayXd values(end);
    for (long k = begin; k < end; ++k) {
        values[k] = psi(k);
        const std::complex<T> a =
            spectrum[k] * std::conj(std::complex<T>(static_cast<T>(values[k]), T(0)));
        product[k][0] = a.real();
        product[k][1] = a.imag();
    }
    detail::execute(backward, product, coefficients);
    if (derivative == nullptr) return;
    for (long k = begin; k < end; ++k) {
        const std::complex<T> dpsi(static_cast<T>(-nu[k] * 0.0),
                                   static_cast<T>(-nu[k] * values[k]));
        const std::complex<T> a = spectrum[k] * std::conj(dpsi);
        product[k][0] = a.real();
        product[k][1] = a.imag();
    }
    detail::execute(backward, product, derivative);
}

}  // namespace

namespace {

// The three products of the second-order estimate on the wavelet's bins, each an inverse transform.
template <typename T, typename Bins>
void transform_scale_second_order(const Bins& psi, const ComplexVectorOf<T>& spectrum,
                                  const Eigen::ArrayXd& nu, long n, double seconds_per_scale,
                                  const BasicFftwPlan<T>& backward, FftwComplex<T>* product,
                                  FftwComplex<T>* second_derivative, FftwComplex<T>* weighted,
                                  FftwComplex<T>* weighted_derivative) {
    const long begin = psi.begin;
    const long end = psi.end;
    std::fill(product[0], product[0] + 2 * n, T(0));
    Eigen::ArrayXd values(end);
    Eigen::ArrayXd slopes(end);  // d psi_hat / d nu = s dt psi_hat(u) d ln(shape) / du
    for (long k = begin; k < end; ++k) {
        values[k] = psi(k);
        slopes[k] = seconds_per_scale * psi.log_derivative(k) * values[k];
        const std::complex<T> a = spectrum[k] * static_cast<T>(-nu[k] * nu[k] * values[k]);
        product[k][0] = a.real();
        product[k][1] = a.imag();
    }
    detail::execute(backward, product, second_derivative);
    for (long k = begin; k < end; ++k) {
        const std::complex<T> a =
            spectrum[k] * std::complex<T>(T(0), static_cast<T>(-slopes[k]));
        product[k][0] = a.real();
        product[k][1] = a.imag();
    }
    detail::execute(backward, product, weighted);
    for (long k = begin; k < end; ++k) {
        const std::complex<T> a = spectrum[k] * static_cast<T>(nu[k] * slopes[k]);
        product[k][0] = a.real();
        product[k][1] = a.imag();
    }
    detail::execute(backward, product, weighted_derivative);
}

}  // namespace

template <typename T>
void detail::ScaleRows<T>::compute_second_order(const ComplexVectorOf<T>& spectrum, double scale,
                                                FftwComplex<T>* product,
                                                FftwComplex<T>* second_derivative,
                                                FftwComplex<T>* weighted,
                                                FftwComplex<T>* weighted_derivative) const {
    sample_wavelet(wavelet_, n_, scale, dt_, omega0_, [&](const auto& psi) {
        transform_scale_second_order<T>(psi, spectrum, nu_, n_, scale * dt_, backward_, product,
                                        second_derivative, weighted, weighted_derivative);
    });
}

template <typename T>
void detail::ScaleRows<T>::compute(const ComplexVectorOf<T>& spectrum, double scale,
                                   FftwComplex<T>* product, FftwComplex<T>* coefficients,
                                   FftwComplex<T>* derivative) const {
    sample_wavelet(wavelet_, n_, scale, dt_, omega0_, [&](const auto& psi) {
        transform_scale<T>(psi, spectrum, nu_, n_, backward_, product, coefficients,
                           derivative);
    });
}

template class detail::ScaleRows<double>;
template class detail::ScaleRows<float>;

}  // namespace quelm
