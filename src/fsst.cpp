#include "quelm/fsst.hpp"

#include "common.hpp"
#include "fft_execution.hpp"
#include "frames.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "part_layout.hpp"
#include "rebuild.hpp"
#include "quelm/fft.hpp"
#include "quelm/parts.hpp"
#include "quelm/plans.hpp"
#include "plan_common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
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
    detail::execute(plan, frame->data(), bins->data());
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
        detail::execute(plan, frame.data(), bins.data());
        detail::copy_bins(bins.data(), rows, result.spectrum.col(t).data());
        detail::execute(plan, derivative_frame.data(), bins.data());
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
    const detail::FourierEstimate estimate_of{sample_rate / -detail::two_pi,
                                                detail::PhaseRate(threshold)};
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

SecondOrderWindows::SecondOrderWindows(const Vector& window)
    : second_derivative(Stft::compute_window_derivative(Stft::compute_window_derivative(window))),
      time_weighted(window.size()),
      time_weighted_derivative(window.size()) {
    const Vector derivative = Stft::compute_window_derivative(window);
    const Eigen::Index half = window.size() / 2;
    for (Eigen::Index m = 0; m < window.size(); ++m) {
        const double u = static_cast<double>(m - half);
        time_weighted[m] = u * window[m];
        time_weighted_derivative[m] = u * derivative[m];
    }
}

