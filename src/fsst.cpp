#include "quelm/fsst.hpp"

#include "frames.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "rebuild.hpp"
#include "quelm/fft.hpp"
#include "quelm/parts.hpp"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace quelm {

Stft::Stft(const Vector& window, long fft_size) {
    detail::require_window(window);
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
    detail::require_window(window);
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
    // One frame's scratch per thread, kept between calls.
    thread_local std::unique_ptr<FftwBuffer<double>> frame;
    thread_local std::unique_ptr<FftwBuffer<fftw_complex>> bins;
    thread_local long scratch_size = -1;
    if (scratch_size != fft_size_) {
        frame = std::make_unique<FftwBuffer<double>>(fft_size_);
        bins = std::make_unique<FftwBuffer<fftw_complex>>(num_rows());
        scratch_size = fft_size_;
    }
    const FftwPlan plan = detail::frame_plan(fft_size_, frame->data(), bins->data());
    std::fill(frame->data(), frame->data() + fft_size_, 0.0);
    detail::lay_frames(signal, center, fft_size_, Padding::zero, window, frame->data());
    fftw_execute_dft_r2c(plan.get(), frame->data(), bins->data());
    detail::copy_bins(bins->data(), num_rows(), out);
}

StftResult Stft::compute(const Vector& signal, double sample_rate) const {
    detail::require_valid_sample_rate(sample_rate);
    const long rows = num_rows();
    const long count = signal.size();

    StftResult result;
    result.spectrum = ComplexMatrix::Zero(rows, count);
    result.derivative_spectrum = ComplexMatrix::Zero(rows, count);
    result.frequencies = detail::bin_frequencies(fft_size_, sample_rate);
    result.times = detail::evenly_spaced(count, static_cast<double>(count - 1) / sample_rate);

    if (count == 0) return result;
    detail::ZeroedFrame frame(fft_size_);
    detail::ZeroedFrame derivative_frame(fft_size_);
    FftwBuffer<fftw_complex> bins(rows);
    const FftwPlan plan = detail::frame_plan(fft_size_, frame.data(), bins.data());
    // Two transforms of fft_size points per column.
    const Eigen::Index poll_every = detail::columns_per_poll(8 * fft_size_);
    for (long t = 0; t < count; ++t) {
        if (t % poll_every == 0) detail::poll_cancellation();
        detail::lay_frames(signal, t, fft_size_, Padding::zero, window_, frame.data(),
                   &window_derivative_, derivative_frame.data());
        fftw_execute_dft_r2c(plan.get(), frame.data(), bins.data());
        detail::copy_bins(bins.data(), rows, result.spectrum.col(t).data());
        fftw_execute_dft_r2c(plan.get(), derivative_frame.data(), bins.data());
        detail::copy_bins(bins.data(), rows, result.derivative_spectrum.col(t).data());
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

    const detail::Strength strength(threshold);
    // The derivative window is per sample, so the phase rate is scaled to Hz by fs.
    const detail::FourierEstimate estimate_of{sample_rate / -detail::two_pi, sample_rate * 0.5,
                                                threshold * threshold};
    RealMatrix estimate(rows, cols);
    const Eigen::Index poll_every = detail::columns_per_poll(8 * rows);
    for (Eigen::Index t = 0; t < cols; ++t) {
        if (t % poll_every == 0) detail::poll_cancellation();
        for (Eigen::Index k = 0; k < rows; ++k) {
            const std::complex<double> sv = s(k, t);
            const double power = detail::Strength::power(sv);
            estimate(k, t) = strength.strong(sv, power)
                                 ? estimate_of(sv, d(k, t), power, stft.frequencies[k])
                                 : stft.frequencies[k];
        }
    }
    return estimate;
}

namespace {

// The rows of a spectrum's evenly spaced axis, from frequencies[0] to frequencies[rows - 1].
detail::EvenRows even_rows(const Vector& frequencies, Eigen::Index rows) {
    const double f0 = frequencies[0];
    const double spacing = (rows >= 2) ? (frequencies[rows - 1] - f0) / (rows - 1) : 1.0;
    return detail::EvenRows(f0, spacing, rows);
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

    const detail::Strength strength(threshold);
    const detail::EvenRows row_of = even_rows(frequencies, rows);
    const Eigen::Index poll_every = detail::columns_per_poll(8 * rows);
    for (Eigen::Index t = 0; t < cols; ++t) {
        if (t % poll_every == 0) detail::poll_cancellation();
        for (Eigen::Index k = 0; k < rows; ++k) {
            const std::complex<double> value = spectrum(k, t);
            // Only cells at or below the threshold are dropped: a NaN cell (from NaN in the
            // signal) is kept, so that the NaN shows in the result instead of a silent zero.
            if (strength.dropped(value, detail::Strength::power(value))) continue;
            squeezed(row_of(inst_freq(k, t)), t) += value;
        }
    }
    return squeezed;
}

namespace {

std::vector<std::int32_t> own_row_indices(const Vector& frequencies, long rows) {
    const detail::EvenRows row_of = even_rows(frequencies, rows);
    std::vector<std::int32_t> own(static_cast<std::size_t>(rows));
    for (long k = 0; k < rows; ++k) own[k] = static_cast<std::int32_t>(row_of(frequencies[k]));
    return own;
}

// Everything one fused FSST call shares between its column blocks, in precision T.
template <typename T>
struct FusedFourier {
    const VectorOf<T>& signal;
    VectorOf<T> window;
    VectorOf<T> derivative;
    long fft_size;
    long rows;            // of the whole axis
    Eigen::Index first;   // first row returned
    Eigen::Index kept;    // rows returned
    std::int64_t hop;
    std::int64_t origin;  // position in the whole signal of signal[0]
    Padding padding;
    BasicFftwPlan<T> plan;
    Vector frequencies;   // the whole axis
    detail::Strength strength;
    detail::FourierEstimate estimate_of;
    detail::EvenRows row_of;
    VectorF single_frequencies;           // the axis in float, for the float squeeze
    std::vector<std::int32_t> own_rows;  // row_of(frequencies[k])

    // Column `column` of the result, written whole: zeroed, then every kept cell added to the row
    // nearest its estimate, in ascending source row.
    // `frame` and `derivative_frame` are zeroed scratch.
    // `targets` is scratch of `rows` entries.
    void squeeze_column(std::int64_t column, T* frame, T* derivative_frame,
                        FftwComplex<T>* bins, FftwComplex<T>* derivative_bins,
                        std::complex<T>* out, std::int32_t* targets) const {
        detail::lay_frames(signal, column * hop - origin, fft_size, padding, window, frame,
                           &derivative, derivative_frame);
        run_r2c(plan, frame, bins);
        run_r2c(plan, derivative_frame, derivative_bins);
        std::fill(out, out + kept, std::complex<T>(0, 0));
        if constexpr (std::is_same_v<T, float>) {
            if (strength.float_squares()) {
                squeeze_single(bins, derivative_bins, out, targets);
                return;
            }
        }
        const Eigen::Index last = first + kept;
        for (long k = 0; k < rows; ++k) {
            const std::complex<T> s(bins[k][0], bins[k][1]);
            const T power = detail::Strength::power(s);
            if (strength.dropped(s, power)) continue;
            Eigen::Index row = k;
            if (strength.strong(s, power)) {
                const std::complex<T> d(derivative_bins[k][0], derivative_bins[k][1]);
                row = row_of(estimate_of(s, d, power, frequencies[k]));
            } else {
                row = row_of(frequencies[k]);
            }
            if (row >= first && row < last) out[row - first] += s;
        }
    }

    // The float squeeze in two passes: every bin's target row first, in straight-line code the
    // compiler vectorises (estimates and nearest rows in float), then the additions in ascending
    // bin. The same rules as above, with the row arithmetic in float too.
    void squeeze_single(const FftwComplex<T>* bins, const FftwComplex<T>* derivative_bins,
                        std::complex<T>* out, std::int32_t* targets) const {
        const float squared = strength.squared_float();
        const float floor = static_cast<float>(estimate_of.floor);
        const float hz = static_cast<float>(estimate_of.hz_per_radian);
        const float nyquist = static_cast<float>(estimate_of.nyquist);
        const float f0 = static_cast<float>(row_of.f0());
        const float per_row = static_cast<float>(row_of.per_row());
        const float top = static_cast<float>(row_of.last());
        const float* row_hz = single_frequencies.data();
        const std::int32_t* own = own_rows.data();
        const auto low = static_cast<std::int32_t>(first);
        const auto count = static_cast<std::int32_t>(kept);
        long k = 0;
#if defined(__SSE2__)
        // Four bins at a time, the same operations as the loop below.
        {
            const __m128 v_squared = _mm_set1_ps(squared), v_floor = _mm_set1_ps(floor);
            const __m128 v_hz = _mm_set1_ps(hz), v_nyquist = _mm_set1_ps(nyquist);
            const __m128 v_f0 = _mm_set1_ps(f0), v_per_row = _mm_set1_ps(per_row);
            const __m128 v_top = _mm_set1_ps(top), v_half = _mm_set1_ps(0.5f);
            const __m128 v_one = _mm_set1_ps(1.0f), v_zero = _mm_setzero_ps();
            const __m128i v_low = _mm_set1_epi32(low), v_count = _mm_set1_epi32(count);
            const __m128i v_none = _mm_set1_epi32(-1);
            const float* s = &bins[0][0];
            const float* d = &derivative_bins[0][0];
            for (; k + 4 <= rows; k += 4) {
                const __m128 s01 = _mm_loadu_ps(s + 2 * k), s23 = _mm_loadu_ps(s + 2 * k + 4);
                const __m128 d01 = _mm_loadu_ps(d + 2 * k), d23 = _mm_loadu_ps(d + 2 * k + 4);
                const __m128 sr = _mm_shuffle_ps(s01, s23, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 si = _mm_shuffle_ps(s01, s23, _MM_SHUFFLE(3, 1, 3, 1));
                const __m128 dr = _mm_shuffle_ps(d01, d23, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 di = _mm_shuffle_ps(d01, d23, _MM_SHUFFLE(3, 1, 3, 1));
                const __m128 power = _mm_add_ps(_mm_mul_ps(sr, sr), _mm_mul_ps(si, si));
                const __m128 num = _mm_sub_ps(_mm_mul_ps(di, sr), _mm_mul_ps(dr, si));
                // power < floor ? floor : power (NaN power stays NaN).
                const __m128 below = _mm_cmplt_ps(power, v_floor);
                const __m128 den =
                    _mm_or_ps(_mm_and_ps(below, v_floor), _mm_andnot_ps(below, power));
                __m128 omega = _mm_add_ps(_mm_loadu_ps(row_hz + k),
                                          _mm_mul_ps(_mm_div_ps(num, den), v_hz));
                omega = _mm_andnot_ps(_mm_cmplt_ps(omega, v_zero), omega);
                const __m128 above = _mm_cmpgt_ps(omega, v_nyquist);
                omega = _mm_or_ps(_mm_and_ps(above, v_nyquist), _mm_andnot_ps(above, omega));
                const __m128 shifted =
                    _mm_add_ps(_mm_mul_ps(_mm_sub_ps(omega, v_f0), v_per_row), v_half);
                const __m128 inside = _mm_cmplt_ps(shifted, v_top);
                __m128 clamped = _mm_or_ps(_mm_and_ps(inside, shifted),
                                           _mm_andnot_ps(inside, v_top));
                clamped = _mm_and_ps(_mm_cmpge_ps(shifted, v_one), clamped);  // NaN: 0
                const __m128i row = _mm_cvttps_epi32(clamped);
                const __m128i strong = _mm_castps_si128(_mm_cmpgt_ps(power, v_squared));
                const __m128i own_row =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(own + k));
                __m128i target = _mm_or_si128(_mm_and_si128(strong, row),
                                              _mm_andnot_si128(strong, own_row));
                target = _mm_sub_epi32(target, v_low);
                const __m128i dropped = _mm_castps_si128(_mm_cmple_ps(power, v_squared));
                const __m128i outside =
                    _mm_or_si128(_mm_cmplt_epi32(target, _mm_setzero_si128()),
                                 _mm_cmpgt_epi32(target, _mm_sub_epi32(v_count,
                                                                       _mm_set1_epi32(1))));
                const __m128i refused = _mm_or_si128(dropped, outside);
                target = _mm_or_si128(_mm_and_si128(refused, v_none),
                                      _mm_andnot_si128(refused, target));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(targets + k), target);
            }
        }
#endif
        for (; k < rows; ++k) {
            const float sr = bins[k][0], si = bins[k][1];
            const float dr = derivative_bins[k][0], di = derivative_bins[k][1];
            const float power = sr * sr + si * si;
            const float num = di * sr - dr * si;
            const float den = power < floor ? floor : power;
            float omega = row_hz[k] + (num / den) * hz;
            omega = omega < 0.0f ? 0.0f : omega;
            omega = omega > nyquist ? nyquist : omega;
            const float shifted = (omega - f0) * per_row + 0.5f;
            // NaN and below the first row: row 0; beyond the last: the last.
            const float clamped = shifted >= 1.0f ? (shifted < top ? shifted : top) : 0.0f;
            const std::int32_t row = static_cast<std::int32_t>(clamped);
            // Strong: its estimate's row; NaN power: its own row; at or below: dropped.
            std::int32_t target = power > squared ? row : own[k];
            target -= low;
            targets[k] = (power <= squared || target < 0 || target >= count) ? -1 : target;
        }
        for (long k = 0; k < rows; ++k) {
            if (targets[k] >= 0) out[targets[k]] += std::complex<T>(bins[k][0], bins[k][1]);
        }
    }
};


// Columns first_column .. first_column + spectrum.cols() - 1 of the job's transform, in blocks
// of some 2^18 steps each (two transforms of fft_size points per column) on `workers` threads.
template <typename T>
void run_fourier(const FusedFourier<T>& job, std::int64_t first_column,
                 ComplexMatrixOutOf<T>& spectrum, int workers) {
    const std::int64_t columns = spectrum.cols();
    if (columns == 0 || job.kept == 0) return;
    const std::int64_t block = detail::columns_per_poll(8 * job.fft_size + 4 * job.rows);
    const std::int64_t blocks = (columns + block - 1) / block;
    detail::WorkerPool pool(static_cast<int>(std::min<std::int64_t>(workers, blocks)));
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        detail::ZeroedFrame<T> frame(job.fft_size);
        detail::ZeroedFrame<T> derivative_frame(job.fft_size);
        FftwBuffer<FftwComplex<T>> bins(job.rows);
        FftwBuffer<FftwComplex<T>> derivative_bins(job.rows);
        std::vector<std::int32_t> targets(static_cast<std::size_t>(job.rows));
        const std::int64_t end = std::min(columns, (b + 1) * block);
        for (std::int64_t t = b * block; t < end; ++t) {
            job.squeeze_column(first_column + t, frame.data(), derivative_frame.data(),
                               bins.data(), derivative_bins.data(), spectrum.col(t).data(),
                               targets.data());
        }
    });
}

// What fsst and its parts share: the grid and the job over `signal` (whose first sample sits at
// `origin` in the whole signal of `count` samples), writing `columns` columns from first_column
// on, into the caller's array when `into` is given.
template <typename T>
FsstResultOf<T> fused_fsst(const VectorOf<T>& signal, std::int64_t origin, std::int64_t count,
                           std::int64_t first_column, std::int64_t columns, double sample_rate,
                           const Stft& stft, double threshold, const Options& options,
                           int workers, Padding padding, const Destination<T>* into) {
    const long fft_size = stft.fft_size();
    const long rows = stft.num_rows();
    const std::int64_t whole_columns = (count + options.hop - 1) / options.hop;

    Vector frequencies = detail::bin_frequencies(fft_size, sample_rate);
    const auto [first, last] = detail::band_rows(frequencies, rows, options.freqrange);
    const Eigen::Index kept = std::max<Eigen::Index>(0, last - first + 1);
    // The result counts unless it lies in the caller's array; the axes always.
    detail::require_allocatable(detail::transform_bytes(
        static_cast<double>(kept), static_cast<double>(columns),
        into == nullptr ? sizeof(std::complex<T>) : 0));

    FsstResultOf<T> result;
    ComplexMatrixOutOf<T> spectrum = detail::destination(result.spectrum, kept, columns, into);
    result.frequencies = frequencies.segment(first, kept);
    result.times = detail::evenly_spaced_part(
        whole_columns,
        static_cast<double>(whole_columns - 1) * static_cast<double>(options.hop) / sample_rate,
        first_column, columns);
    if (columns == 0 || kept == 0) return result;

    FftwBuffer<T> probe_frame(fft_size);
    FftwBuffer<FftwComplex<T>> probe_bins(rows);
    const BasicFftwPlan<T> plan =
        detail::frame_plan(fft_size, probe_frame.data(), probe_bins.data());

    const FusedFourier<T> job{signal,
                              stft.window().template cast<T>(),
                              stft.window_derivative().template cast<T>(),
                              fft_size,
                              rows,
                              first,
                              kept,
                              options.hop,
                              origin,
                              padding,
                              plan,
                              frequencies,
                              detail::Strength(threshold),
                              detail::FourierEstimate{sample_rate / -detail::two_pi,
                                                      sample_rate * 0.5, threshold * threshold},
                              even_rows(frequencies, rows),
                              frequencies.template cast<float>(),
                              own_row_indices(frequencies, rows)};
    run_fourier(job, first_column, spectrum, workers);
    return result;
}

}  // namespace

