// The Morlet wavelet, the scale grid and the continuous wavelet transform, each against its
// direct formula (the transform against a naive DFT on small sizes).
#include "helpers.hpp"

#include <quelm/cwt.hpp>
#include <quelm/fft.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

namespace {

using quelm::testing::random_vector;
using quelm::testing::kPi;

using quelm::ComplexMatrix;
using quelm::ComplexVector;
using quelm::Cwt;
using quelm::CwtResult;
using quelm::Vector;
using quelm::WaveletType;
using cplx = std::complex<double>;

// Checks the Morlet wavelet on DFT bins, the scale grid and the Cwt class against formulas written
// out here. bin_omega gives the signed frequency of a bin, psi_direct the wavelet on that bin, and
// naive_cwt joins the two into direct sums for the coefficients and their time derivative, which
// are then compared with what Cwt returns. Tolerances follow the rounding expected on both sides.
// Later tests cover empty input, refused sample rates and scale counts too large for memory.
constexpr double kOmega0 = 6.0;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Angular frequency of DFT bin k of n, radians per sample; bin n/2 counts as positive.
double bin_omega(long k, long n) {
    // For n = 8, bin 4 stays 4 (omega = pi) and bin 5 becomes -3; for n = 7, bin 3 is the last
    // positive one and bin 4 becomes -3.
    const long signed_k = (2 * k <= n) ? k : k - n;
    return 2.0 * kPi * static_cast<double>(signed_k) / static_cast<double>(n);
}

// pi^(-1/4) sqrt(s dt) exp(-(s omega - omega0)^2 / 2) for omega > 0, else 0.
double psi_direct(long k, long n, double scale, double dt) {
    const double omega = bin_omega(k, n);
    // The cut at zero is part of the definition, not an approximation: with omega0 = 6 the
    // exponential at omega = 0 would still be exp(-18), about 1.5e-8.
    if (!(omega > 0.0)) return 0.0;
    const double d = scale * omega - kOmega0;
    return std::pow(kPi, -0.25) * std::sqrt(scale * dt) * std::exp(-0.5 * d * d);
}

// W[j, m] = (1/N) sum_k X[k] psi_j[k] e^{+2 pi i k m / N} and dW with i nu_k psi_j[k], X the DFT
// of x, all by direct sums.
struct NaiveCwt {
    std::vector<std::vector<cplx>> w, dw;
};

// Costs n^2 steps for the forward sum and n^2 more per scale for the inverse, so it suits only
// short signals. Row j of both outputs belongs to scales[j], in the order given.
NaiveCwt naive_cwt(const Vector& x, double fs, const Vector& scales) {
    const long n = x.size();
    std::vector<cplx> spectrum(n);
    for (long k = 0; k < n; ++k) {
        for (long m = 0; m < n; ++m) {
            // Reducing k m modulo n keeps the angle within one turn, so its rounding error does
            // not grow with the product. For n = 33 and k = m = 32, 1024 % 33 = 1.
            const double angle = -2.0 * kPi * static_cast<double>((k * m) % n) / n;
            spectrum[k] += x[m] * std::polar(1.0, angle);
        }
    }
    NaiveCwt out;
    for (long j = 0; j < scales.size(); ++j) {
        std::vector<cplx> w(n), dw(n);
        for (long m = 0; m < n; ++m) {
            for (long k = 0; k < n; ++k) {
                const cplx e = std::polar(1.0, 2.0 * kPi * static_cast<double>((k * m) % n) / n);
                const double psi = psi_direct(k, n, scales[j], 1.0 / fs);
                // Radians per second, so that dw is a derivative in time and not per sample.
                const double nu = bin_omega(k, n) * fs;
                w[m] += spectrum[k] * psi * e;
                dw[m] += spectrum[k] * cplx(0.0, nu * psi) * e;
            }
            // The forward sum is unnormalised, so the whole factor 1/N belongs here.
            w[m] /= static_cast<double>(n);
            dw[m] /= static_cast<double>(n);
        }
        out.w.push_back(w);
        out.dw.push_back(dw);
    }
    return out;
}

// RAM and swap, or infinity where unknown.
double physical_memory() {
#if defined(__linux__)
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        // The totals are counted in blocks of mem_unit bytes. Converting to double before adding
        // avoids integer overflow.
        return (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) *
               info.mem_unit;
    }
#endif
    // Infinity makes the test that relies on too little memory skip itself.
    return std::numeric_limits<double>::infinity();
}

