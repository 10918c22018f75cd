// Ridges and modes: the ridge is the exact optimum (against a search over every path and a plain
// quadratic-time programme), later ridges keep off the rows of earlier ones, the modes are the
// inverses' weighted sums over the rows around each ridge, and bad input is refused by name.
#include "helpers.hpp"

#include <quelm/quelm.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quelm;
using Index = Eigen::Index;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using quelm::testing::expect_invalid;
using quelm::testing::random_matrix;

Options with_workers(int workers) {
    Options options;
    options.workers = workers;
    return options;
}

Vector row_axis(Index rows) { return Vector::LinSpaced(rows, 0.0, static_cast<double>(rows)); }

// The energies a ridge sees, computed directly: in each column, ln of |T|^2 over the largest
// |T|^2 of the cells it may use, floored at 1e-12 and shifted by it; cells that are not finite
// and the cells within num_bins of the given earlier ridges count as empty (0).
RealMatrix reference_energies(const ComplexMatrix& spectrum, const RidgeRows& earlier,
                              Index ridge, long num_bins) {
    RealMatrix e = spectrum.cwiseAbs2();
    for (Index t = 0; t < e.cols(); ++t) {
        double largest = 0.0;
        for (Index r = 0; r < e.rows(); ++r) {
            bool usable = std::isfinite(e(r, t));
            for (Index p = 0; p < ridge; ++p) {
                usable = usable && std::abs(r - earlier(p, t)) > num_bins;
            }
            if (!usable) e(r, t) = 0.0;
            largest = std::max(largest, e(r, t));
        }
        for (Index r = 0; r < e.rows(); ++r) {
            const double ratio = largest > 0.0 ? e(r, t) / largest : 0.0;
            e(r, t) = ratio > 1e-12 ? std::log(ratio / 1e-12) : 0.0;
        }
    }
    return e;
}

double objective(const RealMatrix& e, const std::function<Index(Index)>& path, double penalty) {
    double sum = 0.0;
    for (Index t = 0; t < e.cols(); ++t) {
        sum += e(path(t), t);
        if (t > 0 && path(t) != path(t - 1)) {
            const double step = static_cast<double>(path(t) - path(t - 1));
            sum -= penalty * step * step;
        }
    }
    return sum;
}

// The best objective over all rows^cols paths, by counting through them.
double best_by_search(const RealMatrix& e, double penalty) {
    const Index rows = e.rows();
    const Index cols = e.cols();
    std::vector<Index> path(static_cast<std::size_t>(cols), 0);
    double best = -kInf;
    for (;;) {
        best = std::max(best, objective(e, [&](Index t) { return path[t]; }, penalty));
        Index t = 0;
        while (t < cols && ++path[t] == rows) path[t++] = 0;
        if (t == cols) return best;
    }
}

// The best objective by the plain programme that tries every predecessor of every cell.
double best_by_quadratic_programme(const RealMatrix& e, double penalty) {
    Vector value = e.col(0);
    for (Index t = 1; t < e.cols(); ++t) {
        Vector next(e.rows());
        for (Index r = 0; r < e.rows(); ++r) {
            double best = -kInf;
            for (Index q = 0; q < e.rows(); ++q) {
                const double step = static_cast<double>(r - q);
                best = std::max(best, value[q] - (r == q ? 0.0 : penalty * step * step));
            }
            next[r] = e(r, t) + best;
        }
        value = next;
    }
    return value.maxCoeff();
}

double ridge_objective(const RidgeResult& result, const RealMatrix& e, Index ridge,
                       double penalty) {
    return objective(e, [&](Index t) { return result.rows(ridge, t); }, penalty);
}

struct Size {
    Index rows, cols;
};

// The ridges found one after the other (each on a pass of the tracker over the whole spectrum),
// before link_ridges gives them back their components.
RidgeResult one_after_another(const ComplexMatrix& spectrum, double penalty, long count,
                              long num_bins) {
    RidgeResult found;
    found.rows.resize(count, spectrum.cols());
    for (Index j = 0; j < count; ++j) {
        RidgeTracker tracker(spectrum.rows(), spectrum.cols(), penalty, num_bins);
        const RidgeRow settled = tracker.push(spectrum, found.rows.topRows(j));
        const RidgeRow rest = tracker.finish();
        found.rows.row(j) << settled, rest;
    }
    return found;
}

