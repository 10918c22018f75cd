// How a transform runs: the one options record every transform and inverse takes.
//
// Every field's default keeps the plain behaviour (one thread, the results documented for each
// transform), so `Options{}` and the overloads without options give the same results. Each
// transform reads the fields that concern it and ignores the others.
//
// Adding an option: what else changes, so that every caller checks and applies it alike. An
// option lives in the plan of each transform that reads it (plans.hpp): the plan checks it once,
// when it is made, resolves its default and fixes what it implies; the free functions, the parts,
// the channels and the Python module all run through the plans, and the Python module hands the
// core every option as one record by name, so they need nothing more. Three files:
//   1. here: the field, its default (today's results) and its meaning, and its name in
//      for_each_option, by which the Python module converts it (a field of a type no option has
//      yet also needs its conversion, a read_field overload in python/arrays.cpp);
//   2. the plan's source: src/fsst.cpp (FsstPlan), src/plain.cpp (StftPlan, CwtPlan),
//      src/wsst.cpp (WsstPlan): its check in the checks the plan's State hands PlanSettings
//      (or, when every forward transform reads it, in check_forward_options, src/options.cpp),
//      what it fixes in the plan's setup, and its use in execute; an inverse that reads it,
//      rebuild.cpp (the row weights), which the plans' and the free inverses share, as they
//      share the weighted row sum (weighted_row_sum, src/kernels.hpp);
//   3. python/quelm/_transforms.py: the keyword of the transform objects and of the free
//      functions, its default and its type check, once (the objects' options are the record the
//      core reads, and the Dask layer asks the objects).
// Then its text and its tests: python/quelm-stubs/__init__.pyi (the signatures and docstrings;
// the tests check them against the package), README.md, the (function, option) table in
// tests/cpp/test_options.cpp and tests/python/test_options.py. A live stream that takes it also
// takes the keyword in python/quelm/_streams.py. An option of the package alone (nan_policy,
// axis) is python/quelm/_transforms.py, the stubs and README.md only.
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

    // Octaves of scales the wavelet transforms (wsst and cwt) add below their grid's lowest row
    // (two cycles per signal length): the grid is that of a signal 2^octaves_below times longer,
    // so its lowest row lies at 2 / 2^octaves_below cycles per signal length, and content slower
    // than two cycles (a trend, the slow swell of a seismogram, what a padding adds) has rows to
    // land on and comes back from the inverse. 0 (the default) keeps the grid; 0 to 16.
    int octaves_below = 0;
};

// Every field of `options` by its name, in the order above: visit(name, field) for each, so that a
// caller that converts options by name (the Python module) needs no list of its own.
template <typename OptionsRecord, typename Visit>
void for_each_option(OptionsRecord& options, Visit&& visit) {
    visit("workers", options.workers);
    visit("hop", options.hop);
    visit("fft_size", options.fft_size);
    visit("padding", options.padding);
    visit("freqrange", options.freqrange);
    visit("order", options.order);
    visit("scaling", options.scaling);
    visit("octaves_below", options.octaves_below);
}

// ---------------------------------------------------------------------------------------------
// Checked and resolved once, in the library. Every transform and inverse applies these checks on
// entry; a caller that converts its own arguments (the Python module) calls them to refuse a value
// before any work starts. Each throws std::invalid_argument naming the first value it refuses.

// The number of threads `workers` stands for (see Options::workers): 0 and values below minus the
// number of cores are refused.
int resolve_workers(int workers);

// The fields every forward transform reads (fsst, stft, wsst, cwt and their channel forms):
// workers, hop (at least 1) and freqrange (no NaN end; fmin > fmax is an empty band). The
// transforms call it on entry. fft_size is the Fourier transforms' own check (it must hold the
// window), padding and scaling are resolved by the transforms that read them.
void check_forward_options(const Options& options);

}  // namespace quelm
