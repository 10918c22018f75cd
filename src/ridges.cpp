#include "quelm/ridges.hpp"

#include "common.hpp"
#include "parallel.hpp"
#include "rebuild.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quelm {

namespace {

using Index = Eigen::Index;

// Columns whose energies are made together, ahead of the dynamic programme that reads them.
constexpr Index columns_per_block = 512;

void require_num_bins(long num_bins) {
    if (num_bins < 0) {
        throw std::invalid_argument("num_bins must be zero or positive, got " +
                                    std::to_string(num_bins));
    }
}

void require_penalty(double penalty) {
    if (!(penalty >= 0.0)) {
        throw std::invalid_argument("penalty must be zero or positive, got " +
                                    detail::format_double(penalty));
    }
}

// Which programme finds a ridge over `cols` columns.
enum class RidgeKind {
    free,       // no penalty: the strongest row of each column
    constant,   // energies lie in [0, range], so when the penalty exceeds the number of columns
                // times the range no path gains as much as one move costs: one row throughout
    penalised,  // the dynamic programme
};

RidgeKind ridge_kind(double penalty, Index cols);

void require_ridge_count(long num_ridges, long num_bins, Index rows) {
    if (num_ridges < 1) {
        throw std::invalid_argument("num_ridges must be at least 1, got " +
                                    std::to_string(num_ridges));
    }
    // Every ridge but the last takes 2 num_bins + 1 rows from the ones after it, and the last
    // needs one row of its own. Written to stay clear of overflow for any num_bins.
    const bool enough = rows >= 1 && (num_ridges == 1 || (num_bins < rows &&
                                                         (num_ridges - 1) <=
                                                             (rows - 1) / (2 * num_bins + 1)));
    if (!enough) {
        throw std::invalid_argument(
            "num_ridges " + std::to_string(num_ridges) + " with num_bins " +
            std::to_string(num_bins) + " needs (num_ridges - 1) * (2 * num_bins + 1) + 1 rows, " +
            "the spectrum has " + std::to_string(rows));
    }
}

// The floor of the energies relative to their column's largest: 120 dB below it, far below what
// a component can lose to its neighbours and far above rounding.
constexpr double energy_floor = 1e-12;

// ln x of a positive normal x, without a call, so that a loop over a column's cells vectorises
// (integer and floating-point lanes only, on SSE2 too). x = 2^k m with m in [sqrt(1/2), sqrt(2)),
// and ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...) with s = (m - 1) / (m + 1), |s| <= 0.1716,
// summed to s^17 in double and s^11 in float: the series' remainder is below 3e-16 (double) and
// 1e-9 (float), so the result lies within 2 units in the last place of ln x (checked against
// std::log over every binade the energies reach in the tests). Whatever x is not positive and
// normal gives some finite or NaN value, never a trap: the callers select those lanes away.
//
// What differs between the precisions: the bits of sqrt(1/2), the last power of the series and
// ln 2 in two parts, the first with trailing zeros so that k times it is exact.
template <typename T>
struct LogLayout;

template <>
struct LogLayout<double> {
    using Bits = std::uint64_t;
    static constexpr Bits root_half = 0x3fe6a09e667f3bcdull;
    static constexpr int last_odd_power = 17;
    static constexpr double ln2[2] = {6.93147180369123816490e-01, 1.90821492927058770002e-10};
};

template <>
struct LogLayout<float> {
    using Bits = std::uint32_t;
    static constexpr Bits root_half = 0x3f3504f3u;
    static constexpr int last_odd_power = 11;
    static constexpr float ln2[2] = {0.693145751953125f, 1.428606765330187e-06f};  // 12 bits
};

// 1/power + z/(power + 2) + z^2/(power + 4) + ... + z^n/last, by Horner's rule.
template <typename T, int power, int last>
inline T odd_series(T z) {
    if constexpr (power == last) {
        return T(1) / T(power);
    } else {
        return T(1) / T(power) + z * odd_series<T, power + 2, last>(z);
    }
}

template <typename T>
inline T log_of_normal(T x) {
    using Layout = LogLayout<T>;
    using Bits = typename Layout::Bits;
    constexpr int shift = std::numeric_limits<T>::digits - 1;  // the fraction's bits
    constexpr Bits bias = std::numeric_limits<T>::max_exponent - 1;
    constexpr Bits one = bias << shift;  // the bits of 1
    Bits bits;
    std::memcpy(&bits, &x, sizeof bits);
    // The bits of sqrt(1/2) move to those of 1: the exponent field then holds k + bias.
    const Bits biased = (bits + (one - Layout::root_half)) >> shift;
    const Bits mantissa = bits - (biased << shift) + one;
    // k as a T from its integer bits: 2^shift + biased, less 2^shift + bias (all exact).
    const Bits magic = biased | ((bias + shift) << shift);
    T m, k;
    std::memcpy(&m, &mantissa, sizeof m);
    std::memcpy(&k, &magic, sizeof k);
    k -= static_cast<T>(Bits{1} << shift) + static_cast<T>(bias);
    const T s = (m - T(1)) / (m + T(1));
    const T series = odd_series<T, 1, Layout::last_odd_power>(s * s);
    return k * Layout::ln2[0] + (T(2) * s * series + k * Layout::ln2[1]);
}

// The energies one ridge sees in one column, written to out[0 .. rows-1]: the log of |T|^2 over
// the largest |T|^2 of the cells it may use in that column, floored at energy_floor and shifted
// by it,
//
//     E[k, t] = ln(max(|T[k, t]|^2 / max_q |T[q, t]|^2, floor) / floor)  in [0, ln(1 / floor)],
//
// with the cells within num_bins of the earlier ridges' rows `found(p)`, p < ridges_before, and
// cells that are not finite left out of the maximum and counted as empty (0). Each column
// depends on that column alone, and a gain applied to a column changes none of its energies: the
// cost is free of the spectrum's scale along time as well as of its unit. Magnitudes are divided
// by the column's largest component before they are squared, so no square overflows or
// underflows. Shared by the programme over a whole spectrum and the one that streams, so that
// both see the same values.
//
// A complex64 column's energies are made in float (each value is exact in the double `out`):
// the largest cell, the squares, the floor and the logarithm. Only the programme's sums along
// the path are in double, where a float would lose the energies' differences over a long ridge.
struct ColumnEnergies {
    // The largest energy a cell can have.
    static double range() { return -std::log(energy_floor); }