// Every ridge, the first and the later ones, reaches the best objective of every path, for
// penalties from none to one that no move can pay for.
TEST(Ridges, ObjectiveEqualsTheBestOfEveryPath) {
    const std::vector<Size> sizes = {{1, 5}, {2, 9}, {3, 8}, {4, 6}, {5, 5}, {7, 4}, {9, 3}};
    const std::vector<double> penalties = {0.0, 1e-3, 0.05, 0.3, 2.0, 5.0, 1e6, kInf};
    unsigned seed = 1;
    for (const Size& size : sizes) {
        for (const double penalty : penalties) {
            const ComplexMatrix spectrum = random_matrix(size.rows, size.cols, seed++);
            const long num_bins = 0;
            const long count = size.rows >= 3 ? 2 : 1;
            const RidgeResult result =
                ridges(spectrum, row_axis(size.rows), penalty, count, num_bins);
            for (Index j = 0; j < count; ++j) {
                SCOPED_TRACE(std::to_string(size.rows) + " x " + std::to_string(size.cols) +
                             ", penalty " + std::to_string(penalty) + ", ridge " +
                             std::to_string(j));
                const RealMatrix e = reference_energies(spectrum, result.rows, j, num_bins);
                const double best = best_by_search(e, penalty);
                EXPECT_NEAR(ridge_objective(result, e, j, penalty), best,
                            1e-13 * std::log(1e12) * static_cast<double>(size.cols));
            }
        }
    }
}

// Larger matrices (so the envelope keeps and drops many parabolas, and the energies come in
// several blocks), against the quadratic programme, with wide ridges removed before the next.
TEST(Ridges, ObjectiveEqualsThePlainProgrammeOnLargerMatrices) {
    struct Case {
        Index rows, cols;
        double penalty;
        long num_ridges, num_bins;
    };
    const std::vector<Case> cases = {
        {40, 1200, 1e-4, 3, 2}, {40, 1200, 0.02, 3, 2}, {65, 700, 0.5, 2, 5},
        {17, 1500, 1e-9, 2, 1}, {100, 300, 3e-3, 4, 3}, {33, 900, 900.0, 2, 4}};
    unsigned seed = 100;
    for (const Case& c : cases) {
        // Smooth energy ridges in noise, so that the penalty has something to trade.
        ComplexMatrix spectrum = 0.3 * random_matrix(c.rows, c.cols, seed++);
        for (Index t = 0; t < c.cols; ++t) {
            const double centre = 0.5 * c.rows * (1.0 + 0.6 * std::sin(0.01 * t));
            spectrum(static_cast<Index>(centre), t) += 2.0;
        }
        // The programme's ridges; ridges gives them back their components.
        const RidgeResult result = one_after_another(spectrum, c.penalty, c.num_ridges, c.num_bins);
        EXPECT_EQ(ridges(spectrum, row_axis(c.rows), c.penalty, c.num_ridges, c.num_bins).rows,
                  link_ridges(result.rows, c.num_bins));
        for (Index j = 0; j < c.num_ridges; ++j) {
            SCOPED_TRACE("penalty " + std::to_string(c.penalty) + ", ridge " + std::to_string(j));
            const RealMatrix e = reference_energies(spectrum, result.rows, j, c.num_bins);
            const double best = best_by_quadratic_programme(e, c.penalty);
            EXPECT_NEAR(ridge_objective(result, e, j, c.penalty), best,
                        1e-12 * std::log(1e12) * static_cast<double>(c.cols));
            // A later ridge never runs through a cell an earlier one removed unless it must:
            // here every column has rows to spare, so with no penalty it never does.
            if (c.penalty < 1e-6) {
                for (Index p = 0; p < j; ++p) {
                    for (Index t = 0; t < c.cols; ++t) {
                        EXPECT_GT(std::abs(result.rows(j, t) - result.rows(p, t)), c.num_bins);
                    }
                }
            }
        }
    }
}

