#include "quelm/calibration.hpp"

#include "common.hpp"
#include "wavelets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quelm {

namespace {

constexpr double two_pi = 6.283185307179586;
// Table nodes per step of the scale grid. The response changes fastest over the few steps at the
// grid's ends (its width there is that of the wavelet, about a quarter octave) and, on a
// coarse grid, ripples with the period of its step; linear interpolation at 16 nodes per step of
// a 32-voice grid keeps within about 1e-4 of the exact calibration over the grid.
constexpr double lattice_per_step = 16.0;
// For scales not evenly spaced in log scale: 1/512 octave.
constexpr double fallback_node_step = 0.6931471805599453 / 512.0;

// The step of log scale when `scales` ascend evenly in log scale (to within 1e-9 of a step), or 0.
double log_uniform_step(const Vector& scales) {
    const Eigen::Index n = scales.size();
    if (n < 2) return 0.0;
    const double first = std::log(scales[0]);
    const double step = (std::log(scales[n - 1]) - first) / static_cast<double>(n - 1);
    if (!(step > 0.0) || !std::isfinite(step)) return 0.0;
    for (Eigen::Index j = 1; j < n; ++j) {
        const double expected = first + step * static_cast<double>(j);
        if (!(std::abs(std::log(scales[j]) - expected) <= 1e-9 * step)) return 0.0;
    }
    return step;
}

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

namespace {

void require_positive_scales(const Vector& scales) {
    for (Eigen::Index j = 0; j < scales.size(); ++j) {
        if (!(scales[j] > 0.0 && std::isfinite(scales[j]))) {
            throw std::invalid_argument("scales[" + std::to_string(j) +
                                        "] = " + detail::format_double(scales[j]) +
                                        " is not finite and positive");
        }
    }
}

// The weight of each scale in the integral over log scale: its step of log s (central
// differences inside, one-sided at the ends) over sqrt(s dt).
Vector log_scale_weights(const Vector& scales, double dt) {
    const Eigen::Index count = scales.size();
    Vector weights(count);
    for (Eigen::Index j = 0; j < count; ++j) {
        double step = 1.0;
        if (count > 1) {
            const Eigen::Index before = std::max<Eigen::Index>(j - 1, 0);
            const Eigen::Index after = std::min<Eigen::Index>(j + 1, count - 1);
            step = std::abs(std::log(scales[after]) - std::log(scales[before])) /
                   static_cast<double>(after - before);
        }
        weights[j] = step / std::sqrt(scales[j] * dt);
    }
    return weights;
}

// The response R at `node_count` nodes `node_step` apart in log frequency from log_first: the
// wavelet at u = s_j omega_m summed over the scales with their steps of log s.
struct ResponseNodes {
    const detail::WaveletFacts& wavelet;
    const Vector& scales;
    const Vector& weights;  // log_scale_weights
    double dt;
    double log_first;
    double node_step;
    Eigen::Index node_count;

    // The wavelet at u = exp(log_u), zero beyond its support.
    double shape_at(double log_u) const {
        const auto [u_low, u_high] = wavelet.support;
        const double u = std::exp(log_u);
        if (!(u > u_low && u < u_high)) return 0.0;
        return wavelet.shape(u);
    }

    // On a grid evenly spaced in log scale with step `grid_step`, 16 nodes per step:
    // s_j omega_m = exp(c + (16 j + m) h), so the wavelet on that lattice, summed over j by
    // running sums along stride 16, costs one exponential per lattice point instead of one per
    // scale and node.
    Eigen::ArrayXd on_lattice(double grid_step) const {
        Eigen::ArrayXd response = Eigen::ArrayXd::Zero(node_count);
        const Eigen::Index count = scales.size();
        const Eigen::Index stride = static_cast<Eigen::Index>(lattice_per_step);
        const double c = std::log(scales[0]) + std::log(two_pi * dt) + log_first;
        const Eigen::Index lattice = (count - 1) * stride + node_count;
        std::vector<double> running(static_cast<std::size_t>(lattice));
        for (Eigen::Index q = 0; q < lattice; ++q) {
            if (q % 65536 == 0) detail::poll_cancellation();
            const double value = shape_at(c + static_cast<double>(q) * node_step);
            running[q] = value + ((q >= stride) ? running[q - stride] : 0.0);
        }
        for (Eigen::Index m = 0; m < node_count; ++m) {
            const double before = (m >= stride) ? running[m - stride] : 0.0;
            response[m] = grid_step * (running[(count - 1) * stride + m] - before);
        }
        return response;
    }