// Gives 0 when there are no values; the caller puts a floor of 1 under it before using it as a
// tolerance scale.
double max_abs(const std::vector<std::vector<cplx>>& rows) {
    double m = 0.0;
    for (const auto& row : rows)
        for (const cplx& v : row) m = std::max(m, std::abs(v));
    return m;
}

TEST(WaveletParams, MorletAndBump) {
    const auto morlet = quelm::get_wavelet_params(WaveletType::Morlet);
    // This is 6 / (2 pi), the Morlet's centre in cycles, as the bump's below is 5 / (2 pi).
    EXPECT_EQ(morlet.center_frequency, 0.954929658551372);
    EXPECT_EQ(morlet.bandwidth, 1.0);
    const auto bump = quelm::get_wavelet_params(WaveletType::Bump);
    EXPECT_DOUBLE_EQ(bump.center_frequency, 5.0 / (2.0 * kPi));
    EXPECT_EQ(bump.bandwidth, 0.6);
}

TEST(MorletWavelet, MatchesItsFormulaOnEveryBin) {
    struct Case {
        long n;
        double scale, dt;
    };
    // Scale 6 / pi puts the peak exactly on the Nyquist bin of an even n. The lengths include 1,
    // where zero frequency is the only bin, and odd values, which have no Nyquist bin.
    const Case cases[] = {{1, 1.0, 1.0},     {2, 1.0, 1.0},   {2, 6.0 / kPi, 1.0},
                          {7, 2.5, 1e-3},    {8, 6.0 / kPi, 1.0}, {8, 3.0, 0.5},
                          {16, 1.9, 1.0 / 48000.0}, {33, 10.0, 1e-3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " scale=" << c.scale << " dt=" << c.dt);
        const ComplexVector psi = quelm::morlet_wavelet_freq(c.n, c.scale, c.dt, kOmega0);
        const ComplexVector dpsi =
            quelm::morlet_wavelet_freq_derivative(c.n, c.scale, c.dt, kOmega0);
        ASSERT_EQ(psi.size(), c.n);
        ASSERT_EQ(dpsi.size(), c.n);
        for (long k = 0; k < c.n; ++k) {
            const double want = psi_direct(k, c.n, c.scale, c.dt);
            // exp(-d^2 / 2) carries the rounding of d = s omega - omega0 (about |s omega| eps)
            // and of d^2 / 2, relative.
            const double s_omega = c.scale * bin_omega(k, c.n);
            const double d = s_omega - kOmega0;
            // For n = 33, scale 10 and bin 16, s omega is about 30.46 and d about 24.46, which
            // allows roughly 1500 eps, or 3.3e-13 relative. A fixed few eps would fail far out in
            // the tail.
            const double rel = (8 + std::abs(d) * (std::abs(s_omega) + kOmega0) + d * d) * kEps;
            // Where want is 0 the tolerance is 0 as well, so the non-positive bins must match
            // exactly.
            EXPECT_NEAR(psi[k].real(), want, rel * want) << "bin " << k;
            EXPECT_EQ(psi[k].imag(), 0.0) << "bin " << k;
            // -i nu psi with nu in radians per unit of dt.
            const double nu = bin_omega(k, c.n) / c.dt;
            EXPECT_EQ(dpsi[k].real(), 0.0) << "bin " << k;
            // The sign is opposite to the i nu used in naive_cwt: this function returns -i nu psi,
            // while the derivative from Cwt is checked against +i nu. Keep the two conventions
            // apart when changing either.
            EXPECT_NEAR(dpsi[k].imag(), -nu * want, rel * std::abs(nu * want)) << "bin " << k;
            if (!(bin_omega(k, c.n) > 0.0)) {
                EXPECT_EQ(psi[k], cplx(0.0, 0.0)) << "bin " << k;
            }
        }
    }
}

