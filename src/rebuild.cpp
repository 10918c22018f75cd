/*
 * Turns the layout of a spectrum's rows into the weights that rebuild a signal as a weighted sum
 * of their real parts, and refuses input for which that sum has no meaning. On the Fourier side
 * the FFT length is settled first, then the position of the rows on its grid, then the weights,
 * since each step relies on the one before. On the wavelet side the weights come from the row
 * frequencies and the steps between them. The functions share no state: results pass through
 * return values, and bad input ends in std::invalid_argument.
 */
#include "common.hpp"
#include "rebuild.hpp"

#include "quelm/wsst.hpp"
#include "wavelets.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quelm {

// ---------------------------------------------------------------------------------------------
// Fourier rows

void detail::require_window(const Vector& window) {
    if (window.size() < 2) {
        throw std::invalid_argument("window must have at least 2 samples, got " +
                                    std::to_string(window.size()));
    }
}

long detail::require_invertible(Eigen::Index spectrum_rows, const Vector& window,
                                const Options& options) {
    // Comes first because the centre sample is read further down, and an empty window has none.
    require_window(window);
    const long length = static_cast<long>(window.size());
    const long rows = static_cast<long>(spectrum_rows);
    // A negative fft_size is caught here too, being smaller than any window length.
    if (options.fft_size != 0 && options.fft_size < length) {
        throw std::invalid_argument("fft_size " + std::to_string(options.fft_size) +
                                    " is smaller than the window's " + std::to_string(length) +
                                    " samples");
    }
    // Without fft_size the window's length is the shortest FFT length possible, so `needed` is
    // then a minimum: more rows are accepted and read as a longer, zero-padded FFT.
    const long fft_size = options.fft_size != 0 ? static_cast<long>(options.fft_size) : length;
    const long needed = fft_size / 2 + 1;
    if (rows < needed) {
        // Most often a spectrum made with a frequency range, which the band form places.
        throw std::invalid_argument(
            "spectrum has " + std::to_string(rows) + " rows but " + std::to_string(needed) +
            " are needed for a window of " + std::to_string(length) + " samples" +
            (options.fft_size != 0 ? " and fft_size " + std::to_string(options.fft_size) : "") +
            "; for a spectrum made with freqrange, pass its frequencies and a band: "
            "ifsst(spectrum, window, frequencies, freqrange)");
    }
    // Too few rows were refused above, so this catches a surplus: a given fft_size allows exactly
    // one row count.
    if (options.fft_size != 0 && rows != needed) {
        throw std::invalid_argument("spectrum has " + std::to_string(rows) + " rows but fft_size " +
                                    std::to_string(options.fft_size) + " gives " +
                                    std::to_string(needed));
    }
    // The row weights divide by this sample.
    if (window[length / 2] == 0.0) {
        throw std::invalid_argument("window is zero at its centre sample " +
                                    std::to_string(length / 2) +
                                    ", so the signal cannot be rebuilt from its transform");
    }
    if (options.fft_size != 0) return static_cast<long>(options.fft_size);
    // M = 2 rows - 2 and M = 2 rows - 1 give the same row count, so the even one is taken unless
    // it is shorter than the window. With 128 rows, a window of 254 samples gives 254 and one of
    // 255 gives 255. The row check above ensures that the odd length holds the window.
    return (2 * rows - 2 >= length) ? 2 * rows - 2 : 2 * rows - 1;
}

Vector detail::ifsst_row_weights(const Vector& window, Eigen::Index rows, long fft_size) {
    require_window(window);
    const Eigen::Index length = window.size();
    // Must stay the same rule as at the end of require_invertible, or weights and checks would
    // assume different FFT lengths.
    if (fft_size == 0) fft_size = (2 * rows - 2 >= length) ? 2 * rows - 2 : 2 * rows - 1;
    // One-sided spectrum of a real frame: every bin but DC and (for even M) Nyquist stands for
    // itself and its mirror image; the M bins of a frame sum to M times its centre sample.
    Vector weights = Vector::Constant(rows, 2.0);
    // Returns before weights[0] is written, which an empty vector does not have.
    if (rows == 0) return weights;
    weights[0] = 1.0;
    // An odd M has no Nyquist bin, so its last row keeps weight 2. Before the division, M = 8
    // gives 1, 2, 2, 2, 1 and M = 7 gives 1, 2, 2, 2; the sum is M in both cases.
    if (fft_size % 2 == 0) weights[rows - 1] = 1.0;
    return weights / (static_cast<double>(fft_size) * window[length / 2]);
}