    template <typename T, typename Found>
    static void fill(const std::complex<T>* column, Index rows, Index ridges_before,
                     Index num_bins, Found&& found, double* out) {
        constexpr T finite = std::numeric_limits<T>::max();
        constexpr double empty = -1.0;
        // The larger of each usable cell's two components, `empty` for the others. Each pass
        // below is one loop without branches, which the compiler turns into vector code.
        for (Index r = 0; r < rows; ++r) {
            const T a = std::max(std::abs(column[r].real()), std::abs(column[r].imag()));
            out[r] = a <= finite ? a : empty;  // also NaN
        }
        for (Index p = 0; p < ridges_before; ++p) {
            const Index centre = found(p);
            const Index first = centre > num_bins ? centre - num_bins : 0;
            const Index last = num_bins >= rows - 1 - centre ? rows - 1 : centre + num_bins;
            std::fill(out + first, out + last + 1, empty);
        }
        // Every value in `out` is now a T or `empty`, so reading it back as a T is exact.
        const T largest = largest_of<T>(out, rows);
        if (!(largest > 0)) {
            std::fill(out, out + rows, 0.0);
            return;
        }
        // |T / largest|^2 lies in [0, 2]; a largest so small that its inverse overflows is
        // divided by instead. An empty cell stays `empty`, below every energy.
        const T inverse = T(1) / largest;
        if (inverse <= finite) {
            for (Index r = 0; r < rows; ++r) {
                const T re = column[r].real() * inverse;
                const T im = column[r].imag() * inverse;
                out[r] = out[r] != empty ? re * re + im * im : empty;
            }
        } else {
            for (Index r = 0; r < rows; ++r) {
                const T re = column[r].real() / largest;
                const T im = column[r].imag() / largest;
                out[r] = out[r] != empty ? re * re + im * im : empty;
            }
        }
        const T top = largest_of<T>(out, rows);
        // The energies above the floor are normal numbers (top is at least 1), as log_of_normal
        // needs; it is within rounding of std::log and vectorises.
        const T floor = static_cast<T>(energy_floor) * top;
        const T shift = -std::log(floor);
        for (Index r = 0; r < rows; ++r) {
            const T energy = static_cast<T>(out[r]);
            const T logarithm = log_of_normal(energy) + shift;
            out[r] = energy > floor ? logarithm : T(0);
        }
    }

private:
    // The largest of values[0 .. count-1] (each a T or `empty`), read as T, and 0 when all are
    // below it: four running maxima, so that no comparison waits on the one before.
    template <typename T>
    static T largest_of(const double* values, Index count) {
        T m[4] = {0, 0, 0, 0};
        Index r = 0;
        for (; r + 4 <= count; r += 4) {
            for (int i = 0; i < 4; ++i) m[i] = std::max(m[i], static_cast<T>(values[r + i]));
        }
        for (; r < count; ++r) m[0] = std::max(m[0], static_cast<T>(values[r]));
        return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
    }
};

RidgeKind ridge_kind(double penalty, Index cols) {
    if (penalty == 0.0) return RidgeKind::free;
    if (penalty > static_cast<double>(cols) * ColumnEnergies::range()) return RidgeKind::constant;
    return RidgeKind::penalised;
}

// The energies the ridge `ridge` sees over a whole spectrum.
template <typename T>
class EnergyColumns {
public:
    EnergyColumns(const ComplexMatrixViewOf<T>& spectrum, const RidgeRows& found, Index ridge,
                  long num_bins)
        : spectrum_(spectrum), found_(found), ridge_(ridge), num_bins_(num_bins) {}

    // The largest energy a cell can have.
    static double range() { return ColumnEnergies::range(); }

    void fill(Index t, double* out) const {
        ColumnEnergies::fill(spectrum_.col(t).data(), spectrum_.rows(), ridge_, num_bins_,
                             [&](Index p) { return static_cast<Index>(found_(p, t)); }, out);
    }

private:
    const ComplexMatrixViewOf<T>& spectrum_;
    const RidgeRows& found_;
    Index ridge_;
    Index num_bins_;
};

// Runs `consume(t, energies of column t)` for every column in order, while the energies of the
// next block of columns are made on the other workers.
template <typename Energies, typename Consume>
void for_each_energy_column(const Energies& energies, Index rows, Index cols,
                            detail::WorkerPool& pool, Consume&& consume) {
    const Index width = std::min(cols, columns_per_block);
    std::vector<double> current(static_cast<std::size_t>(rows * width));
    std::vector<double> next(current.size());
    const auto fill_block = [&](std::vector<double>& buffer, Index start, Index part,
                                Index parts) {
        const Index count = std::min(width, cols - start);
        const Index per_part = (count + parts - 1) / parts;
        const Index end = std::min(count, (part + 1) * per_part);
        for (Index i = part * per_part; i < end; ++i) {
            energies.fill(start + i, buffer.data() + i * rows);
        }
    };
    const Index poll_every = detail::columns_per_poll(8 * rows);
    const auto consume_block = [&](Index start) {
        const Index count = std::min(width, cols - start);
        for (Index i = 0; i < count; ++i) {
            if ((start + i) % poll_every == 0) detail::poll_cancellation();
            consume(start + i, current.data() + i * rows);
        }
    };

    const Index helpers = pool.size() - 1;
    if (helpers == 0) {
        for (Index start = 0; start < cols; start += width) {
            fill_block(current, start, 0, 1);
            consume_block(start);
        }
        return;
    }
    detail::parallel_for(pool, pool.size(), [&](std::int64_t part) {
        fill_block(current, 0, part, pool.size());
    });
    for (Index start = 0; start < cols; start += width) {
        const Index following = start + width;
        if (following < cols) {
            // Task 0 goes on with the programme; the others make the next block meanwhile.
            detail::parallel_for(pool, 1 + helpers, [&](std::int64_t task) {
                if (task == 0) {
                    consume_block(start);
                } else {
                    fill_block(next, following, task - 1, helpers);
                }
            });
        } else {
            consume_block(start);
        }
        current.swap(next);
    }
}

Index first_largest(const double* values, Index count) {
    return static_cast<Index>(std::max_element(values, values + count) - values);
}

// One ridge when the penalty exceeds the number of columns: the one row with the most energy over
// all columns.
template <typename Energies>
void constant_ridge(const Energies& energies, Index rows, Index cols,
                    detail::WorkerPool& pool, std::int64_t* out) {
    std::vector<double> totals(static_cast<std::size_t>(rows), 0.0);
    for_each_energy_column(energies, rows, cols, pool, [&](Index, const double* column) {
        for (Index r = 0; r < rows; ++r) totals[static_cast<std::size_t>(r)] += column[r];
    });
    std::fill(out, out + cols, first_largest(totals.data(), rows));
}

// One ridge without penalty: the strongest row of each column.
template <typename Energies>
void free_ridge(const Energies& energies, Index rows, Index cols, detail::WorkerPool& pool,
                std::int64_t* out) {
    for_each_energy_column(energies, rows, cols, pool, [&](Index t, const double* column) {
        out[t] = first_largest(column, rows);
    });
}

// One ridge with a finite positive penalty: the dynamic programme
//
//     value_t[r] = energy_t[r] + max_q (value_{t-1}[q] - penalty (r - q)^2),
//
// whose maximum over q, for every r at once, is the upper envelope of the parabolas
// value_{t-1}[q] - penalty (r - q)^2 (Felzenszwalb and Huttenlocher's distance transform): the
// parabolas that are highest somewhere are kept in order of q with the points where each takes
// over from the one before, which costs O(rows) per column. Each column's values are shifted by
// the largest of the column before, which keeps them small over any number of columns without
// changing a choice; the maximising q of every cell is kept for the way back. The penalty is
// finite here, so a cell's own row costs exactly 0. The q chosen never decreases as r grows
// (the envelope's parabolas are taken in order), so paths from different rows never cross.
class PenalisedStep {
public:
    PenalisedStep(Index rows, double penalty)
        : rows_(rows), penalty_(penalty), previous_(static_cast<std::size_t>(rows)),
          value_(previous_.size()), apex_(previous_.size()),
          start_(static_cast<std::size_t>(rows + 1)), gap_factor_(previous_.size()) {
        // The crossing of the parabolas of p < q lies at
        // (p + q) / 2 + (value[p] - value[q]) / (2 penalty (q - p)); the factor of the difference
        // comes from a table, so the loop neither divides nor waits on more than one product. A
        // penalty so small that its inverse overflows leaves only the energies to decide.
        const double inverse_penalty =
            std::min(1.0 / penalty, std::numeric_limits<double>::max());
        for (Index d = 1; d < rows; ++d) {
            gap_factor_[static_cast<std::size_t>(d)] =
                0.5 / static_cast<double>(d) * inverse_penalty;
        }
    }