TEST(MorletWavelet, SmallGrids) {
    // n = 1: the only bin is zero frequency.
    EXPECT_EQ(quelm::morlet_wavelet_freq(1, 1.0, 1.0, kOmega0)[0], cplx(0.0, 0.0));
    EXPECT_EQ(quelm::morlet_wavelet_freq_derivative(1, 1.0, 1.0, kOmega0)[0], cplx(0.0, 0.0));

    // n = 2: only bin 1 (omega = pi) can be non-zero.
    const ComplexVector two = quelm::morlet_wavelet_freq(2, 1.0, 1.0, kOmega0);
    EXPECT_EQ(two[0], cplx(0.0, 0.0));
    // Here s omega = pi, so d = pi - 6 and the value is about 0.0126.
    EXPECT_NEAR(two[1].real(), std::pow(kPi, -0.25) * std::exp(-0.5 * (kPi - 6) * (kPi - 6)),
                1e-16);

    // n = 8 at scale omega0 / pi: the peak sits on the Nyquist bin.
    const ComplexVector eight = quelm::morlet_wavelet_freq(8, 6.0 / kPi, 1.0, kOmega0);
    // With s omega = 6 at bin 4, d is 0 and the exponential is 1, leaving pi^(-1/4) sqrt(6 / pi) =
    // 1.03804.
    EXPECT_NEAR(eight[4].real(), 1.0380379245244364, 4 * kEps);
    for (long k : {0L, 5L, 6L, 7L}) EXPECT_EQ(eight[k], cplx(0.0, 0.0)) << "bin " << k;
    for (long k = 0; k < 8; ++k) EXPECT_LE(eight[k].real(), eight[4].real());

    // n = 7: bins 1 to 3 are positive frequencies, 4 to 6 negative.
    const ComplexVector seven = quelm::morlet_wavelet_freq(7, 1.0, 1.0, kOmega0);
    for (long k = 1; k <= 3; ++k) EXPECT_GT(seven[k].real(), 0.0) << "bin " << k;
    for (long k : {0L, 4L, 5L, 6L}) EXPECT_EQ(seven[k], cplx(0.0, 0.0)) << "bin " << k;

    EXPECT_EQ(quelm::morlet_wavelet_freq(0, 1.0, 1.0, kOmega0).size(), 0);
    EXPECT_EQ(quelm::morlet_wavelet_freq_derivative(0, 1.0, 1.0, kOmega0).size(), 0);
}

TEST(MorletWavelet, NegativeScaleLeavesNonPositiveBinsExactlyZero) {
    const ComplexVector psi = quelm::morlet_wavelet_freq(8, -1.0, 1.0, kOmega0);
    // The square root of a negative scale is NaN, and NaN times 0 is still NaN, so these bins can
    // be zero only if they are set without going through the formula. The positive bins do carry
    // the NaN, and no exception is raised.
    for (long k : {0L, 5L, 6L, 7L}) EXPECT_EQ(psi[k], cplx(0.0, 0.0)) << "bin " << k;
    for (long k = 1; k <= 4; ++k) EXPECT_TRUE(std::isnan(psi[k].real())) << "bin " << k;
}

struct GridCase {
    long n;
    int voices;
    long count;
};

