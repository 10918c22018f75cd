// Wavelet synchrosqueezing: the instantaneous-frequency estimate, the squeezing, the driver and
// the inverse, against direct formulas and on signals whose answer is known.
#include "helpers.hpp"

#include <quelm/cwt.hpp>
#include <quelm/wsst.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using quelm::testing::random_vector;
using quelm::testing::random_matrix;
using quelm::testing::kPi;

using quelm::ComplexMatrix;
using quelm::Cwt;
using quelm::CwtResult;
using quelm::RealMatrix;
using quelm::Vector;
using quelm::WaveletType;
using quelm::WsstResult;
using cplx = std::complex<double>;

constexpr double kFactor = 6.443113462726379;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();

Vector vec(std::initializer_list<double> values) {
    Vector v(static_cast<long>(values.size()));
    long i = 0;
    for (double value : values) v[i++] = value;
    return v;
}

CwtResult hand_made_cwt(ComplexMatrix w, ComplexMatrix dw, Vector frequencies) {
    CwtResult r;
    r.coefficients = std::move(w);
    r.derivative = std::move(dw);
    r.frequencies = std::move(frequencies);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Instantaneous-frequency estimate

// Im(dW conj(W)) / |W|^2 / (2 pi), clamped at 0, where |W| > threshold; elsewhere the row's own
// frequency.
TEST(WsstEstimate, MatchesDirectFormula) {
    const ComplexMatrix w = random_matrix(4, 6, 1);
    const ComplexMatrix dw = random_matrix(4, 6, 2) * 50.0;
    const Vector f = vec({400.0, 200.0, 100.0, 50.0});
    const double threshold = 0.8;  // a good share of the coefficients falls below
    const RealMatrix got =
        quelm::compute_wsst_phase_transform(hand_made_cwt(w, dw, f), 123.0, threshold);
    ASSERT_EQ(got.rows(), 4);
    ASSERT_EQ(got.cols(), 6);
    int below = 0, clamped = 0;
    for (long r = 0; r < 4; ++r) {
        for (long k = 0; k < 6; ++k) {
            if (std::abs(w(r, k)) > threshold) {
                const double rate = (dw(r, k) * std::conj(w(r, k))).imag() / std::norm(w(r, k));
                const double e = rate / (2 * kPi);
                clamped += e < 0;
                EXPECT_NEAR(got(r, k), std::max(e, 0.0), 1e-14 * std::abs(e)) << r << "," << k;
                if (e < 0) {
                    EXPECT_EQ(got(r, k), 0.0);
                }
            } else {
                ++below;
                EXPECT_EQ(got(r, k), f[r]) << r << "," << k;
            }
        }
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(clamped, 0);
}

TEST(WsstEstimate, ThresholdEdges) {
    // Columns: |W| equal to the threshold; zero W; NaN W; a phase turning backwards; a phase
    // turning forwards at 3 Hz.
    ComplexMatrix w(1, 5), dw(1, 5);
    w << cplx(0.6, 0.8), cplx(0.0, 0.0), cplx(kNaN, 0.0), cplx(2.0, 0.0), cplx(0.0, 2.0);
    dw << cplx(0.0, 5.0), cplx(0.0, 1.0), cplx(0.0, 1.0), cplx(0.0, -7.0),
        cplx(0.0, 2.0) * cplx(0.0, 2 * kPi * 3.0);
    const CwtResult cwt = hand_made_cwt(w, dw, vec({42.0}));
    const RealMatrix at_one = quelm::compute_wsst_phase_transform(cwt, 0.0, 1.0);
    EXPECT_EQ(at_one(0, 0), 42.0);  // not strictly above
    EXPECT_EQ(at_one(0, 1), 42.0);
    EXPECT_EQ(at_one(0, 2), 42.0);
    EXPECT_EQ(at_one(0, 3), 0.0);
    EXPECT_NEAR(at_one(0, 4), 3.0, 4 * kEps * 3.0);

    const RealMatrix at_zero = quelm::compute_wsst_phase_transform(cwt, 0.0, 0.0);
    EXPECT_EQ(at_zero(0, 1), 42.0);  // 0 is not above 0: no 0 / 0
    EXPECT_NEAR(at_zero(0, 0), 5.0 * 0.6 / (2 * kPi), 1e-15);
}

// A negative threshold lets every finite coefficient through; below |threshold| the phase
// derivative is divided by threshold^2 instead of |W|^2.
TEST(WsstEstimate, NegativeThresholdFloorsTheDenominator) {
    ComplexMatrix w(1, 3), dw(1, 3);
    w << cplx(0.1, 0.0), cplx(0.0, 0.0), cplx(2.0, 0.0);
    dw << cplx(0.0, 1.0), cplx(0.0, 1.0), cplx(0.0, 4.0);
    const RealMatrix got =
        quelm::compute_wsst_phase_transform(hand_made_cwt(w, dw, vec({9.0})), 0.0, -0.5);
    EXPECT_NEAR(got(0, 0), 0.1 / 0.25 / (2 * kPi), 1e-15);
    EXPECT_EQ(got(0, 1), 0.0);
    EXPECT_NEAR(got(0, 2), 8.0 / 4.0 / (2 * kPi), 1e-15);
}

TEST(WsstEstimate, EmptyShapesStayEmpty) {
    for (auto [rows, cols] : {std::pair<long, long>{0, 5}, {3, 0}, {0, 0}}) {
        const RealMatrix got = quelm::compute_wsst_phase_transform(
            hand_made_cwt(ComplexMatrix(rows, cols), ComplexMatrix(rows, cols),
                          Vector::Ones(rows)),
            0.0, 1e-6);
        EXPECT_EQ(got.rows(), rows);
        EXPECT_EQ(got.cols(), cols);
    }
}

// A cosine on FFT bin k0, F = k0 fs / N: every coefficient above the threshold has phase
// derivative 2 pi F, whatever its scale.
TEST(WsstEstimate, CosineOnABinGivesItsFrequencyEverywhere) {
    const long n = 512, k0 = 40;
    const double fs = 1000.0, f0 = k0 * fs / n;
    Vector x(n);
    for (long m = 0; m < n; ++m) x[m] = std::cos(2 * kPi * static_cast<double>(k0 * m % n) / n);
    const CwtResult cwt = Cwt(WaveletType::Morlet, 32).compute(x, fs);
    const double threshold = 1e-6;
    const RealMatrix est = quelm::compute_wsst_phase_transform(cwt, fs, threshold);
    const double largest = cwt.coefficients.cwiseAbs().maxCoeff();
    long strong = 0;
    for (long r = 0; r < est.rows(); ++r) {
        for (long k = 0; k < n; ++k) {
            const double m = std::abs(cwt.coefficients(r, k));
            if (!(m > threshold)) continue;
            ++strong;
            // FFT rounding, a few eps log2(N) of the largest coefficient (and of the largest
            // derivative, 2 pi f0 times that), relative to this coefficient.
            const double tol = 1e-13 * f0 + 8 * std::log2(n) * kEps * f0 * largest / m;
            ASSERT_NEAR(est(r, k), f0, tol) << "row " << r << " sample " << k << " |W| " << m;
        }
    }
    EXPECT_GT(strong, n * est.rows() / 4);
}

// ---------------------------------------------------------------------------------------------
// Squeezing

// The nearest grid frequency, ties upwards; beyond the ends the first or last; NaN the first.
long nearest_bin(double e, const Vector& grid) {
    if (!(e > grid[0])) return 0;
    long best = 0;
    for (long i = 1; i < grid.size(); ++i) {
        if (std::abs(e - grid[i]) <= std::abs(e - grid[best])) best = i;
    }
    return best;
}

TEST(WsstSqueeze, ChoosesTheNearestBin) {
    const Vector grid = vec({10.0, 20.0, 40.0, 80.0});
    const std::vector<std::pair<double, long>> cases = {
        {-1.0, 0}, {0.0, 0},  {5.0, 0},   {10.0, 0},  {14.999, 0}, {15.0, 1}, {20.0, 1},
        {29.9, 1}, {30.0, 2}, {40.0, 2},  {59.0, 2},  {60.0, 3},   {80.0, 3}, {1e300, 3},
        {kNaN, 0}, {std::numeric_limits<double>::infinity(), 3}};
    const long k = static_cast<long>(cases.size());
    ComplexMatrix w(1, k);
    RealMatrix e(1, k);
    for (long i = 0; i < k; ++i) {
        w(0, i) = cplx(1.0 + i, -0.5 * i);
        e(0, i) = cases[i].first;
    }
    const ComplexMatrix s = quelm::wsst_synchrosqueeze(w, e, grid, 1e-6);
    ASSERT_EQ(s.rows(), 4);
    ASSERT_EQ(s.cols(), k);
    for (long i = 0; i < k; ++i) {
        for (long b = 0; b < 4; ++b) {
            EXPECT_EQ(s(b, i), b == cases[i].second ? w(0, i) : cplx(0.0, 0.0))
                << "estimate " << cases[i].first << " bin " << b;
        }
    }
}

// Random coefficients and estimates on an uneven grid: every coefficient above the threshold is
// summed, unweighted, into the nearest bin of its own column; the rest is dropped.
TEST(WsstSqueeze, SumsEachStrongCoefficientIntoItsNearestBin) {
    const long rows = 9, cols = 13;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-5.0, 120.0);
    Vector grid(6);
    grid << 1.0, 2.5, 7.0, 20.0, 55.0, 100.0;
    const ComplexMatrix w = random_matrix(rows, cols, 3);
    RealMatrix e(rows, cols);
    for (long c = 0; c < cols; ++c)
        for (long r = 0; r < rows; ++r) e(r, c) = uniform(rng);
    const double threshold = 1.0;
    const ComplexMatrix got = quelm::wsst_synchrosqueeze(w, e, grid, threshold);
    ComplexMatrix want = ComplexMatrix::Zero(6, cols);
    int dropped = 0;
    for (long c = 0; c < cols; ++c) {
        for (long r = 0; r < rows; ++r) {
            if (std::abs(w(r, c)) > threshold) {
                want(nearest_bin(e(r, c), grid), c) += w(r, c);
            } else {
                ++dropped;
            }
        }
    }
    EXPECT_GT(dropped, 0);
    // Same additions in the same order (rows ascending within each column).
    EXPECT_EQ(got, want);
}

TEST(WsstSqueeze, EmptyInputs) {
    const Vector grid = vec({1.0, 2.0});
    EXPECT_EQ(quelm::wsst_synchrosqueeze(ComplexMatrix(0, 4), RealMatrix(0, 4), grid, 0.0),
              ComplexMatrix::Zero(2, 4));
    EXPECT_EQ(quelm::wsst_synchrosqueeze(ComplexMatrix(3, 0), RealMatrix(3, 0), grid, 0.0).rows(),
              2);
    EXPECT_EQ(quelm::wsst_synchrosqueeze(ComplexMatrix(0, 4), RealMatrix(0, 4), Vector(), 0.0)
                  .cols(),
              4);
    // Coefficients with nowhere to go.
    EXPECT_THROW(quelm::wsst_synchrosqueeze(ComplexMatrix::Ones(2, 3), RealMatrix::Ones(2, 3),
                                            Vector(), 0.0),
                 std::invalid_argument);
    EXPECT_THROW(quelm::wsst_synchrosqueeze(ComplexMatrix::Ones(2, 3), RealMatrix::Ones(3, 2),
                                            grid, 0.0),
                 std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Driver

// The second-order squeeze is the composition of its steps (the first order's test is in
// test_engine.cpp), for every wavelet, both scalings and any number of workers; on a linear chirp
// its estimate at the ridge is the chirp's frequency where the first-order one lags.
TEST(Wsst, SecondOrderIsTheCompositionOfItsSteps) {
    const Vector x = random_vector(300, 19);
    const double fs = 200.0, threshold = 1e-3;
    for (const WaveletType wavelet :
         {WaveletType::Morlet, WaveletType::Bump, WaveletType::Morse}) {
        quelm::Options options;
        options.order = 2;
        const WsstResult got = quelm::wsst(x, fs, wavelet, 12, threshold, options);
        const CwtResult cwt = Cwt(wavelet, 12).compute(x, fs);
        const Vector ascending = cwt.frequencies.reverse();
        const RealMatrix est =
            quelm::compute_wsst_second_order_phase_transform(x, fs, wavelet, cwt, threshold);
        EXPECT_EQ(got.spectrum,
                  quelm::wsst_synchrosqueeze(cwt.coefficients, est, ascending, threshold));
        options.workers = 3;
        EXPECT_EQ(quelm::wsst(x, fs, wavelet, 12, threshold, options).spectrum, got.spectrum);
        options.order = 1;
        EXPECT_EQ(quelm::wsst(x, fs, wavelet, 12, threshold, options).spectrum,
                  quelm::wsst_synchrosqueeze(
                      cwt.coefficients, quelm::compute_wsst_phase_transform(cwt, fs, threshold),
                      ascending, threshold));
        options.order = 2;
        options.scaling = quelm::Scaling::amplitude;
        const quelm::AmplitudeCalibration calibration(wavelet, cwt.scales, fs);
        EXPECT_EQ(quelm::wsst(x, fs, wavelet, 12, threshold, options).spectrum,
                  quelm::wsst_synchrosqueeze(cwt.coefficients, est, ascending, threshold,
                                             calibration));
    }
}

TEST(Wsst, SecondOrderEstimateFollowsAChirp) {
    // 40 Hz rising at 80 Hz/s through the middle of 4 s at fs 1 kHz.
    const double fs = 1000.0, rate = 80.0;
    const long n = 4000, centre = 2000;
    Vector x(n);
    for (long i = 0; i < n; ++i) {
        const double t = (i - centre) / fs;
        x[i] = std::cos(2.0 * kPi * (40.0 * t + 0.5 * rate * t * t));
    }
    const CwtResult cwt = Cwt(WaveletType::Morlet, 32).compute(x, fs);
    const RealMatrix second = quelm::compute_wsst_second_order_phase_transform(
        x, fs, WaveletType::Morlet, cwt, 1e-6);
    const RealMatrix first = quelm::compute_wsst_phase_transform(cwt, fs, 1e-6);
    Eigen::Index strongest;
    cwt.coefficients.col(centre).cwiseAbs2().maxCoeff(&strongest);
    for (Eigen::Index r = strongest - 4; r <= strongest + 4; ++r) {
        EXPECT_NEAR(second(r, centre), 40.0, 0.05) << r << " first " << first(r, centre);
    }
    EXPECT_GT(std::abs(first(strongest + 4, centre) - 40.0), 0.2);
}

// The energy of a cosine on an FFT bin ends in the one row nearest its frequency, and each
// column of that row holds the sum of the column's coefficients above the threshold.
TEST(Wsst, CosineOnABinLandsInTheNearestRow) {
    const long n = 512, k0 = 40;
    const double fs = 1000.0, f0 = k0 * fs / n;
    Vector x(n);
    for (long m = 0; m < n; ++m) x[m] = std::cos(2 * kPi * static_cast<double>(k0 * m % n) / n);
    const WsstResult r = quelm::wsst(x, fs, WaveletType::Morlet, 32, 1e-6);
    const long row = nearest_bin(f0, r.frequencies);
    const CwtResult cwt = Cwt(WaveletType::Morlet, 32).compute(x, fs);
    const double total = r.spectrum.cwiseAbs2().sum();
    const double in_row = r.spectrum.row(row).cwiseAbs2().sum();
    EXPECT_GE(in_row, (1.0 - 1e-12) * total);
    for (long k = 0; k < n; ++k) {
        cplx strong = 0.0;
        for (long j = 0; j < cwt.coefficients.rows(); ++j) {
            if (std::abs(cwt.coefficients(j, k)) > 1e-6) strong += cwt.coefficients(j, k);
        }
        EXPECT_LE(std::abs(r.spectrum(row, k) - strong), 1e-12 * std::abs(strong)) << k;
    }
}

TEST(Wsst, ZeroSignalGivesZeroSpectrum) {
    const WsstResult r = quelm::wsst(Vector::Zero(64), 10.0, WaveletType::Morlet, 8, 1e-6);
    EXPECT_EQ(r.spectrum, ComplexMatrix::Zero(r.spectrum.rows(), 64));
}

TEST(Wsst, VoicesAtOrBelowZeroGiveTwoRows) {
    for (int voices : {0, -1, INT_MIN}) {
        const WsstResult r =
            quelm::wsst(random_vector(64, 4), 10.0, WaveletType::Morlet, voices, 1e-6);
        EXPECT_EQ(r.spectrum.rows(), 2) << voices;
        EXPECT_EQ(r.frequencies.size(), 2) << voices;
    }
}

TEST(Wsst, EmptySignalGivesEmptyColumns) {
    const WsstResult r = quelm::wsst(Vector(), 1000.0, WaveletType::Morlet, 32, 1e-6);
    EXPECT_EQ(r.spectrum.rows(), 32);
    EXPECT_EQ(r.spectrum.cols(), 0);
    EXPECT_EQ(r.frequencies,
              quelm::scales_to_frequencies(quelm::compute_cwt_scales(0, 1000.0, 32, 6.0), 1000.0,
                                           6.0)
                  .reverse()
                  .eval());
    EXPECT_EQ(r.times.size(), 0);
    EXPECT_EQ(quelm::iwsst(r).size(), 0);
}

TEST(Wsst, BadArguments) {
    const Vector x = random_vector(32, 5);
    for (double fs : {0.0, -5.0, std::numeric_limits<double>::infinity(), kNaN}) {
        EXPECT_THROW(quelm::wsst(x, fs, WaveletType::Morlet, 8, 1e-6), std::invalid_argument)
            << fs;
    }
    EXPECT_THROW(quelm::wsst(random_vector(1024, 5), 1000.0, WaveletType::Morlet, INT_MAX, 1e-6),
                 std::bad_alloc);
}

// ---------------------------------------------------------------------------------------------
// Inverse

// C sum_i Re S(i, k) g_i / sqrt(f_i) over rows first .. last, g the gradient of all of f.
Vector direct_inverse(const ComplexMatrix& s, const Vector& f, long first, long last) {
    const long n = f.size();
    Vector x = Vector::Zero(s.cols());
    for (long i = first; i <= last; ++i) {
        const double g = i == 0       ? f[1] - f[0]
                         : i == n - 1 ? f[n - 1] - f[n - 2]
                                      : 0.5 * (f[i + 1] - f[i - 1]);
        for (long k = 0; k < s.cols(); ++k) x[k] += s(i, k).real() * g / std::sqrt(f[i]);
    }
    return x * kFactor;
}

void expect_close(const Vector& got, const Vector& want, double tol) {
    ASSERT_EQ(got.size(), want.size());
    for (long k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << "sample " << k;
}

TEST(Iwsst, GradientOfTheAxis) {
    EXPECT_EQ(quelm::frequency_gradient(vec({1.0, 2.0})), vec({1.0, 1.0}));
    EXPECT_EQ(quelm::frequency_gradient(vec({1.0, 2.0, 4.0})), vec({1.0, 1.5, 2.0}));
    EXPECT_THROW(quelm::frequency_gradient(vec({1.0})), std::invalid_argument);
}

TEST(Iwsst, WholeSpectrumMatchesTheWeightedSum) {
    const ComplexMatrix s2 = random_matrix(2, 7, 11);
    Vector want2(7);
    for (long k = 0; k < 7; ++k) {
        want2[k] = kFactor * (s2(0, k).real() + s2(1, k).real() / std::sqrt(2.0));
    }
    expect_close(quelm::iwsst(s2, vec({1.0, 2.0})), want2, 1e-14);

    const ComplexMatrix s3 = random_matrix(3, 7, 12);
    Vector want3(7);
    for (long k = 0; k < 7; ++k) {
        want3[k] = kFactor * (s3(0, k).real() + 1.5 * s3(1, k).real() / std::sqrt(2.0) +
                              2.0 * s3(2, k).real() / 2.0);
    }
    expect_close(quelm::iwsst(s3, vec({1.0, 2.0, 4.0})), want3, 1e-14);

    // A longer axis is accepted, and only the rows' entries enter the weights: an entry beyond
    // the last row changes nothing, in the whole and the band forms.
    const Vector f = vec({3.0, 5.0, 6.0, 10.0, 11.0});
    const Vector far = vec({3.0, 5.0, 6.0, 10.0, 1e6});
    const ComplexMatrix s = random_matrix(4, 9, 13);
    const Vector want = direct_inverse(s, f.head(4), 0, 3);
    expect_close(quelm::iwsst(s, f), want, 1e-13);
    expect_close(quelm::iwsst(s, far), want, 1e-13);
    expect_close(quelm::iwsst(s, far, {5.0, 10.0}), direct_inverse(s, f.head(4), 1, 3), 1e-13);
}

TEST(Iwsst, DegenerateShapes) {
    const ComplexMatrix one = random_matrix(1, 5, 14);
    const Vector real_part = one.row(0).real().transpose();
    EXPECT_EQ(quelm::iwsst(one, vec({3.0})), real_part);
    EXPECT_EQ(quelm::iwsst(one, vec({3.0}), {3.0, 3.0}), real_part);
    EXPECT_EQ(quelm::iwsst(one, vec({3.0}), {1.0, 3.0}), real_part);
    EXPECT_EQ(quelm::iwsst(one, vec({3.0}), {3.5, 9.0}), Vector::Zero(5));
    EXPECT_EQ(quelm::iwsst(one, vec({3.0}), {0.0, 2.5}), Vector::Zero(5));
    EXPECT_EQ(quelm::iwsst(ComplexMatrix(0, 6), Vector()), Vector::Zero(6));
    EXPECT_EQ(quelm::iwsst(ComplexMatrix(0, 6), Vector(), {0.0, 1.0}), Vector::Zero(6));
    EXPECT_EQ(quelm::iwsst(ComplexMatrix(3, 0), vec({1.0, 2.0, 4.0})).size(), 0);
    EXPECT_EQ(quelm::iwsst(ComplexMatrix(3, 0), vec({1.0, 2.0, 4.0}), {0.0, 9.0}).size(), 0);
}

TEST(Iwsst, BandKeepsTheRowsWithinItsClosedRange) {
    const Vector f = vec({1.0, 2.0, 4.0});
    const ComplexMatrix s = random_matrix(3, 8, 15);
    struct Case {
        double fmin, fmax;
        long first, last;  // last < first: nothing kept
    };
    const Case cases[] = {{1.5, 3.0, 1, 1}, {2.0, 4.0, 1, 2}, {0.5, 1.0, 0, 0},
                          {0.0, 0.5, 0, -1}, {5.0, 9.0, 0, -1}, {3.0, 2.0, 0, -1},
                          {1.0, 4.0, 0, 2}, {-1e300, 1e300, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "band (" << c.fmin << ", " << c.fmax << ")");
        const Vector got = quelm::iwsst(s, f, {c.fmin, c.fmax});
        if (c.last < c.first) {
            EXPECT_EQ(got, Vector::Zero(8));
        } else {
            expect_close(got, direct_inverse(s, f, c.first, c.last), 1e-14);
        }
    }
    // Row 1 alone carries the step 1.5 taken across its neighbours.
    const Vector one = quelm::iwsst(s, f, {1.5, 3.0});
    for (long k = 0; k < 8; ++k) {
        EXPECT_NEAR(one[k], kFactor * 1.5 * s(1, k).real() / std::sqrt(2.0), 1e-14);
    }
    // The band over everything is the whole inverse.
    EXPECT_EQ(quelm::iwsst(s, f, {0.0, 10.0}), quelm::iwsst(s, f));
}

TEST(Iwsst, OfAResultEqualsOfItsParts) {
    const WsstResult r = quelm::wsst(random_vector(128, 6), 100.0, WaveletType::Morlet, 8, 1e-6);
    EXPECT_EQ(quelm::iwsst(r), quelm::iwsst(r.spectrum, r.frequencies));
}

// Too few frequencies, or not ascending: an error naming the lengths or the first offending
// index, never a read beyond the arrays.
TEST(Iwsst, RejectsAxesThatDoNotFitTheSpectrum) {
    const ComplexMatrix s = random_matrix(3, 4, 16);
    const std::pair<double, double> band{0.0, 10.0};
    const auto message = [&](auto&& call) {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    for (const std::string& m : {message([&] { quelm::iwsst(s, vec({1.0, 2.0})); }),
                                 message([&] { quelm::iwsst(s, vec({1.0, 2.0}), band); })}) {
        EXPECT_NE(m.find("2 entries"), std::string::npos) << m;
        EXPECT_NE(m.find("3 rows"), std::string::npos) << m;
    }
    for (const Vector& f :
         {vec({1.0, 3.0, 2.0}), vec({1.0, 3.0, kNaN}), vec({1.0, 3.0, 2.0, 9.0})}) {
        for (const std::string& m : {message([&] { quelm::iwsst(s, f); }),
                                     message([&] { quelm::iwsst(s, f, band); })}) {
            EXPECT_NE(m.find("frequencies[2]"), std::string::npos) << m;
        }
    }
    // Only the first rows entries matter: a smaller value beyond them is fine.
    EXPECT_NO_THROW(quelm::iwsst(s, vec({1.0, 2.0, 3.0, 0.5})));
    // One row and no frequency to test.
    EXPECT_THROW(quelm::iwsst(random_matrix(1, 4, 17), Vector(), band), std::invalid_argument);
    EXPECT_THROW(quelm::iwsst(random_matrix(1, 4, 17), Vector()), std::invalid_argument);
}

}  // namespace

// NaN in a signal must not vanish into zeros: a NaN coefficient is squeezed like a strong one
// (the estimate gives it its own scale's frequency), so the spectrum and the inverse show it.
TEST(WsstSqueeze, NaNCoefficientsAreKept) {
    const Vector grid = vec({10.0, 20.0, 40.0});
    ComplexMatrix w(2, 2);
    RealMatrix e(2, 2);
    w << cplx(kNaN, 0.0), cplx(1.0, 0.0), cplx(0.0, 0.0), cplx(1.0, 0.0);
    e << 20.0, 20.0, 40.0, 40.0;
    const ComplexMatrix s = quelm::wsst_synchrosqueeze(w, e, grid, 1e-6);
    EXPECT_TRUE(std::isnan(s(1, 0).real()));
    EXPECT_EQ(s(2, 0), cplx(0.0, 0.0));  // the zero coefficient is still dropped
    EXPECT_EQ(s.col(1), (quelm::ComplexVector(3) << 0.0, 1.0, 1.0).finished());
}
