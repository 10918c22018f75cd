#include "quelm/plain.hpp"

#include "frames.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "quelm/fft.hpp"
#include "quelm/fsst.hpp"
#include "wavelet_rows.hpp"

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <memory>

namespace quelm {

namespace {

long column_count(long count, std::int64_t hop) {
    return count == 0 ? 0 : static_cast<long>((count - 1) / hop + 1);
}

Vector column_times(long columns, std::int64_t hop, double sample_rate) {
    return detail::evenly_spaced(
        columns, static_cast<double>(columns - 1) * static_cast<double>(hop) / sample_rate);
}

template <typename T>
StftSpectrumOf<T> plain_stft(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                             const Options& options, const Destination<T>* into) {
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Stft transform(window, static_cast<long>(options.fft_size));
    const long fft_size = transform.fft_size();
    const Padding padding =
        detail::resolve_padding(options, detail::fourier_default_padding);
    const Vector all_frequencies = detail::bin_frequencies(fft_size, sample_rate);
    const auto [first, last] =
        detail::band_rows(all_frequencies, all_frequencies.size(), options.freqrange);
    const Eigen::Index rows = std::max<Eigen::Index>(last - first + 1, 0);
    const long count = static_cast<long>(signal.size());
    const long columns = column_count(count, options.hop);
    // The result counts unless it lies in the caller's array; the axes always.
    detail::require_allocatable(detail::transform_bytes(
        static_cast<double>(rows), static_cast<double>(columns),
        into == nullptr ? sizeof(std::complex<T>) : 0));

    StftSpectrumOf<T> result;
    ComplexMatrixOutOf<T> target = detail::destination(result.spectrum, rows, columns, into);
    result.frequencies = all_frequencies.segment(first, rows);
    result.times = column_times(columns, options.hop, sample_rate);
    if (rows == 0 || columns == 0) return result;

    const long bins_count = fft_size / 2 + 1;
    detail::ZeroedFrame<T> probe_frame(fft_size);
    FftwBuffer<FftwComplex<T>> probe_bins(bins_count);
    const BasicFftwPlan<T> plan =
        detail::frame_plan(fft_size, probe_frame.data(), probe_bins.data());
    const VectorOf<T> taper = transform.window().template cast<T>();
    const long block = std::max<long>(detail::columns_per_poll(8 * fft_size), 1);
    const long blocks = (columns + block - 1) / block;
    detail::WorkerPool pool(static_cast<int>(std::min<long>(threads, blocks)));
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        detail::ZeroedFrame<T> frame(fft_size);
        FftwBuffer<FftwComplex<T>> bins(bins_count);
        const long end = std::min(columns, static_cast<long>(b + 1) * block);
        for (long j = static_cast<long>(b) * block; j < end; ++j) {
            detail::lay_frames(signal, static_cast<std::int64_t>(j) * options.hop, fft_size,
                               padding, taper, frame.data());
            run_r2c(plan, frame.data(), bins.data());
            detail::copy_bins(bins.data() + first, rows, target.col(j).data());
        }
    });
    return result;
}