TEST(ScaleGrid, CountEndsAndConstantRatio) {
    // The count is ceil(voices log2(n / 4)): 1000 samples at 32 voices give 254.9, so 255, and 5
    // samples give 10.3, so 11. Up to n = 4 the grid spans one octave, hence one scale per voice.
    // The cases with zero or negative voices still give 2 scales.
    const GridCase cases[] = {{1024, 32, 256}, {1000, 32, 255}, {4096, 32, 320}, {5, 32, 11},
                              {8, 32, 32},     {4, 32, 32},     {3, 32, 32},     {2, 32, 32},
                              {1, 32, 32},     {0, 32, 32},     {-7, 5, 5},      {16, 1, 2},
                              {16, 2, 4},      {16, 0, 2},      {1024, -3, 2}};
    for (const GridCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " voices=" << c.voices);
        const Vector s = quelm::compute_cwt_scales(c.n, 1000.0, c.voices, kOmega0);
        ASSERT_EQ(s.size(), c.count);
        const double s_min = 6.0 / kPi;
        // The largest scale peaks at two cycles per signal, omega = 4 pi / n. At n = 4 that is
        // already the Nyquist scale s_min, so shorter signals would have an empty or reversed
        // range; 2 s_min replaces it.
        const double s_max = c.n > 4 ? c.n * 6.0 / (4 * kPi) : 2 * s_min;
        EXPECT_NEAR(s[0], s_min, 4 * kEps * s_min);
        EXPECT_NEAR(s[c.count - 1], s_max, 16 * kEps * s_max);
        // Geometric: s_j = s_min (s_max / s_min)^(j / (J - 1)).
        for (long j = 0; j < c.count; ++j) {
            // Each case has at least 2 scales, so the divisor is not zero.
            const double t = static_cast<double>(j) / static_cast<double>(c.count - 1);
            const double want = s_min * std::pow(s_max / s_min, t);
            EXPECT_NEAR(s[j], want, 32 * kEps * want) << "scale " << j;
        }
    }
}

TEST(ScaleGrid, ListedValues) {
    const Vector s = quelm::compute_cwt_scales(1024, 1000.0, 32, kOmega0);
    EXPECT_NEAR(s[0], 1.909859317102744, 1e-15);
    EXPECT_NEAR(s[255], 488.92398517830, 1e-10);
    const Vector f = quelm::scales_to_frequencies(s, 1000.0, kOmega0);
    // The ends are the Nyquist frequency, 1000 / 2, and two cycles per signal, 2 * 1000 / 1024 =
    // 1.953125.
    EXPECT_NEAR(f[0], 500.0, 1e-12);
    EXPECT_NEAR(f[255], 1.953125, 1e-13);

    const Vector one = quelm::compute_cwt_scales(16, 1000.0, 1, kOmega0);
    EXPECT_NEAR(one[0], 1.909859317102744, 1e-15);
    // One voice over the two octaves from n / 4 = 4 gives just the two ends, 6 / pi and 24 / pi.
    EXPECT_NEAR(one[1], 7.639437268410975, 1e-14);
    const Vector f1 = quelm::scales_to_frequencies(one, 1000.0, kOmega0);
    EXPECT_NEAR(f1[0], 500.0, 1e-12);
    EXPECT_NEAR(f1[1], 125.0, 1e-12);

    const Vector two = quelm::compute_cwt_scales(16, 1000.0, 2, kOmega0);
    const double want[] = {1.9099, 3.0317, 4.8125, 7.6394};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(two[j], want[j], 1e-4);
    // Four scales make three steps across a ratio of 4, so the step is the cube root of 4, about
    // 1.587, and not 2^(1/2) as two voices per octave might suggest: both ends are included.
    for (int j = 1; j < 4; ++j) EXPECT_NEAR(two[j] / two[j - 1], std::cbrt(4.0), 1e-14);
}

TEST(ScaleGrid, SampleRateDoesNotEnter) {
    const Vector a = quelm::compute_cwt_scales(1000, 1.0, 12, kOmega0);
    // Scales are in samples, so even a negative rate is ignored here, although Cwt::compute
    // refuses it.
    for (double fs : {0.5, 1000.0, 48000.0, -3.0}) {
        EXPECT_EQ(quelm::compute_cwt_scales(1000, fs, 12, kOmega0), a) << "fs " << fs;
    }
}

TEST(ScaleGrid, FrequenciesArePeakFrequencies) {
    const Vector s = (Vector(4) << 0.5, 1.0, 6.0 / kPi, 100.0).finished();
    const Vector f = quelm::scales_to_frequencies(s, 48000.0, kOmega0);
    ASSERT_EQ(f.size(), 4);
    for (int j = 0; j < 4; ++j) {
        // For s = 6 / pi this is 48000 / 2 = 24000, the Nyquist frequency.
        const double want = 48000.0 * kOmega0 / (2 * kPi * s[j]);
        EXPECT_NEAR(f[j], want, 2 * kEps * want);
    }
    // A zero scale gives infinity by floating-point division, not an exception.
    EXPECT_TRUE(std::isinf(quelm::scales_to_frequencies(Vector::Zero(1), 1.0, kOmega0)[0]));
}