    // Column 0: its energies are its values.
    void first(const double* column) {
        std::copy(column, column + rows_, previous_.begin());
        top_ = column[first_largest(column, rows_)];
    }

    // The next column: its values, and the row q of the column before chosen for each row.
    template <typename Row>
    void advance(const double* column, Row* choice) {
        constexpr double infinity = std::numeric_limits<double>::infinity();
        const double* g = previous_.data();
        Index k = 0;
        apex_[0] = 0;
        start_[0] = -infinity;
        start_[1] = infinity;
        for (Index q = 1; q < rows_; ++q) {
            double crossing;
            for (;;) {
                const Index p = apex_[static_cast<std::size_t>(k)];
                crossing = 0.5 * static_cast<double>(p + q) +
                           (g[p] - g[q]) * gap_factor_[static_cast<std::size_t>(q - p)];
                if (k > 0 && crossing <= start_[static_cast<std::size_t>(k)]) {
                    --k;
                    continue;
                }
                break;
            }
            ++k;
            apex_[static_cast<std::size_t>(k)] = q;
            start_[static_cast<std::size_t>(k)] = crossing;
            start_[static_cast<std::size_t>(k + 1)] = infinity;
        }
        double next_top = -infinity;
        k = 0;
        double position = 0.0;  // r as a double
        for (Index r = 0; r < rows_; ++r, position += 1.0) {
            while (start_[static_cast<std::size_t>(k + 1)] < position) ++k;
            const Index q = apex_[static_cast<std::size_t>(k)];
            const double step = static_cast<double>(r - q);
            const double v = column[r] + (g[q] - top_) - penalty_ * step * step;
            value_[static_cast<std::size_t>(r)] = v;
            choice[r] = static_cast<Row>(q);
            next_top = std::max(next_top, v);
        }
        previous_.swap(value_);
        top_ = next_top;
    }

    // The row where the best path ends, in the last column given.
    Index best_last_row() const { return first_largest(previous_.data(), rows_); }

private:
    Index rows_;
    double penalty_;
    std::vector<double> previous_;  // the last column's values before their shift
    std::vector<double> value_;
    std::vector<Index> apex_;        // q of each kept parabola
    std::vector<double> start_;      // where it takes over
    std::vector<double> gap_factor_;
    double top_ = 0.0;               // the largest of previous_
};

template <typename Row, typename Energies>
void penalised_ridge(const Energies& energies, Index rows, Index cols, double penalty,
                     detail::WorkerPool& pool, std::int64_t* out) {
    // Every entry but column 0's is written before it is read: no need to clear the table.
    detail::require_allocatable(static_cast<double>(rows) * static_cast<double>(cols) *
                                sizeof(Row));
    const std::unique_ptr<Row[]> from(new Row[static_cast<std::size_t>(rows * cols)]);
    PenalisedStep step(rows, penalty);
    for_each_energy_column(energies, rows, cols, pool, [&](Index t, const double* column) {
        if (t == 0) {
            step.first(column);
        } else {
            step.advance(column, from.get() + t * rows);
        }
    });

    Index r = step.best_last_row();
    for (Index t = cols - 1; t >= 0; --t) {
        out[t] = r;
        if (t > 0) r = static_cast<Index>(from[static_cast<std::size_t>(t * rows + r)]);
    }
}

// Checks ridge rows against a spectrum of `rows` x `cols` (the refusals of the mode functions).
void require_ridge_rows(const Eigen::Ref<const RidgeRows>& ridge_rows, Index rows, Index cols) {
    if (ridge_rows.cols() != cols) {
        throw std::invalid_argument("ridge_rows has " + std::to_string(ridge_rows.cols()) +
                                    " columns but the spectrum has " + std::to_string(cols));
    }
    for (Index j = 0; j < ridge_rows.rows(); ++j) {
        for (Index t = 0; t < cols; ++t) {
            const std::int64_t row = ridge_rows(j, t);
            if (row < 0 || row >= rows) {
                throw std::invalid_argument(
                    "ridge_rows[" + std::to_string(j) + ", " + std::to_string(t) + "] is " +
                    std::to_string(row) + ", outside the spectrum's rows 0 to " +
                    std::to_string(rows - 1));
            }
        }
    }
}

// Each ridge's mode: in column t, the weighted sum of the real parts of the rows within num_bins
// of the ridge, with the inverse's row weights. In the spectrum's precision T, as the inverses
// (weighted_row_sum): the weights rounded to T, the sums in T.
template <typename T>
SignalRowsOf<T> modes_along_ridges(const ComplexMatrixViewOf<T>& spectrum, const Vector& weights,
                                   const Eigen::Ref<const RidgeRows>& ridge_rows, long num_bins,
                                   const Options& options) {
    require_num_bins(num_bins);
    const Index rows = spectrum.rows();
    const Index cols = spectrum.cols();
    require_ridge_rows(ridge_rows, rows, cols);
    const Index count = ridge_rows.rows();
    detail::WorkerPool pool(detail::resolve_workers(options.workers));
    SignalRowsOf<T> modes(count, cols);
    if (count == 0 || cols == 0) return modes;
    const VectorOf<T> rounded = weights.cast<T>();
    const Index reach = std::min<Index>(num_bins, rows);
    const Index block = detail::columns_per_poll(count * (2 * reach + 1));
    const Index blocks = (cols + block - 1) / block;
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        const Index end = std::min(cols, (b + 1) * block);
        for (Index t = b * block; t < end; ++t) {
            const std::complex<T>* column = spectrum.col(t).data();
            for (Index j = 0; j < count; ++j) {
                const Index centre = ridge_rows(j, t);
                const Index first = centre > reach ? centre - reach : 0;
                const Index last = std::min(rows - 1, centre + reach);
                T sum = 0;
                for (Index k = first; k <= last; ++k) sum += rounded[k] * column[k].real();
                modes(j, t) = sum;
            }
        }
    });
    return modes;
}

