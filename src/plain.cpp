#include "quelm/plain.hpp"

#include "common.hpp"
#include "fft_execution.hpp"
#include "frames.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "part_layout.hpp"
#include "quelm/fft.hpp"
#include "quelm/fsst.hpp"
#include "quelm/parts.hpp"
#include "wavelet_rows.hpp"

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <string>
#include <memory>
#include <utility>
#include <vector>

namespace quelm {

namespace {

Padding fourier_padding(const Options& options) {
    return detail::resolve_padding(options, detail::fourier_default_padding);
}

// Columns first_column .. first_column + columns - 1 of the STFT of a signal of `count` samples,
// read from `signal`, whose first sample sits at `origin`; into the caller's array when `into`
// is given.
template <typename T>
StftSpectrumOf<T> stft_columns(const VectorOf<T>& signal, std::int64_t origin, long count,
                               long first_column, long columns, double sample_rate,
                               const Stft& transform, const Options& options, int threads,
                               Padding padding, const Destination<T>* into) {
    const long fft_size = transform.fft_size();
    const Vector all_frequencies = detail::bin_frequencies(fft_size, sample_rate);
    const auto [first, last] =
        detail::band_rows(all_frequencies, all_frequencies.size(), options.freqrange);
    const Eigen::Index rows = std::max<Eigen::Index>(last - first + 1, 0);
    const long whole_columns = detail::column_count(count, options.hop);
    // The result counts unless it lies in the caller's array; the axes always.
    detail::require_allocatable(detail::transform_bytes(
        static_cast<double>(rows), static_cast<double>(columns),
        into == nullptr ? sizeof(std::complex<T>) : 0));

    StftSpectrumOf<T> result;
    ComplexMatrixOutOf<T> target = detail::destination(result.spectrum, rows, columns, into);
    result.frequencies = all_frequencies.segment(first, rows);
    result.times = detail::evenly_spaced_part(
        whole_columns,
        static_cast<double>(whole_columns - 1) * static_cast<double>(options.hop) / sample_rate,
        first_column, columns);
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
    ProgressMeter progress(blocks);
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        detail::ZeroedFrame<T> frame(fft_size);
        FftwBuffer<FftwComplex<T>> bins(bins_count);
        const long end = std::min(columns, static_cast<long>(b + 1) * block);
        for (long j = static_cast<long>(b) * block; j < end; ++j) {
            detail::lay_frames(signal,
                               static_cast<std::int64_t>(first_column + j) * options.hop - origin,
                               fft_size, padding, taper, frame.data());
            detail::execute(plan, frame.data(), bins.data());
            detail::copy_bins(bins.data() + first, rows, target.col(j).data());
        }
        progress.add(1);
    });
    progress.report(true);
    return result;
}

}  // namespace

namespace {

template <typename T>
StftSpectrumOf<T> whole_stft(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                             const Options& options, const Destination<T>* into) {
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Stft transform(window, static_cast<long>(options.fft_size));
    const long count = static_cast<long>(signal.size());
    return stft_columns<T>(signal, 0, count, 0, detail::column_count(count, options.hop),
                           sample_rate, transform, options, threads, fourier_padding(options),
                           into);
}

}  // namespace

StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options) {
    return whole_stft<double>(signal, sample_rate, window, options, nullptr);
}

template <typename T>
StftSpectrumOf<T> stft(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                       const Options& options) {
    return whole_stft<T>(signal, sample_rate, window, options, nullptr);
}

template StftSpectrumOf<double> stft<double>(const VectorOf<double>&, double, const Vector&,
                                             const Options&);
template StftSpectrumOf<float> stft<float>(const VectorOf<float>&, double, const Vector&,
                                           const Options&);

StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options, const Destination<double>& into) {
    return whole_stft<double>(signal, sample_rate, window, options, &into);
}

