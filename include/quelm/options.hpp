// How a transform runs: the one options record every transform and inverse takes.
//
// Every field's default keeps the plain behaviour (one thread, the results documented for each
// transform), so `Options{}` and the overloads without options give the same results. Each
// transform reads the fields that concern it and ignores the others.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>

namespace quelm {

// How a transform sees the signal beyond its ends.
enum class Padding : std::int32_t {
    transform_default = 0,  // zero for fsst, periodic for wsst
    zero = 1,
    periodic = 2,
    reflect = 3,    // mirrored about the end sample, which is not repeated: c b | a b c | b a
    symmetric = 4,  // mirrored with the end sample repeated:                  b a | a b c | c b
};

// What the rows of a wavelet synchrosqueezed spectrum hold.
enum class Scaling : std::int32_t {
    // The plain sum of the wavelet coefficients squeezed into each row; the inverse weighs each
    // row by its frequency step over the square root of its frequency.
    coefficients = 0,
    // Each coefficient weighted, before it is squeezed, by its scale's weight in the
    // reconstruction integral and by the calibration at its estimated frequency, so that a tone
    // a cos(2 pi f t + phi) shows as a exp(i (2 pi f t + phi)) on its row at every frequency of
    // the grid; the inverse is the real part of the sum of the rows.
    amplitude = 1,
};

struct Options {
    // Not an aggregate, so that a brace pair such as a band {fmin, fmax} passed where an overload
    // takes either a band or options can only mean the band. Set fields by name.
    Options() noexcept {}

    // Threads, as in scipy.fft: 1 (the default) runs on the calling thread and starts no thread;
    // n > 1 uses n threads, the caller among them; -1 uses every core, -2 all but one, and so on.
    // 0 and values below minus the number of cores throw std::invalid_argument. Results are
    // bit-identical for every number of workers: each result cell is summed by one thread in one
    // fixed order.
    int workers = 1;

    // Samples between consecutive result columns: column j belongs to sample j * hop (forward
    // transforms). 1 keeps every sample.
    std::int64_t hop = 1;

    // FFT length of the short-time transform; 0 means the window's length.
    std::int64_t fft_size = 0;

    Padding padding = Padding::transform_default;

    // Only rows whose frequency lies in [first, second] Hz are computed and returned; cells
    // squeezed to frequencies outside are dropped. The default keeps every row.
    std::pair<double, double> freqrange{-std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::infinity()};

    // The order of the instantaneous-frequency estimate that fsst and wsst squeeze with: 1, or 2
    // for the second-order estimate, which corrects the first by the chirp rate times the
    // group-delay offset and so squeezes chirps as tightly as tones (three more transforms per
    // column or scale). Anything else throws std::invalid_argument.
    int order = 1;

    // The wavelet transforms' scaling (wsst and iwsst; the Fourier transforms ignore it). An
    // inverse must be given the scaling its forward transform used.
    Scaling scaling = Scaling::coefficients;
};

}  // namespace quelm