RealMatrix compute_second_order_phase_transform(const Vector& signal, double sample_rate,
                                                const Vector& window, double threshold,
                                                long fft_size) {
    const SecondOrderWindows extra(window);
    const Stft plain(window, fft_size);
    const StftResult first = plain.compute(signal, sample_rate);
    const long size = plain.fft_size();
    // S_g'' is the derivative spectrum of the window g'.
    const StftResult derived =
        Stft(Stft::compute_window_derivative(window), size).compute(signal, sample_rate);
    const StftResult weighted = Stft(extra.time_weighted, size).compute(signal, sample_rate);
    const StftResult weighted_derivative =
        Stft(extra.time_weighted_derivative, size).compute(signal, sample_rate);
    RealMatrix estimate = compute_phase_transform(first, sample_rate, threshold);
    const detail::Strength strength(threshold);
    const double hz_per_radian_up = sample_rate / detail::two_pi;
    for (Eigen::Index t = 0; t < estimate.cols(); ++t) {
        const detail::ColumnPeak peak(estimate.rows(),
                                      [&](Eigen::Index k) { return first.spectrum(k, t); });
        for (Eigen::Index k = 0; k < estimate.rows(); ++k) {
            const std::complex<double> s = first.spectrum(k, t);
            const double power = detail::Strength::power(s);
            if (!strength.strong(s, power)) continue;
            estimate(k, t) += hz_per_radian_up * detail::second_order_correction(
                                                     s, first.derivative_spectrum(k, t),
                                                     derived.derivative_spectrum(k, t),
                                                     weighted.spectrum(k, t),
                                                     weighted_derivative.spectrum(k, t), &peak);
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

// The fold of a spectrum's axis about 0 Hz and `nyquist`: its last row is real when it lies
// exactly at Nyquist (an even FFT length).
detail::FourierFold fourier_fold(const Vector& frequencies, Eigen::Index rows, double nyquist) {
    const Eigen::Index real_top = (rows >= 2 && frequencies[rows - 1] == nyquist) ? rows - 1 : -1;
    return detail::FourierFold(even_rows(frequencies, rows), nyquist, real_top);
}

}  // namespace

ComplexMatrix synchrosqueeze(const ComplexMatrix& spectrum, const RealMatrix& inst_freq,
                             const Vector& frequencies, double threshold, double nyquist) {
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
    const detail::FourierFold fold = fourier_fold(frequencies, rows, nyquist);
    const Eigen::Index poll_every = detail::columns_per_poll(8 * rows);
    for (Eigen::Index t = 0; t < cols; ++t) {
        if (t % poll_every == 0) detail::poll_cancellation();
        for (Eigen::Index k = 0; k < rows; ++k) {
            std::complex<double> value = spectrum(k, t);
            // Only cells at or below the threshold are dropped: a NaN cell (from NaN in the
            // signal) is kept, so that the NaN shows in the result instead of a silent zero.
            if (strength.dropped(value, detail::Strength::power(value))) continue;
            const Eigen::Index row = fold(k, inst_freq(k, t), value);
            squeezed(row, t) += value;
        }
    }
    return squeezed;
}

namespace {

// The power of 2 nearest the ratio of the window's norm to its derivative's (1 where there is
// none).
double pair_gain(const Vector& window, const Vector& derivative) {
    const double ratio = window.norm() / derivative.norm();
    if (!std::isfinite(ratio) || !(ratio > 0.0)) return 1.0;
    return std::exp2(std::round(std::log2(ratio)));
}

// What an FSST plan fixes for every signal: the windows in the work's precision, the axis and
// the rows returned, the fold, the FFT plans.
// T is the precision of the frames, the FFTs and the result; each cell's estimate is made in
// double from its bins, except single precision's at first order (squeeze_in_float).
template <typename T>
struct FourierSetup {
    FourierSetup(const Stft& stft, double sample_rate_, const Options& options, Padding padding_)
        : window(stft.window().template cast<T>()),
          derivative(stft.window_derivative().template cast<T>()),
          fft_size(stft.fft_size()),
          rows(stft.num_rows()),
          hop(options.hop),
          padding(padding_),
          frequencies(detail::bin_frequencies(fft_size, sample_rate_)),
          sample_rate(sample_rate_),
          fold(fourier_fold(frequencies, rows, sample_rate_ * 0.5)) {
        band = detail::rows_in_band(frequencies, options.freqrange);
        if (options.order == 2) {
            second.emplace(stft.window());
            second_derivative = second->second_derivative.template cast<T>();
            time_weighted = second->time_weighted.template cast<T>();
            time_weighted_derivative = second->time_weighted_derivative.template cast<T>();
        }
        const double gain = pair_gain(stft.window(), stft.window_derivative());
        pair_gain_factor = static_cast<T>(gain);
        pair_derivative = (stft.window_derivative() * gain).template cast<T>();
        if (band.kept == 0) return;
        FftwBuffer<T> probe_frame(fft_size);
        FftwBuffer<FftwComplex<T>> probe_bins(rows);
        plan = detail::frame_plan(fft_size, probe_frame.data(), probe_bins.data());
        // Single precision at first order transforms a column's two frames as one complex frame.
        if (std::is_same_v<T, float> && !second) {
            FftwBuffer<FftwComplex<T>> probe_in(fft_size);
            FftwBuffer<FftwComplex<T>> probe_out(fft_size);
            pair_plan = FftwManager::instance().get_dft_plan(static_cast<int>(fft_size),
                                                             probe_in.data(), probe_out.data(),
                                                             FFTW_FORWARD);
            if (pair_plan.empty()) throw std::bad_alloc();
        }
    }
    VectorOf<T> window;
    VectorOf<T> derivative;
    std::optional<SecondOrderWindows> second;  // none for the first-order estimate
    VectorOf<T> second_derivative, time_weighted, time_weighted_derivative;  // of `second`
    long fft_size;
    long rows;            // of the whole axis
    detail::RowBand band;  // the rows returned
    std::int64_t hop;
    Padding padding;
    BasicFftwPlan<T> plan;
    Vector frequencies;   // the whole axis
    double sample_rate;
    detail::FourierFold fold;
    // The complex FFT of fft_size points that transforms both frames of a first-order column at
    // once in single precision (empty otherwise), and the power of 2 that brings the derivative
    // frame to the size of the window's in it.
    BasicFftwPlan<T> pair_plan;
    T pair_gain_factor;
    VectorOf<T> pair_derivative;  // the derivative window times pair_gain (exact)
};

// One execution of an FSST plan: the setup's fields, the signal and its threshold.
template <typename T>
struct FusedFourier {
    FusedFourier(const FourierSetup<T>& setup, const Eigen::Ref<const VectorOf<T>>& signal_,
                 std::int64_t origin_, double threshold)
        : signal(signal_),
          window(setup.window),
          derivative(setup.derivative),
          second(setup.second ? &*setup.second : nullptr),
          second_derivative(setup.second_derivative),
          time_weighted(setup.time_weighted),
          time_weighted_derivative(setup.time_weighted_derivative),
          fft_size(setup.fft_size),
          rows(setup.rows),
          first(setup.band.first),
          kept(setup.band.kept),
          hop(setup.hop),
          origin(origin_),
          padding(setup.padding),
          plan(setup.plan),
          frequencies(setup.frequencies),
          strength(threshold),
          estimate_of{setup.sample_rate / -detail::two_pi, detail::PhaseRate(threshold)},
          hz_per_radian(setup.sample_rate / detail::two_pi),
          fold(setup.fold),
          pair_plan(setup.pair_plan),
          pair_gain(setup.pair_gain_factor),
          pair_derivative(setup.pair_derivative) {}
    const Eigen::Ref<const VectorOf<T>>& signal;
    const VectorOf<T>& window;
    const VectorOf<T>& derivative;
    const SecondOrderWindows* second;  // null for the first-order estimate
    const VectorOf<T>& second_derivative;
    const VectorOf<T>& time_weighted;
    const VectorOf<T>& time_weighted_derivative;
    long fft_size;
    long rows;            // of the whole axis
    Eigen::Index first;   // first row returned
    Eigen::Index kept;    // rows returned
    std::int64_t hop;
    std::int64_t origin;  // position in the whole signal of signal[0]
    Padding padding;
    const BasicFftwPlan<T>& plan;
    const Vector& frequencies;   // the whole axis
    detail::Strength strength;
    detail::FourierEstimate estimate_of;
    double hz_per_radian;  // fs / (2 pi)
    const detail::FourierFold& fold;
    const BasicFftwPlan<T>& pair_plan;
    T pair_gain;
    const VectorOf<T>& pair_derivative;

    // Scratch of one block of columns: zeroed frames and their bins, five of each for the
    // second-order estimate (g, g', g'', u g, u g'), two for the first; and with pair_plan the
    // frames as one complex frame and its transform.
    struct Scratch {
        std::vector<std::unique_ptr<detail::ZeroedFrame<T>>> frames;
        std::vector<std::unique_ptr<FftwBuffer<FftwComplex<T>>>> bins;
        std::unique_ptr<FftwBuffer<FftwComplex<T>>> pair_frame, pair_bins;
        std::vector<std::int32_t> targets;        // with pair_plan: each cell's row,
        std::vector<std::complex<T>> values, sums;  // what it adds, and the column's sums
        Scratch(long fft_size, long rows, int count, bool paired) {
            const detail::MemoryGate gate;  // made by each worker while others execute
            for (int i = 0; i < count; ++i) {
                frames.push_back(std::make_unique<detail::ZeroedFrame<T>>(fft_size));
                bins.push_back(std::make_unique<FftwBuffer<FftwComplex<T>>>(rows));
            }
            if (paired) {
                pair_frame = std::make_unique<FftwBuffer<FftwComplex<T>>>(fft_size);
                std::fill(pair_frame->data()[0], pair_frame->data()[0] + 2 * fft_size, T(0));
                targets.resize(rows);
                values.resize(rows);
                sums.resize(rows);
                pair_bins = std::make_unique<FftwBuffer<FftwComplex<T>>>(fft_size);
            }
        }
    };
    int transforms() const { return second != nullptr ? 5 : 2; }
    bool paired() const { return !pair_plan.empty(); }

    // The bins of both real frames of the column centred on `centre`, laid as one complex frame
    // z = g + i c g' (c = pair_gain) and transformed once: with
    // Z_k its bins, G_k = (Z_k + conj Z_{M-k}) / 2 and G'_k = (Z_k - conj Z_{M-k}) / 2ic. Half
    // the work of two real FFTs in FFTW's single precision. The rounding of each bin is of the
    // size of the whole complex frame's; c, exact as a power of 2, keeps the derivative's share
    // of it at the size of its own frame, as its own real FFT would.
    void transform_pair(std::int64_t centre, Scratch& scratch) const {
        FftwComplex<T>* z = scratch.pair_frame->data();
        detail::lay_pair(signal, centre, fft_size, padding, window, pair_derivative, z);
        detail::execute(pair_plan, z, scratch.pair_bins->data());
    }

    // Bin k of both frames from the complex frame's transform `bins`.
    std::pair<std::complex<T>, std::complex<T>> pair_bin(const FftwComplex<T>* bins,
                                                         long k) const {
        const long mirror = (k == 0) ? 0 : fft_size - k;
        const T re = bins[k][0], im = bins[k][1];
        const T mirror_re = bins[mirror][0], mirror_im = bins[mirror][1];
        const T half_over_gain = T(0.5) / pair_gain;
        return {{T(0.5) * (re + mirror_re), T(0.5) * (im - mirror_im)},
                {half_over_gain * (im + mirror_im), half_over_gain * (mirror_re - re)}};
    }

    // Each cell's value (scratch.values) summed into its row (scratch.targets), in the order of
    // the cells; the kept rows written to `out`.
    void add_cells(Scratch& scratch, std::complex<T>* out) const {
        const std::int32_t* targets = scratch.targets.data();
        const std::complex<T>* values = scratch.values.data();
        std::complex<T>* sums = scratch.sums.data();
        std::fill(sums, sums + rows, std::complex<T>(0, 0));
        for (long k = 0; k < rows; ++k) sums[targets[k]] += values[k];
        std::copy(sums + first, sums + first + kept, out);
    }

    // The first-order loop of squeeze_column on the paired transform's bins, in two passes:
    // every cell's row and value, then the sums (the same additions in the same order). A cell's
    // addition then waits for no earlier cell's estimate to be known to be elsewhere. A dropped
    // cell adds +0 to its own row, which changes no sum (a sum from +0 is never -0) and spares
    // the sums a branch.
    void squeeze_in_two_passes(Scratch& scratch, std::complex<T>* out) const {
        const FftwComplex<T>* bins = scratch.pair_bins->data();
        std::int32_t* targets = scratch.targets.data();
        std::complex<T>* values = scratch.values.data();
        for (long k = 0; k < rows; ++k) {
            const auto [window_bin, derivative_bin] = pair_bin(bins, k);
            std::complex<double> s = window_bin;
            const double power = detail::Strength::power(s);
            Eigen::Index row = k;  // a NaN cell stays in its own row
            if (strength.dropped(s, power)) {
                s = 0.0;
            } else if (strength.strong(s, power)) {
                const std::complex<double> d = derivative_bin;
                row = fold(k, estimate_of(s, d, power, frequencies[k]), s);
            }
            targets[k] = static_cast<std::int32_t>(row);
            values[k] = std::complex<T>(s);
        }
        add_cells(scratch, out);
    }

    // squeeze_in_two_passes with each cell's estimate, fold and row made in float, by the same
    // rules (and single precision's strength test, against the squared threshold rounded to
    // float). A first pass without a branch, which the compiler vectorises, makes every cell's
    // estimate and the row it folds to; the second settles each cell's row and value, and makes
    // a cell whose power or estimate leaves float's range (above some 1e16) again in double.
    // Needs strength.float_squares().
    void squeeze_in_float(Scratch& scratch, std::complex<T>* out) const {
        const FftwComplex<T>* bins = scratch.pair_bins->data();
        std::int32_t* targets = scratch.targets.data();
        std::complex<T>* values = scratch.values.data();
        // The first pass's estimates lie in the values' real parts until the second replaces
        // them (std::complex's layout: re, im).
        T* estimates = reinterpret_cast<T*>(values);
        // Bin M - k of the transform at k, in the sums' scratch until the sums are made: read
        // backwards, the pairs would keep the first pass from vectorising.
        std::complex<T>* mirrored = scratch.sums.data();
        mirrored[0] = {bins[0][0], bins[0][1]};
        for (long k = 1; k < rows; ++k) {
            mirrored[k] = {bins[fft_size - k][0], bins[fft_size - k][1]};
        }

        const float half_over_gain = 0.5f / static_cast<float>(pair_gain);
        const float least = static_cast<float>(estimate_of.rate.floor());
        const float per_radian = static_cast<float>(estimate_of.hz_per_radian);
        const float nyquist = static_cast<float>(fold.nyquist());
        const float f0 = static_cast<float>(fold.rows().first());
        const float per_row = static_cast<float>(fold.rows().per_row());
        const float top = static_cast<float>(fold.rows().last());
        const double* row_frequencies = frequencies.data();
        for (long k = 0; k < rows; ++k) {
            const float re = bins[k][0], im = bins[k][1];
            const float mirror_re = mirrored[k].real(), mirror_im = mirrored[k].imag();
            const float sr = 0.5f * (re + mirror_re), si = 0.5f * (im - mirror_im);
            const float dr = half_over_gain * (im + mirror_im);
            const float di = half_over_gain * (mirror_re - re);
            const float power = sr * sr + si * si;
            const float den = power < least ? least : power;
            const float estimate = static_cast<float>(row_frequencies[k]) +
                                   (di * sr - dr * si) / den * per_radian;
            const float folded = estimate < 0.0f ? -estimate
                                 : estimate > nyquist ? 2.0f * nyquist - estimate
                                                      : estimate;
            const float shifted = (folded - f0) * per_row + 0.5f;
            // Clamped before it is truncated (NaN to 0): the conversion needs no branch.
            const float position = shifted >= 1.0f ? (shifted < top + 0.5f ? shifted : top) : 0.0f;
            estimates[2 * k] = estimate;
            targets[k] = static_cast<std::int32_t>(position);
        }

        const float squared = strength.squared_float();
        const std::int32_t real_top = static_cast<std::int32_t>(fold.real_top());
        constexpr float largest = std::numeric_limits<float>::max();
        for (long k = 0; k < rows; ++k) {
            const float re = bins[k][0], im = bins[k][1];
            const float mirror_re = mirrored[k].real(), mirror_im = mirrored[k].imag();
            const std::complex<T> s(0.5f * (re + mirror_re), 0.5f * (im - mirror_im));
            const float power = detail::Strength::power(s);
            const float estimate = estimates[2 * k];
            const bool strong = power > squared;
            if (strong && !(power <= largest && std::fabs(estimate) <= largest)) {
                // Out of float's range: in double.
                const auto [window_bin, derivative_bin] = pair_bin(bins, k);
                std::complex<double> wide = window_bin;
                targets[k] = static_cast<std::int32_t>(
                    fold(k, estimate_of(wide, derivative_bin, detail::Strength::power(wide),
                                        frequencies[k]),
                         wide));
                values[k] = std::complex<T>(wide);
                continue;
            }
            const std::int32_t source = static_cast<std::int32_t>(k);
            // Above 2^24 rows the float clamp of the first pass may round past the last row.
            const std::int32_t landing =
                std::clamp<std::int32_t>(targets[k], 0, static_cast<std::int32_t>(rows - 1));
            const bool edge = landing == 0 || landing == real_top;
            std::complex<T> value = s;
            if (!strong) {
                if (power <= squared) value = 0;  // dropped (a NaN power is neither)
            } else if (edge) {
                if (landing != source) value = {2.0f * s.real(), 0.0f};
            } else if (estimate < 0.0f || estimate > nyquist) {
                value = std::conj(s);
            }
            targets[k] = strong ? landing : source;
            values[k] = value;
        }
        add_cells(scratch, out);
    }

    static std::complex<double> bin(const FftwBuffer<FftwComplex<T>>& bins, long k) {
        return {bins.data()[k][0], bins.data()[k][1]};
    }

    // Column `column` of the result, written whole: zeroed, then every kept cell added to the row
    // nearest its estimate, in ascending source row.
    void squeeze_column(std::int64_t column, Scratch& scratch, std::complex<T>* out) const {
        const auto f = [&](int i) { return scratch.frames[i]->data(); };
        const auto b = [&](int i) -> const FftwBuffer<FftwComplex<T>>& {
            return *scratch.bins[i];
        };
        const std::int64_t centre = column * hop - origin;
        if (paired()) {
            transform_pair(centre, scratch);
            if (strength.float_squares()) {
                squeeze_in_float(scratch, out);
            } else {
                squeeze_in_two_passes(scratch, out);
            }
            return;
        }
        detail::lay_frames(signal, centre, fft_size, padding, window, f(0), &derivative, f(1));
        if (second != nullptr) {
            detail::lay_frames(signal, centre, fft_size, padding, second_derivative, f(2),
                               &time_weighted, f(3));
            detail::lay_frames(signal, centre, fft_size, padding, time_weighted_derivative, f(4));
        }
        for (int i = 0; i < transforms(); ++i) detail::execute(plan, f(i), scratch.bins[i]->data());
        std::fill(out, out + kept, std::complex<T>(0, 0));
        const Eigen::Index last = first + kept;
        // The whole column's strongest cell, for the second-order estimate.
        const detail::ColumnPeak peak = (second != nullptr)
            ? detail::ColumnPeak(rows, [&](Eigen::Index k) { return bin(b(0), k); })
            : detail::ColumnPeak();
        for (long k = 0; k < rows; ++k) {
            std::complex<double> s = bin(b(0), k);
            const double power = detail::Strength::power(s);
            if (strength.dropped(s, power)) continue;
            Eigen::Index row = k;  // a NaN cell stays in its own row
            if (strength.strong(s, power)) {
                const std::complex<double> d = bin(b(1), k);
                double estimate = estimate_of(s, d, power, frequencies[k]);
                if (second != nullptr) {
                    estimate += hz_per_radian * detail::second_order_correction(
                                                    s, d, bin(b(2), k), bin(b(3), k),
                                                    bin(b(4), k), &peak);
                }
                row = fold(k, estimate, s);
            }
            if (row >= first && row < last) out[row - first] += std::complex<T>(s);
        }
    }
};


// Columns first_column .. first_column + spectrum.cols() - 1 of the job's transform, in blocks
// of some 2^18 steps each (two, or five for the second order, transforms of fft_size points per
// column) on `workers` threads.
template <typename T>
void run_fourier(const FusedFourier<T>& job, std::int64_t first_column,
                 ComplexMatrixOutOf<T>& spectrum, int workers) {
    const std::int64_t columns = spectrum.cols();
    if (columns == 0 || job.kept == 0) return;
    const std::int64_t block =
        detail::columns_per_poll(4 * job.transforms() * job.fft_size + 4 * job.rows);
    const std::int64_t blocks = (columns + block - 1) / block;
    detail::WorkerPool pool(static_cast<int>(std::min<std::int64_t>(workers, blocks)));
    ProgressMeter progress(blocks);
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        typename FusedFourier<T>::Scratch scratch(job.fft_size, job.rows, job.transforms(),
                                                 job.paired());
        const std::int64_t end = std::min(columns, (b + 1) * block);
        for (std::int64_t t = b * block; t < end; ++t) {
            job.squeeze_column(first_column + t, scratch, spectrum.col(t).data());
        }
        progress.add(1);
    });
    progress.report(true);
}

// Columns first_column .. first_column + columns - 1 of the transform of a signal of `count`
// samples, read from `signal` (whose first sample sits at `origin` in the whole signal), into the
// result or the array `into` gives.
template <typename T>
FsstResultOf<T> fused_fsst(const FourierSetup<T>& setup,
                           const Eigen::Ref<const VectorOf<T>>& signal, std::int64_t origin,
                           std::int64_t count, std::int64_t first_column, std::int64_t columns,
                           double threshold, int workers, const Destination<T>* into) {
    const detail::RowBand band = setup.band;
    detail::require_result_memory<T>(static_cast<double>(band.kept), columns, into != nullptr);
    FsstResultOf<T> result;
    ComplexMatrixOutOf<T> spectrum = detail::destination(result.spectrum, band.kept, columns, into);
    detail::set_axes(result, setup.frequencies, band, detail::column_count(count, setup.hop),
                     setup.hop, setup.sample_rate, first_column, columns);
    if (columns == 0 || band.kept == 0) return result;
    const FusedFourier<T> job(setup, signal, origin, threshold);
    run_fourier(job, first_column, spectrum, workers);
    return result;
}

}  // namespace

