#include "quelm/plain.hpp"

#include "frames.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "quelm/fft.hpp"
#include "quelm/fsst.hpp"
#include "quelm/parts.hpp"
#include "wavelet_rows.hpp"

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

}  // namespace

namespace {

Padding fourier_padding(const Options& options) {
    return detail::resolve_padding(options, detail::fourier_default_padding);
}

// Columns first_column .. first_column + columns - 1 of the STFT of a signal of `count` samples,
// read from `signal`, whose first sample sits at `origin`.
StftSpectrum stft_columns(const Vector& signal, std::int64_t origin, long count,
                          long first_column, long columns, double sample_rate,
                          const Stft& transform, const Options& options, int threads,
                          Padding padding) {
    const long fft_size = transform.fft_size();
    const Vector all_frequencies = detail::bin_frequencies(fft_size, sample_rate);
    const auto [first, last] =
        detail::band_rows(all_frequencies, all_frequencies.size(), options.freqrange);
    const Eigen::Index rows = std::max<Eigen::Index>(last - first + 1, 0);
    const long whole_columns = column_count(count, options.hop);
    detail::require_allocatable(
        detail::transform_bytes(static_cast<double>(rows), static_cast<double>(columns), 16.0));

    StftSpectrum result;
    result.spectrum.resize(rows, columns);
    result.frequencies = all_frequencies.segment(first, rows);
    result.times = detail::evenly_spaced_part(
        whole_columns,
        static_cast<double>(whole_columns - 1) * static_cast<double>(options.hop) / sample_rate,
        first_column, columns);
    if (rows == 0 || columns == 0) return result;

    const long bins_count = fft_size / 2 + 1;
    detail::ZeroedFrame probe_frame(fft_size);
    FftwBuffer<fftw_complex> probe_bins(bins_count);
    const FftwPlan plan = detail::frame_plan(fft_size, probe_frame.data(), probe_bins.data());
    const long block = std::max<long>(detail::columns_per_poll(8 * fft_size), 1);
    const long blocks = (columns + block - 1) / block;
    detail::WorkerPool pool(static_cast<int>(std::min<long>(threads, blocks)));
    ProgressMeter progress(blocks);
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        detail::ZeroedFrame frame(fft_size);
        FftwBuffer<fftw_complex> bins(bins_count);
        const long end = std::min(columns, static_cast<long>(b + 1) * block);
        for (long j = static_cast<long>(b) * block; j < end; ++j) {
            detail::plain_column(signal,
                                 static_cast<std::int64_t>(first_column + j) * options.hop - origin,
                                 fft_size, padding, transform.window(), plan, frame.data(),
                                 bins.data(), first, rows, result.spectrum.col(j).data());
        }
        progress.add(1);
    });
    progress.report(true);
    return result;
}

}  // namespace

StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options) {
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Stft transform(window, static_cast<long>(options.fft_size));
    const long count = static_cast<long>(signal.size());
    return stft_columns(signal, 0, count, 0, column_count(count, options.hop), sample_rate,
                        transform, options, threads, fourier_padding(options));
}

StftSpectrum stft(const Vector& samples, const SignalPart& part, double sample_rate,
                  const Vector& window, const Options& options) {
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Stft transform(window, static_cast<long>(options.fft_size));
    const Padding padding = fourier_padding(options);
    const long count = static_cast<long>(part.total_length);
    detail::require_valid_part(samples, part, padding, column_count(count, options.hop));
    const Halo halo = fourier_halo(window.size());
    const std::int64_t begin = part.first_column * options.hop - halo.before;
    const std::int64_t end =
        part.columns == 0 ? begin : (part.first_column + part.columns - 1) * options.hop + halo.after + 1;
    const Vector local = detail::part_samples(samples, part, padding, begin, end);
    return stft_columns(local, begin, count, static_cast<long>(part.first_column),
                        static_cast<long>(part.columns), sample_rate, transform, options, threads,
                        padding);
}

namespace {

Padding wavelet_padding_of(const Options& options) {
    return detail::resolve_padding(options, detail::wavelet_default_padding);
}

// Columns first_column .. first_column + columns - 1 of the CWT of a signal of `count` samples,
// from the transform samples make_samples() gives (called once the checks have passed), whose
// entry offset is the first column's sample.
template <typename MakeSamples>
CwtSpectrum cwt_columns(const MakeSamples& make_samples, long count, long first_column,
                        long columns, double sample_rate, const Cwt& transform,
                        const Options& options, int threads) {
    const Wavelet& wavelet = transform.wavelet();
    const double omega0 = transform.omega0();
    const int num_voices = transform.num_voices();
    const long whole_columns = column_count(count, options.hop);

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
    result.times = detail::evenly_spaced_part(
        whole_columns,
        static_cast<double>(whole_columns - 1) * static_cast<double>(options.hop) / sample_rate,
        first_column, columns);
    if (rows == 0 || columns == 0) return result;

    const detail::PaddedSignal padded = make_samples();
    const long length = static_cast<long>(padded.samples.size());
    const ComplexVector spectrum = detail::real_signal_spectrum(padded.samples.data(), length);
    const detail::ScaleRows scale_rows(wavelet, omega0, length, 1.0 / sample_rate);
    const double reciprocal = 1.0 / static_cast<double>(length);
    // Blocks of scales computed into row-major buffers, then written to the column-major result
    // in contiguous runs.
    using RowBlock = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic,
                                   Eigen::RowMajor>;
    constexpr Eigen::Index scales_per_block = 8;
    const Eigen::Index blocks = (rows + scales_per_block - 1) / scales_per_block;
    detail::WorkerPool pool(static_cast<int>(std::min<Eigen::Index>(threads, blocks)));
    ProgressMeter progress(blocks);
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        const Eigen::Index start = static_cast<Eigen::Index>(b) * scales_per_block;
        const Eigen::Index height = std::min(scales_per_block, rows - start);
        FftwBuffer<fftw_complex> product(length);
        FftwBuffer<fftw_complex> row(length);
        RowBlock block(height, columns);
        for (Eigen::Index r = 0; r < height; ++r) {
            detail::poll_cancellation();
            scale_rows.compute(spectrum, result.scales[start + r], product.data(), row.data(),
                               nullptr);
            for (long j = 0; j < columns; ++j) {
                const long i = static_cast<long>(padded.offset + j * options.hop);
                block(r, j) = {row[i][0] * reciprocal, row[i][1] * reciprocal};
            }
        }
        result.coefficients.middleRows(start, height) = block;
        progress.add(1);
    });
    progress.report(true);
    return result;
}

}  // namespace

CwtSpectrum cwt(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                const Options& options) {
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Cwt transform(wavelet, num_voices);
    const long count = static_cast<long>(signal.size());
    const long columns = column_count(count, options.hop);
    const auto whole = [&] { return detail::pad_for_wavelets(signal, wavelet_padding_of(options)); };
    return cwt_columns(whole, count, 0, columns, sample_rate, transform, options, threads);
}

CwtSpectrum cwt(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, const Options& options) {
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Cwt transform(wavelet, num_voices);
    const Padding padding = wavelet_padding_of(options);
    const long count = static_cast<long>(part.total_length);
    detail::require_valid_part(samples, part, padding, column_count(count, options.hop));
    const Halo halo = wavelet_halo(count, sample_rate, wavelet, num_voices, options);
    const auto local = [&] {
        return detail::wavelet_part_samples(samples, part, padding, options.hop, halo.before);
    };
    return cwt_columns(local, count, static_cast<long>(part.first_column),
                       static_cast<long>(part.columns), sample_rate, transform, options, threads);
}

}  // namespace quelm
