// The plain (unsqueezed) transforms with the options of the synchrosqueezed ones: the short-time
// Fourier transform and the continuous wavelet transform, on the grids, hops, paddings and
// frequency ranges that fsst and wsst use, so the two pictures can be put side by side.
//
// Options read here:
//  - hop: column j is the frame (STFT) or the coefficients (CWT) at sample j * hop; there are
//    ceil(N / hop) columns and times[j] = j * hop / fs.
//  - fft_size (STFT): the FFT length M >= L; rows are the bins k fs / M, k = 0 .. floor(M/2).
//  - padding: how the signal continues beyond its ends. The STFT's frames read the padded samples
//    (zero by default). The CWT is circular on N samples by default (periodic); with zero, reflect
//    or symmetric padding the signal is extended on both sides to a length P, the smallest
//    2^a 3^b 5^c 7^d at least 2N, with floor((P - N) / 2) samples before it, and transformed on P
//    points, exactly as wsst pads. The scale grid and the columns are those of the unpadded signal in every case.
//  - freqrange: only the rows whose frequency lies in [fmin, fmax] are computed and returned.
//  - workers: threads (see Options); results are bit-identical for every count.
// Argument errors throw std::invalid_argument naming the value; failed allocations
// std::bad_alloc.
#pragma once

#include "quelm/cwt.hpp"
#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <utility>

namespace quelm {

template <typename T>
struct StftSpectrumOf {
    ComplexMatrixOf<T> spectrum;  // rows within the range x ceil(N / hop) columns
    Vector frequencies;           // Hz, ascending
    Vector times;                 // seconds
};
using StftSpectrum = StftSpectrumOf<double>;
using StftSpectrumF = StftSpectrumOf<float>;

// The short-time Fourier transform with `window`, phase centred on each frame's centre sample,
// exactly as the first stage of fsst (Stft::compute) on the options' grid.
StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options = {});
// In either precision (stft<float>: float32 frames, FFTs and result); instantiated for float and
// double.
template <typename T>
StftSpectrumOf<T> stft(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                       const Options& options = {});
// Written where the caller wants it (fsst's `into`, fsst.hpp); the spectrum member stays empty.
StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options, const Destination<double>& into);
StftSpectrumF stft(const VectorF& signal, double sample_rate, const Vector& window,
                   const Options& options, const Destination<float>& into);

template <typename T>
struct CwtSpectrumOf {
    ComplexMatrixOf<T> coefficients;  // rows within the range x ceil(N / hop) columns
    Vector scales;                    // samples, descending (one per row)
    Vector frequencies;               // Hz, ascending: fs omega0 / (2 pi scale)
    Vector times;                     // seconds
};
using CwtSpectrum = CwtSpectrumOf<double>;
using CwtSpectrumF = CwtSpectrumOf<float>;

// The wavelet coefficients W of Cwt::compute on the default grid of N samples, rows in ascending
// frequency (the order of wsst's rows).
CwtSpectrum cwt(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                const Options& options = {});
template <typename T>
CwtSpectrumOf<T> cwt(const VectorOf<T>& signal, double sample_rate, const Wavelet& wavelet,
                     int num_voices, const Options& options = {});
CwtSpectrum cwt(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                const Options& options, const Destination<double>& into);
CwtSpectrumF cwt(const VectorF& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                 const Options& options, const Destination<float>& into);

}  // namespace quelm