template <typename T>
struct detail::FsstState : detail::PlanSettings {
    FsstState(double sample_rate_, const Vector& window, std::optional<double> threshold_,
              const Options& options_)
        : PlanSettings(
              [&] {
                  detail::require_valid_sample_rate(sample_rate_);
                  if (threshold_) detail::require_valid_threshold(*threshold_);
                  check_forward_options(options_);
                  detail::require_valid_order(options_);
              },
              sample_rate_, options_),
          threshold(threshold_),
          padding(detail::resolve_padding(options, detail::fourier_default_padding)),
          stft(window, static_cast<long>(options.fft_size)),
          setup(stft, sample_rate, options, padding),
          frequencies(setup.frequencies.segment(setup.band.first, setup.band.kept)),
          weights(detail::ifsst_band_weights(window, {setup.fft_size, 0}, setup.band)),
          halo(fourier_halo(window.size())) {}
    std::optional<double> threshold;
    Padding padding;
    Stft stft;
    FourierSetup<T> setup;
    Vector frequencies;  // the rows returned
    Vector weights;      // of the rows returned in the inverse
    Halo halo;

    double threshold_of(const Eigen::Ref<const VectorOf<T>>& signal) const {
        return threshold ? *threshold : detail::default_threshold_of<T>(signal);
    }
    FsstResultOf<T> whole(const Eigen::Ref<const VectorOf<T>>& signal,
                          const Destination<T>* into) const {
        const std::int64_t count = signal.size();
        return fused_fsst<T>(setup, signal, 0, count, 0, detail::column_count(count, options.hop),
                             threshold_of(signal), workers, into);
    }
    FsstResultOf<T> part(const Eigen::Ref<const VectorOf<T>>& narrow, const SignalPart& where,
                         const Destination<T>* into) const {
        const detail::FramedPart<T> local = detail::fourier_plan_part<T>(
            narrow, where, padding, stft.window().size(), options.hop);
        return fused_fsst<T>(setup, local.samples, local.begin, where.total_length,
                             where.first_column, where.columns, threshold_of(narrow), workers,
                             into);
    }
};