TEST(Ridges, WithoutPenaltyTheRidgeIsEachColumnsLargestAndAHugeOneStaysOnTheStrongestRow) {
    const ComplexMatrix spectrum = random_matrix(30, 400, 7);
    const Vector axis = Vector::LinSpaced(30, 10.0, 300.0);
    const RidgeResult free = ridges(spectrum, axis, 0.0);
    for (Index t = 0; t < spectrum.cols(); ++t) {
        Index strongest;
        spectrum.col(t).cwiseAbs2().maxCoeff(&strongest);
        EXPECT_EQ(free.rows(0, t), strongest);
        EXPECT_EQ(free.frequencies(0, t), axis[strongest]);
    }
    // Energies lie in [0, ln 1e12]: beyond that times the number of columns no move pays, and
    // the ridge is the row with the most energy over all columns.
    const RealMatrix e = reference_energies(spectrum, RidgeRows(), 0, 0);
    Index strongest_row;
    e.rowwise().sum().maxCoeff(&strongest_row);
    const double range = 400.0 * std::log(1e12);
    for (const double penalty : {range * 1.001, 1e12, kInf}) {
        const RidgeResult fixed = ridges(spectrum, axis, penalty);
        EXPECT_TRUE((fixed.rows.array() == strongest_row).all()) << penalty;
    }
    // Just below it the programme itself must find that row.
    const RidgeResult programme = ridges(spectrum, axis, range * 0.999);
    EXPECT_TRUE((programme.rows.array() == strongest_row).all());
}

// The energies are normalised column by column before they are squared, so the ridges depend
// neither on the spectrum's unit, even where |T|^2 would overflow or underflow, nor on a gain
// that varies along time; cells that are not finite count as empty, and an empty spectrum keeps
// a ridge on a row.
TEST(Ridges, ScaleFreeAlongTimeAndNonFiniteCellsEmpty) {
    const ComplexMatrix spectrum = random_matrix(25, 300, 11);
    const Vector axis = row_axis(25);
    const RidgeResult plain = ridges(spectrum, axis, 0.05, 3, 2);
    for (const double unit : {1e-200, 1e-140, 1e-3, 1e150, 1e155, 1e300}) {
        EXPECT_EQ(ridges(spectrum * unit, axis, 0.05, 3, 2).rows, plain.rows) << unit;
    }
    ComplexMatrix faded = spectrum;
    for (Index t = 0; t < faded.cols(); ++t) {
        faded.col(t) *= std::pow(10.0, -120.0 + 240.0 * static_cast<double>(t) / 299.0);
    }
    EXPECT_EQ(ridges(faded, axis, 0.05, 3, 2).rows, plain.rows);
    ComplexMatrix holes = spectrum;
    holes.col(100).setConstant({kNaN, 0.0});
    holes(3, 40) = {kInf, 1.0};
    ComplexMatrix zeros = spectrum;
    zeros.col(100).setZero();
    zeros(3, 40) = 0.0;
    EXPECT_EQ(ridges(holes, axis, 0.05, 3, 2).rows, ridges(zeros, axis, 0.05, 3, 2).rows);

    const RidgeResult empty = ridges(ComplexMatrix::Zero(6, 50), row_axis(6), 0.1);
    EXPECT_TRUE((empty.rows.array() == empty.rows(0, 0)).all());
    const RidgeResult none = ridges(ComplexMatrix(6, 0), row_axis(6), 0.1, 2, 1);
    EXPECT_EQ(none.rows.rows(), 2);
    EXPECT_EQ(none.rows.cols(), 0);
}

