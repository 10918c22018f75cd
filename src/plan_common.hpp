// What the four plans share: their settings, the result's axes and the array
// it is written to, the `out` view as a destination, the inverse's weighted row sum, and the
// calls every plan offers over its state (instantiated with each plan's source). A state is
// PlanSettings (sample_rate, options, workers) with frequencies, halo, and whole(signal, into) and
// part(samples, part, into); an invertible one also holds weights (of its rows).
#pragma once

#include "common.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "part_layout.hpp"
#include "quelm/options.hpp"
#include "quelm/plans.hpp"
#include "quelm/types.hpp"
#include "wavelet_rows.hpp"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace quelm::detail {

// What every plan's state begins with: its sample rate and options, and the worker count they
// resolve to. `check()` runs first: it refuses what the plan's arguments break (the sample rate
// among them), in the order the plan's constructor documents.
struct PlanSettings {
    template <typename Check>
    PlanSettings(const Check& check, double sample_rate_, const Options& options_)
        : sample_rate((check(), sample_rate_)),
          options(options_),
          workers(resolve_workers(options.workers)) {}
    double sample_rate;
    Options options;
    int workers;
};

// The times (seconds) of columns first_column .. first_column + columns - 1 of a transform of
// `whole_columns` columns, one every `hop` samples at `sample_rate`.
inline Vector column_times(std::int64_t whole_columns, std::int64_t hop, double sample_rate,
                           std::int64_t first_column, std::int64_t columns) {
    return evenly_spaced_part(
        whole_columns,
        static_cast<double>(whole_columns - 1) * static_cast<double>(hop) / sample_rate,
        first_column, columns);
}

// A result's axes: the rows `band` of the ascending `axis`, and the times of columns first_column
// .. first_column + columns - 1 of the whole transform's `whole_columns`.
template <typename Result>
inline void set_axes(Result& result, const Vector& axis, RowBand band,
                     std::int64_t whole_columns, std::int64_t hop, double sample_rate,
                     std::int64_t first_column, std::int64_t columns) {
    result.frequencies = axis.segment(band.first, band.kept);
    result.times = column_times(whole_columns, hop, sample_rate, first_column, columns);
}

// Throws MemoryLimitError when `rows` x `columns` cells of complex<T> (none when the spectrum
// lies in the caller's array) and the axes cannot be held.
template <typename T>
inline void require_result_memory(double rows, std::int64_t columns, bool caller_array) {
    require_allocatable(transform_bytes(rows, static_cast<double>(columns),
                                        caller_array ? 0 : sizeof(std::complex<T>)));
}

// The caller's view as a destination: the shape is checked by `destination`.
template <typename T>
inline Destination<T> into_view(ComplexMatrixOutOf<T> out) {
    return [out](Eigen::Index, Eigen::Index) { return out; };
}

// x = sum over the rows of `spectrum` in `band` of weights[k] Re spectrum[k, .], with `weights`
// those of every row and `frequencies` the rows' axis; all rows when `band` is null. Throws
// std::invalid_argument for a spectrum whose row count is not the plan's.
template <typename T>
inline VectorOf<T> plan_inverse(const ComplexMatrixViewOf<T>& spectrum, const Vector& weights,
                                const Vector& frequencies,
                                const std::pair<double, double>* band, int workers) {
    if (spectrum.rows() != weights.size()) {
        throw std::invalid_argument("the spectrum has " + std::to_string(spectrum.rows()) +
                                    " rows but the plan's transform has " +
                                    std::to_string(weights.size()));
    }
    const RowBand rows =
        band != nullptr ? rows_in_band(frequencies, *band) : RowBand{0, weights.size()};
    return weighted_row_sum<T>(spectrum, rows.first, weights.segment(rows.first, rows.kept),
                               workers);
}

template <typename T, typename Result, typename State>
const Vector& PlanCalls<T, Result, State>::frequencies() const noexcept {
    return state_->frequencies;
}
template <typename T, typename Result, typename State>
Eigen::Index PlanCalls<T, Result, State>::rows() const noexcept {
    return state_->frequencies.size();
}
template <typename T, typename Result, typename State>
Halo PlanCalls<T, Result, State>::halo() const noexcept {
    return state_->halo;
}
template <typename T, typename Result, typename State>
double PlanCalls<T, Result, State>::sample_rate() const noexcept {
    return state_->sample_rate;
}
template <typename T, typename Result, typename State>
const Options& PlanCalls<T, Result, State>::options() const noexcept {
    return state_->options;
}

template <typename T, typename Result, typename State>
std::int64_t PlanCalls<T, Result, State>::columns(std::int64_t n) const {
    return column_count(n, state_->options.hop);
}
template <typename T, typename Result, typename State>
Vector PlanCalls<T, Result, State>::times(std::int64_t n) const {
    return column_times(columns(n), state_->options.hop, state_->sample_rate, 0, columns(n));
}