// The transform on small sizes against the naive DFT, on the default grid and on the caller's
// scales in any order.
TEST(Cwt, MatchesNaiveInverseDft) {
    struct Case {
        long n;
        double fs;
        std::vector<double> scales;  // empty: the default grid
    };
    const Case cases[] = {{1, 1000.0, {}},         {2, 1.0, {}},        {7, 1000.0, {}},
                          {8, 8.0, {}},            {16, 1000.0, {}},    {33, 250.0, {}},
                          {12, 1.0, {5.0, 1.5, 3.0}}, {9, 100.0, {0.7, 40.0}}};
    // Four voices keep the grid short, since the naive sums cost n^2 steps per scale.
    const Cwt cwt(WaveletType::Morlet, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " fs=" << c.fs);
        const Vector x = random_vector(c.n, 11 + static_cast<unsigned>(c.n));
        CwtResult got;
        Vector scales;
        if (c.scales.empty()) {
            got = cwt.compute(x, c.fs);
            scales = quelm::compute_cwt_scales(c.n, c.fs, 4, kOmega0);
        } else {
            // The scales 5, 1.5, 3 are unsorted on purpose: rows must come back in the caller's
            // order, not sorted.
            scales = Eigen::Map<const Vector>(c.scales.data(), c.scales.size());
            got = cwt.compute(x, c.fs, scales);
        }
        const NaiveCwt want = naive_cwt(x, c.fs, scales);
        const long count = scales.size();
        ASSERT_EQ(got.coefficients.rows(), count);
        ASSERT_EQ(got.coefficients.cols(), c.n);
        ASSERT_EQ(got.derivative.rows(), count);
        ASSERT_EQ(got.derivative.cols(), c.n);
        EXPECT_EQ(got.scales, scales);
        // Sums of n terms of size up to max|W|: a few n eps of the largest value.
        const double tol_w = 1e-14 * c.n * std::max(1.0, max_abs(want.w));
        // The derivative needs its own bound because its values grow with the sample rate. The
        // floor of 1 matters for n = 1, where the coefficients and derivative are all 0 and a
        // purely relative bound would vanish.
        const double tol_dw = 1e-14 * c.n * std::max(1.0, max_abs(want.dw));
        for (long j = 0; j < count; ++j) {
            EXPECT_NEAR(got.frequencies[j], c.fs * kOmega0 / (2 * kPi * scales[j]),
                        4 * kEps * got.frequencies[j]);
            for (long m = 0; m < c.n; ++m) {
                EXPECT_LE(std::abs(got.coefficients(j, m) - want.w[j][m]), tol_w)
                    << "scale " << j << " sample " << m;
                EXPECT_LE(std::abs(got.derivative(j, m) - want.dw[j][m]), tol_dw)
                    << "scale " << j << " sample " << m;
            }
        }
        ASSERT_EQ(got.times.size(), c.n);
        // At m = 0 the tolerance is 0, so the first time must be exactly 0.
        for (long m = 0; m < c.n; ++m) EXPECT_NEAR(got.times[m], m / c.fs, 4 * kEps * m / c.fs);
        if (c.n > 1) {
            EXPECT_EQ(got.times[c.n - 1], (c.n - 1) / c.fs);
        }
    }
}