// Each ridge's frequency in each column from the phase of its mode (see ridge_frequencies in
// the header): z_t, the sum of the finite cells within num_bins of the ridge in column t, in
// double; q_t = z_{t+1} conj(z_t) + z_t conj(z_{t-1}) (the terms that exist), the advance over
// one hop with each side weighed by its magnitudes; the frequency is the ridge row's plus the
// angle of q_t measured from that row's own advance, so the turns a hop may hold are counted
// towards the row. Columns where q_t is 0 or not finite keep the row's frequency, and every value
// is held within the band of the mode's rows (half a row beyond its first and last, the axis's
// ends at most).
template <typename T>
SignalRows frequencies_along_ridges(const ComplexMatrixViewOf<T>& spectrum,
                                    const Vector& frequencies,
                                    const Eigen::Ref<const RidgeRows>& ridge_rows,
                                    double sample_rate, long num_bins, const Options& options) {
    require_num_bins(num_bins);
    detail::require_valid_sample_rate(sample_rate);
    detail::require_valid_hop(options);
    const Index rows = spectrum.rows();
    const Index cols = spectrum.cols();
    detail::require_frequency_axis(frequencies, rows);
    require_ridge_rows(ridge_rows, rows, cols);
    detail::WorkerPool pool(detail::resolve_workers(options.workers));
    const Index count = ridge_rows.rows();
    SignalRows out(count, cols);
    if (count == 0 || cols == 0) return out;

    constexpr double pi = 3.141592653589793238462643383279502884;
    const double hop = static_cast<double>(options.hop);
    // Radians of advance over one hop per Hz, and back.
    const double radians_per_hertz = 2.0 * pi * hop / sample_rate;
    const Index reach = std::min<Index>(num_bins, rows);
    const auto mode_sum = [&](Index j, Index t) {
        const std::complex<T>* column = spectrum.col(t).data();
        const Index centre = ridge_rows(j, t);
        const Index first = centre > reach ? centre - reach : 0;
        const Index last = std::min(rows - 1, centre + reach);
        std::complex<double> sum = 0.0;
        for (Index k = first; k <= last; ++k) {
            const std::complex<double> cell(column[k].real(), column[k].imag());
            if (std::isfinite(cell.real()) && std::isfinite(cell.imag())) sum += cell;
        }
        return sum;
    };
    // Where a frequency squeezed into row k lies: between the midpoints to its neighbours.
    const auto lower_edge = [&](Index k) {
        return k > 0 ? 0.5 * (frequencies[k - 1] + frequencies[k]) : frequencies[0];
    };
    const auto upper_edge = [&](Index k) {
        return k < rows - 1 ? 0.5 * (frequencies[k] + frequencies[k + 1]) : frequencies[rows - 1];
    };
    const Index block = detail::columns_per_poll(count * (2 * reach + 1));
    const Index blocks = (cols + block - 1) / block;
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        const Index start = b * block;
        const Index end = std::min(cols, start + block);
        for (Index j = 0; j < count; ++j) {
            std::complex<double> before = start > 0 ? mode_sum(j, start - 1) : 0.0;
            std::complex<double> here = mode_sum(j, start);
            for (Index t = start; t < end; ++t) {
                const std::complex<double> after = t + 1 < cols ? mode_sum(j, t + 1) : 0.0;
                const std::complex<double> advance =
                    after * std::conj(here) + here * std::conj(before);
                const Index row = ridge_rows(j, t);
                const double nominal = frequencies[row];
                double hertz = nominal;
                if (std::abs(advance) > 0.0 && std::isfinite(std::abs(advance))) {
                    const double turn = nominal * radians_per_hertz;
                    const std::complex<double> residual =
                        advance * std::complex<double>(std::cos(turn), -std::sin(turn));
                    hertz = nominal + std::arg(residual) / radians_per_hertz;
                }
                const Index first = row > reach ? row - reach : 0;
                const Index last = std::min(rows - 1, row + reach);
                out(j, t) = std::min(std::max(hertz, lower_edge(first)), upper_edge(last));
                before = here;
                here = after;
            }
        }
    });
    return out;
}

template <typename T>
RidgeResult ridges_of(const ComplexMatrixViewOf<T>& spectrum, const Vector& frequencies,
                      double penalty, long num_ridges, long num_bins, const Options& options) {
    const Index rows = spectrum.rows();
    const Index cols = spectrum.cols();
    require_penalty(penalty);
    require_num_bins(num_bins);
    require_ridge_count(num_ridges, num_bins, rows);
    detail::require_frequency_axis(frequencies, rows);
    detail::WorkerPool pool(detail::resolve_workers(options.workers));

    RidgeResult result;
    result.rows.resize(num_ridges, cols);
    result.frequencies.resize(num_ridges, cols);
    if (cols == 0) return result;

    const RidgeKind kind = ridge_kind(penalty, cols);
    for (Index j = 0; j < num_ridges; ++j) {
        const EnergyColumns<T> energies(spectrum, result.rows, j, num_bins);
        std::int64_t* out = result.rows.row(j).data();
        if (kind == RidgeKind::free) {
            free_ridge(energies, rows, cols, pool, out);
        } else if (kind == RidgeKind::constant) {
            constant_ridge(energies, rows, cols, pool, out);
        } else if (rows <= Index{1} << 8) {
            penalised_ridge<std::uint8_t>(energies, rows, cols, penalty, pool, out);
        } else if (rows <= Index{1} << 16) {
            penalised_ridge<std::uint16_t>(energies, rows, cols, penalty, pool, out);
        } else {
            penalised_ridge<std::uint32_t>(energies, rows, cols, penalty, pool, out);
        }
        for (Index t = 0; t < cols; ++t) result.frequencies(j, t) = frequencies[out[t]];
    }
    // Ridges found one after the other swap components where the strongest changes; each is
    // given back its own (without a penalty a ridge is each column's strongest row: no course).
    if (num_ridges > 1 && kind != RidgeKind::free) {
        result.rows = link_ridges(result.rows, num_bins);
        for (Index j = 0; j < num_ridges; ++j) {
            for (Index t = 0; t < cols; ++t) {
                result.frequencies(j, t) = frequencies[result.rows(j, t)];
            }
        }
    }
    return result;
}

}  // namespace

RidgeResult ridges(ComplexMatrixView spectrum, const Vector& frequencies, double penalty,
                   long num_ridges, long num_bins, const Options& options) {
    return ridges_of<double>(spectrum, frequencies, penalty, num_ridges, num_bins, options);
}

RidgeResult ridges(ComplexMatrixViewF spectrum, const Vector& frequencies, double penalty,
                   long num_ridges, long num_bins, const Options& options) {
    return ridges_of<float>(spectrum, frequencies, penalty, num_ridges, num_bins, options);
}

SignalRows ridge_frequencies(ComplexMatrixView spectrum, const Vector& frequencies,
                             const Eigen::Ref<const RidgeRows>& ridge_rows, double sample_rate,
                             long num_bins, const Options& options) {
    return frequencies_along_ridges<double>(spectrum, frequencies, ridge_rows, sample_rate,
                                            num_bins, options);
}

SignalRows ridge_frequencies(ComplexMatrixViewF spectrum, const Vector& frequencies,
                             const Eigen::Ref<const RidgeRows>& ridge_rows, double sample_rate,
                             long num_bins, const Options& options) {
    return frequencies_along_ridges<float>(spectrum, frequencies, ridge_rows, sample_rate,
                                           num_bins, options);
}

struct RidgeTracker::State {
    Index rows;
    std::int64_t columns;
    double penalty;
    Index num_bins;
    RidgeKind kind;
    std::int64_t pushed = 0;
    std::int64_t returned = 0;
    Index earlier_ridges = -1;    // set by the first push
    std::vector<double> energies;  // one column's
    std::vector<double> totals;    // RidgeKind::constant: each row's energy so far
    std::unique_ptr<PenalisedStep> step;
    // RidgeKind::penalised: the back-pointers of columns returned + 1 .. pushed - 1, rows each.
    std::vector<std::uint32_t> from;
    std::int64_t pending_at_last_trace = 0;