FsstResult fsst(const Vector& signal, double sample_rate, const Vector& window, double threshold,
                const Options& options) {
    return fsst<double>(signal, sample_rate, window, threshold, options);
}

namespace {

template <typename T>
FsstResultOf<T> whole_fsst(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                           double threshold, const Options& options, const Destination<T>* into) {
    detail::require_valid_sample_rate(sample_rate);
    detail::require_valid_threshold(threshold);
    check_forward_options(options);
    const int workers = detail::resolve_workers(options.workers);
    const Stft stft(window, static_cast<long>(options.fft_size));
    const std::int64_t count = signal.size();
    const std::int64_t columns = (count + options.hop - 1) / options.hop;
    return fused_fsst<T>(signal, 0, count, 0, columns, sample_rate, stft, threshold, options,
                         workers,
                         detail::resolve_padding(options, detail::fourier_default_padding), into);
}

}  // namespace

template <typename T>
FsstResultOf<T> fsst(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                     double threshold, const Options& options) {
    return whole_fsst<T>(signal, sample_rate, window, threshold, options, nullptr);
}

template FsstResultOf<double> fsst<double>(const VectorOf<double>&, double, const Vector&, double,
                                           const Options&);
template FsstResultOf<float> fsst<float>(const VectorOf<float>&, double, const Vector&, double,
                                         const Options&);