template <typename T>
FsstPlan<T>::FsstPlan(double sample_rate, const Vector& window, std::optional<double> threshold,
                      const Options& options)
    : detail::InvertiblePlanCalls<T, FsstResultOf<T>, detail::FsstState<T>>(
          std::make_shared<const detail::FsstState<T>>(sample_rate, window, threshold, options)) {}

template <typename T>
long FsstPlan<T>::fft_size() const noexcept { return this->state_->setup.fft_size; }
template <typename T>
double FsstPlan<T>::threshold(SignalView<T> signal) const {
    return this->state_->threshold_of(signal);
}

template class detail::PlanCalls<double, FsstResultOf<double>, detail::FsstState<double>>;
template class detail::PlanCalls<float, FsstResultOf<float>, detail::FsstState<float>>;
template class detail::InvertiblePlanCalls<double, FsstResultOf<double>, detail::FsstState<double>>;
template class detail::InvertiblePlanCalls<float, FsstResultOf<float>, detail::FsstState<float>>;
template class FsstPlan<double>;
template class FsstPlan<float>;

FsstResult fsst(const Vector& signal, double sample_rate, const Vector& window, double threshold,
                const Options& options) {
    return FsstPlan<double>(sample_rate, window, threshold, options).execute(signal);
}

template <typename T>
FsstResultOf<T> fsst(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                     double threshold, const Options& options) {
    return FsstPlan<T>(sample_rate, window, threshold, options).execute(signal);
}

