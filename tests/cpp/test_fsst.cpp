// Fourier synchrosqueezing: the short-time transform, the instantaneous-frequency estimate, the
// squeezing, the driver and the inverse, each against a direct formula written out here.
#include "helpers.hpp"

#include <quelm/fsst.hpp>
#include <quelm/windows.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using quelm::testing::random_vector;
using quelm::testing::random_matrix;
using quelm::testing::expect_invalid;
using quelm::testing::kPi;

using quelm::ComplexMatrix;
using quelm::RealMatrix;
using quelm::Stft;
using quelm::StftResult;
using quelm::Vector;
using cplx = std::complex<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A window that is positive everywhere, so every test sees all of its samples.
Vector positive_window(Eigen::Index n, unsigned seed) {
    return random_vector(n, seed).array().abs() + 0.25;
}

// S[k, t] = sum_m x[t - L/2 + m] w[m] exp(-2 pi i k (m - L/2) / M), x zero outside the signal.
// The exponent is reduced modulo M in integers so that the angle stays accurate.
ComplexMatrix direct_stft(const Vector& x, const Vector& w, long fft_size) {
    const long n = x.size(), length = w.size(), half = length / 2, rows = fft_size / 2 + 1;
    ComplexMatrix s = ComplexMatrix::Zero(rows, n);
    for (long t = 0; t < n; ++t) {
        for (long k = 0; k < rows; ++k) {
            cplx sum = 0.0;
            for (long m = 0; m < length; ++m) {
                const long sample = t - half + m;
                if (sample < 0 || sample >= n) continue;
                const long phase = ((k * (m - half)) % fft_size + fft_size) % fft_size;
                sum += x[sample] * w[m] * std::polar(1.0, -2.0 * kPi * phase / fft_size);
            }
            s(k, t) = sum;
        }
    }
    return s;
}

// x[t] = Re(sum_{k in rows} c_k T[k, t]) / (L g[L/2]), c_0 = 1, c_k = 2, c_{R-1} = 1 for even L.
Vector direct_inverse(const ComplexMatrix& spectrum, const Vector& g, long first, long last) {
    const long rows = spectrum.rows(), length = g.size();
    Vector x = Vector::Zero(spectrum.cols());
    for (long t = 0; t < spectrum.cols(); ++t) {
        double sum = 0.0;
        for (long k = std::max(first, 0L); k <= std::min(last, rows - 1); ++k) {
            const bool single = k == 0 || (length % 2 == 0 && k == rows - 1);
            sum += (single ? 1.0 : 2.0) * spectrum(k, t).real();
        }
        x[t] = sum / (length * g[length / 2]);
    }
    return x;
}

double max_abs(const ComplexMatrix& m) { return m.size() ? m.cwiseAbs().maxCoeff() : 0.0; }

// Runs `call`, expecting std::invalid_argument whose message contains `fragment`.
// ---------------------------------------------------------------------------------------------
// Short-time Fourier transform

TEST(Stft, WindowDerivativeIsACentralDifferenceWithZerosOutside) {
    const Vector two = (Vector(2) << 3.0, 5.0).finished();
    const Vector d2 = Stft::compute_window_derivative(two);
    EXPECT_EQ(d2[0], 2.5);
    EXPECT_EQ(d2[1], -1.5);

    const Vector ones = Vector::Ones(6);
    const Vector d_ones = Stft::compute_window_derivative(ones);
    const Vector expected_ones = (Vector(6) << 0.5, 0, 0, 0, 0, -0.5).finished();
    EXPECT_EQ(d_ones, expected_ones);

    const Vector g = random_vector(7, 3);
    const Vector d = Stft::compute_window_derivative(g);
    ASSERT_EQ(d.size(), 7);
    for (long i = 0; i < 7; ++i) {
        const double before = i > 0 ? g[i - 1] : 0.0, after = i < 6 ? g[i + 1] : 0.0;
        EXPECT_DOUBLE_EQ(d[i], 0.5 * (after - before)) << i;
    }
}

