// Symmetric analysis windows for the short-time Fourier transform.
//
// Every window is symmetric about (N - 1)/2 with denominators N - 1, and is not normalised.
// A length of zero or below gives an empty window, a length of 1 gives [1.0] whatever the shape
// parameter. A length whose storage cannot be allocated throws std::bad_alloc.
#pragma once

#include "quelm/types.hpp"

namespace quelm::windows {

// w[n] = I0(beta * sqrt(1 - (2n/(N-1) - 1)^2)) / I0(beta). The sign of beta does not matter.
// For |beta| > 30 the ratio is computed with the exponentially scaled I0 (its asymptotic
// expansion), so a large beta, whose I0 overflows, still gives the true, finite window. Throws
// std::invalid_argument for a beta that is not finite.
Vector kaiser(long length, double beta);

// w[n] = 0.54 - 0.46 cos(2 pi n / (N-1)).
Vector hamming(long length);

// w[n] = 0.5 (1 - cos(2 pi n / (N-1))); the end samples are exactly zero.
Vector hann(long length);

// w[n] = exp(-0.5 ((n - (N-1)/2) / sigma)^2); sigma <= 0 selects the default width N/6.
Vector gaussian(long length, double sigma);

namespace detail {
// Modified Bessel function of the first kind, order zero, by its power series: terms are added
// until one falls below 1e-15 of the sum, at most 49 of them (accurate for |x| up to 30; kaiser
// uses it only there).
double bessel_i0(double x);
}  // namespace detail

}  // namespace quelm::windows