// A tone and a chirp made of exact cells: two ridges find them, strongest first, and their
// frequencies are the axis at their rows.
TEST(Ridges, FindsTwoComponentsStrongestFirst) {
    const Index rows = 64, cols = 500;
    ComplexMatrix spectrum = 0.05 * random_matrix(rows, cols, 3);
    std::vector<Index> chirp(cols);
    for (Index t = 0; t < cols; ++t) {
        chirp[t] = 5 + t * 30 / cols;
        spectrum(chirp[t], t) += 0.8;
        spectrum(50, t) += 1.0;
    }
    const Vector axis = Vector::LinSpaced(rows, 0.0, 100.0);
    const RidgeResult result = ridges(spectrum, axis, 0.5, 2, 3);
    for (Index t = 0; t < cols; ++t) {
        EXPECT_EQ(result.rows(0, t), 50);
        EXPECT_EQ(result.rows(1, t), chirp[t]);
        EXPECT_EQ(result.frequencies(1, t), axis[chirp[t]]);
    }
}

// Ridges found one after the other, as rows: each is given back the component whose course it
// follows, where two ridges change order.
TEST(Ridges, LinkGivesEachRidgeBackItsComponent) {
    const Index cols = 3000;
    RidgeRows tone_and_chirp(2, cols);
    RidgeRows crossing(2, cols);
    RidgeRows passing(2, cols);
    for (Index t = 0; t < cols; ++t) {
        const Index chirp = 40 + t / 200;  // 40 to 54
        // The first ridge follows the louder: the tone at row 10, then from column 1800 the chirp.
        tone_and_chirp(0, t) = t < 1800 ? 10 : chirp;
        tone_and_chirp(1, t) = t < 1800 ? chirp : 10;
        // Two chirps at different rates crossing at column 1500, each followed through.
        crossing(0, t) = 20 + t / 50;
        crossing(1, t) = 65 - t / 100;
        // A tone at row 30 and a ridge that wanders at row 5 until it jumps across the tone, in
        // 20 columns, onto a component at row 55.
        passing(0, t) = 30;
        passing(1, t) = t < 1000 ? 5 : std::min<Index>(55, 5 + (t - 1000) * 5 / 2);
    }
    RidgeRows kept(2, cols);
    kept.row(0).setConstant(10);
    for (Index t = 0; t < cols; ++t) kept(1, t) = 40 + t / 200;
    EXPECT_EQ(link_ridges(tone_and_chirp, 4), kept);
    EXPECT_EQ(link_ridges(crossing, 4), crossing);
    EXPECT_EQ(link_ridges(passing, 4), passing);
    // The component that holds the first ridge longest comes first.
    const RidgeRows late = link_ridges(tone_and_chirp.rightCols(1400), 4);
    EXPECT_EQ(late.row(0), kept.row(1).rightCols(1400));
    // Ridges that never change order, one ridge, no columns: as they are.
    EXPECT_EQ(link_ridges(kept, 2), kept);
    EXPECT_EQ(link_ridges(crossing.topRows(1), 4), crossing.topRows(1));
    EXPECT_EQ(link_ridges(RidgeRows(3, 0), 4).rows(), 3);
    expect_invalid([&] { link_ridges(kept, -1); }, "num_bins must be zero or positive, got -1");
}

TEST(Ridges, SameResultForAnyNumberOfWorkers) {
    const ComplexMatrix spectrum = random_matrix(70, 3000, 21);
    const Vector axis = row_axis(70);
    for (const double penalty : {0.0, 0.01, 1e5}) {
        const RidgeResult one = ridges(spectrum, axis, penalty, 3, 4, with_workers(1));
        for (const int workers : {2, 3, -1}) {
            const RidgeResult many = ridges(spectrum, axis, penalty, 3, 4, with_workers(workers));
            EXPECT_EQ(many.rows, one.rows) << penalty << " " << workers;
            EXPECT_EQ(many.frequencies, one.frequencies);
        }
    }
}