    const std::uint32_t* choices(std::int64_t t) const {
        return from.data() + static_cast<std::size_t>((t - returned - 1) * rows);
    }

    // Appends to `out` the rows of columns returned .. last, given the row of column `last`, and
    // forgets their back-pointers.
    void settle(std::int64_t last, Index row, std::vector<std::int64_t>& out) {
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(last - returned + 1));
        for (std::int64_t t = last; t >= returned; --t) {
            out[start + static_cast<std::size_t>(t - returned)] = row;
            if (t > returned) row = choices(t)[row];
        }
        const std::size_t dropped =
            static_cast<std::size_t>(std::min<std::int64_t>(last + 1, pushed - 1) - returned) *
            static_cast<std::size_t>(rows);
        from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(dropped));
        returned = last + 1;
    }

    // Follows the paths from the first and the last row of the newest column back until they
    // meet, and settles the columns up to that cell.
    void trace(std::vector<std::int64_t>& out) {
        // The newest column stays: the next column's back-pointers lead into it.
        std::int64_t t = pushed - 1;
        Index low = 0;
        Index high = rows - 1;
        bool met = false;
        while (!met && t > returned) {
            low = choices(t)[low];
            high = choices(t)[high];
            --t;
            met = low == high;
        }
        if (met) settle(t, low, out);
        pending_at_last_trace = pushed - returned;
    }

    // RidgeTracker::push of a block in precision T.
    template <typename T>
    RidgeRow push(const ComplexMatrixViewOf<T>& block, const Eigen::Ref<const RidgeRows>& earlier);
};

RidgeTracker::RidgeTracker(Index rows, std::int64_t columns, double penalty, long num_bins) {
    require_penalty(penalty);
    require_num_bins(num_bins);
    if (rows < 1) {
        throw std::invalid_argument("rows must be at least 1, got " + std::to_string(rows));
    }
    if (columns < 0) {
        throw std::invalid_argument("columns must be zero or positive, got " +
                                    std::to_string(columns));
    }
    const RidgeKind kind = ridge_kind(penalty, columns);
    state_.reset(new State{rows, columns, penalty, num_bins, kind, 0, 0, -1, {}, {}, nullptr, {},
                           0});
    state_->energies.resize(static_cast<std::size_t>(rows));
    if (kind == RidgeKind::constant) state_->totals.assign(static_cast<std::size_t>(rows), 0.0);
    if (kind == RidgeKind::penalised) state_->step = std::make_unique<PenalisedStep>(rows, penalty);
}

RidgeTracker::~RidgeTracker() = default;
RidgeTracker::RidgeTracker(RidgeTracker&&) noexcept = default;
RidgeTracker& RidgeTracker::operator=(RidgeTracker&&) noexcept = default;

std::int64_t RidgeTracker::columns_pushed() const noexcept { return state_->pushed; }
std::int64_t RidgeTracker::columns_returned() const noexcept { return state_->returned; }

RidgeRow RidgeTracker::push(ComplexMatrixView block) {
    return push(block, RidgeRows(0, block.cols()));
}

RidgeRow RidgeTracker::push(ComplexMatrixViewF block) {
    return push(block, RidgeRows(0, block.cols()));
}

RidgeRow RidgeTracker::push(ComplexMatrixView block, const Eigen::Ref<const RidgeRows>& earlier) {
    return state_->push<double>(block, earlier);
}

RidgeRow RidgeTracker::push(ComplexMatrixViewF block, const Eigen::Ref<const RidgeRows>& earlier) {
    return state_->push<float>(block, earlier);
}

template <typename T>
RidgeRow RidgeTracker::State::push(const ComplexMatrixViewOf<T>& block,
                                   const Eigen::Ref<const RidgeRows>& earlier) {
    State& s = *this;
    const Index cols = block.cols();
    if (block.rows() != s.rows) {
        throw std::invalid_argument("block has " + std::to_string(block.rows()) +
                                    " rows but the ridge was started with " +
                                    std::to_string(s.rows));
    }
    if (cols > s.columns - s.pushed) {
        throw std::invalid_argument("block has " + std::to_string(cols) + " columns but only " +
                                    std::to_string(s.columns - s.pushed) + " of the " +
                                    std::to_string(s.columns) + " announced are left");
    }
    if (earlier.cols() != cols) {
        throw std::invalid_argument("earlier has " + std::to_string(earlier.cols()) +
                                    " columns but the block has " + std::to_string(cols));
    }
    if (s.earlier_ridges >= 0 && earlier.rows() != s.earlier_ridges) {
        throw std::invalid_argument("earlier has " + std::to_string(earlier.rows()) +
                                    " ridges but had " + std::to_string(s.earlier_ridges) +
                                    " before");
    }
    for (Index j = 0; j < earlier.rows(); ++j) {
        for (Index t = 0; t < cols; ++t) {
            if (earlier(j, t) < 0 || earlier(j, t) >= s.rows) {
                throw std::invalid_argument(
                    "earlier[" + std::to_string(j) + ", " + std::to_string(t) + "] is " +
                    std::to_string(earlier(j, t)) + ", outside the rows 0 to " +
                    std::to_string(s.rows - 1));
            }
        }
    }
    s.earlier_ridges = earlier.rows();

    std::vector<std::int64_t> out;
    if (s.kind == RidgeKind::penalised) {
        // Room for this block's back-pointers on top of the unsettled ones.
        const double bytes = static_cast<double>(s.pushed - s.returned + cols) *
                             static_cast<double>(s.rows) * sizeof(std::uint32_t);
        detail::require_allocatable(bytes);
    }
    const Index poll_every = detail::columns_per_poll(8 * s.rows);
    for (Index i = 0; i < cols; ++i) {
        if (i % poll_every == 0) detail::poll_cancellation();
        double* column = s.energies.data();
        ColumnEnergies::fill(block.col(i).data(), s.rows, s.earlier_ridges, s.num_bins,
                             [&](Index p) { return static_cast<Index>(earlier(p, i)); }, column);
        switch (s.kind) {
            case RidgeKind::free:
                out.push_back(first_largest(column, s.rows));
                ++s.returned;
                break;
            case RidgeKind::constant:
                for (Index r = 0; r < s.rows; ++r) s.totals[static_cast<std::size_t>(r)] += column[r];
                break;
            case RidgeKind::penalised:
                if (s.pushed == 0) {
                    s.step->first(column);
                } else {
                    const std::size_t end = s.from.size();
                    s.from.resize(end + static_cast<std::size_t>(s.rows));
                    s.step->advance(column, s.from.data() + end);
                }
                break;
        }
        ++s.pushed;
        // Tracing back costs up to one step per unsettled column: trace whenever their number has
        // doubled since the last time, so that it costs O(1) per column.
        if (s.kind == RidgeKind::penalised &&
            s.pushed - s.returned >= std::max<std::int64_t>(64, 2 * s.pending_at_last_trace)) {
            s.trace(out);
        }
    }
    if (s.kind == RidgeKind::penalised && s.pushed > s.returned) s.trace(out);
    return Eigen::Map<const RidgeRow>(out.data(), static_cast<Index>(out.size()));
}

