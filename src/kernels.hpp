// Private: the per-cell kernels that the plain stage functions and the fused drivers share, so the
// two cannot drift apart: which cells are strong, each transform's instantaneous-frequency
// estimate, the nearest-row rules, the signal beyond its ends, and the weighted row sum of the
// inverses.
#pragma once

#include "common.hpp"
#include "parallel.hpp"
#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace quelm::detail {

// The columns of a signal of `count` samples at one every `hop` (at least 1): not
// (count + hop - 1) / hop, which overflows for a hop near 2^63.
inline std::int64_t column_count(std::int64_t count, std::int64_t hop) {
    return count <= 0 ? 0 : (count - 1) / hop + 1;
}

// Bytes held by arrays of `num_scales` x `count` cells of `bytes_per_cell` each, with a generous
// allowance for the vectors of one entry per scale or per sample beside them.
inline double transform_bytes(double num_scales, double count, double bytes_per_cell) {
    return num_scales * count * bytes_per_cell + (num_scales + count) * 64.0;
}

// Which cells count: a cell is strong when its magnitude is above the threshold, and dropped when
// it is at or below it, so a NaN cell is neither strong nor dropped (it is kept, in its own row).
// Squared magnitudes are compared with the squared threshold where both are exact enough, which
// saves a hypot per cell; a threshold whose square would underflow or overflow falls back to
// hypot, and threshold 0 keeps exactly the non-zero cells.
class Strength {
public:
    explicit Strength(double threshold)
        : threshold_(threshold),
          squared_(threshold * threshold),
          use_squares_(threshold > 1e-150 && threshold < 1e150),
          threshold_f_(static_cast<float>(threshold)),
          squared_f_(threshold_f_ * threshold_f_),
          use_squares_f_(threshold > 1e-18 && threshold < 1e18) {}

    static double power(std::complex<double> value) {
        return value.real() * value.real() + value.imag() * value.imag();
    }
    static float power(std::complex<float> value) {
        return value.real() * value.real() + value.imag() * value.imag();
    }

    // `power` is power(value).
    bool dropped(std::complex<double> value, double power) const {
        if (use_squares_) return power <= squared_;
        if (threshold_ == 0.0) return value.real() == 0.0 && value.imag() == 0.0;
        return std::hypot(value.real(), value.imag()) <= threshold_;
    }
    bool strong(std::complex<double> value, double power) const {
        if (use_squares_) return power > squared_;
        return std::hypot(value.real(), value.imag()) > threshold_;
    }
    // The same rules in single precision, against the threshold rounded to float.
    bool dropped(std::complex<float> value, float power) const {
        if (use_squares_f_) return power <= squared_f_;
        if (threshold_ == 0.0) return value.real() == 0.0f && value.imag() == 0.0f;
        return std::hypot(value.real(), value.imag()) <= threshold_f_;
    }
    bool strong(std::complex<float> value, float power) const {
        if (use_squares_f_) return power > squared_f_;
        return std::hypot(value.real(), value.imag()) > threshold_f_;
    }

    // The single-precision test is a comparison with squared_float() (no hypot).
    bool float_squares() const { return use_squares_f_; }
    float squared_float() const { return squared_f_; }

private:
    double threshold_;
    double squared_;
    bool use_squares_;
    float threshold_f_;
    float squared_f_;
    bool use_squares_f_;
};

// The squared magnitude an estimate divides by: never below the squared threshold, so that a
// negative threshold (which makes every cell strong) gives 0 rather than 0/0 for a zero cell.
inline double estimate_denominator(double power, double floor) {
    return (power < floor) ? floor : power;
}

// The phase rate of a strong cell s whose cell in the derivative's transform is d, as the
// numerator Im(d conj s) and the denominator max(|s|^2, threshold^2) of Im(d / s), the same at
// every scale of the signal. Where the denominator leaves double's normal range or the
// numerator overflows (cells beyond some 1e+-154, or a threshold whose square does), s, d and
// the threshold are first scaled by 2^600 or 2^-600, which brings any finite cell's |s|^2 into
// range: exact (but for parts below 2^-1446 of the cell's largest), so both come out as at an
// ordinary scale, and an ordinary cell takes the plain products.
class PhaseRate {
public:
    explicit PhaseRate(double threshold)
        : floor_(threshold * threshold), threshold_(std::abs(threshold)) {}

    // The squared threshold.
    double floor() const { return floor_; }

