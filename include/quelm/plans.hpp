// Plans: one object per transform, made once and executed on many signals.
//
// A plan holds what a transform's arguments fix: its checked settings (sample rate, window or
// wavelet, threshold, options), its frequency grid, the halo a part reads, the row weights of
// its inverse, the windows it derives and its FFT plans. Every argument rule is checked when the
// plan is made (std::invalid_argument naming the value, as the free functions do); execute then
// only checks what the signal brings (its length, a part's layout, the destination's shape).
//
// execute takes a view of the signal (a vector, a Map, a contiguous column of a matrix): the
// Fourier plans frame it where it lies, the wavelet plans copy it once into their transform's
// input (as the free functions do, padded when the padding asks for it), and a part's samples are
// laid out with their padding. The spectrum goes into a new result or into the caller's array. A plan is immutable once made: one plan
// may be executed by several threads at once, and a copy shares its precomputed state. The free
// functions (fsst, stft, wsst, cwt and their parts) are this: a plan made and executed once, so
// they give the same results bit for bit.
//
// The Fourier plans (FsstPlan, StftPlan) serve signals of any length: their rows do not depend
// on it. The wavelet plans (WsstPlan, CwtPlan) are made for one signal length, since their grid
// of scales is built from it (compute_cwt_scales); a part's whole signal must have that length.
//
// The threshold of a squeezing plan is an absolute magnitude, or none: each signal then gets the
// default of the free functions' callers, default_threshold(signal) for fsst and
// default_wsst_threshold(signal, sample_rate) for wsst, from the samples executed (a part's
// samples for a part).
//
// T is the precision of the signal, the work and the spectrum: double or float (see fsst<float>
// and wsst<float> for what single precision computes in float32).
#pragma once

#include "quelm/cwt.hpp"
#include "quelm/fsst.hpp"
#include "quelm/options.hpp"
#include "quelm/parts.hpp"
#include "quelm/plain.hpp"
#include "quelm/types.hpp"
#include "quelm/wsst.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace quelm {

// A view of a signal in precision T: a VectorOf<T>, a Map or a contiguous column, read in place.
template <typename T>
using SignalView = Eigen::Ref<const VectorOf<T>>;

namespace detail {

// Each plan's state, defined with the plan's source.
template <typename T>
struct FsstState;
template <typename T>
struct StftState;
template <typename T>
struct WsstState;
template <typename T>
struct CwtState;

// What every plan offers over its state.
template <typename T, typename Result, typename State>
class PlanCalls {
public:
    // The rows returned (Hz, ascending) and their count.
    const Vector& frequencies() const noexcept;
    Eigen::Index rows() const noexcept;
    // The samples a part reads beyond its columns' samples (fourier_halo, wavelet_halo).
    Halo halo() const noexcept;
    double sample_rate() const noexcept;
    const Options& options() const noexcept;
    // The columns of a signal of n samples and their times (seconds).
    std::int64_t columns(std::int64_t n) const;
    Vector times(std::int64_t n) const;

    // The transform of `signal`: rows() x its columns into the result, or into `out` (that
    // shape; throws std::invalid_argument naming both shapes otherwise), or into the array
    // `into` returns (fsst's `into`: the result's spectrum then stays empty, its axes are
    // filled).
    Result execute(SignalView<T> signal) const;
    void execute(SignalView<T> signal, ComplexMatrixOutOf<T> out) const;
    Result execute(SignalView<T> signal, const Destination<T>& into) const;
    // The columns of a part (parts.hpp), likewise.
    Result execute(SignalView<T> samples, const SignalPart& part) const;
    void execute(SignalView<T> samples, const SignalPart& part, ComplexMatrixOutOf<T> out) const;
    Result execute(SignalView<T> samples, const SignalPart& part,
                   const Destination<T>& into) const;

protected:
    explicit PlanCalls(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

// The plans whose spectra are rebuilt by a weighted sum of their rows.
template <typename T, typename Result, typename State>
class InvertiblePlanCalls : public PlanCalls<T, Result, State> {
public:
    // The signal rebuilt from a spectrum of the plan's rows (all of them, or those in `band`,
    // Hz, both ends included), as the free inverse does with the plan's window or frequencies
    // and options. Throws std::invalid_argument for a spectrum of another number of rows.
    VectorOf<T> inverse(ComplexMatrixViewOf<T> spectrum) const;
    VectorOf<T> inverse(ComplexMatrixViewOf<T> spectrum,
                        const std::pair<double, double>& band) const;

protected:
    using PlanCalls<T, Result, State>::PlanCalls;
};

}  // namespace detail

// The synchrosqueezed short-time Fourier transform (fsst), for signals of any length.
template <typename T>
class FsstPlan : public detail::InvertiblePlanCalls<T, FsstResultOf<T>, detail::FsstState<T>> {
public:
    // Throws std::invalid_argument as fsst does: a sample rate that is not finite and positive,
    // a NaN threshold, the options check_forward_options refuses, an order other than 1 or 2, a
    // window of fewer than 2 samples, an fft_size below the window's length.
    FsstPlan(double sample_rate, const Vector& window, std::optional<double> threshold = {},
             const Options& options = {});

    long fft_size() const noexcept;
    // The threshold applied to `signal`: the plan's, or the default of the signal.
    double threshold(SignalView<T> signal) const;
};

// The plain short-time Fourier transform (stft); the inverse of its spectrum is the same sum as
// fsst's (the squeeze keeps each column's inverse).
template <typename T>
class StftPlan
    : public detail::InvertiblePlanCalls<T, StftSpectrumOf<T>, detail::StftState<T>> {
public:
    // Throws std::invalid_argument as stft does.
    StftPlan(double sample_rate, const Vector& window, const Options& options = {});

    long fft_size() const noexcept;
};

// The wavelet synchrosqueezed transform (wsst) of signals of `length` samples: the signal must
// have length() samples, a part's total_length must be length() (std::invalid_argument
// otherwise).
template <typename T>
class WsstPlan : public detail::InvertiblePlanCalls<T, WsstResultOf<T>, detail::WsstState<T>> {
public:
    // Throws std::invalid_argument as wsst does, and for a negative length.
    WsstPlan(double sample_rate, const Wavelet& wavelet, int num_voices, std::int64_t length,
             std::optional<double> threshold = {}, const Options& options = {});

    std::int64_t length() const noexcept;
    double threshold(SignalView<T> signal) const;
};

// The continuous wavelet transform (cwt) of signals of `length` samples.
template <typename T>
class CwtPlan : public detail::PlanCalls<T, CwtSpectrumOf<T>, detail::CwtState<T>> {
public:
    // Throws std::invalid_argument as cwt does, and for a negative length.
    CwtPlan(double sample_rate, const Wavelet& wavelet, int num_voices, std::int64_t length,
            const Options& options = {});

    const Vector& scales() const noexcept;  // samples, one per row
    std::int64_t length() const noexcept;
};

extern template class FsstPlan<double>;
extern template class FsstPlan<float>;
extern template class StftPlan<double>;
extern template class StftPlan<float>;
extern template class WsstPlan<double>;
extern template class WsstPlan<float>;
extern template class CwtPlan<double>;
extern template class CwtPlan<float>;

}  // namespace quelm