TEST(Ridges, RefusesBadArgumentsNamingThem) {
    const ComplexMatrix spectrum = random_matrix(10, 20, 5);
    const Vector axis = row_axis(10);
    const struct {
        std::function<void()> call;
        std::string names;
    } cases[] = {
        {[&] { ridges(spectrum, axis, -0.5); }, "penalty must be zero or positive, got -0.5"},
        {[&] { ridges(spectrum, axis, kNaN); }, "got nan"},
        {[&] { ridges(spectrum, axis, -kInf); }, "got -inf"},
        {[&] { ridges(spectrum, axis, 0.0, 0); }, "num_ridges must be at least 1, got 0"},
        {[&] { ridges(spectrum, axis, 0.0, 2, -1); }, "num_bins must be zero or positive, got -1"},
        // Two ridges of num_bins 4 need 10 rows, three need 19.
        {[&] { ridges(spectrum, axis, 0.0, 3, 4); }, "num_ridges 3 with num_bins 4"},
        {[&] { ridges(spectrum, axis, 0.0, 2, 5); }, "the spectrum has 10"},
        {[&] { ridges(spectrum, axis, 0.0, 11, 0); }, "num_ridges 11"},
        {[&] { ridges(spectrum, axis, 0.0, 2, std::numeric_limits<long>::max()); }, "num_bins"},
        {[&] { ridges(ComplexMatrix(0, 5), Vector(), 0.0); }, "the spectrum has 0"},
        {[&] { ridges(spectrum, axis.head(9), 0.0); }, "9"},
        {[&] { ridges(spectrum, axis, 0.0, 1, 4, with_workers(0)); }, "workers"},
    };
    for (const auto& c : cases) expect_invalid(c.call, c.names);
    EXPECT_NO_THROW(ridges(spectrum, axis, 0.0, 2, 4));
    EXPECT_NO_THROW(ridges(spectrum, axis, 0.0, 10, 0));
}

// ---------------------------------------------------------------------------------------------
// Modes

// A spectrum of the shape fsst gives for `window`, random, and a wandering ridge inside it.
struct ModeInputs {
    Vector window = windows::hann(32);
    ComplexMatrix spectrum = random_matrix(17, 300, 9);
    Vector wavelet_axis = (Vector::LinSpaced(17, 0.0, 4.0) * std::log(2.0)).array().exp() * 10.0;
    RidgeRows ridge_rows = make_rows();

    RidgeRows make_rows() const {
        RidgeRows r(2, 300);
        for (Index t = 0; t < 300; ++t) {
            r(0, t) = (t / 7) % 17;
            r(1, t) = 16 - (t / 11) % 17;
        }
        return r;
    }
};

// Each mode sample is the inverse of that one column restricted to the ridge's rows, and a
// constant ridge gives the band inverse; wide enough, a mode is the whole inverse.
TEST(Modes, AreTheInversesOverTheRowsAroundEachRidge) {
    const ModeInputs in;
    const Index cols = in.spectrum.cols();
    const Vector wsst_steps = frequency_gradient(in.wavelet_axis);
    for (const long num_bins : {0L, 2L, 5L}) {
        SCOPED_TRACE(num_bins);
        const SignalRows f = ifsst_modes(in.spectrum, in.window, in.ridge_rows, num_bins);
        const SignalRows w = iwsst_modes(in.spectrum, in.wavelet_axis, in.ridge_rows, num_bins);
        ASSERT_EQ(f.rows(), 2);
        ASSERT_EQ(f.cols(), cols);
        for (Index j = 0; j < 2; ++j) {
            for (Index t = 0; t < cols; ++t) {
                const long first = std::max<long>(0, in.ridge_rows(j, t) - num_bins);
                const long last = std::min<long>(16, in.ridge_rows(j, t) + num_bins);
                const auto column = in.spectrum.block(0, t, 17, 1);
                const double want_f = ifsst_rows(column, in.window, first, last)[0];
                const double want_w =
                    iwsst_rows(column, in.wavelet_axis, wsst_steps, first, last)[0];
                EXPECT_NEAR(f(j, t), want_f, 1e-14 * (1 + std::abs(want_f)));
                EXPECT_NEAR(w(j, t), want_w, 1e-13 * (1 + std::abs(want_w)));
            }
        }
    }
    RidgeRows constant = RidgeRows::Constant(1, cols, 6);
    const Vector band_f = ifsst_rows(in.spectrum, in.window, 3, 9);
    const Vector band_w = iwsst(in.spectrum, in.wavelet_axis,
                                {in.wavelet_axis[3], in.wavelet_axis[9]});
    EXPECT_LT((ifsst_modes(in.spectrum, in.window, constant, 3).row(0).transpose() - band_f)
                  .cwiseAbs()
                  .maxCoeff(),
              1e-14 * band_f.cwiseAbs().maxCoeff());
    EXPECT_LT((iwsst_modes(in.spectrum, in.wavelet_axis, constant, 3).row(0).transpose() - band_w)
                  .cwiseAbs()
                  .maxCoeff(),
              1e-13 * band_w.cwiseAbs().maxCoeff());
    const Vector whole = ifsst(in.spectrum, in.window);
    const SignalRows wide = ifsst_modes(in.spectrum, in.window, in.ridge_rows, 1000);
    for (Index j = 0; j < 2; ++j) {
        EXPECT_LT((wide.row(j).transpose() - whole).cwiseAbs().maxCoeff(), 1e-14 * 17);
    }
}