    struct Ratio {
        double num;
        double den;
    };
    // `power` is |s|^2.
    Ratio operator()(std::complex<double> s, std::complex<double> d, double power) const {
        const double num = d.imag() * s.real() - d.real() * s.imag();
        const double den = estimate_denominator(power, floor_);
        // den is kept below max / 8 so that the wavelet's den * 2 pi is finite too. A subnormal
        // numerator over a normal den errs by at most 2^-1074 / 2^-1022 in the rate: no
        // estimate moves.
        if (den >= std::numeric_limits<double>::min() &&
            den <= std::numeric_limits<double>::max() / 8 &&
            std::abs(num) <= std::numeric_limits<double>::max()) {
            return {num, den};
        }
        // NaN and infinities keep the plain quotient: NaN stays NaN.
        if (!(std::isfinite(s.real()) && std::isfinite(s.imag()) && std::isfinite(d.real()) &&
              std::isfinite(d.imag()))) {
            return {num, den};
        }
        const double factor = den >= std::numeric_limits<double>::min() ? 0x1p-600 : 0x1p600;
        s *= factor;
        d *= factor;
        const double bound = threshold_ * factor;
        return {d.imag() * s.real() - d.real() * s.imag(),
                estimate_denominator(Strength::power(s), bound * bound)};
    }

private:
    double floor_;
    double threshold_;
};

// The Fourier estimate of a strong cell s with derivative-window cell d, in Hz: its row's
// frequency minus the phase rate Im(d / s) per sample scaled to Hz, not clamped (FourierFold
// mirrors an estimate beyond 0 Hz or Nyquist; NaN stays NaN).
struct FourierEstimate {
    double hz_per_radian;  // -fs / (2 pi)
    PhaseRate rate;

    double operator()(std::complex<double> s, std::complex<double> d, double power,
                      double row_frequency) const {
        const auto [num, den] = rate(s, d, power);
        return row_frequency + (num / den) * hz_per_radian;
    }
};

// The strongest cell of a column, for telling how far below it another cell lies at any scale:
// the cells are compared divided by the largest component M of any cell (so the powers lie
// within [0, 2] and neither overflow nor underflow). NaN cells are skipped; an empty or zero
// column is below nothing.
class ColumnPeak {
public:
    ColumnPeak() = default;
    template <typename Bin>
    ColumnPeak(Eigen::Index count, Bin&& bin) {
        double largest = 0.0;
        for (Eigen::Index k = 0; k < count; ++k) {
            const std::complex<double> c = bin(k);
            largest = std::max({largest, std::abs(c.real()), std::abs(c.imag())});
        }
        if (!(largest > 0.0) || !(largest <= std::numeric_limits<double>::max())) return;
        const double inverse = 1.0 / largest;
        if (inverse <= std::numeric_limits<double>::max()) inverse_ = inverse;
        for (Eigen::Index k = 0; k < count; ++k) {
            power_ = std::max(power_, std::norm(bin(k) * inverse_));
        }
    }
    // Whether |cell|^2 < ratio * |peak|^2 (false for NaN).
    bool below(std::complex<double> cell, double ratio) const {
        return std::norm(cell * inverse_) < ratio * power_;
    }

private:
    double inverse_ = 1.0;
    double power_ = 0.0;
};

// The second-order correction of an estimate, in radians per unit of time. For a signal that is
// locally x(t + u) = x(t) exp(p u + r u^2 / 2), with the transforms W_h = <x(t + .), h> of the
// windows h = g, g', g'', u g and u g', both W_g' = (i eta - p) W_g - r W_ug and the same for
// g' give
//
//     r = (W_g'' W_g - W_g'^2) / (W_ug W_g' - W_ug' W_g),
//     Im p = eta - Im(W_g' / W_g) - Im(r W_ug / W_g),
//
// so the first-order estimate eta - Im(W_g'/W_g) is corrected by -Im(r W_ug / W_g). The wavelet
// transform reads the same with time derivatives, W_g' = -dW. Where the denominator is below
// `conditioning` times |W_g|^2 (interference, noise, the far tails of a component) r is
// ill-conditioned and the correction 0: the first-order estimate stands.
//
// Given the column's strongest cell `peak` (the Fourier transform's cells; null for wavelets,
// which have no mirror image and gain nothing from these), the correction is also 0 where the
// cell's rate is not a chirp's. A real signal's cells all hold some leakage of its mirror image
// (and of its other components), which the single-component model amplifies in weak cells:
// - |Re r| >= |Im r| / 4: r describes an amplitude's curvature rather than a frequency's sweep
//   (as in a tone's cells, whose r is 0 but for leakage and for which first order is exact);
// - |W_g|^2 below `reach` times the peak's power: more than 30 dB below the column's strongest
//   cell, about a Hann window's highest sidelobe, leakage rivals the cell's own content.
// NaN gives NaN.
inline constexpr double second_order_conditioning = 1e-3;
inline constexpr double second_order_curvature = 0.25;
inline constexpr double second_order_reach = 1e-3;