template FsstResultOf<double> fsst<double>(const VectorOf<double>&, double, const Vector&, double,
                                           const Options&);
template FsstResultOf<float> fsst<float>(const VectorOf<float>&, double, const Vector&, double,
                                         const Options&);

FsstResult fsst(const Vector& signal, double sample_rate, const Vector& window, double threshold,
                const Options& options, const Destination<double>& into) {
    return FsstPlan<double>(sample_rate, window, threshold, options).execute(signal, into);
}

FsstResultF fsst(const VectorF& signal, double sample_rate, const Vector& window,
                 double threshold, const Options& options, const Destination<float>& into) {
    return FsstPlan<float>(sample_rate, window, threshold, options).execute(signal, into);
}

FsstResult fsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Vector& window, double threshold, const Options& options) {
    return FsstPlan<double>(sample_rate, window, threshold, options).execute(samples, part);
}

FsstResult fsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Vector& window, double threshold, const Options& options,
                const Destination<double>& into) {
    return FsstPlan<double>(sample_rate, window, threshold, options).execute(samples, part, into);
}

FsstResultF fsst(const VectorF& samples, const SignalPart& part, double sample_rate,
                 const Vector& window, double threshold, const Options& options,
                 const Destination<float>& into) {
    return FsstPlan<float>(sample_rate, window, threshold, options).execute(samples, part, into);
}