StftSpectrumF stft(const VectorF& signal, double sample_rate, const Vector& window,
                   const Options& options, const Destination<float>& into) {
    return whole_stft<float>(signal, sample_rate, window, options, &into);
}

namespace {

template <typename T>
StftSpectrumOf<T> part_stft(const VectorOf<T>& narrow, const SignalPart& part,
                            double sample_rate, const Vector& window, const Options& options,
                            const Destination<T>* into) {
    // Float samples are widened exactly for the layout and rounded back to the same floats.
    const Vector samples = narrow.template cast<double>();
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Stft transform(window, static_cast<long>(options.fft_size));
    const Padding padding = fourier_padding(options);
    const long count = static_cast<long>(part.total_length);
    detail::require_valid_part(samples, part, padding, detail::column_count(count, options.hop));
    const detail::FramedSamples framed =
        detail::fourier_part_samples(samples, part, padding, window.size(), options.hop);
    const VectorOf<T> local = framed.samples.template cast<T>();
    return stft_columns<T>(local, framed.begin, count, static_cast<long>(part.first_column),
                           static_cast<long>(part.columns), sample_rate, transform, options,
                           threads, padding, into);
}

}  // namespace

StftSpectrum stft(const Vector& samples, const SignalPart& part, double sample_rate,
                  const Vector& window, const Options& options) {
    return part_stft<double>(samples, part, sample_rate, window, options, nullptr);
}

StftSpectrum stft(const Vector& samples, const SignalPart& part, double sample_rate,
                  const Vector& window, const Options& options, const Destination<double>& into) {
    return part_stft<double>(samples, part, sample_rate, window, options, &into);
}

StftSpectrumF stft(const VectorF& samples, const SignalPart& part, double sample_rate,
                   const Vector& window, const Options& options, const Destination<float>& into) {
    return part_stft<float>(samples, part, sample_rate, window, options, &into);
}

namespace {

Padding wavelet_padding_of(const Options& options) {
    return detail::resolve_padding(options, detail::wavelet_default_padding);
}

// Columns first_column .. first_column + columns - 1 of the CWT of a signal of `count` samples,
// from the transform samples make_samples() gives (called once the checks have passed), whose
// entry offset is the first column's sample.
template <typename T, typename MakeSamples>
CwtSpectrumOf<T> cwt_columns(const MakeSamples& make_samples, long count, long first_column,
                             long columns, double sample_rate, const Cwt& transform,
                             const Options& options, int threads, const Destination<T>* into) {
    const Wavelet& wavelet = transform.wavelet();
    const double omega0 = transform.omega0();
    const int num_voices = transform.num_voices();
    const long whole_columns = detail::column_count(count, options.hop);

    // Ascending frequencies: the default grid's scales reversed.
    const Vector all_scales =
        compute_cwt_scales(detail::wavelet_grid_length(count, options), sample_rate, num_voices,
                           omega0)
            .reverse();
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
    result.times = detail::evenly_spaced_part(
        whole_columns,
        static_cast<double>(whole_columns - 1) * static_cast<double>(options.hop) / sample_rate,
        first_column, columns);
    if (rows == 0 || columns == 0) return result;

    const detail::PaddedSignal<T> padded = make_samples();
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
    ProgressMeter progress(blocks);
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
            // A local copy: the stores below may not alias it, so it stays in a register.
            const T scale = reciprocal;
            // The run a later column takes lies one column length on, too far for the hardware
            // to guess: ask for its lines ahead.
            constexpr long ahead = 16;
            const long run_bytes = static_cast<long>(height * sizeof(std::complex<T>));
            for (long j = 0; j < columns; ++j) {
                std::complex<T>* column = target.col(j).data() + start;
                if (j + ahead < columns) {
                    const char* later =
                        reinterpret_cast<const char*>(target.col(j + ahead).data() + start);
                    for (long b = 0; b < run_bytes; b += 64) detail::prefetch_for_write(later + b);
                    detail::prefetch_for_write(later + run_bytes - 1);
                }
                const long i = j * step;
                for (Eigen::Index r = 0; r < height; ++r) {
                    column[r] = {from[r][i][0] * scale, from[r][i][1] * scale};
                }
            }
            progress.add(1);
        }
    });
    progress.report(true);
    return result;
}

}  // namespace