inline double second_order_correction(std::complex<double> g, std::complex<double> dg,
                                      std::complex<double> ddg, std::complex<double> ug,
                                      std::complex<double> udg, const ColumnPeak* peak) {
    if (peak != nullptr && peak->below(g, second_order_reach)) return 0.0;
    // r and W_ug / W_g are ratios of products of equal degree: dividing all five by the larger
    // component of g first keeps the products from overflowing or underflowing at any scale.
    const double largest = std::max(std::abs(g.real()), std::abs(g.imag()));
    if (!(largest > 0.0)) return (largest == largest) ? 0.0 : largest;  // NaN stays NaN
    const double inverse = 1.0 / largest;
    if (inverse <= std::numeric_limits<double>::max()) {
        g *= inverse;
        dg *= inverse;
        ddg *= inverse;
        ug *= inverse;
        udg *= inverse;
    }
    const double power = std::norm(g);
    const std::complex<double> denominator = ug * dg - udg * g;
    const double size = std::norm(denominator);
    const double floor = second_order_conditioning * second_order_conditioning * power * power;
    if (!(size > floor)) return (size == size) ? 0.0 : size;  // NaN stays NaN
    // r = N conj(D) / |D|^2, N the numerator: its real and imaginary parts compare as those of
    // N conj(D).
    const std::complex<double> numerator = ddg * g - dg * dg;
    const std::complex<double> rate = numerator * std::conj(denominator);
    if (peak != nullptr &&
        !(std::abs(rate.real()) < second_order_curvature * std::abs(rate.imag()))) {
        return (rate == rate) ? 0.0 : std::numeric_limits<double>::quiet_NaN();
    }
    // Im(r ug / g) = Im(N ug conj(D g)) / (|D|^2 |g|^2).
    const std::complex<double> top = rate * ug * std::conj(g);
    return -top.imag() / (size * power);
}

// The wavelet estimate of a strong coefficient c with time derivative d (per second), in Hz:
// Im(d / c) / (2 pi), clamped below at 0 (NaN stays NaN).
inline double wavelet_estimate(std::complex<double> c, std::complex<double> d, double power,
                               const PhaseRate& rate) {
    const auto [num, den] = rate(c, d, power);
    const double e = num / (den * two_pi);
    return (e < 0.0) ? 0.0 : e;
}

// The second-order wavelet estimate in Hz, clamped below at 0: the first-order Im(d / c) / (2 pi)
// corrected by second_order_correction, with the rows of the time-weighted wavelet w_u and its
// time derivative dw_u and the second time derivative dd. In the terms of that correction
// (windows acting on x(t + u)), the wavelet's g' transform is -d, its g'' transform dd, and its
// u g' transform -dw_u - c (from d/du (u phi) = phi + u phi').
inline double wavelet_second_order_estimate(std::complex<double> c, std::complex<double> d,
                                            std::complex<double> dd, std::complex<double> w_u,
                                            std::complex<double> dw_u, double power,
                                            const PhaseRate& rate) {
    const auto [num, den] = rate(c, d, power);
    const double first = num / den;
    const double e = (first + second_order_correction(c, -d, dd, w_u, -dw_u - c, nullptr)) / two_pi;
    return (e < 0.0) ? 0.0 : e;
}

// Nearest row of an evenly spaced axis f0 + k * spacing, k = 0 .. rows - 1: halfway cases go up,
// estimates beyond the axis go to its first or last row, NaN to the first.
class EvenRows {
public:
    EvenRows(double f0, double spacing, Eigen::Index rows)
        : f0_(f0), per_row_(1.0 / spacing), last_(static_cast<double>(rows - 1)) {}

    Eigen::Index operator()(double frequency) const {
        // Halfway up: the integer part of position + 1/2 (truncation is floor here, as the sum
        // is positive), without a call to round.
        const double shifted = (frequency - f0_) * per_row_ + 0.5;
        if (!(shifted >= 1.0)) return 0;  // also NaN
        return shifted < last_ + 0.5 ? static_cast<Eigen::Index>(shifted)
                                     : static_cast<Eigen::Index>(last_);
    }

    // Its terms: row = floor((frequency - first()) * per_row() + 1/2), clamped to 0 .. last().
    double first() const { return f0_; }
    double per_row() const { return per_row_; }
    double last() const { return last_; }

private:
    double f0_;
    double per_row_;
    double last_;
};

