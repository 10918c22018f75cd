#include "quelm/plain.hpp"

#include "quelm/fft.hpp"
#include "quelm/fsst.hpp"
#include "wavelet_rows.hpp"
#include "kernels.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <string>
#include <utility>

namespace quelm {

namespace {

long column_count(long count, std::int64_t hop) {
    return count == 0 ? 0 : static_cast<long>((count - 1) / hop + 1);
}

Vector column_times(long columns, std::int64_t hop, double sample_rate) {
    return detail::evenly_spaced(
        columns, static_cast<double>(columns - 1) * static_cast<double>(hop) / sample_rate);
}

// The smallest length at or above n whose only prime factors are 2, 3, 5 and 7 (FFTW's fast
// sizes), as wsst pads.
long fast_length(long n) {
    for (long m = std::max(n, 1L);; ++m) {
        long r = m;
        for (const long p : {2L, 3L, 5L, 7L}) {
            while (r % p == 0) r /= p;
        }
        if (r == 1) return m;
    }
}

// The sample at index `s` of the signal seen through `padding` (never transform_default).
double padded_sample(const Vector& signal, std::int64_t s, Padding padding) {
    const std::int64_t source = detail::padded_index(s, signal.size(), padding);
    return source < 0 ? 0.0 : signal[source];
}

}  // namespace

void detail::require_valid_hop(const Options& options) {
    if (options.hop < 1) {
        throw std::invalid_argument("hop must be at least 1, got " + std::to_string(options.hop));
    }
}

std::pair<long, long> detail::wavelet_padding(long count) {
    const long padded = fast_length(2 * count);
    return {padded, (padded - count) / 2};
}

StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options) {
    detail::require_valid_sample_rate(sample_rate);
    detail::require_valid_hop(options);
    const int threads = detail::resolve_workers(options.workers);
    const Stft transform(window, static_cast<long>(options.fft_size));
    const long fft_size = transform.fft_size();
    const int n = detail::checked_fft_length(fft_size, "fft_size");
    const Padding padding =
        options.padding == Padding::transform_default ? Padding::zero : options.padding;
    const Vector all_frequencies = transform.compute(Vector(), sample_rate).frequencies;
    const auto [first, last] =
        detail::band_rows(all_frequencies, all_frequencies.size(), options.freqrange);
    const Eigen::Index rows = std::max<Eigen::Index>(last - first + 1, 0);
    const long count = static_cast<long>(signal.size());
    const long columns = column_count(count, options.hop);
    detail::require_allocatable(
        detail::transform_bytes(static_cast<double>(rows), static_cast<double>(columns), 16.0));

    StftSpectrum result;
    result.spectrum.resize(rows, columns);
    result.frequencies = all_frequencies.segment(first, rows);
    result.times = column_times(columns, options.hop, sample_rate);
    if (rows == 0 || columns == 0) return result;

    const long length = static_cast<long>(window.size());
    const long half = length / 2;
    const long block = std::max<long>(detail::columns_per_poll(8 * fft_size), 1);
    const long blocks = (columns + block - 1) / block;
    detail::WorkerPool pool(static_cast<int>(std::min<long>(threads, blocks)));
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        FftwBuffer<double> frame(fft_size);
        FftwBuffer<fftw_complex> bins(fft_size / 2 + 1);
        const long end = std::min(columns, static_cast<long>(b + 1) * block);
        for (long j = static_cast<long>(b) * block; j < end; ++j) {
            const long long center = static_cast<long long>(j) * options.hop;
            std::fill(frame.data(), frame.data() + fft_size, 0.0);
            for (long m = 0; m < length; ++m) {
                long index = m - half;
                if (index < 0) index += fft_size;
                frame[index] = padded_sample(signal, center - half + m, padding) *
                               window[m];
            }
            FftwManager::instance().execute_r2c(n, frame.data(), bins.data());
            std::complex<double>* out = result.spectrum.col(j).data();
            for (Eigen::Index k = 0; k < rows; ++k) {
                out[k] = {bins[first + k][0], bins[first + k][1]};
            }
        }
    });
    return result;
}

CwtSpectrum cwt(const Vector& signal, double sample_rate, WaveletType wavelet, int num_voices,
                const Options& options) {
    detail::require_valid_sample_rate(sample_rate);
    detail::require_valid_hop(options);
    const int threads = detail::resolve_workers(options.workers);
    const Cwt transform(wavelet, num_voices);
    const double omega0 = transform.omega0();
    const long count = static_cast<long>(signal.size());
    const long columns = column_count(count, options.hop);
    const Padding padding =
        options.padding == Padding::transform_default ? Padding::periodic : options.padding;

    // Ascending frequencies: the default grid's scales reversed.
    const Vector all_scales = compute_cwt_scales(count, sample_rate, num_voices, omega0).reverse();
    const Vector all_frequencies = scales_to_frequencies(all_scales, sample_rate, omega0);
    const auto [first, last] =
        detail::band_rows(all_frequencies, all_frequencies.size(), options.freqrange);
    const Eigen::Index rows = std::max<Eigen::Index>(last - first + 1, 0);
    detail::require_allocatable(
        detail::transform_bytes(static_cast<double>(rows), static_cast<double>(columns), 16.0));

    CwtSpectrum result;
    result.coefficients.resize(rows, columns);
    result.scales = all_scales.segment(first, rows);
    result.frequencies = all_frequencies.segment(first, rows);
    result.times = column_times(columns, options.hop, sample_rate);
    if (rows == 0 || columns == 0) return result;

    const auto [padded, before] = (padding == Padding::periodic)
                                      ? std::pair<long, long>{count, 0}
                                      : detail::wavelet_padding(count);
    const int n = detail::checked_fft_length(padded, "padded signal length");
    Vector extended(padded);
    for (long i = 0; i < padded; ++i) {
        extended[i] = padded_sample(signal, static_cast<std::int64_t>(i) - before, padding);
    }
    const ComplexVector spectrum = detail::real_signal_spectrum(extended.data(), padded);
    const double dt = 1.0 / sample_rate;
    const double reciprocal = 1.0 / static_cast<double>(padded);
    // Blocks of scales computed into row-major buffers, then written to the column-major result
    // in contiguous runs.
    using RowBlock = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic,
                                   Eigen::RowMajor>;
    constexpr Eigen::Index scales_per_block = 8;
    const Eigen::Index blocks = (rows + scales_per_block - 1) / scales_per_block;
    detail::WorkerPool pool(static_cast<int>(std::min<Eigen::Index>(threads, blocks)));
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        const Eigen::Index start = static_cast<Eigen::Index>(b) * scales_per_block;
        const Eigen::Index height = std::min(scales_per_block, rows - start);
        FftwBuffer<fftw_complex> product(padded);
        FftwBuffer<fftw_complex> row(padded);
        RowBlock block(height, columns);
        for (Eigen::Index r = 0; r < height; ++r) {
            detail::poll_cancellation();
            const ComplexVector psi =
                morlet_wavelet_freq(padded, result.scales[start + r], dt, omega0);
            for (long k = 0; k < padded; ++k) {
                const std::complex<double> a = spectrum[k] * std::conj(psi[k]);
                product[k][0] = a.real();
                product[k][1] = a.imag();
            }
            FftwManager::instance().execute_dft(n, product.data(), row.data(), FFTW_BACKWARD);
            for (long j = 0; j < columns; ++j) {
                const long i = before + static_cast<long>(j * options.hop);
                block(r, j) = {row[i][0] * reciprocal, row[i][1] * reciprocal};
            }
        }
        result.coefficients.middleRows(start, height) = block;
    });
    return result;
}

}  // namespace quelm