namespace {

template <typename T>
CwtSpectrumOf<T> whole_cwt(const VectorOf<T>& signal, double sample_rate, const Wavelet& wavelet,
                           int num_voices, const Options& options, const Destination<T>* into) {
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Cwt transform(wavelet, num_voices);
    const long count = static_cast<long>(signal.size());
    const long columns = detail::column_count(count, options.hop);
    const auto whole = [&] { return detail::pad_for_wavelets(signal, wavelet_padding_of(options)); };
    return cwt_columns<T>(whole, count, 0, columns, sample_rate, transform, options, threads,
                          into);
}

}  // namespace

CwtSpectrum cwt(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                const Options& options) {
    return whole_cwt<double>(signal, sample_rate, wavelet, num_voices, options, nullptr);
}

template <typename T>
CwtSpectrumOf<T> cwt(const VectorOf<T>& signal, double sample_rate, const Wavelet& wavelet,
                     int num_voices, const Options& options) {
    return whole_cwt<T>(signal, sample_rate, wavelet, num_voices, options, nullptr);
}

template CwtSpectrumOf<double> cwt<double>(const VectorOf<double>&, double, const Wavelet&, int,
                                           const Options&);
template CwtSpectrumOf<float> cwt<float>(const VectorOf<float>&, double, const Wavelet&, int,
                                         const Options&);

CwtSpectrum cwt(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                const Options& options, const Destination<double>& into) {
    return whole_cwt<double>(signal, sample_rate, wavelet, num_voices, options, &into);
}

CwtSpectrumF cwt(const VectorF& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                 const Options& options, const Destination<float>& into) {
    return whole_cwt<float>(signal, sample_rate, wavelet, num_voices, options, &into);
}

namespace {

template <typename T>
CwtSpectrumOf<T> part_cwt(const VectorOf<T>& narrow, const SignalPart& part, double sample_rate,
                          const Wavelet& wavelet, int num_voices, const Options& options,
                          const Destination<T>* into) {
    const Vector samples = narrow.template cast<double>();
    detail::require_valid_sample_rate(sample_rate);
    check_forward_options(options);
    const int threads = detail::resolve_workers(options.workers);
    const Cwt transform(wavelet, num_voices);
    const Padding padding = wavelet_padding_of(options);
    const long count = static_cast<long>(part.total_length);
    detail::require_valid_part(samples, part, padding, detail::column_count(count, options.hop));
    const Halo halo = wavelet_halo(count, sample_rate, wavelet, num_voices, options);
    const auto local = [&] {
        detail::PaddedSignal<> laid =
            detail::wavelet_part_samples(samples, part, padding, options.hop, halo.before);
        return detail::PaddedSignal<T>{laid.samples.template cast<T>(), laid.offset};
    };
    return cwt_columns<T>(local, count, static_cast<long>(part.first_column),
                          static_cast<long>(part.columns), sample_rate, transform, options,
                          threads, into);
}

}  // namespace

CwtSpectrum cwt(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, const Options& options) {
    return part_cwt<double>(samples, part, sample_rate, wavelet, num_voices, options, nullptr);
}

CwtSpectrum cwt(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, const Options& options,
                const Destination<double>& into) {
    return part_cwt<double>(samples, part, sample_rate, wavelet, num_voices, options, &into);
}

CwtSpectrumF cwt(const VectorF& samples, const SignalPart& part, double sample_rate,
                 const Wavelet& wavelet, int num_voices, const Options& options,
                 const Destination<float>& into) {
    return part_cwt<float>(samples, part, sample_rate, wavelet, num_voices, options, &into);
}

}  // namespace quelm