// Where a Fourier cell lands, and what it brings, on the one-sided axis of a real signal, which
// is the two-sided transform folded about 0 Hz and Nyquist. An estimate below 0 Hz or above
// Nyquist is the mirror image of one inside: the cell goes, conjugated, to the row of -f (or of
// fs - f), clamped to the axis. Rows 0 Hz and Nyquist are real and each stands for itself alone,
// so a cell that reaches one of them from another row brings its mirror image with it, s + conj(s)
// = 2 Re s; their own cells stay as they are.
class FourierFold {
public:
    // `real_top` is the row at Nyquist (even FFT lengths), or -1 when the axis has none.
    FourierFold(EvenRows row_of, double nyquist, Eigen::Index real_top)
        : row_of_(row_of), nyquist_(nyquist), real_top_(real_top) {}

    // The row of a cell of row `source` with estimate `estimate`; `value` becomes what it adds.
    Eigen::Index operator()(Eigen::Index source, double estimate,
                            std::complex<double>& value) const {
        bool mirrored = false;
        if (estimate < 0.0) {
            estimate = -estimate;
            mirrored = true;
        } else if (estimate > nyquist_) {
            estimate = 2.0 * nyquist_ - estimate;
            mirrored = true;
        }
        const Eigen::Index row = row_of_(estimate);
        if (row == 0 || row == real_top_) {
            if (row != source) value = std::complex<double>(2.0 * value.real(), 0.0);
        } else if (mirrored) {
            value = std::conj(value);
        }
        return row;
    }

    const EvenRows& rows() const { return row_of_; }
    double nyquist() const { return nyquist_; }
    Eigen::Index real_top() const { return real_top_; }

private:
    EvenRows row_of_;
    double nyquist_;
    Eigen::Index real_top_;
};

// log2(x) to within 0.005 for a positive normal x (double or float), from its exponent and a
// quadratic in its mantissa, in x's own precision (so that a loop of floats vectorises): a cheap
// first guess, never a result.
template <typename Real>
inline Real rough_log2(Real x) {
    static_assert(std::is_same_v<Real, double> || std::is_same_v<Real, float>);
    using Bits = std::conditional_t<std::is_same_v<Real, double>, std::uint64_t, std::uint32_t>;
    using SignedBits = std::make_signed_t<Bits>;
    constexpr int mantissa_bits = std::numeric_limits<Real>::digits - 1;
    constexpr int bias = std::numeric_limits<Real>::max_exponent - 1;
    constexpr Bits exponent_mask = (Bits(1) << (8 * sizeof(Real) - 1 - mantissa_bits)) - 1;
    constexpr Bits mantissa_mask = (Bits(1) << mantissa_bits) - 1;
    Bits bits;
    std::memcpy(&bits, &x, sizeof bits);
    const Real exponent =
        static_cast<Real>(static_cast<SignedBits>((bits >> mantissa_bits) & exponent_mask) - bias);
    bits = (bits & mantissa_mask) | (static_cast<Bits>(bias) << mantissa_bits);
    Real mantissa;
    std::memcpy(&mantissa, &bits, sizeof mantissa);
    const Real f = mantissa - Real(1);
    return exponent + f * (Real(1.3465553) - Real(0.3465553) * f);
}

// Nearest entry of an ascending grid: halfway cases go up, estimates beyond the grid to its
// first or last entry, NaN to the first. The grid's entries are found by a binary search; a
// logarithmically spaced grid (`log_spaced`) is entered in closed form from a rough logarithm
// and the guess corrected by comparing with the grid's entries, which gives the same row.
class GridRows {
public:
    GridRows(const double* grid, Eigen::Index rows, bool log_spaced)
        : grid_(grid), rows_(rows), log_spaced_(log_spaced && rows >= 2) {
        if (log_spaced_) {
            log_first_ = std::log2(grid[0]);
            per_log_step_ =
                static_cast<double>(rows - 1) / (std::log2(grid[rows - 1]) - log_first_);
            if (!std::isfinite(per_log_step_) || !(per_log_step_ > 0.0)) log_spaced_ = false;
        }
    }

    Eigen::Index operator()(double frequency) const {
        if (rows_ == 0 || !(frequency > grid_[0])) return 0;  // also NaN
        if (frequency >= grid_[rows_ - 1]) return rows_ - 1;
        // upper: the first entry at or above `frequency`, 1 <= upper <= rows - 1.
        if (log_spaced_) {
            const double position = (rough_log2(frequency) - log_first_) * per_log_step_;
            const Eigen::Index upper = position < 0.0 ? 1 : static_cast<Eigen::Index>(position) + 1;
            return nearest_from(frequency, upper > rows_ - 1 ? rows_ - 1 : upper);
        }
        return nearest_from(frequency, std::lower_bound(grid_, grid_ + rows_, frequency) - grid_);
    }

