// Wavelet synchrosqueezing: the instantaneous-frequency estimate on wavelet coefficients, the
// squeezing onto an ascending frequency grid, and the inverse.
//
// The estimate of a coefficient W with time derivative dW is Im(dW / W) / (2 pi) Hz, clamped below
// at 0; coefficients whose magnitude is not above the threshold keep their scale's frequency. The
// squeezed spectrum T has one row per scale, on the scale frequencies sorted ascending, and sums
// in each row the coefficients whose estimate lies nearest to it. The inverse is a weighted sum
// over the rows,
//
//     x[n] = C sum_i Re T[i, n] g_i / sqrt(f_i),   C = 6.443113462726379,
//
// with g the gradient of the frequency axis; a band form sums only the rows with
// fmin <= f_i <= fmax and so extracts one component.
//
// With options.scaling = Scaling::amplitude (calibration.hpp) each coefficient is weighted before
// it is squeezed, so that a tone a cos(2 pi f t + phi) reads a exp(i (2 pi f t + phi)) on its
// row, and the inverse is x[n] = Re sum_i T[i, n] (over the band's rows for the band form). The
// inverse must be given the scaling the forward transform used: any other rebuilds a wrong signal.
//
// The default threshold is default_wsst_threshold(signal, sample_rate): pass it for the default,
// any other value for an absolute magnitude. Argument errors throw std::invalid_argument
// naming the value; failed allocations (also of sizes that overflow) throw std::bad_alloc.
#pragma once

#include "quelm/calibration.hpp"
#include "quelm/cwt.hpp"
#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <utility>

