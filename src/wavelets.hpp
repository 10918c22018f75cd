// Private: what the library knows about each wavelet, in one place. The wavelet transform, its
// grid, the squeezing's frequency range, the amplitude calibration and the inverse all read a
// wavelet's facts from here. Adding a wavelet is one new entry: its constants and shape, its
// WaveletFacts in wavelet_facts(), its sampler (a *Bins struct) and its case in sample_wavelet.
//
// Each sampler also gives d ln(shape)/du at its bins (log_derivative), from which the
// second-order estimate's time-weighted wavelet is made.
//
// Each wavelet is given in u = s omega, the scale in samples times the angular frequency in
// radians per sample: the sampler at scale s on the DFT grid omega_k gives
// sqrt(s dt) shape(s omega_k), and the time-derivative filter multiplies it by -i nu_k
// (derivative_filter), with nu_k the grid in radians per second.
#pragma once

#include "quelm/cwt.hpp"
#include "quelm/types.hpp"

#include <cmath>
#include <utility>

namespace quelm::detail {

// The constant C of the wavelet inverse, x[n] = C sum_i Re T[i, n] g_i / sqrt(f_i): the Morlet's
// 2 sqrt(2 pi) / integral of u^(-1/2) psi_hat(u) du. Every other wavelet's shape carries an
// amplitude that makes its constant this one, so that one inverse serves them all.
inline constexpr double reconstruction_constant = 6.443113462726379;

// ---------------------------------------------------------------------------------------------
// Morlet: pi^(-1/4) exp(-(u - omega0)^2 / 2) for u > 0, omega0 = 6.

inline constexpr double pi_to_minus_quarter = 0.7511255444649425;
inline constexpr double morlet_centre = 6.0;
// Beyond omega0 + 8.6 the Morlet is below exp(-36.98) < 1e-16 of its peak: its support.
inline constexpr double morlet_negligible_reach = 8.6;
// Beyond 6.787 on either side of its peak the Morlet is below exp(-6.787^2 / 2) = 1e-10 of it:
// the reach that decides which scales a frequency range needs.
inline constexpr double morlet_band_reach = 6.787;
// Beyond 38.7 (sqrt(2 * 746) and a little) exp underflows to exactly 0: where the sampler stops.
inline constexpr double morlet_underflow_reach = 38.7;

inline double morlet_shape(double u) {
    return pi_to_minus_quarter * std::exp(-0.5 * (u - morlet_centre) * (u - morlet_centre));
}

// ---------------------------------------------------------------------------------------------
// Bump: A exp(1 - 1 / (1 - ((u - mu) / sigma)^2)) for |u - mu| < sigma, mu = 5, sigma = 0.6.

inline constexpr double bump_centre = 5.0;  // mu
inline constexpr double bump_width = 0.6;   // sigma
// The bump's amplitude: its reconstruction constant 2 sqrt(2 pi) / integral of
// u^(-1/2) exp(1 - 1/(1 - ((u - mu)/sigma)^2)) du (= 15.467150795039807) over the Morlet's
// reconstruction_constant, so that one inverse serves both (docs/maths.md).
inline constexpr double bump_amplitude = 2.400570917230897;

// The bump at u, zero outside (mu - sigma, mu + sigma).
inline double bump_shape(double u) {
    const double z = (u - bump_centre) / bump_width;
    const double inside = 1.0 - z * z;
    return (inside > 0.0) ? bump_amplitude * std::exp(1.0 - 1.0 / inside) : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Generalized Morse (Lilly and Olhede): A u^beta exp(-u^gamma) for u > 0; gamma = 3, beta = 20
// unless the Wavelet says otherwise. Its peak is (beta / gamma)^(1 / gamma), the centre of its
// grid; the integral of u^(-1/2) u^beta exp(-u^gamma) du is Gamma((beta + 1/2) / gamma) / gamma,
// and A times it must be 2 sqrt(2 pi) / reconstruction_constant (docs/maths.md).

inline constexpr double morse_default_gamma = 3.0;
inline constexpr double morse_default_beta = 20.0;
// Beyond beta / gamma = 100 the peak's exp(beta ln u) and Gamma((beta + 1/2) / gamma) near the
// limits of a double: refused.
inline constexpr double morse_largest_ratio = 100.0;
// The smallest parameters whose wavelet a double holds, with margin. gamma: with beta / gamma up
// to 100, the peak (beta / gamma)^(1 / gamma) exceeds the largest double below gamma = ln 100 /
// ln(1.8e308) = 0.0065, and Gamma((beta + 1/2) / gamma) of the amplitude (Gamma beyond 171.6)
// below gamma = 1 / 143 = 0.0070. beta: the kernel's tails fall as t^-(beta + 1), so its reach
// 10^(13 / beta) scales (kernel_reach) exceeds the largest double below beta = 13 / 308.25 =
// 0.042; the peak underflows only below 1 / (e ln(1 / 2.2e-308)) = 5e-4.
inline constexpr double morse_smallest_gamma = 0.01;
inline constexpr double morse_smallest_beta = 0.05;

struct MorseShape {
    double gamma;
    double beta;
    double amplitude;

    // Throws std::invalid_argument for parameters outside the ones Wavelet::morse accepts.
    MorseShape(double gamma_, double beta_);

    double centre() const { return std::pow(beta / gamma, 1.0 / gamma); }
    double operator()(double u) const {
        return (u > 0.0) ? amplitude * std::exp(beta * std::log(u) - std::pow(u, gamma)) : 0.0;
    }
    // d ln(shape) / du = beta / u - gamma u^(gamma - 1).
    double log_derivative(double u) const {
        return beta / u - gamma * std::pow(u, gamma - 1.0);
    }
};

// ---------------------------------------------------------------------------------------------
// The facts of each wavelet

struct WaveletFacts {
    // The centre angular frequency, the omega0 of the grid: scale s peaks at omega0 / s.
    double centre;
    // The interval of u outside which the shape is exactly 0 or below 1e-16 of its peak.
    std::pair<double, double> support;
    // The distance in u from the centre beyond which the response is below 1e-10 of its peak
    // (or exactly 0): a scale takes part in a frequency range when some frequency lies within.
    double band_reach;
    // The public description (get_wavelet_params): centre / (2 pi) and the width of the band.
    WaveletParams params;
    // The reach of the kernel in time, in units of the scale: beyond kernel_reach * s samples
    // the l1 mass of the wavelet's kernel (and of its derivative's) is below 1e-12 of the whole,
    // so a part of a longer signal reads that halo (docs/maths.md). 8 for the Morlet (its
    // Gaussian envelope: erfc(8 / sqrt 2) = 1.2e-15); 1200 for the bump, whose smooth but compact
    // band gives a slowly decaying kernel (its tail computed numerically); 30 for the Morse.
    double kernel_reach;
    WaveletType type;
    // The Morse's shape (unused by the others).
    MorseShape morse;

    // The mother wavelet's response at u = scale * omega. Zero for u <= 0.
    double shape(double u) const;
};

// The facts of the Morlet, the bump and the default Morse are made once; those of any other
// Morse once per (gamma, beta) and kept. Throws std::invalid_argument for a Morse that
// Wavelet::morse refuses.
const WaveletFacts& wavelet_facts(const Wavelet& wavelet);

// The mother wavelet's response at u = scale * omega: the sampler at scale s gives
// sqrt(s dt) wavelet_shape(wavelet, s omega_k). Zero for u <= 0.
double wavelet_shape(const Wavelet& wavelet, double u);

// The centre angular frequency of the wavelet, the omega0 of its grid: 6 (Morlet), 5 (bump).
double wavelet_centre(const Wavelet& wavelet);

// The interval of u outside which wavelet_shape is exactly 0 (bump) or below 1e-16 of its peak
// (Morlet, above the centre; below it the Morlet is cut only at u = 0).
std::pair<double, double> wavelet_support(const Wavelet& wavelet);

// ---------------------------------------------------------------------------------------------
// Samplers: each wavelet at one scale on the positive bins [begin, end) of an n-point DFT grid,
// exactly zero on every other bin. operator()(k) is the wavelet at bin k.

// DFT bin k as a signed frequency index: k up to n/2, then k - n.
Eigen::ArrayXd signed_bins(long n);

// The Morlet: `end` is at most n/2 + 1 and the wavelet underflows to exactly zero on every
// positive bin from `end` on.
struct MorletBins {
    double scale;
    double omega0;
    double amplitude;
    double radians_per_bin;
    long end;

    MorletBins(long n, double scale_, double dt, double omega0_);

    static constexpr long begin = 1;  // the first positive bin

    double operator()(long k) const {
        const double f = (static_cast<double>(k) * radians_per_bin) * scale;
        return amplitude * std::exp(((f - omega0) * (f - omega0)) * -0.5);
    }
    // d ln(shape) / du at bin k, for the second-order estimate's time-weighted wavelet.
    double log_derivative(long k) const {
        return omega0 - (static_cast<double>(k) * radians_per_bin) * scale;
    }
};

// The bump: its support mu - sigma < s omega < mu + sigma lies within [begin, end).
struct BumpBins {
    double scale;
    double mu;
    double sigma;
    double amplitude;
    double radians_per_bin;
    long begin = 1;
    long end;

    BumpBins(long n, double scale_, double dt, double mu_, double sigma_);

    double operator()(long k) const {
        const double z = ((static_cast<double>(k) * radians_per_bin) * scale - mu) / sigma;
        const double inside = 1.0 - z * z;
        return (inside > 0.0) ? amplitude * std::exp(1.0 - 1.0 / inside) : 0.0;
    }
    // d ln(shape) / du at bin k inside the support: -2 z / (sigma (1 - z^2)^2).
    double log_derivative(long k) const {
        const double z = ((static_cast<double>(k) * radians_per_bin) * scale - mu) / sigma;
        const double inside = 1.0 - z * z;
        return (inside > 0.0) ? -2.0 * z / (sigma * inside * inside) : 0.0;
    }
};

// The Morse: positive bins up to its support's upper end, where it is below 1e-16 of its peak.
struct MorseBins {
    double scale;
    MorseShape shape;
    double amplitude;
    double radians_per_bin;
    long end;

    MorseBins(long n, double scale_, double dt, const WaveletFacts& facts);

    static constexpr long begin = 1;

    double operator()(long k) const {
        const double u = (static_cast<double>(k) * radians_per_bin) * scale;
        return amplitude * std::exp(shape.beta * std::log(u) - std::pow(u, shape.gamma));
    }
    double log_derivative(long k) const {
        return shape.log_derivative((static_cast<double>(k) * radians_per_bin) * scale);
    }
};

// Calls use(bins) with the sampler of `type` at `scale` (omega0 is the Morlet's centre as the
// caller's grid has it).
template <typename Use>
decltype(auto) sample_wavelet(const Wavelet& wavelet, long n, double scale, double dt,
                              double omega0, Use&& use) {
    if (wavelet.type == WaveletType::Bump) {
        return use(BumpBins(n, scale, dt, bump_centre, bump_width));
    }
    if (wavelet.type == WaveletType::Morse) {
        return use(MorseBins(n, scale, dt, wavelet_facts(wavelet)));
    }
    return use(MorletBins(n, scale, dt, omega0));
}

// -i nu_k psi_k, with nu the grid in radians per unit of dt: the derivative filter of a wavelet
// sampled on the n-point grid.
ComplexVector derivative_filter(const ComplexVector& psi, double dt);

}  // namespace quelm::detail