    // The same row, for a log-spaced grid, from a guess of `upper` made by the caller (any
    // integer: it is taken into 1 .. rows - 1; the nearer the guess, the fewer the comparisons).
    Eigen::Index operator()(double frequency, Eigen::Index upper) const {
        if (rows_ == 0 || !(frequency > grid_[0])) return 0;  // also NaN
        if (frequency >= grid_[rows_ - 1]) return rows_ - 1;
        return nearest_from(frequency, std::clamp<Eigen::Index>(upper, 1, rows_ - 1));
    }

    // The guess's terms: row position = (log2(frequency) - log_first()) * per_log_step().
    bool log_spaced() const { return log_spaced_; }
    double log_first() const { return log_first_; }
    double per_log_step() const { return per_log_step_; }
    Eigen::Index rows() const { return rows_; }

private:
    // For grid[0] < frequency < grid[rows - 1].
    Eigen::Index nearest_from(double frequency, Eigen::Index upper) const {
        while (upper > 1 && grid_[upper - 1] >= frequency) --upper;
        while (grid_[upper] < frequency) ++upper;
        return (frequency - grid_[upper - 1] < grid_[upper] - frequency) ? upper - 1 : upper;
    }

    const double* grid_;
    Eigen::Index rows_;
    bool log_spaced_;
    double log_first_ = 0.0;
    double per_log_step_ = 0.0;
};

// The spectrum's array: the caller's (`into`) or the result's own.
template <typename T>
inline ComplexMatrixOutOf<T> destination(ComplexMatrixOf<T>& own, Eigen::Index rows,
                                  Eigen::Index columns, const Destination<T>* into) {
    if (into == nullptr) {
        own.resize(rows, columns);
        prefer_huge_pages(own.data(),
                          static_cast<std::size_t>(own.size()) * sizeof(std::complex<T>));
        return ComplexMatrixOutOf<T>(own);
    }
    ComplexMatrixOutOf<T> target = (*into)(rows, columns);
    if (target.rows() != rows || target.cols() != columns) {
        throw std::invalid_argument("the destination is " + std::to_string(target.rows()) +
                                    " x " + std::to_string(target.cols()) +
                                    " but the spectrum is " + std::to_string(rows) + " x " +
                                    std::to_string(columns));
    }
    return target;
}

// A hint that `address` will soon be written; nothing where the compiler has no such hint.
inline void prefetch_for_write(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

// The padding each kind of transform uses for Padding::transform_default.
inline constexpr Padding fourier_default_padding = Padding::zero;     // fsst, stft
inline constexpr Padding wavelet_default_padding = Padding::periodic;  // wsst, cwt

// The padding a transform uses: options.padding, or the transform's default.
inline Padding resolve_padding(const Options& options, Padding transform_default) {
    return options.padding == Padding::transform_default ? transform_default : options.padding;
}

// Index of signal sample `index` (any integer) in a signal of `count` samples seen through
// `padding`, or -1 where the padded signal is zero. `padding` is never transform_default here.
inline std::int64_t padded_index(std::int64_t index, std::int64_t count, Padding padding) {
    if (index >= 0 && index < count) return index;
    switch (padding) {
        case Padding::periodic: {
            const std::int64_t r = index % count;
            return r < 0 ? r + count : r;
        }
        case Padding::reflect: {
            if (count == 1) return 0;
            const std::int64_t period = 2 * count - 2;
            std::int64_t r = index % period;
            if (r < 0) r += period;
            return r < count ? r : period - r;
        }
        case Padding::symmetric: {
            const std::int64_t period = 2 * count;
            std::int64_t r = index % period;
            if (r < 0) r += period;
            return r < count ? r : period - 1 - r;
        }
        default:
            return -1;
    }
}

// The signal every inverse rebuilds (ifsst, iwsst, their band and row forms, the plans'
// inverse): x[t] = sum over rows k = first_row .. first_row + weights.size() - 1 of
// weights[k - first_row] Re T[k, t], one sample per column of `spectrum`; zero when `weights` is
// empty. The columns are summed in blocks over `workers` threads (a resolved count); each sample
// is one thread's fixed-order sum, so the result does not depend on the number of workers.
// T is the spectrum's and the signal's precision (double or float; the weights are double and
// rounded to T, the sum is in T).
template <typename T>
VectorOf<T> weighted_row_sum(const ComplexMatrixViewOf<T>& spectrum, Eigen::Index first_row,
                             const Vector& weights, int workers);

}  // namespace quelm::detail
