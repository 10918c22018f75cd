#include "quelm/calibration.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quelm {

namespace {

constexpr double two_pi = 6.283185307179586;
// Table nodes 1/512 octave apart. The response changes fastest over the few steps at the grid's
// ends (its width there is that of the wavelet, about an octave / omega0) and, on a coarse grid,
// ripples with the period of its step; linear interpolation at 16 nodes per step of a 32-voice
// grid keeps within about 1e-4 of the exact calibration over the grid.
constexpr double node_step = 0.6931471805599453 / 512.0;

// Linear interpolation in `values` at fractional index `position`, clamped to the ends.
double interpolate(const std::vector<double>& values, double position) {
    if (!(position > 0.0)) return values.front();
    const double last = static_cast<double>(values.size() - 1);
    if (!(position < last)) return values.back();
    const auto node = static_cast<std::size_t>(position);
    const double fraction = position - static_cast<double>(node);
    return values[node] + fraction * (values[node + 1] - values[node]);
}

}  // namespace

AmplitudeCalibration::AmplitudeCalibration(WaveletType wavelet, const Vector& scales,
                                           double sample_rate)
    : wavelet_(wavelet), scales_(scales), sample_rate_(sample_rate) {
    detail::require_valid_sample_rate(sample_rate);
    const Eigen::Index count = scales.size();
    for (Eigen::Index j = 0; j < count; ++j) {
        if (!(scales[j] > 0.0 && std::isfinite(scales[j]))) {
            throw std::invalid_argument("scales[" + std::to_string(j) +
                                        "] = " + detail::format_double(scales[j]) +
                                        " is not finite and positive");
        }
    }
    const double dt = 1.0 / sample_rate;

    // The weight of each scale in the integral over log scale: its step of log s (central
    // differences inside, one-sided at the ends) over sqrt(s dt).
    weights_.resize(count);
    for (Eigen::Index j = 0; j < count; ++j) {
        double step = 1.0;
        if (count > 1) {
            const Eigen::Index before = std::max<Eigen::Index>(j - 1, 0);
            const Eigen::Index after = std::min<Eigen::Index>(j + 1, count - 1);
            step = std::abs(std::log(scales[after]) - std::log(scales[before])) /
                   static_cast<double>(after - before);
        }
        weights_[j] = step / std::sqrt(scales[j] * dt);
    }
    if (count == 0) {
        table_ = {1.0, 1.0};
        return;
    }

    // Nodes evenly spaced in log frequency from an octave below the lowest scale's frequency
    // (where the response has fallen far below its floor) up to Nyquist.
    const double centre = detail::wavelet_centre(wavelet);
    const double to_hz = sample_rate * centre / two_pi;  // f_j = to_hz / s_j
    const double nyquist = 0.5 * sample_rate;
    const double largest_scale = scales.maxCoeff();
    double lowest = 0.5 * to_hz / largest_scale;
    if (!(lowest < nyquist)) lowest = 0.5 * nyquist;
    log_first_ = std::log(lowest);
    const double span = std::log(nyquist) - log_first_;
    const auto nodes = static_cast<std::size_t>(std::ceil(span / node_step)) + 1;
    detail::require_allocatable(static_cast<double>(nodes) * 4.0 * sizeof(double));
    inverse_step_ = static_cast<double>(nodes - 1) / span;
    last_position_ = static_cast<double>(nodes - 1);

    // R at the nodes. Each scale adds only where its wavelet is not negligible: the node range
    // of u = s omega within the wavelet's support.
    Eigen::ArrayXd omega(static_cast<Eigen::Index>(nodes));
    for (std::size_t m = 0; m < nodes; ++m) {
        const double log_f = log_first_ + static_cast<double>(m) / inverse_step_;
        omega[static_cast<Eigen::Index>(m)] = two_pi * std::exp(log_f) * dt;
    }
    Eigen::ArrayXd response = Eigen::ArrayXd::Zero(omega.size());
    const auto [u_low, u_high] = detail::wavelet_support(wavelet);
    const double pi_to_minus_quarter = 0.7511255444649425;
    for (Eigen::Index j = 0; j < count; ++j) {
        detail::poll_cancellation();
        const double s = scales[j];
        // Nodes with u_low < s omega < u_high.
        const double low = (u_low > 0.0)
                               ? (std::log(u_low / (two_pi * s * dt)) - log_first_) * inverse_step_
                               : 0.0;
        const double high = (std::log(u_high / (two_pi * s * dt)) - log_first_) * inverse_step_;
        const Eigen::Index first =
            static_cast<Eigen::Index>(std::clamp(std::floor(low), 0.0, last_position_ + 1.0));
        const Eigen::Index last =
            static_cast<Eigen::Index>(std::clamp(std::ceil(high), -1.0, last_position_));
        if (last < first) continue;
        const Eigen::Index length = last - first + 1;
        const double weight = weights_[j] * std::sqrt(s * dt);  // w_j sqrt(s_j dt) = dlog(s)_j
        if (wavelet == WaveletType::Morlet) {
            const Eigen::ArrayXd u = omega.segment(first, length) * s - centre;
            response.segment(first, length) +=
                (weight * pi_to_minus_quarter) * (-0.5 * u.square()).exp();
        } else {
            for (Eigen::Index m = first; m <= last; ++m) {
                response[m] += weight * detail::wavelet_shape(wavelet, s * omega[m]);
            }
        }
    }
    std::vector<double> values(response.data(), response.data() + response.size());

    // The floor: the smallest response at the grid's own frequencies (those up to Nyquist).
    floor_ = std::numeric_limits<double>::infinity();
    for (Eigen::Index j = 0; j < count; ++j) {
        const double f = std::min(to_hz / scales[j], nyquist);
        floor_ = std::min(floor_, interpolate(values, (std::log(f) - log_first_) * inverse_step_));
    }
    table_.resize(nodes);
    for (std::size_t m = 0; m < nodes; ++m) table_[m] = 2.0 / std::max(values[m], floor_);
}

double AmplitudeCalibration::response(double frequency) const {
    const double omega = two_pi * frequency / sample_rate_;
    const double dt = 1.0 / sample_rate_;
    double sum = 0.0;
    for (Eigen::Index j = 0; j < scales_.size(); ++j) {
        sum += weights_[j] * std::sqrt(scales_[j] * dt) *
               detail::wavelet_shape(wavelet_, scales_[j] * omega);
    }
    return sum;
}

}  // namespace quelm
