// Private: the frames of the short-time transforms, shared by fsst and the plain stft.
#pragma once

#include "fft_execution.hpp"
#include "kernels.hpp"
#include "quelm/fft.hpp"
#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <new>

namespace quelm::detail {

// Row k holds the bin k fs / M. For an even M the axis is evenly spaced up to exactly fs/2.
inline Vector bin_frequencies(long fft_size, double sample_rate) {
    const long rows = fft_size / 2 + 1;
    if (fft_size % 2 == 0 || rows == 1) return evenly_spaced(rows, sample_rate * 0.5);
    Vector frequencies(rows);
    const double step = sample_rate / static_cast<double>(fft_size);
    for (long k = 0; k < rows; ++k) frequencies[k] = static_cast<double>(k) * step;
    return frequencies;
}

// Lays the frames of `taper` (and of `second_taper` when given) centred on sample `center`
// circularly into `frame` (and `second_frame`), fft_size values each, the centre sample at index
// 0, with the signal seen through `padding` beyond its ends. Only the L positions a frame can
// occupy are written: the frames must have been zeroed once, and stay zero elsewhere.
// T is the precision of the signal, the tapers and the frames; the signal is a VectorOf<T> or a
// view of one.
template <typename T, typename Signal>
inline void lay_frames(const Signal& signal, std::int64_t center, long fft_size,
                       Padding padding, const VectorOf<T>& taper, T* frame,
                       const VectorOf<T>* second_taper = nullptr, T* second_frame = nullptr) {
    const long length = taper.size();
    const long half = length / 2;
    const std::int64_t count = signal.size();
    const std::int64_t begin = center - half;
    if (begin >= 0 && begin + length <= count) {
        // The same products in two contiguous runs (the frame's end, then its start), which
        // the compiler vectorises.
        const T* samples = signal.data() + begin;
        const T* weights = taper.data();
        T* wrapped = frame + (fft_size - half);
        for (long m = 0; m < half; ++m) wrapped[m] = samples[m] * weights[m];
        for (long m = half; m < length; ++m) frame[m - half] = samples[m] * weights[m];
        if (second_frame != nullptr) {
            const T* second_weights = second_taper->data();
            T* second_wrapped = second_frame + (fft_size - half);
            for (long m = 0; m < half; ++m) second_wrapped[m] = samples[m] * second_weights[m];
            for (long m = half; m < length; ++m) {
                second_frame[m - half] = samples[m] * second_weights[m];
            }
        }
        return;
    }
    for (long m = 0; m < length; ++m) {
        const std::int64_t s = padded_index(begin + m, count, padding);
        const T sample = s < 0 ? T(0) : signal[s];
        long index = m - half;
        if (index < 0) index += fft_size;
        frame[index] = sample * taper[m];
        if (second_frame != nullptr) second_frame[index] = sample * (*second_taper)[m];
    }
}

// Lays the frames of `taper` and `second_taper` centred on sample `center` as lay_frames does,
// as the real and the imaginary parts of one complex frame of fft_size values (zeroed once).
template <typename T, typename Signal>
inline void lay_pair(const Signal& signal, std::int64_t center, long fft_size,
                     Padding padding, const VectorOf<T>& taper, const VectorOf<T>& second_taper,
                     FftwComplex<T>* frame) {
    const long length = taper.size();
    const long half = length / 2;
    const std::int64_t count = signal.size();
    const std::int64_t begin = center - half;
    const T* weights = taper.data();
    const T* second_weights = second_taper.data();
    if (begin >= 0 && begin + length <= count) {
        const T* samples = signal.data() + begin;
        FftwComplex<T>* wrapped = frame + (fft_size - half);
        for (long m = 0; m < half; ++m) {
            wrapped[m][0] = samples[m] * weights[m];
            wrapped[m][1] = samples[m] * second_weights[m];
        }
        for (long m = half; m < length; ++m) {
            frame[m - half][0] = samples[m] * weights[m];
            frame[m - half][1] = samples[m] * second_weights[m];
        }
        return;
    }
    for (long m = 0; m < length; ++m) {
        const std::int64_t s = padded_index(begin + m, count, padding);
        const T sample = s < 0 ? T(0) : signal[s];
        long index = m - half;
        if (index < 0) index += fft_size;
        frame[index][0] = sample * weights[m];
        frame[index][1] = sample * second_weights[m];
    }
}

// Frame scratch of fft_size values, zeroed once.
template <typename T = double>
struct ZeroedFrame : FftwBuffer<T> {
    explicit ZeroedFrame(long fft_size) : FftwBuffer<T>(fft_size) {
        std::fill(this->data(), this->data() + fft_size, T(0));
    }
};

template <typename T>
inline void copy_bins(const T (*bins)[2], long rows, std::complex<T>* out) {
    for (long k = 0; k < rows; ++k) out[k] = {bins[k][0], bins[k][1]};
}

// Writes `rows` bins from bin `first` on of the frame of `taper` centred on sample `center` (one
// column of the plain short-time transform); `frame` is zeroed scratch, `bins` scratch.
inline void plain_column(const Vector& signal, std::int64_t center, long fft_size,
                         Padding padding, const Vector& taper, const FftwPlan& plan,
                         double* frame, fftw_complex* bins, Eigen::Index first, Eigen::Index rows,
                         std::complex<double>* out) {
    lay_frames(signal, center, fft_size, padding, taper, frame);
    execute(plan, frame, bins);
    copy_bins(bins + first, static_cast<long>(rows), out);
}

// The one r2c plan of a call, fetched once; `frame` and `bins` are any fftw_malloc'ed arrays of
// the right sizes (every such array has the alignment the plan was made for).
template <typename T>
inline BasicFftwPlan<T> frame_plan(long fft_size, T* frame, FftwComplex<T>* bins) {
    BasicFftwPlan<T> plan =
        FftwManager::instance().get_r2c_plan(static_cast<int>(fft_size), frame, bins);
    if (plan.empty()) throw std::bad_alloc();
    return plan;
}

}  // namespace quelm::detail