struct FsstStream::State {
    double sample_rate;
    Stft stft;
    Vector frequencies;  // the whole axis
    Eigen::Index first;
    Eigen::Index kept;
    std::int64_t hop;
    Padding padding;
    double threshold;
    int workers;
    bool squeezed;             // false: the plain stft's columns
    Options options;
    Vector held;               // the samples origin .. received - 1
    std::int64_t origin = 0;
    std::int64_t received = 0;
    std::int64_t next_column = 0;
    bool ended = false;
    std::optional<FourierSetup<double>> setup{};  // of the squeezed columns
    // Held by push, flush and the getters: calls from several threads take turns, since a push
    // resizes `held` while another call would read it.
    mutable std::mutex mutex{};

    // The largest index of the whole signal that column `column` reads (before padding at the end).
    std::int64_t last_read(std::int64_t column) const {
        const long length = static_cast<long>(stft.window().size());
        const long half = length / 2;
        const std::int64_t center = column * hop;
        std::int64_t last = center + (length - 1 - half);
        // Mirrored samples at the start of the signal.
        if (center < half && padding == Padding::reflect) last = std::max(last, half - center);
        if (center < half && padding == Padding::symmetric) last = std::max(last, half - center - 1);
        return last;
    }

    // The plain stft's columns from next_column on, in the blocks of stft.
    void plain_columns(const FftwPlan& plan, ComplexMatrix& columns) const {
        const long fft_size = stft.fft_size();
        const std::int64_t count = columns.cols();
        const std::int64_t block = std::max<std::int64_t>(detail::columns_per_poll(8 * fft_size), 1);
        const std::int64_t blocks = (count + block - 1) / block;
        detail::WorkerPool pool(static_cast<int>(std::min<std::int64_t>(workers, blocks)));
        detail::parallel_for(pool, blocks, [&](std::int64_t b) {
            detail::poll_cancellation();
            detail::ZeroedFrame frame(fft_size);
            FftwBuffer<fftw_complex> bins(stft.num_rows());
            const std::int64_t stop = std::min(count, (b + 1) * block);
            for (std::int64_t i = b * block; i < stop; ++i) {
                detail::plain_column(held, (next_column + i) * hop - origin, fft_size, padding,
                                     stft.window(), plan, frame.data(), bins.data(), first, kept,
                                     columns.col(i).data());
            }
        });
    }