TEST(Stft, MatchesTheDirectSumForBothWindows) {
    // Odd and even windows, a signal shorter than the window, and an FFT longer than the window.
    struct Case {
        long length, fft_size, n;
    };
    for (const Case c : {Case{4, 0, 23}, Case{5, 0, 23}, Case{8, 0, 37}, Case{9, 0, 37},
                         Case{8, 0, 3}, Case{5, 10, 20}, Case{4, 9, 21}}) {
        SCOPED_TRACE("L=" + std::to_string(c.length) + " M=" + std::to_string(c.fft_size) +
                     " N=" + std::to_string(c.n));
        const Vector g = positive_window(c.length, 11 + c.length);
        const Vector x = random_vector(c.n, 5 + c.n);
        const Stft stft(g, c.fft_size);
        const long m = c.fft_size ? c.fft_size : c.length;
        ASSERT_EQ(stft.fft_size(), m);
        ASSERT_EQ(stft.num_rows(), m / 2 + 1);
        const StftResult r = stft.compute(x, 1000.0);
        const double tol = 1e-14 * c.length * x.cwiseAbs().maxCoeff() * g.cwiseAbs().maxCoeff();
        const ComplexMatrix s = direct_stft(x, g, m);
        const ComplexMatrix ds = direct_stft(x, Stft::compute_window_derivative(g), m);
        ASSERT_EQ(r.spectrum.rows(), s.rows());
        ASSERT_EQ(r.spectrum.cols(), c.n);
        ASSERT_EQ(r.derivative_spectrum.rows(), s.rows());
        ASSERT_EQ(r.derivative_spectrum.cols(), c.n);
        EXPECT_LE(max_abs(r.spectrum - s), tol);
        EXPECT_LE(max_abs(r.derivative_spectrum - ds), tol);

        // One column on its own, with either window.
        std::vector<cplx> column(stft.num_rows());
        const long t = c.n / 2;
        stft.compute_fft_column(x, g, t, column.data());
        for (long k = 0; k < stft.num_rows(); ++k) EXPECT_EQ(column[k], r.spectrum(k, t)) << k;
        stft.compute_fft_column(x, stft.window_derivative(), t, column.data());
        for (long k = 0; k < stft.num_rows(); ++k)
            EXPECT_EQ(column[k], r.derivative_spectrum(k, t)) << k;
    }
}

TEST(Stft, FramesAreCentredAndReachPastTheSignalEdges) {
    const Vector g = (Vector(4) << 1.0, 2.0, 3.0, 4.0).finished();
    const Vector x = (Vector(3) << 5.0, 7.0, 11.0).finished();
    const StftResult r = Stft(g, 0).compute(x, 1.0);
    // Column 0 reads x[-2], x[-1], x[0], x[1]: only x[0] g[2] (the centre, phase 0) and
    // x[1] g[3] (one sample later) remain.
    const cplx minus_i(0.0, -1.0);
    for (long k = 0; k < 3; ++k) {
        const cplx expected = 5.0 * 3.0 + 7.0 * 4.0 * std::pow(minus_i, k);
        EXPECT_NEAR(std::abs(r.spectrum(k, 0) - expected), 0.0, 1e-13) << k;
    }
    // Column 2 reads x[0] .. x[3]: x[0] g[0] two samples early, x[1] g[1], x[2] g[2] centred.
    for (long k = 0; k < 3; ++k) {
        const cplx expected = 5.0 * 1.0 * std::pow(-1.0, k) + 7.0 * 2.0 * std::pow(-minus_i, k) +
                              11.0 * 3.0;
        EXPECT_NEAR(std::abs(r.spectrum(k, 2) - expected), 0.0, 1e-13) << k;
    }
}

TEST(Stft, ImpulseGivesTheShiftedWindow) {
    for (long length : {6L, 7L}) {
        const Vector g = positive_window(length, 2);
        Vector x = Vector::Zero(15);
        const long s = 6, half = length / 2;
        x[s] = 1.0;
        const StftResult r = Stft(g, 0).compute(x, 1.0);
        for (long t = 0; t < 15; ++t) {
            const long m = s - t + half;
            for (long k = 0; k < r.spectrum.rows(); ++k) {
                const cplx expected =
                    (m >= 0 && m < length)
                        ? g[m] * std::polar(1.0, -2.0 * kPi * k * (m - half) / length)
                        : cplx(0.0);
                EXPECT_NEAR(std::abs(r.spectrum(k, t) - expected), 0.0, 1e-14)
                    << "L=" << length << " t=" << t << " k=" << k;
            }
        }
    }
}

