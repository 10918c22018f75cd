// The continuous wavelet transform with the analytic Morlet wavelet or the bump wavelet.
//
// Conventions. N is the signal length and the FFT length: the transform is circular (the signal
// is taken as periodic, neither padded nor extended). Scales are in samples; the wavelet at scale
// s peaks at omega0 / s radians per sample, that is at fs omega0 / (2 pi s) Hz. In the frequency
// domain, on the DFT grid omega_k (radians per sample, bin N/2 counted as positive),
//
//     psi_hat_k = pi^(-1/4) sqrt(s dt) exp(-(s omega_k - omega0)^2 / 2)   for omega_k > 0,
//
// and 0 elsewhere (the bump wavelet: below), so every coefficient row is an analytic band-pass
// version of the signal:
//
//     W[j, n]  = (1/N) sum_k X[k] psi_hat_j[k] exp(2 pi i k n / N),
//     dW[j, n] = (1/N) sum_k X[k] (i nu_k) psi_hat_j[k] exp(2 pi i k n / N),
//
// with X the DFT of the signal and nu_k = omega_k fs; dW is the time derivative of W per second.
//
// The bump wavelet, mu = 5 and sigma = 0.6, with u = s omega_k:
//
//     psi_hat_k = A sqrt(s dt) exp(1 - 1 / (1 - ((u - mu) / sigma)^2))   for |u - mu| < sigma,
//
// and exactly 0 elsewhere: a narrower band than the Morlet's (separates closer frequencies) on a
// compact support. A = 2.400570917230897 is the ratio of its reconstruction constant to the
// Morlet's, so that the inverse serves both wavelets with one constant (docs/maths.md). Its grid
// is built from its centre mu as the Morlet's is from omega0.
#pragma once

#include "quelm/types.hpp"

#include <cstdint>
#include <utility>

namespace quelm {

// The analytic Morlet wavelet (omega0 = 6), the bump wavelet (mu = 5, sigma = 0.6) or the
// generalized Morse wavelet (gamma = 3, beta = 20: A u^20 exp(-u^3), peak at (20/3)^(1/3)).
enum class WaveletType : std::int32_t { Morlet = 0, Bump = 1, Morse = 2 };

// A mother wavelet: its family and, for the generalized Morse, its parameters gamma (the shape
// of the band's fall-off) and beta (its order; beta gamma is the time-bandwidth product P^2).
// Built implicitly from a WaveletType, so that every call taking one takes a Wavelet; the
// defaults give the Morse of WaveletType::Morse, and gamma and beta are ignored by the others.
struct Wavelet {
    WaveletType type = WaveletType::Morlet;
    double gamma = 3.0;
    double beta = 20.0;

    Wavelet() = default;
    Wavelet(WaveletType type_) : type(type_) {}  // NOLINT: implicit by design
    // The generalized Morse wavelet A u^beta exp(-u^gamma), peak at (beta / gamma)^(1 / gamma).
    // Throws std::invalid_argument unless gamma and beta are finite, gamma >= 0.01,
    // beta >= 0.05 and beta / gamma <= 100: beyond, its peak, its amplitude (gamma) or its
    // kernel's reach in time, 10^(13 / beta) scales (beta), no longer fits a double.
    static Wavelet morse(double gamma, double beta);

    operator WaveletType() const noexcept { return type; }  // NOLINT: compares with the enum
};

struct WaveletParams {
    double center_frequency;
    double bandwidth;
};

// The centre angular frequency over 2 pi and the width of the band in u = s omega: {3/pi, 1} for
// Morlet (omega0 = 6, a Gaussian of unit width), {5/(2 pi), 0.6} for the bump.
WaveletParams get_wavelet_params(const Wavelet& wavelet);

// The wavelet at `scale` sampled on the n-point DFT grid, in FFT bin order (empty for n <= 0).
ComplexVector morlet_wavelet_freq(long n, double scale, double dt, double omega0);

// -i nu_k psi_hat_k with nu_k the grid in radians per unit of dt: the conjugate of the Fourier
// transform of the wavelet's time derivative.
ComplexVector morlet_wavelet_freq_derivative(long n, double scale, double dt, double omega0);

// The bump wavelet at `scale` on the n-point DFT grid, in FFT bin order (empty for n <= 0): zero
// outside mu - sigma < scale omega_k < mu + sigma.
ComplexVector bump_wavelet_freq(long n, double scale, double dt, double mu, double sigma);

// -i nu_k psi_hat_k for the bump wavelet, as morlet_wavelet_freq_derivative.
ComplexVector bump_wavelet_freq_derivative(long n, double scale, double dt, double mu,
                                           double sigma);

// The logarithmic grid from omega0/pi (peak at Nyquist) to n omega0/(4 pi) (two cycles per
// signal), ceil(num_voices log2(s_max/s_min)) scales, at least 2, ascending. For n <= 4 the grid
// spans one octave. `sample_rate` does not enter the grid. Throws std::bad_alloc when the grid
// itself cannot be held.
Vector compute_cwt_scales(long n, double sample_rate, int num_voices, double omega0);

// f_j = fs omega0 / (2 pi s_j), in Hz; never above fs / 2 for s_j >= omega0 / pi (the grid's
// first scale is exactly Nyquist's).
Vector scales_to_frequencies(const Vector& scales, double sample_rate, double omega0);

struct CwtResult {
    ComplexMatrix coefficients;  // J x N
    ComplexMatrix derivative;    // J x N, time derivative of coefficients, per second
    Vector scales;               // J, samples
    Vector frequencies;          // J, Hz (descending for the default grid)
    Vector times;                // N, seconds
};

class Cwt {
public:
    // omega0() is the wavelet's centre: 6 for the Morlet, 5 for the bump.
    Cwt(const Wavelet& wavelet, int num_voices);

    // The transform on the default grid compute_cwt_scales(N, sample_rate, num_voices, omega0).
    // Throws std::bad_alloc, before building the grid, when the J x N result cannot be held.
    CwtResult compute(const Vector& signal, double sample_rate) const;

    // The transform on the caller's scales, in the order given. Throws std::invalid_argument for
    // a sample rate that is not finite and positive or a signal beyond the 32-bit FFT length, and
    // std::bad_alloc when the result cannot be held; an empty signal gives J x 0 results without
    // any FFT.
    CwtResult compute(const Vector& signal, double sample_rate, const Vector& scales) const;

    WaveletType wavelet_type() const noexcept { return wavelet_.type; }
    const Wavelet& wavelet() const noexcept { return wavelet_; }
    int num_voices() const noexcept { return num_voices_; }
    double omega0() const noexcept { return omega0_; }

private:
    Wavelet wavelet_;
    int num_voices_;
    double omega0_;
};

}  // namespace quelm