namespace quelm {

// The second argument is not used.
RealMatrix compute_wsst_phase_transform(const CwtResult& cwt, double, double threshold);

// The second-order estimate in Hz of every coefficient of `cwt` (Cwt::compute of `signal` with
// `wavelet`): the first-order Im(dW / W) / (2 pi) corrected by the chirp rate times the
// group-delay offset, -Im(r W_u / W) / (2 pi) with r = (dW^2 - W d2W) / (W_u dW - W dW_u - W^2),
// W_u the transform with the time-weighted wavelet (t psi(t)) and d the time derivative,
// clamped below at 0. Where |W_u dW - W dW_u - W^2| is not above 1e-3 |W|^2 the chirp rate is
// ill-conditioned and the first-order estimate stands (docs/maths.md). Coefficients not above
// `threshold` keep their scale's frequency. With wsst_synchrosqueeze this is the definition of
// wsst with order 2.
RealMatrix compute_wsst_second_order_phase_transform(const Vector& signal, double sample_rate,
                                                     const Wavelet& wavelet, const CwtResult& cwt,
                                                     double threshold);

// Sums each coefficient above `threshold` into the bin of the ascending grid `frequencies` nearest
// its estimate (ties upwards, estimates beyond the grid into the first or last bin; a NaN
// coefficient is kept, and with its scale's frequency as estimate lands in that row). Throws
// std::invalid_argument for an empty grid with coefficients, or estimates of another shape.
ComplexMatrix wsst_synchrosqueeze(const ComplexMatrix& coefficients, const RealMatrix& estimates,
                                  const Vector& frequencies, double threshold);

// The same with the amplitude scaling: coefficient (r, k) with estimate e enters as
// calibration.scale_weights()[r] * calibration(e) times itself. `calibration` is that of the
// coefficients' scales (row r of the coefficients belongs to its scale r); throws
// std::invalid_argument when their counts differ.
ComplexMatrix wsst_synchrosqueeze(const ComplexMatrix& coefficients, const RealMatrix& estimates,
                                  const Vector& frequencies, double threshold,
                                  const AmplitudeCalibration& calibration);

template <typename T>
struct WsstResultOf {
    ComplexMatrixOf<T> spectrum;  // J x N
    Vector frequencies;           // J, Hz, ascending
    Vector times;                 // N, seconds
};
using WsstResult = WsstResultOf<double>;
using WsstResultF = WsstResultOf<float>;

// The synchrosqueezed transform. It equals the composition Cwt::compute,
// compute_wsst_phase_transform, wsst_synchrosqueeze on the reversed frequencies (which stays the
// definition; with Scaling::amplitude the squeeze with AmplitudeCalibration(wavelet, scales,
// sample_rate)), but is computed a block of scales at a time and squeezed straight into the
// result, with no J x N intermediate, on options.workers threads. A coefficient whose estimate
// lies within rounding of the midpoint between two rows may land on the neighbouring row. Throws
// std::invalid_argument for a sample rate that is not finite and positive or an unknown scaling.
WsstResult wsst(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                double threshold, const Options& options = {});

// The threshold wsst uses when the caller gives none: default_threshold(signal) divided by
// sqrt(sample_rate). The wavelet coefficients of the same samples shrink as 1 / sqrt(sample_rate),
// so this keeps the same coefficients at any sample rate, as default_threshold does at any
// amplitude; at a sample rate of 1 it is default_threshold(signal) itself.
double default_wsst_threshold(const Vector& signal, double sample_rate);
// The same of a signal in either precision (instantiated for float and double).
template <typename T>
double default_wsst_threshold(const VectorOf<T>& signal, double sample_rate);

// The same in single precision: a float signal is transformed in float32 (the wavelet is
// evaluated in double and rounded, each estimate made in double); see docs/maths.md.
// wsst<double> is the function above; instantiated for float and double.
template <typename T>
WsstResultOf<T> wsst(const VectorOf<T>& signal, double sample_rate, const Wavelet& wavelet,
                     int num_voices, double threshold, const Options& options = {});

// The same written where the caller wants it (fsst's `into`, fsst.hpp); the result's spectrum
// stays empty.
WsstResult wsst(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                double threshold, const Options& options, const Destination<double>& into);
WsstResultF wsst(const VectorF& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                 double threshold, const Options& options, const Destination<float>& into);

// Rebuilds from all rows. `frequencies` needs at least one ascending entry per row; only the
// first `rows` entries are read. The spectrum is read where it lies; the extra memory is O(N).
Vector iwsst(ComplexMatrixView spectrum, const Vector& frequencies, const Options& options = {});
Vector iwsst(const WsstResult& result, const Options& options = {});
// A complex64 spectrum is rebuilt in float32 (every inverse below has this overload too).
VectorF iwsst(ComplexMatrixViewF spectrum, const Vector& frequencies, const Options& options = {});

// Rebuilds from the rows with fmin <= frequencies[i] <= fmax; an empty band gives zeros. The time
// grows with the band's rows.
Vector iwsst(ComplexMatrixView spectrum, const Vector& frequencies,
             const std::pair<double, double>& freqrange, const Options& options = {});
VectorF iwsst(ComplexMatrixViewF spectrum, const Vector& frequencies,
              const std::pair<double, double>& freqrange, const Options& options = {});

// Central differences inside, one-sided at the ends (at least 2 entries).
Vector frequency_gradient(const Vector& frequencies);

// The weighted sum over rows first_row .. last_row (0 <= first_row <= last_row < rows; none when
// last_row < first_row), with `steps` the gradient of the frequency axis of the spectrum's rows:
// weights C steps[i] / sqrt(frequencies[i]), or 1 with Scaling::amplitude. Throws
// std::invalid_argument, as ifsst_rows does, for a non-empty range that leaves the rows, and as
// iwsst does for a frequency of those rows that is not positive and finite.
Vector iwsst_rows(ComplexMatrixView spectrum, const Vector& frequencies, const Vector& steps,
                  long first_row, long last_row, const Options& options = {});
VectorF iwsst_rows(ComplexMatrixViewF spectrum, const Vector& frequencies, const Vector& steps,
                   long first_row, long last_row, const Options& options = {});

}  // namespace quelm