    // On any other grid: every scale at every node.
    Eigen::ArrayXd scale_by_scale() const {
        Eigen::ArrayXd response = Eigen::ArrayXd::Zero(node_count);
        const double log_radians = std::log(two_pi * dt);  // log omega_m = log_radians + log f_m
        for (Eigen::Index j = 0; j < scales.size(); ++j) {
            detail::poll_cancellation();
            const double weight = weights[j] * std::sqrt(scales[j] * dt);  // its step of log s
            const double log_scale = std::log(scales[j]) + log_radians + log_first;
            for (Eigen::Index m = 0; m < node_count; ++m) {
                response[m] += weight * shape_at(log_scale + static_cast<double>(m) * node_step);
            }
        }
        return response;
    }
};

}  // namespace

AmplitudeCalibration::AmplitudeCalibration(const Wavelet& wavelet, const Vector& scales,
                                           double sample_rate)
    : wavelet_(wavelet), scales_(scales), sample_rate_(sample_rate) {
    detail::require_valid_sample_rate(sample_rate);
    require_positive_scales(scales);
    const Eigen::Index count = scales.size();
    const double dt = 1.0 / sample_rate;
    weights_ = log_scale_weights(scales, dt);
    if (count == 0) {
        table_ = {1.0, 1.0};
        return;
    }

    // Nodes evenly spaced in log frequency, the last on Nyquist, the first an octave or more below
    // the lowest scale's frequency (where the response has fallen far below its floor). On a grid
    // evenly spaced in log scale (every grid compute_cwt_scales makes) they are 1/16 of its step
    // apart, so that every product s_j omega_m falls on one lattice in log u.
    const double centre = detail::wavelet_centre(wavelet);
    const double to_hz = sample_rate * centre / two_pi;  // f_j = to_hz / s_j
    const double nyquist = 0.5 * sample_rate;
    const double largest_scale = scales.maxCoeff();
    double lowest = 0.5 * to_hz / largest_scale;
    if (!(lowest < nyquist)) lowest = 0.5 * nyquist;
    const double grid_step = log_uniform_step(scales);
    const double node_step = (grid_step > 0.0) ? grid_step / lattice_per_step : fallback_node_step;
    const double log_nyquist = std::log(nyquist);
    const double span = log_nyquist - std::log(lowest);
    if (!(span / node_step < 1e7)) {
        throw std::invalid_argument("the scales span too many octaves for the calibration");
    }
    const auto nodes = static_cast<std::size_t>(std::ceil(span / node_step)) + 1;
    detail::require_allocatable(static_cast<double>(nodes) * 4.0 * sizeof(double));
    log_first_ = log_nyquist - static_cast<double>(nodes - 1) * node_step;
    inverse_step_ = 1.0 / node_step;
    last_position_ = static_cast<double>(nodes - 1);

    const ResponseNodes at_nodes{detail::wavelet_facts(wavelet), scales, weights_, dt, log_first_,
                                 node_step, static_cast<Eigen::Index>(nodes)};
    const Eigen::ArrayXd response =
        (grid_step > 0.0) ? at_nodes.on_lattice(grid_step) : at_nodes.scale_by_scale();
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
    const detail::WaveletFacts& wavelet = detail::wavelet_facts(wavelet_);
    double sum = 0.0;
    for (Eigen::Index j = 0; j < scales_.size(); ++j) {
        sum += weights_[j] * std::sqrt(scales_[j] * dt) * wavelet.shape(scales_[j] * omega);
    }
    return sum;
}

}  // namespace quelm
