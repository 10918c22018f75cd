// Private: rebuilding a signal from the rows of a spectrum. Every inverse (ifsst, iwsst, their
// band and row forms), both mode functions (ifsst_modes, iwsst_modes) and the Python module read
// their rules from here (the Python module through them), so that they check and weigh rows alike:
//
//   - Fourier rows: the window's checks, the FFT length, each row's weight, and where a spectrum
//     cut by a frequency range lies on the grid of its FFT length;
//   - wavelet rows: the scaling's check, the positive-frequency check, each row's weight;
//   - row ranges: which ranges of rows a row form accepts.
#pragma once

#include "common.hpp"
#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <utility>

namespace quelm::detail {

// ---------------------------------------------------------------------------------------------
// Fourier rows

// Throws std::invalid_argument for a window of fewer than 2 samples.
void require_window(const Vector& window);

// Checks that a spectrum of `rows` rows can be rebuilt with `window` and returns its FFT length M:
// options.fft_size when given (the spectrum must then have floor(M/2) + 1 rows), else learnt from
// the rows: 2 (rows - 1) when that holds the window, else the odd 2 rows - 1 (so a spectrum of
// floor(L/2) + 1 rows is read with M = L). Throws std::invalid_argument for a window of fewer than
// 2 samples or zero at its centre, a negative fft_size or one below the window's length, or rows
// that no FFT length of at least the window's gives.
long require_invertible(Eigen::Index rows, const Vector& window, const Options& options = {});

// The weight of each of the `rows` rows in the inverse of a spectrum made with `window` and FFT
// length `fft_size` (0: learnt from the rows as require_invertible does):
// x[t] = sum_k weights[k] Re T[k, t].
Vector ifsst_row_weights(const Vector& window, Eigen::Index rows, long fft_size = 0);

// Where the `rows` rows of a spectrum lie on the grid of their FFT length: rows offset ..
// offset + rows - 1 of the floor(fft_size/2) + 1 rows of the whole spectrum. A spectrum made with
// a frequency range has fewer rows than its FFT length (options.fft_size, else the window's
// length) gives: its rows are placed by their frequencies, evenly spaced on the bins. Any other
// spectrum starts at row 0 (its first frequency must then be 0 unless options.fft_size is given)
// and its FFT length is require_invertible's. `frequencies` is a checked axis of at least `rows`
// entries. Throws std::invalid_argument for what require_invertible refuses and for rows that do
// not lie on the bins of the grid.
struct GridPlacement {
    long fft_size;
    Eigen::Index offset;
};
GridPlacement place_on_grid(Eigen::Index rows, const Vector& window, const Vector& frequencies,
                       const Options& options = {});

// The weights of the rows `rows` of a spectrum placed by place_on_grid.
Vector ifsst_band_weights(const Vector& window, const GridPlacement& grid, RowBand rows);

// ---------------------------------------------------------------------------------------------
// Wavelet rows

// Throws std::invalid_argument for a value that is no Scaling.
void require_valid_scaling(Scaling scaling);

// The inverse divides by the square root of each row's frequency: throws std::invalid_argument
// naming the first of frequencies[first .. first + count - 1] that is not positive and finite.
void require_positive_frequencies(const Vector& frequencies, Eigen::Index first,
                                  Eigen::Index count);

// The weight of each of the first `rows` rows of an axis in the inverse,
// x[n] = sum_i weights[i] Re T[i, n]: for Scaling::coefficients C g_i / sqrt(f_i) with g the
// gradient of those rows' frequencies, and 1 for a single row; for Scaling::amplitude 1 for
// every row. Throws std::invalid_argument for a value that is
// no Scaling and, with Scaling::coefficients, for frequencies that are not positive and finite.
Vector iwsst_row_weights(const Vector& frequencies, Eigen::Index rows, const Options& options = {});

// The weights C steps[i] / sqrt(frequencies[i]) (1 with Scaling::amplitude) of rows first ..
// first + count - 1, from the caller's steps. Checks the scaling and, with Scaling::coefficients,
// those rows' frequencies as iwsst_row_weights does.
Vector iwsst_weights_from_steps(const Vector& frequencies, const Vector& steps,
                                Eigen::Index first, Eigen::Index count, const Options& options);

// ---------------------------------------------------------------------------------------------
// Row ranges

// A row form rebuilds rows first .. last, both included: none when last < first, else
// 0 <= first <= last < rows. Throws std::invalid_argument naming the range for any other.
void require_row_range(Eigen::Index first, Eigen::Index last, Eigen::Index rows);

}  // namespace quelm::detail
