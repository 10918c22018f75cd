// Fourier synchrosqueezing: the short-time Fourier transform with a window and with its
// derivative, the instantaneous-frequency estimate, the squeezing, and the inverse.
//
// Conventions. x is the signal (N samples), g the analysis window (L samples, L >= 2), fs the
// sample rate in Hz, M the FFT length (L unless given) and R = floor(M/2) + 1 the number of rows.
// The hop is one sample: column t is the frame centred on sample t, and its phase refers to that
// centre sample,
//
//     S[k, t] = sum_{m=0}^{L-1} x[t - floor(L/2) + m] g[m] exp(-2 pi i k (m - floor(L/2)) / M),
//
// with x taken as zero outside 0 .. N-1. Row k is the bin k fs / M (for an even M the last row is
// exactly fs/2). Because the phase is centred, the synchrosqueezed spectrum T (each cell moved
// within its column to the row nearest its instantaneous frequency) is inverted column by column:
//
//     x[t] = Re(sum_k c_k T[k, t]) / (M g[floor(L/2)]),  c_0 = 1, c_k = 2, c_{R-1} = 1 for even M.
//
// The squeeze folds about 0 Hz and Nyquist (see synchrosqueeze), so this inverse is exact up to
// the cells the threshold drops.
//
// `threshold` is an absolute magnitude; pass default_threshold(signal) (types.hpp), 1e-6 times
// the largest absolute sample, for the default of the Python module.
//
// Argument errors throw std::invalid_argument with a message naming the value; failed
// allocations throw std::bad_alloc.
#pragma once

#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <utility>

namespace quelm {

struct StftResult {
    ComplexMatrix spectrum;             // R x N, with the window
    ComplexMatrix derivative_spectrum;  // R x N, with the derivative window
    Vector frequencies;                 // R, Hz
    Vector times;                       // N, seconds
};

class Stft {
public:
    // `fft_size` 0 selects the window's length. Throws std::invalid_argument for a window of
    // fewer than 2 samples, or a non-zero fft_size below the window's length or beyond 32 bits.
    Stft(const Vector& window, long fft_size);

    // Central difference per sample with the window taken as zero outside its samples:
    // d[0] = g[1]/2, d[i] = (g[i+1] - g[i-1])/2, d[L-1] = -g[L-2]/2. No sample-rate factor.
    static Vector compute_window_derivative(const Vector& window);

    // Writes the R bins of the frame of `window` centred on sample `center` to out[0 .. R-1].
    void compute_fft_column(const Vector& signal, const Vector& window, long center,
                            std::complex<double>* out) const;

    // Both spectra and both axes. Throws std::invalid_argument for a sample rate that is not
    // finite and positive.
    StftResult compute(const Vector& signal, double sample_rate) const;

