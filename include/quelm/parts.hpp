// The columns of one part of a longer signal: what a chunked computation (one chunk of a long
// recording at a time, on any number of machines) asks of the transforms.
//
// A part is given by the samples that cover its columns plus the halo they read, where those
// samples sit in the whole signal, and the whole signal's length. The result holds exactly the
// columns first_column .. first_column + columns - 1 of the transform of the whole signal with
// the same options: on the whole signal's frequency grid (wsst and cwt build their grid from the
// whole length), its times, and its padding at its true ends.
//
// Where the samples sit. samples[i] is the whole signal's sample at position offset + i. For the
// zero, reflect and symmetric paddings the samples lie within the signal (0 <= offset and
// offset + size <= total_length) and the padding is derived from them at the true ends (the
// mirror images of a reflect padding must then be among the samples). Periodic padding takes its
// halo from the other end of the signal, which only the caller holds: the samples may then
// reach beyond either end, samples[i] holding the signal at (offset + i) mod total_length.
//
// FSST and STFT. Column j reads the L window samples about sample j * hop and nothing else, so a
// part equals the whole transform's columns bit for bit. fourier_halo gives the samples a part
// needs on either side of its columns' samples.
//
// WSST and CWT. The whole transform is one circular FFT of the (padded) signal, so every column
// depends on every sample, but through wavelets that decay: a part is transformed on its samples
// within wavelet_halo of its columns, and differs from the whole by what the longest wavelet in
// use puts beyond that halo (docs/maths.md derives the bound: about 1e-12 of the wavelet's
// l1 norm times the largest absolute sample). A coefficient whose estimate lies within that
// difference of the midpoint between two rows may land on the neighbouring row.
//
// Argument errors throw std::invalid_argument naming the value: samples that do not cover what
// the columns read, columns beyond the whole transform's, a negative length.
#pragma once

#include "quelm/cwt.hpp"
#include "quelm/fsst.hpp"
#include "quelm/options.hpp"
#include "quelm/plain.hpp"
#include "quelm/types.hpp"
#include "quelm/wsst.hpp"

#include <cstdint>
#include <utility>

namespace quelm {

struct SignalPart {
    std::int64_t offset = 0;        // position in the whole signal of the first sample given
    std::int64_t total_length = 0;  // samples in the whole signal
    std::int64_t first_column = 0;  // first column of the whole transform returned
    std::int64_t columns = 0;       // columns returned
};

// Samples read before and after the sample of a column: a window of L samples centred on
// floor(L/2) reads floor(L/2) before and L - 1 - floor(L/2) after.
struct Halo {
    std::int64_t before = 0;
    std::int64_t after = 0;
};

// The halo of fsst and stft for a window of `window_length` samples (the fft_size does not
// enter: the frame beyond the window is zero).
Halo fourier_halo(std::int64_t window_length);

// The halo of wsst and cwt on a signal of `total_length` samples: ceil(c s) + 1 samples on each
// side, with s the largest scale (in samples) the options' frequency range uses and c the reach
// of the wavelet's kernel, 8 for the Morlet (its Gaussian envelope) and 1200 for the bump (its
// kernel decays slowly: docs/maths.md). For the whole grid the longest wavelet spans about the
// whole signal; a frequency range raises the lowest frequency and shortens the halo.
Halo wavelet_halo(std::int64_t total_length, double sample_rate, const Wavelet& wavelet,
                  int num_voices, const Options& options = {});

// The parts of the four transforms: each equals (as stated above) the columns of the whole
// transform with the same arguments.
FsstResult fsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Vector& window, double threshold, const Options& options = {});
StftSpectrum stft(const Vector& samples, const SignalPart& part, double sample_rate,
                  const Vector& window, const Options& options = {});
WsstResult wsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, double threshold,
                const Options& options = {});
CwtSpectrum cwt(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, const Options& options = {});

// The same written where the caller wants it (fsst's `into`, fsst.hpp), in either precision: a
// float part is computed in float32 as fsst<float> and the others compute the whole signal, so
// its columns equal theirs bit for bit (fsst, stft) or as stated above (wsst, cwt).
FsstResult fsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Vector& window, double threshold, const Options& options,
                const Destination<double>& into);
FsstResultF fsst(const VectorF& samples, const SignalPart& part, double sample_rate,
                 const Vector& window, double threshold, const Options& options,
                 const Destination<float>& into);
StftSpectrum stft(const Vector& samples, const SignalPart& part, double sample_rate,
                  const Vector& window, const Options& options, const Destination<double>& into);
StftSpectrumF stft(const VectorF& samples, const SignalPart& part, double sample_rate,
                   const Vector& window, const Options& options, const Destination<float>& into);
WsstResult wsst(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, double threshold, const Options& options,
                const Destination<double>& into);
WsstResultF wsst(const VectorF& samples, const SignalPart& part, double sample_rate,
                 const Wavelet& wavelet, int num_voices, double threshold, const Options& options,
                 const Destination<float>& into);
CwtSpectrum cwt(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, const Options& options,
                const Destination<double>& into);
CwtSpectrumF cwt(const VectorF& samples, const SignalPart& part, double sample_rate,
                 const Wavelet& wavelet, int num_voices, const Options& options,
                 const Destination<float>& into);

}  // namespace quelm