// The weights are those of the inverses, so the mode of a tone along its ridge rebuilds the tone.
TEST(Modes, RebuildATonesAlongItsRidge) {
    const double fs = 1000.0;
    const Index n = 4096;
    Vector x(n);
    for (Index i = 0; i < n; ++i) x[i] = std::cos(2 * quelm::testing::kPi * 123.0 * i / fs + 0.3);
    const Vector window = windows::hann(256);
    const FsstResult f = fsst(x, fs, window, 1e-6);
    const RidgeResult fr = ridges(f.spectrum, f.frequencies, 1.0);
    const SignalRows fmode = ifsst_modes(f.spectrum, window, fr.rows);
    EXPECT_LT((fmode.row(0).segment(256, n - 512).transpose() - x.segment(256, n - 512))
                  .cwiseAbs()
                  .maxCoeff(),
              1e-3);
    const WsstResult w = wsst(x, fs, WaveletType::Morlet, 32, 1e-6);
    const RidgeResult wr = ridges(w.spectrum, w.frequencies, 1.0);
    EXPECT_NEAR(wr.frequencies(0, n / 2), 123.0, 123.0 * (std::exp2(1.0 / 32) - 1));
    const SignalRows wmode = iwsst_modes(w.spectrum, w.frequencies, wr.rows);
    EXPECT_LT((wmode.row(0).segment(256, n - 512).transpose() - x.segment(256, n - 512))
                  .cwiseAbs()
                  .maxCoeff(),
              0.02);
}

// A tone between two rows: the rows place it to within half a row, the phase of its mode to a
// small part of one, for both transforms, every hop, both precisions and any number of workers.
TEST(RidgeFrequencies, PlaceAToneBetweenRowsFromThePhaseOfItsMode) {
    const double fs = 1000.0;
    const Index n = 4096;
    const double tone = 123.4;
    Vector x(n);
    for (Index i = 0; i < n; ++i) x[i] = std::cos(2 * quelm::testing::kPi * tone * i / fs + 0.3);
    for (const std::int64_t hop : {1, 7}) {
        Options options;
        options.hop = hop;
        const FsstResult f = fsst(x, fs, windows::hann(256), 1e-6, options);
        const RidgeResult fr = ridges(f.spectrum, f.frequencies, 1.0);
        const SignalRows fine = ridge_frequencies(f.spectrum, f.frequencies, fr.rows, fs, 4,
                                                  options);
        const Index middle = fine.cols() / 2;
        const double row = f.frequencies[1] - f.frequencies[0];
        EXPECT_GT(std::abs(fr.frequencies(0, middle) - tone), 0.2 * row);
        EXPECT_NEAR(fine(0, middle), tone, 1e-3 * row) << "hop " << hop;
        const ComplexMatrixF single = f.spectrum.cast<std::complex<float>>();
        EXPECT_NEAR(ridge_frequencies(single, f.frequencies, fr.rows, fs, 4, options)(0, middle),
                    tone, 1e-3 * row);
        options.workers = 2;
        EXPECT_EQ(ridge_frequencies(f.spectrum, f.frequencies, fr.rows, fs, 4, options), fine);
    }
    const WsstResult w = wsst(x, fs, WaveletType::Morlet, 32, 1e-6);
    const RidgeResult wr = ridges(w.spectrum, w.frequencies, 1.0);
    const SignalRows wfine = ridge_frequencies(w.spectrum, w.frequencies, wr.rows, fs);
    EXPECT_NEAR(wfine(0, n / 2), tone, 1e-3 * tone * (std::exp2(1.0 / 32) - 1));
    // Refusals, named.
    expect_invalid([&] { ridge_frequencies(w.spectrum, w.frequencies, wr.rows, 0.0); },
                   "sample_rate");
    Options zero_hop;
    zero_hop.hop = 0;
    expect_invalid([&] { ridge_frequencies(w.spectrum, w.frequencies, wr.rows, fs, 4, zero_hop); },
                   "hop");
    expect_invalid([&] { ridge_frequencies(w.spectrum, w.frequencies, wr.rows, fs, -1); },
                   "num_bins");
    expect_invalid([&] {
        ridge_frequencies(w.spectrum, w.frequencies, RidgeRows::Zero(1, n - 1), fs);
    }, "ridge_rows has");
}