    const Vector& window() const noexcept { return window_; }
    const Vector& window_derivative() const noexcept { return window_derivative_; }
    long fft_size() const noexcept { return fft_size_; }
    long num_rows() const noexcept { return fft_size_ / 2 + 1; }

private:
    Vector window_;
    Vector window_derivative_;
    long fft_size_;
};

// Instantaneous frequency in Hz of every cell: omega = f[k] - fs Im(D/S) / (2 pi), not clamped
// (synchrosqueeze folds estimates below 0 Hz or above fs/2 back onto the axis); cells whose
// magnitude is not above `threshold` keep their row's frequency f[k].
RealMatrix compute_phase_transform(const StftResult& stft, double sample_rate, double threshold);

// The windows of the second-order estimate, beside g and its derivative g' (Stft's): g'' (the
// same central difference applied to g'), and u g and u g' with u = m - floor(L/2) the offset of
// sample m from the frame's centre.
struct SecondOrderWindows {
    Vector second_derivative;       // g''
    Vector time_weighted;           // u g
    Vector time_weighted_derivative;  // u g'
    explicit SecondOrderWindows(const Vector& window);
};

// The second-order estimate in Hz of every cell of the short-time transform of `signal` with
// `window` (FFT length fft_size, 0 for the window's): the first-order estimate of
// compute_phase_transform corrected by the chirp rate times the group-delay offset,
//
//     omega2 = omega - fs Im(r S_ug / S) / (2 pi),
//     r = (S_g'' S - S_g'^2) / (S_ug S_g' - S_ug' S),
//
// exact for a linear chirp under a Gaussian envelope; where |S_ug S_g' - S_ug' S| is not above
// 1e-3 |S|^2 the chirp rate is ill-conditioned and the first-order estimate stands. Not clamped;
// cells whose magnitude is not above `threshold` keep their row's frequency. With
// synchrosqueeze this is the definition of fsst with order 2.
RealMatrix compute_second_order_phase_transform(const Vector& signal, double sample_rate,
                                                const Vector& window, double threshold,
                                                long fft_size = 0);

// Moves each cell whose magnitude is above `threshold`, within its column, to the row nearest its
// estimate (rows evenly spaced from frequencies[0] = 0 Hz to frequencies[R-1], halfway cases
// upwards) and sums what lands on the same row. Cells at or below the threshold are dropped.
// The axis is the one-sided axis of a real signal, folded about 0 Hz and `nyquist` (fs/2): a
// cell whose estimate lies below 0 Hz or above Nyquist goes, conjugated, to the row of its mirror
// image (-f, or fs - f), clamped to the axis; a cell that reaches row 0, or the last row when it
// lies exactly at `nyquist`, from another row brings its mirror image along and adds 2 Re of
// itself. So the inverse of the squeezed spectrum is that of the plain one. A cell whose
// magnitude is NaN is moved like a strong one; compute_phase_transform leaves it in its own row,
// so NaN in the signal gives NaN in the columns whose frames cover it.
ComplexMatrix synchrosqueeze(const ComplexMatrix& spectrum, const RealMatrix& inst_freq,
                             const Vector& frequencies, double threshold, double nyquist);

template <typename T>
struct FsstResultOf {
    ComplexMatrixOf<T> spectrum;  // R x N, R = floor(L/2) + 1
    Vector frequencies;           // R, Hz, ascending
    Vector times;                 // N, seconds
};
using FsstResult = FsstResultOf<double>;
using FsstResultF = FsstResultOf<float>;

// The synchrosqueezed transform with FFT length L. It equals the composition Stft::compute,
// compute_phase_transform, synchrosqueeze (which stays the definition), but is computed a block of
// columns at a time straight into the result, with no intermediate matrix, on options.workers
// threads. Cells whose estimate lies within rounding of the midpoint between two rows may land on
// the neighbouring row.
FsstResult fsst(const Vector& signal, double sample_rate, const Vector& window, double threshold,
                const Options& options = {});

// The same in either precision: fsst<float> (a float signal) is computed in float32 (frames,
// FFTs, sums, result; each cell's estimate in double from its bins; see docs/maths.md for the
// accuracy against double), and
// fsst<double> is the function above. Instantiated for float and double.
template <typename T>
FsstResultOf<T> fsst(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                     double threshold, const Options& options = {});

// The same written where the caller wants it: `into(rows, columns)` is called once, before any
// cell is computed, and returns the array to write (of that shape: unit stride down each column,
// any column spacing). The result's spectrum stays empty; its axes are filled.
FsstResult fsst(const Vector& signal, double sample_rate, const Vector& window, double threshold,
                const Options& options, const Destination<double>& into);
FsstResultF fsst(const VectorF& signal, double sample_rate, const Vector& window,
                 double threshold, const Options& options, const Destination<float>& into);

// Rebuilds the signal from all rows of a spectrum made with `window`. The spectrum is read where
// it lies (a view of any column spacing); the extra memory is O(N). The FFT length M is
// options.fft_size when given (the spectrum must then have floor(M/2) + 1 rows), else learnt
// from the R rows: 2 (R - 1) when that is at least the window's length, else 2 R - 1 (an odd M
// and M - 1 give the same rows, so an odd fft_size beyond the window must be passed). Throws
// std::invalid_argument for fewer rows than floor(L/2) + 1.
Vector ifsst(ComplexMatrixView spectrum, const Vector& window, const Options& options = {});
Vector ifsst(const FsstResult& result, const Vector& window, const Options& options = {});
// A complex64 spectrum is rebuilt in float32 (every inverse below has this overload too).
VectorF ifsst(ComplexMatrixViewF spectrum, const Vector& window, const Options& options = {});

// Rebuilds only the rows with fmin <= frequencies[k] <= fmax. `frequencies` must hold at least
// one ascending entry per row; an empty band gives N zeros. The time grows with the band's rows.
// A spectrum made with options.freqrange (fewer rows than its FFT length M gives: M is
// options.fft_size when given, else the window's length) is read where its rows lie on the bins
// of M, found from their evenly spaced frequencies; a spectrum of all rows whose first frequency
// is not 0 needs the fft_size it was made with. Throws std::invalid_argument for rows that do
// not lie on the bins.
Vector ifsst(ComplexMatrixView spectrum, const Vector& window, const Vector& frequencies,
             const std::pair<double, double>& freqrange, const Options& options = {});
VectorF ifsst(ComplexMatrixViewF spectrum, const Vector& window, const Vector& frequencies,
              const std::pair<double, double>& freqrange, const Options& options = {});

// The synchrosqueezed transform of a signal that arrives a block at a time (a sensor, a sound
// card): the columns returned by push and flush, put side by side, are fsst of the whole signal
// with the same arguments, bit for bit, whatever the sizes of the blocks. Column t needs the
// samples up to t + latency() (half a window: ceil(L/2) - 1 samples), and with reflect or
// symmetric padding the columns of the first half window also need the samples they mirror. The
// stream holds those samples only, O(L + block) memory.
//
// `threshold` is absolute: fsst's usual default, relative to the whole signal's largest sample,
// cannot be known before the end. Options: hop, fft_size, freqrange, workers (a long block is
// shared out as fsst does), and padding zero (the default), reflect or symmetric; periodic
// padding needs the end of the signal before its start and throws std::invalid_argument, as do
// the arguments fsst refuses.
//
// Calls from several threads take turns (push, flush and the getters hold the stream's lock): the
// columns returned follow the order in which the stream took the blocks.
class FsstStream {
public:
    FsstStream(double sample_rate, const Vector& window, double threshold,
               const Options& options = {});
    ~FsstStream();
    FsstStream(FsstStream&&) noexcept;
    FsstStream& operator=(FsstStream&&) noexcept;