RidgeRow RidgeTracker::finish() {
    State& s = *state_;
    if (s.pushed != s.columns) {
        throw std::invalid_argument("finish called after " + std::to_string(s.pushed) +
                                    " of the " + std::to_string(s.columns) +
                                    " announced columns");
    }
    std::vector<std::int64_t> out;
    if (s.returned < s.columns) {
        if (s.kind == RidgeKind::constant) {
            out.assign(static_cast<std::size_t>(s.columns),
                       first_largest(s.totals.data(), s.rows));
            s.returned = s.columns;
        } else if (s.kind == RidgeKind::penalised) {
            s.settle(s.columns - 1, s.step->best_last_row(), out);
        }
    }
    return Eigen::Map<const RidgeRow>(out.data(), static_cast<Index>(out.size()));
}

namespace {

template <typename T>
SignalRowsOf<T> ifsst_modes_of(const ComplexMatrixViewOf<T>& spectrum, const Vector& window,
                               const Eigen::Ref<const RidgeRows>& ridge_rows, long num_bins,
                               const Options& options) {
    const long fft_size = detail::require_invertible(spectrum.rows(), window, options);
    return modes_along_ridges<T>(spectrum,
                                 detail::ifsst_row_weights(window, spectrum.rows(), fft_size),
                                 ridge_rows, num_bins, options);
}

template <typename T>
SignalRowsOf<T> iwsst_modes_of(const ComplexMatrixViewOf<T>& spectrum, const Vector& frequencies,
                               const Eigen::Ref<const RidgeRows>& ridge_rows, long num_bins,
                               const Options& options) {
    const Index rows = spectrum.rows();
    detail::require_frequency_axis(frequencies, rows);
    return modes_along_ridges<T>(spectrum, detail::iwsst_row_weights(frequencies, rows, options),
                                 ridge_rows, num_bins, options);
}

}  // namespace

SignalRows ifsst_modes(ComplexMatrixView spectrum, const Vector& window,
                       const Eigen::Ref<const RidgeRows>& ridge_rows, long num_bins,
                       const Options& options) {
    return ifsst_modes_of<double>(spectrum, window, ridge_rows, num_bins, options);
}

SignalRowsF ifsst_modes(ComplexMatrixViewF spectrum, const Vector& window,
                        const Eigen::Ref<const RidgeRows>& ridge_rows, long num_bins,
                        const Options& options) {
    return ifsst_modes_of<float>(spectrum, window, ridge_rows, num_bins, options);
}

SignalRows iwsst_modes(ComplexMatrixView spectrum, const Vector& frequencies,
                       const Eigen::Ref<const RidgeRows>& ridge_rows, long num_bins,
                       const Options& options) {
    return iwsst_modes_of<double>(spectrum, frequencies, ridge_rows, num_bins, options);
}

SignalRowsF iwsst_modes(ComplexMatrixViewF spectrum, const Vector& frequencies,
                        const Eigen::Ref<const RidgeRows>& ridge_rows, long num_bins,
                        const Options& options) {
    return iwsst_modes_of<float>(spectrum, frequencies, ridge_rows, num_bins, options);
}

}  // namespace quelm

namespace quelm {

namespace {

// Columns on each side of a meeting of two ridges over which their courses are compared, and the
// columns next to it left out (where a ridge that jumps is still on its way).
constexpr Index link_reach = 1024;
constexpr Index link_margin = 64;
// Fewer columns than this on either side leave the labels as they are.
constexpr Index link_least = 8;

// The lower middle of values[0 .. count-1] (reordered).
double lower_median(double* values, Index count) {
    double* middle = values + (count - 1) / 2;
    std::nth_element(values, middle, values + count);
    return *middle;
}

// A straight line through one ridge's rows over columns first .. last - 1 that ignores the
// columns where the ridge strays (a jump, a stretch of noise), as long as they are fewer than half:
// its slope is the median of the slopes between columns half the span apart, its offset the
// median of the rows less the slope. Columns are counted from `origin`.
struct Course {
    double slope;
    double offset;
    double at(Index t, Index origin) const {
        return offset + slope * static_cast<double>(t - origin);
    }
};

Course course_of(const std::int64_t* row, Index first, Index last, Index origin,
                 std::vector<double>& scratch) {
    const Index count = last - first;
    const Index half = std::max<Index>(1, count / 2);
    scratch.clear();
    for (Index t = first; t + half < last; ++t) {
        scratch.push_back(static_cast<double>(row[t + half] - row[t]) / static_cast<double>(half));
    }
    const double slope = lower_median(scratch.data(), static_cast<Index>(scratch.size()));
    scratch.clear();
    for (Index t = first; t < last; ++t) {
        scratch.push_back(static_cast<double>(row[t]) - slope * static_cast<double>(t - origin));
    }
    return {slope, lower_median(scratch.data(), count)};
}

// How far the rows of one ridge over columns first .. last - 1 lie from a course, in rows: the
// median distance, at most `cap`.
double distance_from(const Course& course, const std::int64_t* row, Index first, Index last,
                     Index origin, double cap, std::vector<double>& scratch) {
    scratch.clear();
    for (Index t = first; t < last; ++t) {
        scratch.push_back(std::abs(course.at(t, origin) - static_cast<double>(row[t])));
    }
    return std::min(cap, lower_median(scratch.data(), last - first));
}

// Where two ridges meet: columns start .. end - 1, where their rows lie within num_bins + 1 of
// each other or change order, with the gaps between such stretches that are shorter than the
// stretches on either side.
struct Meeting {
    Index start;
    Index end;
    Index lower;  // the two ridges, lower < upper in index
    Index upper;
    bool operator<(const Meeting& other) const {
        return std::tie(start, end, lower, upper) <
               std::tie(other.start, other.end, other.lower, other.upper);
    }
};

// A trade of labels between two ridges from a column on.
struct Trade {
    Index column;
    Index lower;
    Index upper;
};


// Where each pair of ridges meets, sorted: the stretches of columns where their rows lie within
// `touch` of each other or change order, a stretch joined to the one before it when the gap
// between them is shorter than the two together or at most `join` columns.
std::vector<Meeting> meetings_of(const Eigen::Ref<const RidgeRows>& rows, std::int64_t touch,
                                 Index join) {
    const Index count = rows.rows();
    const Index cols = rows.cols();
    std::vector<Meeting> meetings;
    for (Index i = 0; i < count; ++i) {
        for (Index k = i + 1; k < count; ++k) {
            const std::size_t first_of_pair = meetings.size();
            int last_sign = 0;
            Index run_start = -1;  // of the current stretch, -1 outside one
            const auto close_run = [&](Index end) {
                if (meetings.size() > first_of_pair) {
                    Meeting& last = meetings.back();
                    const Index gap = run_start - last.end;
                    if (gap < (last.end - last.start) + (end - run_start) || gap <= join) {
                        last.end = end;
                        return;
                    }
                }
                meetings.push_back({run_start, end, i, k});
            };
            for (Index t = 0; t < cols; ++t) {
                const std::int64_t d = rows(k, t) - rows(i, t);
                const int sign = (d > 0) - (d < 0);
                const bool flip = sign != 0 && last_sign != 0 && sign != last_sign;
                if (sign != 0) last_sign = sign;
                const bool meeting = flip || std::abs(d) <= touch;
                if (meeting && run_start < 0) run_start = t;
                if (!meeting && run_start >= 0) {
                    close_run(t);
                    run_start = -1;
                }
            }
            if (run_start >= 0) close_run(cols);
        }
    }
    std::sort(meetings.begin(), meetings.end());
    return meetings;
}

// Each ridge's meetings (their ends and their starts, sorted), to find the nearest ones.
class MeetingIndex {
public:
    MeetingIndex(const std::vector<Meeting>& meetings, Index count)
        : ends_(static_cast<std::size_t>(count)), starts_(static_cast<std::size_t>(count)) {
        for (const Meeting& m : meetings) {
            for (const Index ridge : {m.lower, m.upper}) {
                ends_[static_cast<std::size_t>(ridge)].push_back(m.end);
                starts_[static_cast<std::size_t>(ridge)].push_back(m.start);
            }
        }
        for (auto& v : ends_) std::sort(v.begin(), v.end());
        for (auto& v : starts_) std::sort(v.begin(), v.end());
    }