    // The columns from next_column whose samples have all arrived (all of them once ended), as
    // fsst computes them from the whole signal; then forgets the samples no later column reads.
    ComplexMatrix compute() {
        std::int64_t end = next_column;
        if (ended) {
            end = (received + hop - 1) / hop;
        } else {
            while (end * hop < received && last_read(end) < received) ++end;
        }
        const std::int64_t count = end - next_column;
        detail::require_allocatable(detail::transform_bytes(
            static_cast<double>(kept), static_cast<double>(count), sizeof(std::complex<double>)));
        ComplexMatrix columns(kept, count);
        if (count > 0 && kept > 0) {
            const long fft_size = stft.fft_size();
            const long rows = stft.num_rows();
            FftwBuffer<double> probe_frame(fft_size);
            FftwBuffer<fftw_complex> probe_bins(rows);
            const FftwPlan plan =
                detail::frame_plan(fft_size, probe_frame.data(), probe_bins.data());
            if (squeezed) {
                columns = fused_fsst<double>(*setup, held, origin, received, next_column, count,
                                             threshold, workers, nullptr)
                              .spectrum;
            } else {
                plain_columns(plan, columns);
            }
        }
        next_column = end;
        // The next column reads from its frame's first sample on (and, mirrored at the start, from
        // sample 0 on).
        const std::int64_t keep_from = std::clamp<std::int64_t>(
            next_column * hop - static_cast<std::int64_t>(stft.window().size() / 2), origin,
            received);
        if (keep_from > origin) {
            held = Vector(held.tail(received - keep_from));
            origin = keep_from;
        }
        return columns;
    }
};