namespace {

// The first row of a spectrum cut by a frequency range from the whole spectrum of FFT length
// `fft_size`: its rows' frequencies are evenly spaced on the bins of that length.
Eigen::Index cut_offset(const Vector& frequencies, Eigen::Index rows, long fft_size) {
    const Eigen::Index full_rows = fft_size / 2 + 1;
    Eigen::Index offset = 0;
    if (rows >= 2) {
        // The mean spacing from the first and last rows alone; the rows between are not looked at.
        const double spacing =
            (frequencies[rows - 1] - frequencies[0]) / static_cast<double>(rows - 1);
        // Written as a negation so that a NaN spacing is refused as well.
        if (!(spacing > 0.0)) {
            throw std::invalid_argument(
                "frequencies of a spectrum's rows must be evenly spaced bins, got " +
                detail::format_double(frequencies[0]) + " to " +
                detail::format_double(frequencies[rows - 1]) + " Hz");
        }
        // The first frequency counted in bins, which needs no sample rate. Eleven rows from 100 to
        // 200 Hz are 10 Hz apart, so the first lies on bin 10. The tolerance below is in bins, not
        // Hz, and leaves room for rounding in the axis.
        const double position = frequencies[0] / spacing;
        offset = static_cast<Eigen::Index>(std::llround(position));
        if (std::abs(position - static_cast<double>(offset)) > 1e-6) {
            throw std::invalid_argument("the spectrum's " + std::to_string(rows) + " rows from " +
                                        detail::format_double(frequencies[0]) +
                                        " Hz do not lie on FFT bins " +
                                        detail::format_double(spacing) + " Hz apart");
        }
    } else if (rows == 1 && frequencies[0] != 0.0) {
        // One row gives no spacing to count bins with; only 0 Hz has a known place, row 0.
        throw std::invalid_argument("a spectrum of one row at " +
                                    detail::format_double(frequencies[0]) +
                                    " Hz cannot be placed on the FFT grid; keep at least two rows");
    }
    // Eleven rows from bin 10 need 21 rows: FFT length 64 has 33 and takes them, length 32 has 17
    // and does not.
    if (offset < 0 || offset + rows > full_rows) {
        throw std::invalid_argument("the spectrum's " + std::to_string(rows) + " rows from " +
                                    detail::format_double(frequencies[0]) + " Hz do not fit the " +
                                    std::to_string(full_rows) + " rows of FFT length " +
                                    std::to_string(fft_size));
    }
    return offset;
}

}  // namespace

detail::GridPlacement detail::place_on_grid(Eigen::Index rows, const Vector& window,
                                            const Vector& frequencies, const Options& options) {
    require_window(window);
    const long whole_fft_size = options.fft_size > 0 ? static_cast<long>(options.fft_size)
                                                     : static_cast<long>(window.size());
    // Fewer rows than the FFT length gives mark a cut spectrum. A negative fft_size skips this
    // branch and is refused by require_invertible at the end.
    if (options.fft_size >= 0 && rows < whole_fft_size / 2 + 1) {
        Options whole = options;
        whole.fft_size = whole_fft_size;
        // Called for its checks of the window and fft_size; the full row count is passed because
        // the cut one would be refused.
        require_invertible(whole_fft_size / 2 + 1, window, whole);
        return {whole_fft_size, cut_offset(frequencies, rows, whole_fft_size)};
    }
    // A cut from a longer FFT can have enough rows to pass as whole. For a window of 64 samples,
    // 40 such rows would be read as FFT length 78 starting at 0 Hz; a nonzero first frequency
    // gives them away.
    if (options.fft_size == 0 && rows > 0 && frequencies[0] != 0.0) {
        throw std::invalid_argument("the spectrum's first row is at " +
                                    format_double(frequencies[0]) +
                                    " Hz, not 0: for a spectrum made with freqrange and fft_size, "
                                    "pass that fft_size");
    }
    return {require_invertible(rows, window, options), 0};
}