    // Takes the next samples (any number, none included) and returns the columns they complete,
    // R x k (R the rows of frequencies()), following those returned before.
    ComplexMatrix push(const Eigen::Ref<const Vector>& block);

    // Ends the signal and returns the columns left. After it, push and flush throw
    // std::invalid_argument.
    ComplexMatrix flush();

    Vector frequencies() const;  // Hz, the rows returned
    std::int64_t samples_pushed() const noexcept;
    std::int64_t columns_returned() const noexcept;
    std::int64_t latency() const noexcept;  // samples after a column's own one that it needs

protected:
    // `squeezed` false: the columns of the plain stft (plain.hpp) instead.
    FsstStream(double sample_rate, const Vector& window, double threshold, const Options& options,
               bool squeezed);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The same for the plain short-time Fourier transform: the columns returned, side by side, are
// stft (plain.hpp) of the whole signal with the same options, bit for bit.
class StftStream : private FsstStream {
public:
    StftStream(double sample_rate, const Vector& window, const Options& options = {});
    using FsstStream::columns_returned;
    using FsstStream::flush;
    using FsstStream::frequencies;
    using FsstStream::latency;
    using FsstStream::push;
    using FsstStream::samples_pushed;
};

// Rebuilds from the rows first_row .. last_row, both included (empty when last_row < first_row).
// Throws std::invalid_argument, as iwsst_rows does, for a non-empty range that leaves the rows
// 0 .. R - 1.
Vector ifsst_rows(ComplexMatrixView spectrum, const Vector& window, long first_row, long last_row,
                  const Options& options = {});
VectorF ifsst_rows(ComplexMatrixViewF spectrum, const Vector& window, long first_row,
                   long last_row, const Options& options = {});

}  // namespace quelm