    // The nearest other meetings of ridges i and k around columns start .. end - 1: the last
    // to end by `start` (0 if none), the first to start from `end` (cols if none).
    std::pair<Index, Index> around(Index i, Index k, Index start, Index end, Index cols) const {
        Index before = 0;
        Index after = cols;
        for (const Index ridge : {i, k}) {
            const auto& ends = ends_[static_cast<std::size_t>(ridge)];
            const auto e = std::upper_bound(ends.begin(), ends.end(), start);
            if (e != ends.begin()) before = std::max(before, *(e - 1));
            const auto& starts = starts_[static_cast<std::size_t>(ridge)];
            const auto s = std::lower_bound(starts.begin(), starts.end(), end);
            if (s != starts.end()) after = std::min(after, *s);
        }
        return {before, after};
    }

private:
    std::vector<std::vector<Index>> ends_;
    std::vector<std::vector<Index>> starts_;
};

// Whether either of the two ridges of meeting m lies, over columns second .. second_end - 1,
// farther than `cap` from both ridges' courses over first .. first_end - 1 (a ridge that left
// for an empty row where the spectrum does not show the two apart). Too few columns after: no.
bool ridge_lost(const Eigen::Ref<const RidgeRows>& rows, const Meeting& m, Index first,
                Index first_end, Index second, Index second_end, double cap,
                std::vector<double>& scratch) {
    if (second_end - second < link_least) return false;
    const Course courses[2] = {course_of(rows.row(m.lower).data(), first, first_end, m.start, scratch),
                               course_of(rows.row(m.upper).data(), first, first_end, m.start, scratch)};
    const double inf = std::numeric_limits<double>::infinity();
    for (const Index r : {m.lower, m.upper}) {
        double nearest = inf;
        for (const Course& c : courses) {
            nearest = std::min(nearest, distance_from(c, rows.row(r).data(), second, second_end,
                                                      m.start, inf, scratch));
        }
        if (nearest > cap) return true;
    }
    return false;
}

// Holds each ridge to its straight course through the meetings where the spectrum does not show
// its component apart (the wavelet transform blurs two chirps over much of their crossing, and a
// ridge then sits between them or leaves for an empty row). For each meeting of two ridges, and
// for each meeting joined with the pair's next one when a ridge is lost after it (a ridge that
// leaves and comes back makes two), the columns on either side are taken as for the labels (up to link_reach, less the
// link_margin next to the meetings, clipped at the other meetings of either ridge). Where one
// straight line holds a ridge's rows on both sides (its slope the median of the slopes between
// columns of one side and the other, its median distance from the rows of each half of either
// side at most num_bins / 2), each stretch of the ridge farther than a row from that line between
// two columns on it, from the first side to the second, is redrawn straight between those two
// columns, unless the other ridge lies within a row of the redrawn rows in most of the stretch.
void hold_courses(RidgeRows& rows, long num_bins, std::int64_t touch) {
    const Index count = rows.rows();
    const Index cols = rows.cols();
    const std::vector<Meeting> meetings = meetings_of(rows, touch, link_margin);
    const MeetingIndex index(meetings, count);
    const double fit = 0.5 * static_cast<double>(num_bins);
    const double cap = 2.0 * static_cast<double>(num_bins) + 1.0;
    std::vector<double> scratch;
    std::vector<std::uint8_t> stray;
    // Whether a ridge lies, after meeting m alone, farther than `cap` from both ridges' courses
    // over columns first .. first_end - 1 (it left for an empty row), as link_ridges asks.
    const auto lost_after = [&](const Meeting& m, Index first, Index first_end) {
        const Index second = m.end + link_margin;
        const Index second_end = std::min(index.around(m.lower, m.upper, m.start, m.end, cols).second,
                                          m.end + link_margin + link_reach);
        return ridge_lost(rows, m, first, first_end, second, second_end, cap, scratch);
    };
    for (std::size_t a = 0; a < meetings.size(); ++a) {
        // This meeting alone, and joined with the same pair's next.
        std::size_t next = a + 1;
        while (next < meetings.size() && (meetings[next].lower != meetings[a].lower ||
                                           meetings[next].upper != meetings[a].upper)) {
            ++next;
        }
        for (const std::size_t b : {a, next}) {
            if (b >= meetings.size()) continue;
            const Index i = meetings[a].lower;
            const Index k = meetings[a].upper;
            const Index start = meetings[a].start;
            const Index end = std::max(meetings[a].end, meetings[b].end);
            const auto [before, after] = index.around(i, k, start, end, cols);
            const Index first = std::max(before, start - link_margin - link_reach);
            const Index first_end = start - link_margin;
            const Index second = end + link_margin;
            const Index second_end = std::min(after, end + link_margin + link_reach);
            if (first_end - first < link_least || second_end - second < link_least) continue;
            if (b != a && !lost_after(meetings[a], first, first_end)) continue;
            const Index apart = second - first;
            const Index pairs = std::min(first_end, second_end - apart) - first;
            if (pairs < link_least) continue;
            for (const Index g : {i, k}) {
                std::int64_t* row = rows.row(g).data();
                scratch.clear();
                for (Index t = first; t < first + pairs; ++t) {
                    scratch.push_back(static_cast<double>(row[t + apart] - row[t]) /
                                      static_cast<double>(apart));
                }
                const double slope = lower_median(scratch.data(), pairs);
                scratch.clear();
                for (const auto& [from, to] : {std::pair{first, first_end}, std::pair{second, second_end}}) {
                    for (Index t = from; t < to; ++t) {
                        scratch.push_back(static_cast<double>(row[t]) -
                                          slope * static_cast<double>(t - start));
                    }
                }
                const Course line{slope,
                                  lower_median(scratch.data(), static_cast<Index>(scratch.size()))};
                // On each half of either side (a steep line can pass near two flat components
                // on short sides, but not near both halves of each).
                const double inf = std::numeric_limits<double>::infinity();
                const Index first_half = (first + first_end) / 2;
                const Index second_half = (second + second_end) / 2;
                bool held = true;
                for (const auto& [from, to] :
                     {std::pair{first, first_half}, std::pair{first_half, first_end},
                      std::pair{second, second_half}, std::pair{second_half, second_end}}) {
                    held = held && distance_from(line, row, from, to, start, inf, scratch) <= fit;
                }
                if (!held) continue;
                const std::int64_t* other = rows.row(g == i ? k : i).data();
                stray.assign(static_cast<std::size_t>(second_end - first), 0);
                for (Index t = first; t < second_end; ++t) {
                    stray[static_cast<std::size_t>(t - first)] =
                        std::abs(static_cast<double>(row[t]) - line.at(t, start)) > 1.0;
                }
                for (Index t = first; t < second_end;) {
                    if (!stray[static_cast<std::size_t>(t - first)]) {
                        ++t;
                        continue;
                    }
                    Index q = t;
                    while (q < second_end && stray[static_cast<std::size_t>(q - first)]) ++q;
                    if (t > first && q < second_end) {
                        const double from = static_cast<double>(row[t - 1]);
                        const double to = static_cast<double>(row[q]);
                        const double span = static_cast<double>(q - (t - 1));
                        const auto redrawn = [&](Index u) {
                            return static_cast<std::int64_t>(std::llround(
                                from + (to - from) * static_cast<double>(u - (t - 1)) / span));
                        };
                        // Not where the other ridge already lies for most of the stretch: the
                        // two would follow one component.
                        Index shared = 0;
                        for (Index u = t; u < q; ++u) shared += std::abs(other[u] - redrawn(u)) <= 1;
                        if (2 * shared <= q - t) {
                            for (Index u = t; u < q; ++u) row[u] = redrawn(u);
                        }
                    }
                    t = q;
                }
            }
        }
    }
}

}  // namespace

RidgeRows link_ridges(const Eigen::Ref<const RidgeRows>& rows, long num_bins) {
    require_num_bins(num_bins);
    const Index count = rows.rows();
    const Index cols = rows.cols();
    if (count < 2 || cols == 0) return rows;
    // Two ridges meet where one lies at the edge of the rows the other keeps a later ridge off,
    // or nearer, and no course is followed farther than the width of a mode (num_bins may be any
    // here, so stay clear of overflow).
    const std::int64_t touch = num_bins < std::numeric_limits<long>::max()
                                   ? static_cast<std::int64_t>(num_bins) + 1
                                   : static_cast<std::int64_t>(num_bins);
    const double cap = 2.0 * static_cast<double>(num_bins) + 1.0;

    const std::vector<Meeting> meetings = meetings_of(rows, touch, link_margin);
    const MeetingIndex index(meetings, count);

    std::vector<Trade> trades;
    std::vector<double> scratch;
    std::vector<std::uint8_t> joined(meetings.size(), 0);
    for (std::size_t a = 0; a < meetings.size(); ++a) {
        if (joined[a]) continue;
        const Meeting& m = meetings[a];
        const Index i = m.lower;
        const Index k = m.upper;
        const Index first = std::max(index.around(i, k, m.start, m.end, cols).first,
                                     m.start - link_margin - link_reach);
        const Index first_end = m.start - link_margin;
        if (first_end - first < link_least) continue;
        // Where the spectrum does not show the two components apart, a ridge may leave for rows
        // far from both (an empty row) and come back at the pair's next meeting: while a ridge
        // lies, after the meeting, farther than `cap` from both ridges' courses before it, the
        // meeting is joined with the pair's next one, as long as the ridges are back on those
        // courses after the last (else the meeting stays alone: a component that starts).
        Index end = m.end;
        Index second = 0;
        Index second_end = 0;
        const auto reach_to = [&](Index last) {
            end = last;
            second = end + link_margin;
            second_end = std::min(index.around(i, k, m.start, end, cols).second,
                                  end + link_margin + link_reach);
        };
        const auto lost = [&] {
            return ridge_lost(rows, m, first, first_end, second, second_end, cap, scratch);
        };
        reach_to(m.end);
        std::vector<std::size_t> taken;
        for (std::size_t n = a + 1; lost(); ++n) {
            while (n < meetings.size() && (meetings[n].lower != i || meetings[n].upper != k)) ++n;
            if (n == meetings.size()) {
                taken.clear();
                reach_to(m.end);
                break;
            }
            taken.push_back(n);
            reach_to(meetings[n].end);
        }
        for (const std::size_t n : taken) joined[n] = 1;
        if (second_end - second < link_least) continue;
        // The cost of one ridge's course before the meeting going on as another's after it: how
        // far each lies from the other's course, both ways.
        const auto cost = [&](Index from_ridge, Index to_ridge) {
            const std::int64_t* from = rows.row(from_ridge).data();
            const std::int64_t* to = rows.row(to_ridge).data();
            const Course earlier = course_of(from, first, first_end, m.start, scratch);
            const Course later = course_of(to, second, second_end, m.start, scratch);
            return distance_from(earlier, to, second, second_end, m.start, cap, scratch) +
                   distance_from(later, from, first, first_end, m.start, cap, scratch);
        };
        const double keep = cost(i, i) + cost(k, k);
        const double swap = cost(i, k) + cost(k, i);
        // By more than a row, so that two ridges of no clear course keep their labels.
        if (!(swap + 1.0 < keep)) continue;
        // They trade where they come closest (the middle of the closest columns).
        std::int64_t closest = std::numeric_limits<std::int64_t>::max();
        Index first_closest = m.start;
        Index last_closest = m.start;
        for (Index t = m.start; t < end; ++t) {
            const std::int64_t d = std::abs(rows(k, t) - rows(i, t));
            if (d < closest) {
                closest = d;
                first_closest = t;
            }
            if (d == closest) last_closest = t;
        }
        trades.push_back({first_closest + (last_closest - first_closest) / 2, i, k});
    }
    std::stable_sort(trades.begin(), trades.end(),
                     [](const Trade& a, const Trade& b) { return a.column < b.column; });

    // Each component's rows (label[g]: the component ridge g follows), and how many columns it
    // holds the first ridge (the strongest path).
    RidgeRows linked(count, cols);
    std::vector<Index> label(static_cast<std::size_t>(count));
    for (Index g = 0; g < count; ++g) label[static_cast<std::size_t>(g)] = g;
    std::vector<std::int64_t> held(static_cast<std::size_t>(count), 0);
    std::size_t next = 0;
    for (Index t = 0; t < cols; ++t) {
        for (; next < trades.size() && trades[next].column == t; ++next) {
            std::swap(label[static_cast<std::size_t>(trades[next].lower)],
                      label[static_cast<std::size_t>(trades[next].upper)]);
        }
        for (Index g = 0; g < count; ++g) linked(label[static_cast<std::size_t>(g)], t) = rows(g, t);
        ++held[static_cast<std::size_t>(label[0])];
    }
    // Strongest first: the component the strongest path follows longest (ties in index order).
    std::vector<Index> order(static_cast<std::size_t>(count));
    for (Index c = 0; c < count; ++c) order[static_cast<std::size_t>(c)] = c;
    std::stable_sort(order.begin(), order.end(), [&](Index a, Index b) {
        return held[static_cast<std::size_t>(a)] > held[static_cast<std::size_t>(b)];
    });
    RidgeRows ordered(count, cols);
    for (Index c = 0; c < count; ++c) ordered.row(c) = linked.row(order[static_cast<std::size_t>(c)]);
    hold_courses(ordered, num_bins, touch);
    return ordered;
}

}  // namespace quelm