template <typename T, typename Result, typename State>
Result PlanCalls<T, Result, State>::execute(SignalView<T> signal) const {
    return state_->whole(signal, nullptr);
}
template <typename T, typename Result, typename State>
void PlanCalls<T, Result, State>::execute(SignalView<T> signal, ComplexMatrixOutOf<T> out) const {
    const Destination<T> into = into_view<T>(out);
    state_->whole(signal, &into);
}
template <typename T, typename Result, typename State>
Result PlanCalls<T, Result, State>::execute(SignalView<T> signal,
                                            const Destination<T>& into) const {
    return state_->whole(signal, &into);
}
template <typename T, typename Result, typename State>
Result PlanCalls<T, Result, State>::execute(SignalView<T> samples, const SignalPart& part) const {
    return state_->part(samples, part, nullptr);
}
template <typename T, typename Result, typename State>
void PlanCalls<T, Result, State>::execute(SignalView<T> samples, const SignalPart& part,
                                          ComplexMatrixOutOf<T> out) const {
    const Destination<T> into = into_view<T>(out);
    state_->part(samples, part, &into);
}
template <typename T, typename Result, typename State>
Result PlanCalls<T, Result, State>::execute(SignalView<T> samples, const SignalPart& part,
                                            const Destination<T>& into) const {
    return state_->part(samples, part, &into);
}

template <typename T, typename Result, typename State>
VectorOf<T> InvertiblePlanCalls<T, Result, State>::inverse(
    ComplexMatrixViewOf<T> spectrum) const {
    const State& state = *this->state_;
    return plan_inverse<T>(spectrum, state.weights, state.frequencies, nullptr, state.workers);
}
template <typename T, typename Result, typename State>
VectorOf<T> InvertiblePlanCalls<T, Result, State>::inverse(
    ComplexMatrixViewOf<T> spectrum, const std::pair<double, double>& band) const {
    const State& state = *this->state_;
    return plan_inverse<T>(spectrum, state.weights, state.frequencies, &band, state.workers);
}

// Refuses a negative signal length.
inline std::int64_t checked_length(std::int64_t length) {
    if (length < 0) {
        throw std::invalid_argument("length must not be negative, got " +
                                    std::to_string(length));
    }
    return length;
}

// Refuses a signal (or a part's whole signal) that is not the `length` samples a wavelet plan
// was made for; `what` names it.
inline void require_plan_length(std::int64_t given, std::int64_t length, const char* what) {
    if (given != length) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(given) +
                                    " samples but the plan was made for " +
                                    std::to_string(length));
    }
}

// A part's samples for a Fourier plan, checked against the whole transform (require_valid_part)
// and laid out with the padding (fourier_part_samples) in precision T, `begin` being the whole
// signal's index of the first. Float samples are widened exactly for the layout and rounded back
// to the same floats.
template <typename T>
struct FramedPart {
    VectorOf<T> samples;
    std::int64_t begin;
};
template <typename T>
FramedPart<T> fourier_plan_part(const Eigen::Ref<const VectorOf<T>>& narrow,
                                const SignalPart& where, Padding padding,
                                std::int64_t window_length, std::int64_t hop) {
    const Vector samples = narrow.template cast<double>();
    require_valid_part(samples, where, padding, column_count(where.total_length, hop));
    const FramedSamples framed =
        fourier_part_samples(samples, where, padding, window_length, hop);
    return {framed.samples.template cast<T>(), framed.begin};
}

// What a wavelet plan of `length` samples transforms, as a call that lays it out in precision T
// once the transform's own checks have passed: the whole signal padded (pad_for_wavelets), or a
// part's samples within `halo_before` of its columns (wavelet_part_samples; widened to double for
// the layout and rounded back exactly). Each first refuses a signal, or a part's whole signal,
// that is not `length` samples, and a part that does not fit the whole transform.
template <typename T>
auto wavelet_plan_whole(const Eigen::Ref<const VectorOf<T>>& signal, Padding padding,
                        std::int64_t length) {
    require_plan_length(signal.size(), length, "the signal has");
    return [&signal, padding] { return pad_for_wavelets<T>(signal, padding); };
}
template <typename T>
auto wavelet_plan_part(const Eigen::Ref<const VectorOf<T>>& narrow, const SignalPart& where,
                       Padding padding, std::int64_t hop, std::int64_t halo_before,
                       std::int64_t length) {
    Vector samples = narrow.template cast<double>();
    require_valid_part(samples, where, padding, column_count(where.total_length, hop));
    require_plan_length(where.total_length, length, "the part's whole signal has");
    return [samples = std::move(samples), where, padding, hop, halo_before] {
        PaddedSignal<> laid = wavelet_part_samples(samples, where, padding, hop, halo_before);
        return PaddedSignal<T>{laid.samples.template cast<T>(), laid.offset};
    };
}

}  // namespace quelm::detail