FsstResult fsst(const Vector& signal, double sample_rate, const Vector& window, double threshold,
                const Options& options, const Destination<double>& into) {
    return whole_fsst<double>(signal, sample_rate, window, threshold, options, &into);
}

FsstResultF fsst(const VectorF& signal, double sample_rate, const Vector& window,
                 double threshold, const Options& options, const Destination<float>& into) {
    return whole_fsst<float>(signal, sample_rate, window, threshold, options, &into);
}

namespace {

// The part's samples in precision T: float ones are widened (exactly) for the layout and the
// laid-out samples rounded back, which gives the same floats.
template <typename T>
Vector wide(const VectorOf<T>& samples) {
    return samples.template cast<double>();
}

template <typename T>
FsstResultOf<T> part_fsst(const VectorOf<T>& narrow, const SignalPart& part, double sample_rate,
                          const Vector& window, double threshold, const Options& options,
                          const Destination<T>* into) {
    const Vector samples = wide(narrow);
    detail::require_valid_sample_rate(sample_rate);
    detail::require_valid_threshold(threshold);
    check_forward_options(options);
    const int workers = detail::resolve_workers(options.workers);
    const Stft stft(window, static_cast<long>(options.fft_size));
    const Padding padding = detail::resolve_padding(options, detail::fourier_default_padding);
    const std::int64_t count = part.total_length;
    detail::require_valid_part(samples, part, padding, (count + options.hop - 1) / options.hop);
    // The frames' samples, laid out in one run from the first frame's first sample.
    const Halo halo = fourier_halo(window.size());
    const std::int64_t begin = part.first_column * options.hop - halo.before;
    const std::int64_t end =
        part.columns == 0 ? begin : (part.first_column + part.columns - 1) * options.hop + halo.after + 1;
    const VectorOf<T> local =
        detail::part_samples(samples, part, padding, begin, end).template cast<T>();
    return fused_fsst<T>(local, begin, count, part.first_column, part.columns, sample_rate, stft,
                         threshold, options, workers, padding, into);
}

}  // namespace