// Weighs the whole grid before cutting, so that weight 1 stays with the true DC and Nyquist rows
// and not with the edges of the band. `rows.first` counts from the spectrum's own first row, hence
// the added offset.
Vector detail::ifsst_band_weights(const Vector& window, const GridPlacement& grid, RowBand rows) {
    return ifsst_row_weights(window, grid.fft_size / 2 + 1, grid.fft_size)
        .segment(grid.offset + rows.first, rows.kept);
}

// ---------------------------------------------------------------------------------------------
// Wavelet rows

void detail::require_valid_scaling(Scaling scaling) {
    if (scaling != Scaling::coefficients && scaling != Scaling::amplitude) {
        throw std::invalid_argument("scaling " +
                                    std::to_string(static_cast<std::int32_t>(scaling)) +
                                    " is neither coefficients (0) nor amplitude (1)");
    }
}

void detail::require_positive_frequencies(const Vector& frequencies, Eigen::Index first,
                                          Eigen::Index count) {
    for (Eigen::Index i = first; i < first + count; ++i) {
        const double f = frequencies[i];
        // The negated comparison catches NaN, the second test infinity.
        if (!(f > 0.0) || !std::isfinite(f)) {
            throw std::invalid_argument(
                "iwsst needs positive, finite frequencies, got frequencies[" + std::to_string(i) +
                "] = " + format_double(f));
        }
    }
}

Vector detail::iwsst_row_weights(const Vector& frequencies, Eigen::Index rows,
                                 const Options& options) {
    require_valid_scaling(options.scaling);
    require_positive_frequencies(frequencies, 0, rows);
    // Amplitude rows hold each component's own amplitude: the signal is their plain sum.
    if (options.scaling == Scaling::amplitude || rows <= 1) return Vector::Ones(rows);
    // Cut to the rows in use before the gradient is taken, so that the last row's step is
    // one-sided and ignores later frequencies. For 1, 2, 4 Hz the steps 1, 1.5, 2 give C times 1,
    // 1.06, 1.
    const Vector axis = frequencies.head(rows);
    return (frequency_gradient(axis).array() / axis.array().sqrt() * reconstruction_constant)
        .matrix();
}

Vector detail::iwsst_weights_from_steps(const Vector& frequencies, const Vector& steps,
                                        Eigen::Index first, Eigen::Index count,
                                        const Options& options) {
    require_valid_scaling(options.scaling);
    require_positive_frequencies(frequencies, first, count);
    if (options.scaling == Scaling::amplitude) return Vector::Ones(count);
    // `steps` is indexed by the same absolute row as `frequencies`, so a band keeps the steps the
    // caller took from a longer axis. Unlike in iwsst_row_weights, a single row gets no special
    // weight here.
    return (steps.segment(first, count).array() / frequencies.segment(first, count).array().sqrt() *
            reconstruction_constant)
        .matrix();
}

// Half the distance between a row's two neighbours, and the full one-sided difference at either
// end. With two frequencies the loop does not run and both steps equal their difference.
Vector frequency_gradient(const Vector& frequencies) {
    const Eigen::Index n = frequencies.size();
    if (n < 2) {
        throw std::invalid_argument("the gradient needs at least 2 frequencies, got " +
                                    std::to_string(n));
    }
    Vector steps(n);
    steps[0] = frequencies[1] - frequencies[0];
    for (Eigen::Index i = 1; i + 1 < n; ++i) {
        steps[i] = (frequencies[i + 1] - frequencies[i - 1]) * 0.5;
    }
    steps[n - 1] = frequencies[n - 1] - frequencies[n - 2];
    return steps;
}

// ---------------------------------------------------------------------------------------------
// Row ranges

void detail::require_row_range(Eigen::Index first, Eigen::Index last, Eigen::Index rows) {
    // An empty range passes whatever its bounds, so rows 5 to 4 of a 3-row spectrum are accepted.
    // Past this line first <= last, so one test at each end is enough.
    if (last < first) return;
    if (first < 0 || last >= rows) {
        throw std::invalid_argument("rows " + std::to_string(first) + " to " +
                                    std::to_string(last) + " do not lie within the spectrum's " +
                                    std::to_string(rows) + " rows");
    }
}

}  // namespace quelm