template <typename T>
CwtSpectrumOf<T> plain_cwt(const VectorOf<T>& signal, double sample_rate, WaveletType wavelet,
                           int num_voices, const Options& options, const Destination<T>* into) {
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Cwt transform(wavelet, num_voices);
    const double omega0 = transform.omega0();
    const long count = static_cast<long>(signal.size());
    const long columns = column_count(count, options.hop);
    const Padding padding =
        detail::resolve_padding(options, detail::wavelet_default_padding);

    // Ascending frequencies: the default grid's scales reversed.
    const Vector all_scales = compute_cwt_scales(count, sample_rate, num_voices, omega0).reverse();
    const Vector all_frequencies = scales_to_frequencies(all_scales, sample_rate, omega0);
    const auto [first, last] =
        detail::band_rows(all_frequencies, all_frequencies.size(), options.freqrange);
    const Eigen::Index rows = std::max<Eigen::Index>(last - first + 1, 0);
    // The result counts unless it lies in the caller's array; the axes always.
    detail::require_allocatable(detail::transform_bytes(
        static_cast<double>(rows), static_cast<double>(columns),
        into == nullptr ? sizeof(std::complex<T>) : 0));

    CwtSpectrumOf<T> result;
    ComplexMatrixOutOf<T> target = detail::destination(result.coefficients, rows, columns, into);
    result.scales = all_scales.segment(first, rows);
    result.frequencies = all_frequencies.segment(first, rows);
    result.times = column_times(columns, options.hop, sample_rate);
    if (rows == 0 || columns == 0) return result;

    const detail::PaddedSignal<T> padded = detail::pad_for_wavelets(signal, padding);
    const long length = static_cast<long>(padded.samples.size());
    const ComplexVectorOf<T> spectrum =
        detail::real_signal_spectrum(padded.samples.data(), length);
    const detail::ScaleRows<T> scale_rows(wavelet, omega0, length, 1.0 / sample_rate);
    const T reciprocal = static_cast<T>(1.0 / static_cast<double>(length));
    // Blocks of scales, each scale's row transformed into its own buffer; the block is then
    // written to the column-major result a column at a time (a contiguous run of the block's
    // rows, long enough to fill whole cache lines), reading the buffers in step. Each worker
    // takes every tasks-th block and keeps its buffers from one block to the next.
    constexpr Eigen::Index scales_per_block = 32;
    const Eigen::Index blocks = (rows + scales_per_block - 1) / scales_per_block;
    const Eigen::Index tasks = std::min<Eigen::Index>(threads, blocks);
    detail::WorkerPool pool(static_cast<int>(tasks));
    detail::parallel_for(pool, tasks, [&](std::int64_t task) {
        FftwBuffer<FftwComplex<T>> product(length);
        std::vector<std::unique_ptr<FftwBuffer<FftwComplex<T>>>> block_rows;
        for (Eigen::Index b = task; b < blocks; b += tasks) {
            const Eigen::Index start = b * scales_per_block;
            const Eigen::Index height = std::min(scales_per_block, rows - start);
            for (Eigen::Index r = 0; r < height; ++r) {
                detail::poll_cancellation();
                if (r == static_cast<Eigen::Index>(block_rows.size())) {
                    block_rows.push_back(std::make_unique<FftwBuffer<FftwComplex<T>>>(length));
                }
                scale_rows.compute(spectrum, result.scales[start + r], product.data(),
                                   block_rows[r]->data(), nullptr);
            }
            const FftwComplex<T>* from[scales_per_block];
            for (Eigen::Index r = 0; r < height; ++r) {
                from[r] = block_rows[r]->data() + padded.offset;
            }
            const long step = static_cast<long>(options.hop);
            for (long j = 0; j < columns; ++j) {
                std::complex<T>* column = target.col(j).data() + start;
                const long i = j * step;
                for (Eigen::Index r = 0; r < height; ++r) {
                    column[r] = {from[r][i][0] * reciprocal, from[r][i][1] * reciprocal};
                }
            }
        }
    });
    return result;
}

}  // namespace

StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options) {
    return plain_stft<double>(signal, sample_rate, window, options, nullptr);
}

template <typename T>
StftSpectrumOf<T> stft(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                       const Options& options) {
    return plain_stft<T>(signal, sample_rate, window, options, nullptr);
}

template StftSpectrumOf<double> stft<double>(const VectorOf<double>&, double, const Vector&,
                                             const Options&);
template StftSpectrumOf<float> stft<float>(const VectorOf<float>&, double, const Vector&,
                                           const Options&);

StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options, const Destination<double>& into) {
    return plain_stft<double>(signal, sample_rate, window, options, &into);
}

StftSpectrumF stft(const VectorF& signal, double sample_rate, const Vector& window,
                   const Options& options, const Destination<float>& into) {
    return plain_stft<float>(signal, sample_rate, window, options, &into);
}

CwtSpectrum cwt(const Vector& signal, double sample_rate, WaveletType wavelet, int num_voices,
                const Options& options) {
    return plain_cwt<double>(signal, sample_rate, wavelet, num_voices, options, nullptr);
}

template <typename T>
CwtSpectrumOf<T> cwt(const VectorOf<T>& signal, double sample_rate, WaveletType wavelet,
                     int num_voices, const Options& options) {
    return plain_cwt<T>(signal, sample_rate, wavelet, num_voices, options, nullptr);
}

template CwtSpectrumOf<double> cwt<double>(const VectorOf<double>&, double, WaveletType, int,
                                           const Options&);
template CwtSpectrumOf<float> cwt<float>(const VectorOf<float>&, double, WaveletType, int,
                                         const Options&);

CwtSpectrum cwt(const Vector& signal, double sample_rate, WaveletType wavelet, int num_voices,
                const Options& options, const Destination<double>& into) {
    return plain_cwt<double>(signal, sample_rate, wavelet, num_voices, options, &into);
}

CwtSpectrumF cwt(const VectorF& signal, double sample_rate, WaveletType wavelet, int num_voices,
                 const Options& options, const Destination<float>& into) {
    return plain_cwt<float>(signal, sample_rate, wavelet, num_voices, options, &into);
}

}  // namespace quelm