FsstStream::FsstStream(double sample_rate, const Vector& window, double threshold,
                       const Options& options)
    : FsstStream(sample_rate, window, threshold, options, true) {}

FsstStream::FsstStream(double sample_rate, const Vector& window, double threshold,
                       const Options& options, bool squeezed) {
    detail::require_valid_sample_rate(sample_rate);
    detail::require_valid_threshold(threshold);
    detail::require_valid_hop(options);
    detail::require_valid_order(options);
    const int workers = detail::resolve_workers(options.workers);
    if (options.padding == Padding::periodic) {
        throw std::invalid_argument(
            "padding periodic needs the end of the signal before its start; a stream takes "
            "zero, reflect or symmetric");
    }
    Stft stft(window, static_cast<long>(options.fft_size));
    Vector frequencies = detail::bin_frequencies(stft.fft_size(), sample_rate);
    const auto [first, last] = detail::band_rows(frequencies, stft.num_rows(), options.freqrange);
    const Eigen::Index kept = std::max<Eigen::Index>(0, last - first + 1);
    state_.reset(new State{sample_rate, std::move(stft), std::move(frequencies), first, kept,
                           options.hop,
                           options.padding == Padding::transform_default ? Padding::zero
                                                                         : options.padding,
                           threshold, workers, squeezed, options, Vector()});
    if (squeezed) {
        state_->setup.emplace(state_->stft, sample_rate, options, state_->padding);
    }
}

FsstStream::~FsstStream() = default;
FsstStream::FsstStream(FsstStream&&) noexcept = default;
FsstStream& FsstStream::operator=(FsstStream&&) noexcept = default;

ComplexMatrix FsstStream::push(const Eigen::Ref<const Vector>& block) {
    State& s = *state_;
    const std::lock_guard<std::mutex> turn(s.mutex);
    if (s.ended) throw std::invalid_argument("push after flush: the stream has ended");
    const Eigen::Index size = block.size();
    if (size > 0) {
        const Eigen::Index held = s.held.size();
        s.held.conservativeResize(held + size);
        s.held.tail(size) = block;
        s.received += size;
    }
    return s.compute();
}

ComplexMatrix FsstStream::flush() {
    State& s = *state_;
    const std::lock_guard<std::mutex> turn(s.mutex);
    if (s.ended) throw std::invalid_argument("flush called twice: the stream has ended");
    s.ended = true;
    ComplexMatrix rest = s.compute();
    s.held.resize(0);
    return rest;
}

Vector FsstStream::frequencies() const {
    const std::lock_guard<std::mutex> turn(state_->mutex);
    return state_->frequencies.segment(state_->first, state_->kept);
}

std::int64_t FsstStream::samples_pushed() const noexcept {
    const std::lock_guard<std::mutex> turn(state_->mutex);
    return state_->received;
}
std::int64_t FsstStream::columns_returned() const noexcept {
    const std::lock_guard<std::mutex> turn(state_->mutex);
    return state_->next_column;
}
std::int64_t FsstStream::latency() const noexcept {
    const std::lock_guard<std::mutex> turn(state_->mutex);
    const long length = static_cast<long>(state_->stft.window().size());
    return length - 1 - length / 2;
}

StftStream::StftStream(double sample_rate, const Vector& window, const Options& options)
    : FsstStream(sample_rate, window, 0.0, options, false) {}
namespace {

template <typename T>
VectorOf<T> ifsst_rows_of(const ComplexMatrixViewOf<T>& spectrum, const Vector& window,
                          long first_row, long last_row, const Options& options) {
    const long fft_size = detail::require_invertible(spectrum.rows(), window, options);
    detail::require_row_range(first_row, last_row, spectrum.rows());
    const int workers = detail::resolve_workers(options.workers);
    const detail::RowBand rows = detail::rows_between(first_row, last_row);
    return detail::weighted_row_sum<T>(
        spectrum, rows.first,
        detail::ifsst_row_weights(window, spectrum.rows(), fft_size).segment(rows.first, rows.kept),
        workers);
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
    const int workers = detail::resolve_workers(options.workers);
    const detail::RowBand rows = detail::rows_between(first, last);
    return detail::weighted_row_sum<T>(spectrum, rows.first,
                                       detail::ifsst_band_weights(window, grid, rows), workers);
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