TEST(Stft, PaddedFftGivesMoreRows) {
    const Vector g = positive_window(5, 9);
    const Stft zero(g, 0);
    EXPECT_EQ(zero.fft_size(), 5);
    const Stft padded(g, 10);
    EXPECT_EQ(padded.num_rows(), 6);
    const StftResult r = padded.compute(random_vector(12, 1), 10.0);
    EXPECT_EQ(r.spectrum.rows(), 6);
    ASSERT_EQ(r.frequencies.size(), 6);
    for (long k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(r.frequencies[k], static_cast<double>(k));
}

TEST(Stft, FrequencyAxisHoldsTheBinFrequencies) {
    // Row k is the bin k fs / M: for an odd M the last row lies below fs/2.
    const std::vector<std::pair<long, std::vector<double>>> cases = {
        {4, {0.0, 2.0, 4.0}},
        {5, {0.0, 1.6, 3.2}},
        {6, {0.0, 4.0 / 3.0, 8.0 / 3.0, 4.0}},
    };
    for (const auto& [length, expected] : cases) {
        const StftResult r = Stft(Vector::Ones(length), 0).compute(random_vector(3, 1), 8.0);
        ASSERT_EQ(r.frequencies.size(), static_cast<Eigen::Index>(expected.size()));
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_DOUBLE_EQ(r.frequencies[k], expected[k]) << "L=" << length << " k=" << k;
    }
    // An even length ends exactly at fs/2.
    const StftResult even = Stft(Vector::Ones(256), 0).compute(Vector::Zero(1), 1000.0);
    EXPECT_EQ(even.frequencies[128], 500.0);
    const StftResult odd = Stft(Vector::Ones(255), 0).compute(Vector::Zero(1), 1000.0);
    EXPECT_DOUBLE_EQ(odd.frequencies[127], 127.0 * 1000.0 / 255.0);
}

TEST(Stft, TimeAxisInSeconds) {
    const Vector g = Vector::Ones(4);
    const StftResult one = Stft(g, 0).compute(Vector::Ones(1), 2.0);
    ASSERT_EQ(one.times.size(), 1);
    EXPECT_EQ(one.times[0], 0.0);
    const StftResult five = Stft(g, 0).compute(Vector::Ones(5), 2.0);
    const Vector expected = (Vector(5) << 0.0, 0.5, 1.0, 1.5, 2.0).finished();
    EXPECT_EQ(five.times, expected);

    const StftResult empty = Stft(g, 0).compute(Vector(0), 2.0);
    EXPECT_EQ(empty.spectrum.rows(), 3);
    EXPECT_EQ(empty.spectrum.cols(), 0);
    EXPECT_EQ(empty.derivative_spectrum.cols(), 0);
    EXPECT_EQ(empty.frequencies.size(), 3);
    EXPECT_EQ(empty.times.size(), 0);
}

TEST(Stft, RejectsWindowsAndLengthsItCannotTransform) {
    expect_invalid([] { Stft(Vector::Ones(1), 0); }, "got 1");
    expect_invalid([] { Stft(Vector(0), 0); }, "got 0");
    expect_invalid([] { Stft::compute_window_derivative(Vector::Ones(1)); }, "got 1");
    expect_invalid([] { Stft(Vector::Ones(8), 7); }, "7");
    expect_invalid([] { Stft(Vector::Ones(8), -8); }, "-8");
    expect_invalid([] { Stft(Vector::Ones(8), 1L << 31); }, "2147483648");
    const Stft stft(Vector::Ones(4), 0);
    const std::vector<std::pair<double, std::string>> rates = {
        {0.0, "got 0"}, {-1.0, "got -1"}, {kNaN, "got nan"}, {kInf, "got inf"},
        {-kInf, "got -inf"}};
    for (const auto& [fs, text] : rates) {
        expect_invalid([&, fs = fs] { stft.compute(Vector::Ones(3), fs); }, text);
    }
    // A window longer than the FFT never reaches the buffer.
    std::vector<cplx> out(3);
    const Vector long_window = Vector::Ones(5);
    expect_invalid([&] { stft.compute_fft_column(Vector::Ones(9), long_window, 0, out.data()); },
                   "window of 5 samples");
}

// ---------------------------------------------------------------------------------------------
// Instantaneous frequency

StftResult single_cell(cplx s, cplx d, double frequency) {
    StftResult r;
    r.spectrum = ComplexMatrix::Constant(1, 1, s);
    r.derivative_spectrum = ComplexMatrix::Constant(1, 1, d);
    r.frequencies = Vector::Constant(1, frequency);
    r.times = Vector::Zero(1);
    return r;
}

TEST(PhaseTransform, CorrectionIsInHertz) {
    // omega = f[k] - fs Im(D/S) / (2 pi), not clamped: the squeeze folds it onto the axis.
    struct Case {
        cplx s, d;
        double f, fs, expected;
    };
    const cplx i(0.0, 1.0);
    const std::vector<Case> cases = {
        {1.0, 0.2 * kPi * i, 2.0, 8.0, 1.2},       // 2 - 0.1 * 8
        {1.0, 0.2 * kPi * i, 2.0, 1000.0, -98.0},  // 2 - 100, below 0 Hz
        {1.0, 0.2 * kPi * i, 2.0, 1.0, 1.9},       // above fs/2 = 0.5
        {1.0, 0.2 * kPi * i, 0.3, 1.0, 0.2},       // 0.3 - 0.1
        {1.0, -6.0 * kPi * i, 2.0, 8.0, 26.0},     // 2 + 24
        {1.0, 6.0 * kPi * i, 2.0, 8.0, -22.0},     // 2 - 24
        {2.0 * i, -0.4 * kPi, 2.0, 8.0, 1.2},      // the same ratio D/S with a rotated phase
        {1.0, 3.0, 2.0, 8.0, 2.0},                 // a real ratio does not move the estimate
    };
    for (const Case& c : cases) {
        const RealMatrix omega =
            quelm::compute_phase_transform(single_cell(c.s, c.d, c.f), c.fs, 1e-6);
        ASSERT_EQ(omega.rows(), 1);
        EXPECT_NEAR(omega(0, 0), c.expected, 1e-12 * c.fs)
            << "S=" << c.s << " D=" << c.d << " f=" << c.f << " fs=" << c.fs;
    }
}

TEST(PhaseTransform, WeakCellsKeepTheirRowFrequency) {
    const cplx d(0.0, 5.0);
    // At or below the threshold, whatever D holds.
    EXPECT_EQ(quelm::compute_phase_transform(single_cell(0.5, d, 2.0), 8.0, 0.5)(0, 0), 2.0);
    EXPECT_EQ(quelm::compute_phase_transform(single_cell(0.1, d, 2.0), 8.0, 0.5)(0, 0), 2.0);
    EXPECT_EQ(quelm::compute_phase_transform(single_cell(0.0, d, 2.0), 8.0, 0.0)(0, 0), 2.0);
    // A negative threshold lets every cell through; S = 0 gives num = 0 over the floor.
    EXPECT_EQ(quelm::compute_phase_transform(single_cell(0.0, d, 2.0), 8.0, -1.0)(0, 0), 2.0);
    // Just above it the estimate is used.
    EXPECT_NEAR(quelm::compute_phase_transform(single_cell(0.6, cplx(0, 0.6 * 0.2 * kPi), 2.0),
                                               8.0, 0.5)(0, 0),
                1.2, 1e-12);
}

TEST(PhaseTransform, MatchesTheDirectFormula) {
    for (long length : {4L, 5L, 8L, 9L}) {
        for (double fs : {1.0, 1000.0}) {
            SCOPED_TRACE("L=" + std::to_string(length) + " fs=" + std::to_string(fs));
            const Vector x = random_vector(29, 7);
            const Vector g = positive_window(length, 4);
            const StftResult r = Stft(g, 0).compute(x, fs);
            const double threshold = 0.3;
            const RealMatrix omega = quelm::compute_phase_transform(r, fs, threshold);
            ASSERT_EQ(omega.rows(), r.spectrum.rows());
            ASSERT_EQ(omega.cols(), r.spectrum.cols());
            // Rounding in S and D is of the order eps L |x| |g|; the ratio divides it by |S|^2.
            const double scale = length * x.cwiseAbs().maxCoeff() * g.maxCoeff();
            for (long t = 0; t < omega.cols(); ++t) {
                for (long k = 0; k < omega.rows(); ++k) {
                    const cplx s = r.spectrum(k, t);
                    const double f = r.frequencies[k];
                    double expected = f;
                    if (std::abs(s) > threshold) {
                        const double rate = (r.derivative_spectrum(k, t) / s).imag();
                        expected = f - fs * rate / (2.0 * kPi);
                    }
                    const double tol = 1e-14 * fs * (1.0 + scale * scale / std::norm(s));
                    EXPECT_NEAR(omega(k, t), expected, tol) << "k=" << k << " t=" << t;
                }
            }
        }
    }
}

TEST(PhaseTransform, EmptyAndMismatchedRecords) {
    StftResult r = Stft(Vector::Ones(6), 0).compute(Vector(0), 1.0);
    const RealMatrix omega = quelm::compute_phase_transform(r, 1.0, 1e-6);
    EXPECT_EQ(omega.rows(), 4);
    EXPECT_EQ(omega.cols(), 0);

    StftResult bad = single_cell(1.0, 1.0, 2.0);
    bad.frequencies = Vector::Zero(2);
    expect_invalid([&] { quelm::compute_phase_transform(bad, 8.0, 1e-6); }, "2 entries");
    bad = single_cell(1.0, 1.0, 2.0);
    bad.derivative_spectrum = ComplexMatrix::Zero(1, 2);
    expect_invalid([&] { quelm::compute_phase_transform(bad, 8.0, 1e-6); }, "1 x 2");
}

// ---------------------------------------------------------------------------------------------
// Synchrosqueezing

TEST(Synchrosqueeze, MovesEachStrongCellToTheNearestRow) {
    const Vector f = (Vector(3) << 0.0, 2.0, 4.0).finished();
    const ComplexMatrix s =
        (ComplexMatrix(3, 1) << cplx(1, 2), cplx(3, -1), cplx(-2, 5)).finished();
    // 1.0 / 2 = 0.5 is halfway and goes up to row 1; 2.9 -> 1.45 -> row 1; 3.0 -> 1.5 -> row 2.
    const RealMatrix omega = (RealMatrix(3, 1) << 1.0, 2.9, 3.0).finished();
    const ComplexMatrix t = quelm::synchrosqueeze(s, omega, f, 1e-6, 4.0);
    EXPECT_EQ(t(0, 0), cplx(0.0));
    EXPECT_EQ(t(1, 0), s(0, 0) + s(1, 0));
    EXPECT_EQ(t(2, 0), s(2, 0));
}

TEST(Synchrosqueeze, ThresholdsAndOutOfRangeEstimates) {
    const Vector f = (Vector(3) << 0.0, 2.0, 4.0).finished();
    const ComplexMatrix s = (ComplexMatrix(3, 1) << cplx(3, 4), cplx(0, 2), cplx(1, 0)).finished();
    const RealMatrix keep = (RealMatrix(3, 1) << 0.0, 2.0, 4.0).finished();

    // |s| = 5, 2, 1: a cell equal to the threshold is dropped, not kept in its row.
    ComplexMatrix t = quelm::synchrosqueeze(s, keep, f, 2.0, 4.0);
    EXPECT_EQ(t(0, 0), s(0, 0));
    EXPECT_EQ(t(1, 0), cplx(0.0));
    EXPECT_EQ(t(2, 0), cplx(0.0));
    EXPECT_EQ(max_abs(quelm::synchrosqueeze(s, keep, f, 5.0, 4.0)), 0.0);

    // The fold about 0 Hz and Nyquist (4 Hz here): an estimate beyond either is mirrored and the
    // cell conjugated; one that reaches row 0 or the Nyquist row from another row adds 2 Re.
    // NaN lands in row 0, mirrors beyond the axis are clamped to it.
    const RealMatrix wild = (RealMatrix(3, 1) << kInf, kNaN, -7.0).finished();
    t = quelm::synchrosqueeze(s, wild, f, 1e-6, 4.0);
    EXPECT_EQ(t(0, 0), s(0, 0) + cplx(2.0 * s(1, 0).real(), 0.0));  // inf -> -inf: own row
    EXPECT_EQ(t(1, 0), cplx(0.0));
    EXPECT_EQ(t(2, 0), s(2, 0));  // -7 -> 7, clamped to its own row 4 Hz
    const RealMatrix mirrored = (RealMatrix(3, 1) << -2.2, 5.8, -0.9).finished();
    t = quelm::synchrosqueeze(s, mirrored, f, 1e-6, 4.0);
    EXPECT_EQ(t(0, 0), cplx(2.0 * s(2, 0).real(), 0.0));  // 0.9 Hz from the Nyquist row
    EXPECT_EQ(t(1, 0), std::conj(s(0, 0)) + std::conj(s(1, 0)));  // 2.2 and 2.2 Hz
    EXPECT_EQ(t(2, 0), cplx(0.0));
    // Without a Nyquist row (an odd FFT length: Nyquist 5 Hz here) the last row is like any other.
    const RealMatrix up = (RealMatrix(3, 1) << 4.4, 5.8, 9.4).finished();
    t = quelm::synchrosqueeze(s, up, f, 1e-6, 5.0);
    EXPECT_EQ(t(2, 0), s(0, 0) + std::conj(s(1, 0)));  // 4.4 and 4.2 Hz
    EXPECT_EQ(t(0, 0), cplx(2.0 * s(2, 0).real(), 0.0));  // 9.4 -> 0.6 Hz
    EXPECT_EQ(t(1, 0), cplx(0.0));

    // A NaN cell is not weak: it lands where its estimate points, and its NaN stays visible.
    const ComplexMatrix with_nan =
        (ComplexMatrix(3, 1) << cplx(1, 0), cplx(kNaN, 0), cplx(1, 0)).finished();
    t = quelm::synchrosqueeze(with_nan, keep, f, 0.5, 4.0);
    EXPECT_EQ(t(0, 0), cplx(1, 0));
    EXPECT_TRUE(std::isnan(t(1, 0).real()));
    EXPECT_EQ(t(2, 0), cplx(1, 0));

    // One row: every strong cell stays in row 0.
    const ComplexMatrix one = (ComplexMatrix(1, 2) << cplx(1, 1), cplx(0, 0)).finished();
    t = quelm::synchrosqueeze(one, (RealMatrix(1, 2) << 3.0, 9.0).finished(), Vector::Zero(1), 0.5,
                              0.0);
    EXPECT_EQ(t(0, 0), cplx(1, 1));
    EXPECT_EQ(t(0, 1), cplx(0.0));
}

TEST(Synchrosqueeze, RejectsMismatchedArguments) {
    const ComplexMatrix s = ComplexMatrix::Ones(3, 2);
    expect_invalid(
        [&] { quelm::synchrosqueeze(s, RealMatrix::Zero(3, 3), Vector::Zero(3), 0.0, 1.0); },
                   "3 x 3");
    expect_invalid(
        [&] { quelm::synchrosqueeze(s, RealMatrix::Zero(3, 2), Vector::Zero(2), 0.0, 1.0); },
                   "2 entries");
}

// ---------------------------------------------------------------------------------------------
// The driver

// The second-order squeeze is the composition of its plain parts (the first order's test is in
// test_engine.cpp), with every option that the plain parts cover, and its estimate follows a
// linear chirp's frequency where the first-order one lags by the chirp rate times the group-delay
// offset.
TEST(Fsst, SecondOrderIsTheCompositionOfItsParts) {
    for (long length : {4L, 5L, 8L, 9L, 32L}) {
        for (long fft_size : {0L, length + 3}) {
            const double fs = 1000.0;
            const Vector x = random_vector(61, 23);
            const Vector g = quelm::windows::hann(length + 2).segment(1, length);
            const double threshold = 0.05;
            quelm::Options options;
            options.order = 2;
            options.fft_size = fft_size;
            const quelm::FsstResult result = quelm::fsst(x, fs, g, threshold, options);
            const StftResult r = Stft(g, fft_size).compute(x, fs);
            const RealMatrix omega =
                quelm::compute_second_order_phase_transform(x, fs, g, threshold, fft_size);
            EXPECT_EQ(result.spectrum, quelm::synchrosqueeze(r.spectrum, omega, r.frequencies,
                                                             threshold, 0.5 * fs))
                << "L=" << length << " M=" << fft_size;
            options.workers = 3;
            EXPECT_EQ(quelm::fsst(x, fs, g, threshold, options).spectrum, result.spectrum);
        }
    }
    quelm::Options bad;
    bad.order = 3;
    expect_invalid([&] { quelm::fsst(Vector::Ones(8), 1.0, Vector::Ones(4), 0.0, bad); },
                   "order must be 1 or 2, got 3");
}

TEST(Fsst, SecondOrderEstimateFollowsAChirp) {
    // 100 Hz rising at 2000 Hz/s, fs 8 kHz, hann(256): the cells around the ridge estimate the
    // frequency at the frame's centre to within 1 Hz at second order, 5 Hz or more off at first.
    const double fs = 8000.0, rate = 2000.0;
    const long n = 2048, centre = 1024;
    Vector x(n);
    for (long i = 0; i < n; ++i) {
        const double t = (i - centre) / fs;
        x[i] = std::cos(2.0 * kPi * (1000.0 * t + 0.5 * rate * t * t));
    }
    const Vector g = quelm::windows::hann(256);
    const RealMatrix second = quelm::compute_second_order_phase_transform(x, fs, g, 1e-6);
    const RealMatrix first =
        quelm::compute_phase_transform(Stft(g, 0).compute(x, fs), fs, 1e-6);
    // The estimate does not depend on the signal's scale, even where products of cells would
    // overflow or underflow.
    for (const double unit : {std::ldexp(1.0, -480), std::ldexp(1.0, 480)}) {
        const RealMatrix scaled =
            quelm::compute_second_order_phase_transform(x * unit, fs, g, 1e-6 * unit);
        EXPECT_EQ(scaled, second) << unit;
    }
    // Rows 31 to 33 lie within a bin of 1000 Hz (31.25 Hz apart).
    for (long k = 30; k <= 34; ++k) {
        EXPECT_NEAR(second(k, centre), 1000.0, 1.0) << k << " first " << first(k, centre);
        if (k != 32) {
            EXPECT_GT(std::abs(first(k, centre) - 1000.0), 5.0) << k;
        }
    }
}

TEST(Fsst, SampleRateOnlyRelabelsTheAxes) {
    // The estimate scales with fs like the axis does, so the squeezed picture is the same.
    const long n = 600;
    Vector x(n);
    for (long i = 0; i < n; ++i) x[i] = std::cos(2.0 * kPi * 0.1234 * i + 0.3);
    const Vector g = quelm::windows::hann(64);
    const quelm::FsstResult slow = quelm::fsst(x, 1.0, g, 1e-6);
    const quelm::FsstResult fast = quelm::fsst(x, 1000.0, g, 1e-6);
    EXPECT_LE(max_abs(slow.spectrum - fast.spectrum), 1e-12 * max_abs(slow.spectrum));
    // A tone off the bins does move: the squeezed picture is not the plain transform.
    const StftResult plain = Stft(g, 0).compute(x, 1000.0);
    EXPECT_GT(max_abs(fast.spectrum - plain.spectrum), 0.1 * max_abs(plain.spectrum));
}

TEST(Fsst, EmptySignalAndNaN) {
    const quelm::FsstResult empty = quelm::fsst(Vector(0), 1000.0, quelm::windows::hann(8), 1e-6);
    EXPECT_EQ(empty.spectrum.rows(), 5);
    EXPECT_EQ(empty.spectrum.cols(), 0);
    EXPECT_EQ(empty.frequencies.size(), 5);
    EXPECT_EQ(empty.times.size(), 0);
    EXPECT_EQ(quelm::ifsst(empty.spectrum, quelm::windows::hann(8)).size(), 0);

    // A NaN sample shows as NaN in exactly the columns whose frame covers it, and in those
    // samples of the inverse; everything else is the transform of the clean signal.
    const long length = 8, n = 30, bad = 14;
    const Vector g = quelm::windows::hamming(length);
    Vector x = random_vector(n, 2);
    Vector clean = x;
    x[bad] = kNaN;
    const quelm::FsstResult r = quelm::fsst(x, 1000.0, g, 1e-6);
    const quelm::FsstResult c = quelm::fsst(clean, 1000.0, g, 1e-6);
    const Vector back = quelm::ifsst(r.spectrum, g);
    for (long t = 0; t < n; ++t) {
        const bool covered = t - length / 2 <= bad && bad < t - length / 2 + length;
        EXPECT_EQ(r.spectrum.col(t).array().isNaN().any(), covered) << t;
        EXPECT_EQ(std::isnan(back[t]), covered) << t;
        if (!covered) {
            EXPECT_EQ(r.spectrum.col(t), c.spectrum.col(t)) << t;
        }
    }
}

TEST(Fsst, RejectsBadArguments) {
    const Vector x = random_vector(10, 1);
    expect_invalid([&] { quelm::fsst(x, 1000.0, Vector::Ones(1), 1e-6); }, "got 1");
    expect_invalid([&] { quelm::fsst(x, 1000.0, Vector(0), 1e-6); }, "got 0");
    expect_invalid([&] { quelm::fsst(x, 0.0, Vector::Ones(4), 1e-6); }, "got 0");
    expect_invalid([&] { quelm::fsst(x, -1.0, Vector::Ones(4), 1e-6); }, "-1");
    expect_invalid([&] { quelm::fsst(x, kNaN, Vector::Ones(4), 1e-6); }, "nan");
    expect_invalid([&] { quelm::fsst(x, kInf, Vector::Ones(4), 1e-6); }, "inf");
}

// ---------------------------------------------------------------------------------------------
// The inverse

TEST(Ifsst, MatchesTheDirectFormula) {
    for (long length : {4L, 5L, 8L, 9L}) {
        SCOPED_TRACE("L=" + std::to_string(length));
        const long rows = length / 2 + 1, n = 26;
        const ComplexMatrix t = random_matrix(rows, n, 40 + length);
        const Vector g = positive_window(length, length);
        const double tol = 1e-15 * 4 * rows * max_abs(t) / (length * g[length / 2]);
        EXPECT_LE((quelm::ifsst(t, g) - direct_inverse(t, g, 0, rows - 1)).cwiseAbs().maxCoeff(),
                  tol);
        quelm::FsstResult record;
        record.spectrum = t;
        EXPECT_EQ(quelm::ifsst(record, g), quelm::ifsst(t, g));
        for (const auto& [first, last] : std::vector<std::pair<long, long>>{
                 {0, 0}, {1, rows - 2}, {rows - 1, rows - 1}, {2, 1}}) {
            EXPECT_LE((quelm::ifsst_rows(t, g, first, last) - direct_inverse(t, g, first, last))
                          .cwiseAbs()
                          .maxCoeff(),
                      tol)
                << first << ".." << last;
        }
        // Rows beyond the spectrum are refused, as iwsst_rows refuses them.
        expect_invalid([&] { quelm::ifsst_rows(t, g, -3, 1); }, "rows -3 to 1");
        expect_invalid([&] { quelm::ifsst_rows(t, g, 1, rows + 4); }, "rows 1 to");
    }
}

TEST(Ifsst, InvertsThePlainTransformAtEverySample) {
    // The centre sample of every frame lies inside the signal, so even edge samples return.
    for (long length : {4L, 5L, 8L, 9L}) {
        for (long n : {3L, 25L}) {
            const Vector x = random_vector(n, 90 + length);
            const Vector g = positive_window(length, 3);
            const StftResult r = Stft(g, 0).compute(x, 1000.0);
            const Vector back = quelm::ifsst(r.spectrum, g);
            EXPECT_LE((back - x).cwiseAbs().maxCoeff(),
                      1e-14 * length * x.cwiseAbs().maxCoeff() * g.maxCoeff() / g[length / 2])
                << "L=" << length << " N=" << n;
        }
    }
}

TEST(Ifsst, BandSelectsRowsByFrequency) {
    const Vector g = (Vector(4) << 0.5, 1.0, 2.0, 1.0).finished();
    const ComplexMatrix t = random_matrix(3, 7, 6);
    const Vector f = (Vector(3) << 0.0, 2.0, 4.0).finished();
    struct Case {
        double fmin, fmax;
        long first, last;
    };
    for (const Case c : {Case{1, 3, 1, 1}, Case{2, 4, 1, 2}, Case{0, 0, 0, 0}, Case{-5, -1, 0, -1},
                         Case{5, 9, 3, 2}, Case{3, 1, 2, 0}, Case{-kInf, kInf, 0, 2}}) {
        const Vector got = quelm::ifsst(t, g, f, {c.fmin, c.fmax});
        const Vector expected = direct_inverse(t, g, c.first, c.last);
        EXPECT_LE((got - expected).cwiseAbs().maxCoeff(), 1e-14 * max_abs(t))
            << "band " << c.fmin << ".." << c.fmax;
        if (c.last < c.first) {
            EXPECT_EQ(got, Vector::Zero(7));
        }
    }
    EXPECT_EQ(quelm::ifsst(t, g, f, {0.0, 4.0}), quelm::ifsst(t, g));
    // Only the first R frequencies are read; more entries are allowed.
    const Vector longer = (Vector(5) << 0.0, 2.0, 4.0, -1.0, kNaN).finished();
    EXPECT_EQ(quelm::ifsst(t, g, longer, {1.0, 3.0}), quelm::ifsst(t, g, f, {1.0, 3.0}));
    EXPECT_EQ(quelm::ifsst(ComplexMatrix(3, 0), g, f, {0.0, 4.0}).size(), 0);
    EXPECT_EQ(quelm::ifsst(ComplexMatrix(3, 0), g).size(), 0);
}

TEST(Ifsst, RejectsWhatItCannotInvert) {
    const ComplexMatrix t = random_matrix(3, 5, 1);
    const Vector g = Vector::Ones(4);
    const Vector f = (Vector(3) << 0.0, 2.0, 4.0).finished();
    expect_invalid([&] { quelm::ifsst(ComplexMatrix::Ones(1, 5), Vector::Ones(1)); }, "got 1");
    expect_invalid([&] { quelm::ifsst(ComplexMatrix::Ones(1, 5), Vector(0), f, {0, 1}); }, "got 0");
    expect_invalid([&] { quelm::ifsst(t, Vector::Ones(6)); }, "3 rows");
    // Fewer rows than the window gives: a spectrum cut by a frequency range, placed by its
    // frequencies on the bins of the window's length.
    expect_invalid([&] { quelm::ifsst(t, Vector::Ones(7), (Vector(3) << 1.0, 3.0, 5.0).finished(), {0, 9}); },
                   "do not lie on FFT bins");
    expect_invalid([&] { quelm::ifsst(t, Vector::Ones(7), (Vector(3) << 4.0, 6.0, 8.0).finished(), {0, 9}); },
                   "do not fit the 4 rows");
    // The inverse divides by the window's centre sample.
    const Vector hole = (Vector(5) << 1.0, 1.0, 0.0, 1.0, 1.0).finished();
    expect_invalid([&] { quelm::ifsst(t, hole); }, "centre sample 2");
    expect_invalid([&] { quelm::ifsst_rows(t, hole, 0, 2); }, "centre sample 2");
    expect_invalid([&] { quelm::ifsst(t, g, Vector::Zero(2), {0, 1}); }, "2 entries");
    expect_invalid([&] { quelm::ifsst(t, g, (Vector(3) << 0.0, 4.0, 2.0).finished(), {0, 1}); },
                   "frequencies[2]");
    expect_invalid([&] { quelm::ifsst(t, g, (Vector(3) << 0.0, kNaN, 4.0).finished(), {0, 1}); },
                   "frequencies[1]");
}

}  // namespace