// A constant has all its energy in bin 0, where the wavelet is exactly 0. One sample therefore
// gives exact zeros, while 64 samples leave rounding from the other bins; the derivative's bound
// is larger by pi fs, the highest angular frequency.
TEST(Cwt, OneSampleAndConstantSignalsGiveZeros) {
    const Cwt cwt(WaveletType::Morlet, 8);
    const CwtResult one = cwt.compute(Vector::Constant(1, 3.5), 10.0);
    EXPECT_EQ(one.times, Vector::Zero(1));
    EXPECT_EQ(one.coefficients, ComplexMatrix::Zero(one.coefficients.rows(), 1));
    EXPECT_EQ(one.derivative, ComplexMatrix::Zero(one.derivative.rows(), 1));

    const CwtResult flat = cwt.compute(Vector::Constant(64, -2.0), 10.0);
    EXPECT_LE(flat.coefficients.cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_LE(flat.derivative.cwiseAbs().maxCoeff(), 1e-14 * 10.0 * kPi);
}

// A cosine on bin k0: W[j, m] = psi_j[k0] / 2 e^{2 pi i k0 m / N} and dW = i nu_k0 W.
TEST(Cwt, CosineOnABinIsOneRotatingPhasor) {
    const long n = 256, k0 = 20;
    const double fs = 1000.0;
    Vector x(n);
    for (long m = 0; m < n; ++m) x[m] = std::cos(2 * kPi * k0 * m / n);
    const CwtResult r = Cwt(WaveletType::Morlet, 16).compute(x, fs);
    const double nu = 2 * kPi * k0 * fs / n;
    for (long j = 0; j < r.scales.size(); ++j) {
        // The cosine puts n / 2 in bin k0 and n / 2 in bin n - k0. The wavelet drops the second,
        // and 1/N turns the first into the factor 0.5.
        const double amp = 0.5 * psi_direct(k0, n, r.scales[j], 1.0 / fs);
        for (long m = 0; m < n; ++m) {
            const cplx want = amp * std::polar(1.0, 2 * kPi * static_cast<double>(k0 * m % n) / n);
            EXPECT_NEAR(std::abs(r.coefficients(j, m) - want), 0.0, 1e-13) << j << "," << m;
            EXPECT_NEAR(std::abs(r.derivative(j, m) - cplx(0.0, nu) * want), 0.0, 1e-13 * nu)
                << j << "," << m;
        }
    }
}

// The bump builds its grid from its own centre, 5, and transforms with its own wavelet (its
// coefficients against their formula: test_calibration.cpp).
TEST(Cwt, BumpHasItsOwnGridAndWavelet) {
    const Vector x = random_vector(100, 3);
    const CwtResult a = Cwt(WaveletType::Morlet, 10).compute(x, 500.0);
    const CwtResult b = Cwt(WaveletType::Bump, 10).compute(x, 500.0);
    const Cwt c(WaveletType::Bump, 10);
    EXPECT_EQ(c.wavelet_type(), WaveletType::Bump);
    EXPECT_EQ(c.num_voices(), 10);
    EXPECT_EQ(c.omega0(), 5.0);
    EXPECT_EQ(Cwt(WaveletType::Morlet, 10).omega0(), 6.0);
    // Exact equality holds because the transform must use these same functions with centre 5;
    // passing the Morlet's 6 would change each scale.
    EXPECT_EQ(b.scales, quelm::compute_cwt_scales(100, 500.0, 10, 5.0));
    EXPECT_EQ(b.frequencies, quelm::scales_to_frequencies(b.scales, 500.0, 5.0));
    // The same frequencies, Nyquist down to two cycles per signal, on scales 5/6 of the Morlet's.
    EXPECT_EQ(a.scales.size(), b.scales.size());
    EXPECT_NEAR(b.frequencies[0], 250.0, 1e-12);
    // Peak frequency is fs omega0 / (2 pi s), so scales in the ratio 5/6 cancel the ratio of the
    // centres.
    EXPECT_NEAR((b.frequencies - a.frequencies).cwiseAbs().maxCoeff(), 0.0, 1e-9);
    EXPECT_EQ(a.times, b.times);
    // Guards against the wavelet type changing only the grid: the coefficients must differ by over
    // a tenth of the Morlet's largest.
    EXPECT_GT((a.coefficients - b.coefficients).cwiseAbs().maxCoeff(),
              0.1 * a.coefficients.cwiseAbs().maxCoeff());
}

TEST(Cwt, CallerScalesSingleAndNone) {
    const Vector x = random_vector(32, 5);
    const Cwt cwt(WaveletType::Morlet, 32);
    const CwtResult single = cwt.compute(x, 100.0, Vector::Constant(1, 4.0));
    EXPECT_EQ(single.coefficients.rows(), 1);
    EXPECT_EQ(single.coefficients.cols(), 32);
    // An empty scale vector is a request for no rows and does not fall back to the default grid.
    // The column count and the times still follow the signal.
    const CwtResult none = cwt.compute(x, 100.0, Vector());
    EXPECT_EQ(none.coefficients.rows(), 0);
    EXPECT_EQ(none.coefficients.cols(), 32);
    EXPECT_EQ(none.derivative.cols(), 32);
    EXPECT_EQ(none.frequencies.size(), 0);
    EXPECT_EQ(none.times.size(), 32);
}

TEST(Cwt, EmptySignalGivesEmptyResultsWithoutPlanning) {
    // The plan cache is one shared instance that earlier tests may have filled, so its size is
    // compared before and after instead of with 0.
    const std::size_t plans = quelm::FftwManager::instance().size();
    const CwtResult r = Cwt(WaveletType::Morlet, 32).compute(Vector(), 1000.0);
    // Length 0 uses the one-octave grid, so 32 voices still give 32 rows, each with no columns.
    EXPECT_EQ(r.coefficients.rows(), 32);
    EXPECT_EQ(r.coefficients.cols(), 0);
    EXPECT_EQ(r.derivative.rows(), 32);
    EXPECT_EQ(r.derivative.cols(), 0);
    EXPECT_EQ(r.scales, quelm::compute_cwt_scales(0, 1000.0, 32, kOmega0));
    EXPECT_EQ(r.frequencies.size(), 32);
    EXPECT_EQ(r.times.size(), 0);
    EXPECT_EQ(quelm::FftwManager::instance().size(), plans);
}

TEST(Cwt, RejectsSampleRatesThatAreNotFiniteAndPositive) {
    const Vector x = random_vector(16, 1);
    const Cwt cwt(WaveletType::Morlet, 4);
    // NaN is listed because it compares false with everything, so a test for fs <= 0 alone would
    // let it through.
    for (double fs : {0.0, -1.0, -0.0, std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(cwt.compute(x, fs), std::invalid_argument) << fs;
        EXPECT_THROW(cwt.compute(x, fs, Vector::Constant(2, 3.0)), std::invalid_argument) << fs;
        // The rate must be checked before the early return for an empty signal.
        EXPECT_THROW(cwt.compute(Vector(), fs), std::invalid_argument) << fs;
    }
}

// INT_MAX voices: about 1.7e10 scales for 1024 samples (560 TB of coefficients), 2^31 - 1
// scales already for the shortest signals (17 GB for the grid, as much for its frequencies).
// The transform must fail at once, before building the grid, not fill memory and be killed.
TEST(Cwt, UnholdableScaleCountThrowsBadAllocBeforeAllocating) {
    // Construction is outside the expectations, so it must succeed even with this many voices;
    // only the calls that need the scales may throw.
    const Cwt cwt(WaveletType::Morlet, INT_MAX);
    for (long n : {64L, 1024L}) {
        EXPECT_THROW(cwt.compute(random_vector(n, 2), 1000.0), std::bad_alloc) << "n " << n;
    }
    // Here log2(n / 4) = 38, so the grid alone would need about 8.2e10 scales, or some 650 GB of
    // doubles.
    EXPECT_THROW(quelm::compute_cwt_scales(1L << 40, 1.0, INT_MAX, kOmega0), std::bad_alloc);
}

TEST(Cwt, UnholdableGridOfAShortSignalThrowsBadAlloc) {
    // Grid, frequencies and the scales vector of the result: 24 bytes per scale.
    const double needed = 24.0 * INT_MAX;
    // The need is about 51.5 GB. With that much RAM and swap the allocations could succeed and the
    // test would fill them, so it runs only on smaller machines.
    if (physical_memory() >= needed) GTEST_SKIP() << "this machine could hold the grid";
    const Cwt cwt(WaveletType::Morlet, INT_MAX);
    // All three lengths fall under the one-octave rule and ask for INT_MAX scales. Even the empty
    // signal must fail, since its result still holds a grid and frequencies.
    for (long n : {0L, 1L, 4L}) {
        EXPECT_THROW(cwt.compute(Vector::Ones(n), 1000.0), std::bad_alloc) << "n " << n;
    }
}

}  // namespace
