// Symmetric analysis windows for the short-time Fourier transform.
//
// Every window is symmetric about (N - 1)/2 with denominators N - 1, and is not normalised.
// A length of zero or below gives an empty window, a length of 1 gives [1.0] whatever the shape
// parameter. A length whose storage cannot be allocated throws std::bad_alloc.
#pragma once

#include "quelm/types.hpp"

namespace quelm::windows {

// w[n] = I0(beta * sqrt(1 - (2n/(N-1) - 1)^2)) / I0(beta), the modified Bessel function I0. The
// sign of beta does not matter. Every finite beta gives the window to double precision (the ratio
// is taken of the exponentially scaled function, so I0(beta) may overflow); a NaN or infinite
// beta gives NaN everywhere.
Vector kaiser(long length, double beta);

// w[n] = 0.54 - 0.46 cos(2 pi n / (N-1)).
Vector hamming(long length);

// w[n] = 0.5 (1 - cos(2 pi n / (N-1))); the end samples are exactly zero.
Vector hann(long length);

// w[n] = exp(-0.5 ((n - (N-1)/2) / sigma)^2); sigma <= 0 selects the default width N/6.
Vector gaussian(long length, double sigma);

}  // namespace quelm::windows