TEST(Modes, OneRowSpectrumAndEmptyCases) {
    const ComplexMatrix one = random_matrix(1, 8, 4);
    const RidgeRows zero = RidgeRows::Zero(1, 8);
    // As iwsst, a single row is its own real part.
    EXPECT_EQ(iwsst_modes(one, Vector::Constant(1, 5.0), zero).row(0).transpose(),
              iwsst(one, Vector::Constant(1, 5.0)));
    EXPECT_EQ(iwsst_modes(one, Vector::Constant(1, 5.0), RidgeRows(0, 8)).rows(), 0);
    EXPECT_EQ(ifsst_modes(ComplexMatrix(3, 0), windows::hann(4), RidgeRows(2, 0)).rows(), 2);
}

TEST(Modes, SameResultForAnyNumberOfWorkers) {
    const ModeInputs in;
    const SignalRows f = ifsst_modes(in.spectrum, in.window, in.ridge_rows, 3);
    const SignalRows w = iwsst_modes(in.spectrum, in.wavelet_axis, in.ridge_rows, 3);
    for (const int workers : {2, 3}) {
        const Options options = with_workers(workers);
        EXPECT_EQ(ifsst_modes(in.spectrum, in.window, in.ridge_rows, 3, options), f);
        EXPECT_EQ(iwsst_modes(in.spectrum, in.wavelet_axis, in.ridge_rows, 3, options), w);
    }
}

// A complex64 spectrum is read as it is: its ridges follow double's rows on clear components
// (energies in float, the programme in double), and its modes are the float inverses of the rows
// around each ridge, returned in float.
TEST(SinglePrecision, RidgesFollowDoublesRowsAndModesAreTheFloatInverses) {
    const Index rows = 64, cols = 500;
    ComplexMatrix spectrum = 0.05 * random_matrix(rows, cols, 3);
    for (Index t = 0; t < cols; ++t) {
        spectrum(5 + t * 30 / cols, t) += 0.8;
        spectrum(50, t) += 1.0;
    }
    const ComplexMatrixF single = spectrum.cast<std::complex<float>>();
    const Vector axis = Vector::LinSpaced(rows, 0.0, 100.0);
    for (const double penalty : {0.0, 0.5, 1e9}) {
        const RidgeResult want = ridges(spectrum, axis, penalty, 2, 3);
        const RidgeResult got = ridges(single, axis, penalty, 2, 3, with_workers(2));
        EXPECT_EQ(got.rows, want.rows) << penalty;
        EXPECT_EQ(got.frequencies, want.frequencies) << penalty;
    }

    const ModeInputs in;
    const ComplexMatrixF modes_spectrum = in.spectrum.cast<std::complex<float>>();
    const Vector wsst_steps = frequency_gradient(in.wavelet_axis);
    const SignalRowsF f = ifsst_modes(modes_spectrum, in.window, in.ridge_rows, 2);
    const SignalRowsF w = iwsst_modes(modes_spectrum, in.wavelet_axis, in.ridge_rows, 2);
    EXPECT_EQ(ifsst_modes(modes_spectrum, in.window, in.ridge_rows, 2, with_workers(3)), f);
    for (Index j = 0; j < 2; ++j) {
        for (Index t = 0; t < in.spectrum.cols(); ++t) {
            const long first = std::max<long>(0, in.ridge_rows(j, t) - 2);
            const long last = std::min<long>(16, in.ridge_rows(j, t) + 2);
            const auto column = modes_spectrum.block(0, t, 17, 1);
            const float want_f = ifsst_rows(column, in.window, first, last)[0];
            const float want_w = iwsst_rows(column, in.wavelet_axis, wsst_steps, first, last)[0];
            EXPECT_NEAR(f(j, t), want_f, 1e-6 * (1 + std::abs(want_f)));
            EXPECT_NEAR(w(j, t), want_w, 1e-6 * (1 + std::abs(want_w)));
        }
    }
}

