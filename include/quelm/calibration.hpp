// The amplitude scaling of a wavelet synchrosqueezed transform (Scaling::amplitude).
//
// A tone a cos(2 pi f t + phi) gives on row j the coefficient (a/2) psi_hat_j(omega) e^{i theta},
// omega = 2 pi f / fs, and every row's estimate is f. Each coefficient is weighted by its scale's
// weight in the reconstruction integral, w_j = dlog(s)_j / sqrt(s_j dt), and by the calibration
// at its own estimated frequency,
//
//     c(omega) = 2 / max(R(omega), R_floor),   R(omega) = sum_j w_j psi_hat_j(omega),
//
// so the row of f receives c(omega) sum_j w_j W_j = a e^{i theta} exactly, at every frequency of
// the grid: near Nyquist (where the smallest wavelets are cut off) and near the lowest rows (no
// larger scales) included. R_floor, the smallest R at the grid's own frequencies, keeps c from
// growing without bound below the grid. Nothing is fitted: R follows from the wavelet and the grid
// (docs/maths.md).
#pragma once

#include "quelm/cwt.hpp"
#include "quelm/types.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace quelm {

class AmplitudeCalibration {
public:
    // For the rows of a wavelet transform with `wavelet` at `scales` (in samples, in the order of
    // its rows), sampled at `sample_rate` Hz. Tabulates c over log frequency, 1/512 octave
    // apart, from an octave below the lowest scale's frequency up to Nyquist. Throws
    // std::invalid_argument for a sample rate or a scale that is not finite and positive.
    AmplitudeCalibration(const Wavelet& wavelet, const Vector& scales, double sample_rate);

    // w_j, one per scale, in the order of `scales`.
    const Vector& scale_weights() const noexcept { return weights_; }

    // c at `frequency` Hz from the table, linear in log frequency; below the table (also 0 and
    // NaN) its first entry, above Nyquist its last.
    double operator()(double frequency) const noexcept {
        const double position = (std::log(frequency) - log_first_) * inverse_step_;
        if (!(position > 0.0)) return table_.front();
        if (!(position < last_position_)) return table_.back();
        const auto node = static_cast<std::size_t>(position);
        const double fraction = position - static_cast<double>(node);
        return table_[node] + fraction * (table_[node + 1] - table_[node]);
    }

    // R at `frequency` Hz, summed over every scale (not tabulated).
    double response(double frequency) const;

    // R_floor.
    double response_floor() const noexcept { return floor_; }

private:
    Wavelet wavelet_;
    Vector scales_;
    Vector weights_;
    double sample_rate_;
    double floor_ = 0.0;
    double log_first_ = 0.0;     // log of the first node's frequency in Hz
    double inverse_step_ = 1.0;  // nodes per unit of log frequency
    double last_position_ = 1.0;
    std::vector<double> table_;
};

}  // namespace quelm