FsstResult fsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Vector& window, double threshold, const Options& options) {
    return part_fsst<double>(samples, part, sample_rate, window, threshold, options, nullptr);
}

FsstResult fsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Vector& window, double threshold, const Options& options,
                const Destination<double>& into) {
    return part_fsst<double>(samples, part, sample_rate, window, threshold, options, &into);
}

FsstResultF fsst(const VectorF& samples, const SignalPart& part, double sample_rate,
                 const Vector& window, double threshold, const Options& options,
                 const Destination<float>& into) {
    return part_fsst<float>(samples, part, sample_rate, window, threshold, options, &into);
}

namespace {

template <typename T>
VectorOf<T> ifsst_rows_of(const ComplexMatrixViewOf<T>& spectrum, const Vector& window,
                          long first_row, long last_row, const Options& options) {
    const long fft_size = detail::require_invertible(spectrum.rows(), window, options);
    detail::require_row_range(first_row, last_row, spectrum.rows());
    detail::WorkerPool pool(detail::resolve_workers(options.workers));
    VectorOf<T> signal = VectorOf<T>::Zero(spectrum.cols());
    if (spectrum.cols() == 0 || last_row < first_row) return signal;
    const Vector weights = detail::ifsst_row_weights(window, spectrum.rows(), fft_size)
                               .segment(first_row, last_row - first_row + 1);
    detail::weighted_row_sum<T>(spectrum, first_row, weights, signal.data(), pool);
    return signal;
}

template <typename T>
VectorOf<T> ifsst_band_of(const ComplexMatrixViewOf<T>& spectrum, const Vector& window,
                          const Vector& frequencies, const std::pair<double, double>& freqrange,
                          const Options& options) {
    detail::require_window(window);
    detail::require_frequency_axis(frequencies, spectrum.rows());
    const auto [first, last] = detail::band_rows(frequencies, spectrum.rows(), freqrange);
    // A spectrum cut by a frequency range is read where its rows lie on the whole grid.
    const detail::GridPlacement grid =
        detail::place_on_grid(spectrum.rows(), window, frequencies, options);
    detail::WorkerPool pool(detail::resolve_workers(options.workers));
    VectorOf<T> signal = VectorOf<T>::Zero(spectrum.cols());
    if (spectrum.cols() == 0 || last < first) return signal;
    detail::weighted_row_sum<T>(spectrum, first,
                                detail::ifsst_band_weights(window, grid, first, last),
                                signal.data(), pool);
    return signal;
}

}  // namespace