TEST(Modes, RefuseBadArgumentsNamingThem) {
    const ModeInputs in;
    RidgeRows outside = in.ridge_rows;
    outside(1, 37) = 17;
    RidgeRows negative = in.ridge_rows;
    negative(0, 5) = -1;
    const struct {
        std::function<void()> call;
        std::string names;
    } cases[] = {
        {[&] { ifsst_modes(in.spectrum, in.window, outside); },
         "ridge_rows[1, 37] is 17, outside the spectrum's rows 0 to 16"},
        {[&] { iwsst_modes(in.spectrum, in.wavelet_axis, negative); }, "ridge_rows[0, 5] is -1"},
        {[&] { ifsst_modes(in.spectrum, in.window, in.ridge_rows.leftCols(299)); },
         "ridge_rows has 299 columns but the spectrum has 300"},
        {[&] { iwsst_modes(in.spectrum, in.wavelet_axis, in.ridge_rows, -2); },
         "num_bins must be zero or positive, got -2"},
        // Fewer rows than the window gives (more may be those of a longer FFT).
        {[&] { ifsst_modes(in.spectrum, windows::hann(40), in.ridge_rows); }, "rows"},
        {[&] { iwsst_modes(in.spectrum, in.wavelet_axis.head(16), in.ridge_rows); }, "16"},
        {[&] { ifsst_modes(in.spectrum, in.window, in.ridge_rows, 4, with_workers(0)); },
         "workers"},
    };
    for (const auto& c : cases) expect_invalid(c.call, c.names);
}

// Both stop at any of their cancellation checks, and check more than once on a long input.
TEST(RidgesAndModes, StopAtAnyCancellationCheck) {
    const ComplexMatrix spectrum = random_matrix(129, 20000, 8);
    const Vector axis = row_axis(129);
    const Vector window = windows::hann(256);
    const Vector wavelet_axis = axis.array() + 1.0;
    const RidgeRows rows = RidgeRows::Constant(2, 20000, 60);
    const std::vector<std::pair<std::string, std::function<void()>>> stages = {
        {"ridges penalised", [&] { ridges(spectrum, axis, 0.1, 2, 4); }},
        {"ridges free", [&] { ridges(spectrum, axis, 0.0); }},
        {"ifsst_modes", [&] { ifsst_modes(spectrum, window, rows, 40); }},
        {"iwsst_modes", [&] { iwsst_modes(spectrum, wavelet_axis, rows, 40); }},
    };
    for (const auto& [name, run] : stages) {
        SCOPED_TRACE(name);
        long checks = 0;
        {
            const CancellationScope scope([&checks] {
                ++checks;
                return false;
            });
            run();
        }
        ASSERT_GE(checks, 2);
        for (const long stop_at : {1L, checks / 2, checks}) {
            long seen = 0;
            const CancellationScope scope([&seen, stop_at] { return ++seen == stop_at; });
            EXPECT_THROW(run(), Cancelled);
            EXPECT_EQ(seen, stop_at);
        }
    }
}

}  // namespace