Vector ifsst_rows(ComplexMatrixView spectrum, const Vector& window, long first_row, long last_row,
                  const Options& options) {
    return ifsst_rows_of<double>(spectrum, window, first_row, last_row, options);
}

VectorF ifsst_rows(ComplexMatrixViewF spectrum, const Vector& window, long first_row,
                   long last_row, const Options& options) {
    return ifsst_rows_of<float>(spectrum, window, first_row, last_row, options);
}

Vector ifsst(ComplexMatrixView spectrum, const Vector& window, const Options& options) {
    return ifsst_rows(spectrum, window, 0, static_cast<long>(spectrum.rows()) - 1, options);
}

VectorF ifsst(ComplexMatrixViewF spectrum, const Vector& window, const Options& options) {
    return ifsst_rows(spectrum, window, 0, static_cast<long>(spectrum.rows()) - 1, options);
}

Vector ifsst(const FsstResult& result, const Vector& window, const Options& options) {
    return ifsst(result.spectrum, window, options);
}

Vector ifsst(ComplexMatrixView spectrum, const Vector& window, const Vector& frequencies,
             const std::pair<double, double>& freqrange, const Options& options) {
    return ifsst_band_of<double>(spectrum, window, frequencies, freqrange, options);
}

VectorF ifsst(ComplexMatrixViewF spectrum, const Vector& window, const Vector& frequencies,
              const std::pair<double, double>& freqrange, const Options& options) {
    return ifsst_band_of<float>(spectrum, window, frequencies, freqrange, options);
}

}  // namespace quelm
