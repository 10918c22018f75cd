// The bump wavelet, the amplitude scaling's weights and calibration, and the threshold relative to
// the signal: each against its own formula, and the physics they exist for (a tone reads its
// amplitude on its row at every frequency of the grid).
#include "helpers.hpp"
#include "wavelets.hpp"
#include "rebuild.hpp"

#include <quelm/quelm.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {

using namespace quelm;
using quelm::testing::expect_invalid;
using quelm::testing::kPi;
using quelm::testing::random_matrix;
using quelm::testing::random_vector;
using cplx = std::complex<double>;

constexpr double kMu = 5.0;
constexpr double kSigma = 0.6;
constexpr double kReconstruction = 6.443113462726379;

// The unit-peak bump at u = s omega.
double unit_bump(double u) {
    const double z = (u - kMu) / kSigma;
    return (std::abs(z) < 1.0) ? std::exp(1.0 - 1.0 / (1.0 - z * z)) : 0.0;
}

double morlet(double u) {
    return (u > 0.0) ? std::pow(kPi, -0.25) * std::exp(-0.5 * (u - 6.0) * (u - 6.0)) : 0.0;
}

// Integral of u^(-1/2) f(u) over (0, infinity), by the trapezoid rule in v = sqrt(u) (which
// removes the singularity at 0): 2 integral f(v^2) dv; both wavelets are smooth and negligible
// beyond v = 5.
template <typename F>
double reconstruction_integral(F f) {
    const int steps = 200000;
    const double top = 5.0;
    const double h = top / steps;
    double sum = 0.0;
    for (int i = 1; i < steps; ++i) sum += 2.0 * f((i * h) * (i * h));
    return sum * h;
}

double bin_omega(long k, long n) {
    const long signed_k = (2 * k <= n) ? k : k - n;
    return 2.0 * kPi * static_cast<double>(signed_k) / static_cast<double>(n);
}

TEST(BumpWavelet, MatchesItsFormulaOnEveryBin) {
    struct Case {
        long n;
        double scale, dt;
    };
    const double amplitude = 2.400570917230897;
    for (const Case c : {Case{1, 2.0, 1.0}, Case{2, 1.6, 1.0}, Case{7, 4.0, 0.5},
                         Case{64, 5.0 / kPi, 1e-3}, Case{1000, 37.3, 2e-4},
                         Case{1000, 400.0, 1.0}}) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " scale=" + std::to_string(c.scale));
        const ComplexVector psi = bump_wavelet_freq(c.n, c.scale, c.dt, kMu, kSigma);
        const ComplexVector dpsi = bump_wavelet_freq_derivative(c.n, c.scale, c.dt, kMu, kSigma);
        ASSERT_EQ(psi.size(), c.n);
        long inside = 0;
        for (long k = 0; k < c.n; ++k) {
            const double omega = bin_omega(k, c.n);
            const double want = amplitude * std::sqrt(c.scale * c.dt) * unit_bump(c.scale * omega);
            EXPECT_NEAR(psi[k].real(), want, 1e-14 * amplitude) << k;
            EXPECT_EQ(psi[k].imag(), 0.0);
            if (want == 0.0) {
                EXPECT_EQ(psi[k].real(), 0.0) << "outside the support, bin " << k;
            }
            inside += (want != 0.0);
            // -i nu psi, nu in radians per unit of dt.
            const double nu = omega / c.dt;
            EXPECT_NEAR(std::abs(dpsi[k] - cplx(0.0, -nu * psi[k].real())), 0.0,
                        1e-13 * std::abs(nu) * amplitude)
                << k;
        }
        if (c.n == 1000 && c.scale == 37.3) {
            EXPECT_GT(inside, 1);  // the band holds a few bins
        }
    }
}

// The bump's amplitude makes its reconstruction constant 2 sqrt(2 pi) / integral of u^(-1/2)
// psi(u) du equal to the one the inverse uses; the Morlet's own constant is within 0.2 % of it.
TEST(BumpWavelet, AmplitudeIsTheRatioOfTheReconstructionConstants) {
    const double bump_constant = 2.0 * std::sqrt(2.0 * kPi) / reconstruction_integral(unit_bump);
    const double morlet_constant = 2.0 * std::sqrt(2.0 * kPi) / reconstruction_integral(morlet);
    EXPECT_NEAR(bump_constant, 15.467150795039807, 1e-9);
    EXPECT_NEAR(morlet_constant / kReconstruction, 1.0, 2e-3);
    // The shape the transform and the calibration use, at and around the centre.
    for (double u : {4.3, 4.5, 5.0, 5.3, 5.59, 5.7}) {
        EXPECT_NEAR(detail::wavelet_shape(WaveletType::Bump, u),
                    bump_constant / kReconstruction * unit_bump(u), 1e-12)
            << u;
        EXPECT_NEAR(detail::wavelet_shape(WaveletType::Morlet, u), morlet(u), 1e-15) << u;
    }
}

// Every Morse: its shape is A u^beta exp(-u^gamma) with the amplitude that gives the Morlet's
// reconstruction constant (checked by quadrature, not the closed form), peaking at its centre.
TEST(MorseWavelet, FactsFollowGammaAndBeta) {
    struct Case {
        double gamma;
        double beta;
    };
    for (const Case& c : {Case{3.0, 20.0}, Case{3.0, 60.0}, Case{2.0, 5.0}, Case{1.5, 40.0},
                          Case{8.0, 4.0}}) {
        const double gamma = c.gamma;
        const double beta = c.beta;
        const Wavelet wavelet = Wavelet::morse(gamma, beta);
        const auto unit = [&](double u) {
            return std::pow(u, beta) * std::exp(-std::pow(u, gamma));
        };
        const double amplitude =
            2.0 * std::sqrt(2.0 * kPi) / kReconstruction / reconstruction_integral(unit);
        const double peak = std::pow(beta / gamma, 1.0 / gamma);
        EXPECT_NEAR(detail::wavelet_centre(wavelet), peak, 1e-14 * peak) << gamma << " " << beta;
        for (const double ratio : {0.5, 0.9, 1.0, 1.2, 2.0}) {
            EXPECT_NEAR(detail::wavelet_shape(wavelet, ratio * peak) /
                            (amplitude * unit(ratio * peak)),
                        1.0, 1e-8)
                << gamma << " " << beta << " " << ratio;
        }
        const auto [low, high] = detail::wavelet_support(wavelet);
        EXPECT_LT(unit(low), 1.01e-16 * unit(peak));
        EXPECT_LT(unit(high), 1.01e-16 * unit(peak));
        EXPECT_GT(unit(low * 1.01), 1e-16 * unit(peak));
    }
    // The named Morse is Wavelet::morse(3, 20).
    EXPECT_EQ(detail::wavelet_shape(WaveletType::Morse, 2.1),
              detail::wavelet_shape(Wavelet::morse(3.0, 20.0), 2.1));
    expect_invalid([] { Wavelet::morse(0.0, 20.0); },
                   "morse gamma must be finite and positive, got 0");
    expect_invalid([] { Wavelet::morse(3.0, -1.0); },
                   "morse beta must be finite and positive, got -1");
    expect_invalid([] { Wavelet::morse(3.0, std::numeric_limits<double>::infinity()); },
                   "got inf");
    expect_invalid([] { Wavelet::morse(0.1, 20.0); }, "morse beta / gamma must be at most 100");
    // A Wavelet made by hand is checked where it is used.
    Wavelet by_hand(WaveletType::Morse);
    by_hand.gamma = std::numeric_limits<double>::quiet_NaN();
    expect_invalid([&] { Cwt(by_hand, 4).compute(random_vector(32, 1), 10.0); }, "gamma");
}

// The smallest gamma and beta are those whose wavelet a double holds: below them a parameter is
// refused by name; at them (with beta / gamma up to 100) the peak, the amplitude and the kernel's
// reach are finite and non-zero, and a tone's transform is finite and not zero.
TEST(MorseWavelet, SmallestParametersAreThoseADoubleHolds) {
    const struct {
        double gamma;
        double beta;
        const char* refusal;  // null: accepted
    } cases[] = {
        {3.0, 1e-300, "morse beta must be at least 0.05"},
        {3.0, 0.04, "morse beta must be at least 0.05"},
        {0.005, 0.4, "morse gamma must be at least 0.01"},
        {1e-300, 1e-300, "morse gamma must be at least 0.01"},
        {0.01, 1.0, nullptr},
        {0.01, 0.05, nullptr},
        {3.0, 0.05, nullptr},
        {200.0, 0.05, nullptr},
    };
    Vector tone(256);
    for (Eigen::Index i = 0; i < tone.size(); ++i) tone[i] = std::cos(0.7 * i);
    for (const auto& c : cases) {
        if (c.refusal != nullptr) {
            expect_invalid([&] { Wavelet::morse(c.gamma, c.beta); }, c.refusal);
            continue;
        }
        const Wavelet wavelet = Wavelet::morse(c.gamma, c.beta);
        const detail::WaveletFacts& facts = detail::wavelet_facts(wavelet);
        EXPECT_TRUE(std::isnormal(facts.centre)) << c.gamma << " " << c.beta;
        EXPECT_TRUE(std::isnormal(facts.morse.amplitude)) << c.gamma << " " << c.beta;
        EXPECT_TRUE(std::isnormal(facts.shape(facts.centre))) << c.gamma << " " << c.beta;
        EXPECT_TRUE(std::isfinite(facts.kernel_reach)) << c.gamma << " " << c.beta;
        const CwtResult r = Cwt(wavelet, 8).compute(tone, 100.0);
        EXPECT_TRUE(r.coefficients.allFinite()) << c.gamma << " " << c.beta;
        EXPECT_GT(r.coefficients.cwiseAbs().maxCoeff(), 0.0) << c.gamma << " " << c.beta;
    }
}

// Coefficients of the bump transform against a naive DFT with the bump's formula.
TEST(BumpWavelet, TransformMatchesNaiveDft) {
    const long n = 48;
    const double fs = 100.0;
    const Vector x = random_vector(n, 11);
    const CwtResult r = Cwt(WaveletType::Bump, 6).compute(x, fs);
    std::vector<cplx> spectrum(n);
    for (long k = 0; k < n; ++k) {
        for (long m = 0; m < n; ++m) {
            spectrum[k] += x[m] * std::polar(1.0, -2.0 * kPi * static_cast<double>(k * m % n) / n);
        }
    }
    const double amplitude = 2.400570917230897;
    for (Eigen::Index j = 0; j < r.scales.size(); ++j) {
        const double s = r.scales[j];
        for (long m = 0; m < n; ++m) {
            cplx w = 0.0, dw = 0.0;
            for (long k = 0; k < n; ++k) {
                const double omega = bin_omega(k, n);
                const double psi = amplitude * std::sqrt(s / fs) * unit_bump(s * omega);
                const cplx e = std::polar(1.0, 2.0 * kPi * static_cast<double>(k * m % n) / n);
                w += spectrum[k] * psi * e;
                dw += spectrum[k] * cplx(0.0, omega * fs * psi) * e;
            }
            EXPECT_NEAR(std::abs(r.coefficients(j, m) - w / double(n)), 0.0, 1e-12) << j;
            EXPECT_NEAR(std::abs(r.derivative(j, m) - dw / double(n)), 0.0, 1e-12 * fs) << j;
        }
    }
}

// The weights are each scale's step of log scale over sqrt(s dt); the response is
// sum_j w_j psi_hat_j; the table follows 2 / max(R, floor) over the grid, the floor being the
// smallest R at the grid's frequencies; beyond the table its end values hold.
TEST(AmplitudeCalibration, FollowsTheGridsSummedResponse) {
    struct Case {
        WaveletType wavelet;
        long n;
        int voices;
        double tolerance;  // of the table against the exact calibration
    };
    const double fs = 8000.0;
    for (const Case c : {Case{WaveletType::Morlet, 8000, 32, 1e-4},
                         Case{WaveletType::Bump, 8000, 32, 5e-4},
                         Case{WaveletType::Morlet, 600, 12, 1e-3}}) {
        SCOPED_TRACE("wavelet " + std::to_string(static_cast<int>(c.wavelet)) + " voices " +
                     std::to_string(c.voices));
        const double centre = detail::wavelet_centre(c.wavelet);
        const Vector scales = compute_cwt_scales(c.n, fs, c.voices, centre);
        const AmplitudeCalibration calibration(c.wavelet, scales, fs);
        const Eigen::Index count = scales.size();
        const double step = std::log(scales[count - 1] / scales[0]) / double(count - 1);
        ASSERT_EQ(calibration.scale_weights().size(), count);
        for (Eigen::Index j = 0; j < count; ++j) {
            EXPECT_NEAR(calibration.scale_weights()[j] * std::sqrt(scales[j] / fs), step,
                        1e-12 * step);
        }
        const auto response = [&](double f) {
            const double omega = 2.0 * kPi * f / fs;
            double sum = 0.0;
            for (Eigen::Index j = 0; j < count; ++j) {
                const double u = scales[j] * omega;
                sum += step * (c.wavelet == WaveletType::Bump
                                   ? 2.400570917230897 * unit_bump(u)
                                   : morlet(u));
            }
            return sum;
        };
        const Vector frequencies = scales_to_frequencies(scales, fs, centre);
        double floor = std::numeric_limits<double>::infinity();
        for (Eigen::Index j = 0; j < count; ++j) {
            floor = std::min(floor, response(std::min(frequencies[j], fs / 2)));
        }
        EXPECT_NEAR(calibration.response_floor() / floor, 1.0, 1e-4);
        const double lowest = frequencies.minCoeff();
        for (int i = 0; i <= 4000; ++i) {
            const double f = lowest * std::pow(fs / 2 / lowest, i / 4000.0);
            EXPECT_NEAR(calibration.response(f) / response(f), 1.0, 1e-12) << f;
            const double exact = 2.0 / std::max(response(f), floor);
            ASSERT_NEAR(calibration(f) / exact, 1.0, c.tolerance) << f << " Hz";
        }
        const double first = 2.0 / calibration.response_floor();
        for (double f : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), lowest / 4}) {
            EXPECT_NEAR(calibration(f), first, 1e-6 * first) << f;
        }
        EXPECT_EQ(calibration(fs), calibration(fs / 2));
    }
}

// Scales not evenly spaced in log scale take the direct sum: the same calibration.
TEST(AmplitudeCalibration, UnevenScalesGiveTheSameCalibration) {
    const double fs = 1000.0;
    const Vector even = compute_cwt_scales(512, fs, 16, 6.0);
    Vector uneven = even;
    uneven[5] *= 1.0 + 1e-6;  // no longer even, no change that matters
    const AmplitudeCalibration a(WaveletType::Morlet, even, fs);
    const AmplitudeCalibration b(WaveletType::Morlet, uneven, fs);
    for (double f : {5.0, 20.0, 100.0, 300.0, 499.0}) EXPECT_NEAR(a(f) / b(f), 1.0, 1e-4) << f;
    expect_invalid([&] { AmplitudeCalibration(WaveletType::Morlet, -even, fs); }, "scales[0]");
    expect_invalid([&] { AmplitudeCalibration(WaveletType::Morlet, even, 0.0); }, "0");
}

// A tone a cos(2 pi f t + phi) on an FFT bin reads a exp(i (2 pi f t + phi)) on its row at
// frequencies from near the lowest rows to near Nyquist, for both wavelets, and the inverse is
// the plain real sum; the same transform with the default scaling does not.
TEST(AmplitudeScaling, ToneReadsItsAmplitudeOnItsRow) {
    const long n = 1024;
    const double fs = 1000.0, a = 0.7, phi = 0.4;
    Options amplitude;
    amplitude.scaling = Scaling::amplitude;
    for (const WaveletType wavelet : {WaveletType::Morlet, WaveletType::Bump}) {
        for (long k0 : {10L, 51L, 128L, 256L, 384L, 461L}) {
            SCOPED_TRACE("wavelet " + std::to_string(static_cast<int>(wavelet)) + " bin " +
                         std::to_string(k0));
            Vector x(n);
            for (long m = 0; m < n; ++m) {
                x[m] = a * std::cos(2 * kPi * static_cast<double>(k0 * m % n) / n + phi);
            }
            const WsstResult r = wsst(x, fs, wavelet, 32, 1e-9, amplitude);
            const double f = k0 * fs / n;
            Eigen::Index row = 0;
            (r.frequencies.array() - f).abs().minCoeff(&row);
            for (long m = 0; m < n; m += 37) {
                const double phase = 2 * kPi * static_cast<double>(k0 * m % n) / n + phi;
                const cplx want = a * std::polar(1.0, phase);
                EXPECT_NEAR(std::abs(r.spectrum(row, m) - want), 0.0, 2e-3 * a) << m;
            }
            const Vector back = iwsst(r, amplitude);
            EXPECT_NEAR((back - x).cwiseAbs().maxCoeff(), 0.0, 2e-3 * a);
            // The inverse of this scaling is the real part of the sum of the rows.
            const Vector sum = r.spectrum.colwise().sum().real().transpose();
            EXPECT_NEAR((back - sum).cwiseAbs().maxCoeff(), 0.0, 1e-12 * a);
            if (wavelet == WaveletType::Morlet && k0 == 461) {
                const WsstResult plain = wsst(x, fs, wavelet, 32, 1e-9);
                EXPECT_LT(iwsst(plain).cwiseAbs().maxCoeff(), 0.9 * a);  // cut off near Nyquist
            }
        }
    }
}

TEST(AmplitudeScaling, InverseWeightsAndBadValues) {
    const Vector f = Vector::LinSpaced(5, 10.0, 50.0);
    Options amplitude;
    amplitude.scaling = Scaling::amplitude;
    EXPECT_EQ(detail::iwsst_row_weights(f, 5, amplitude), Vector::Ones(5));
    EXPECT_NE(detail::iwsst_row_weights(f, 5), Vector::Ones(5));
    const ComplexMatrix spectrum = random_matrix(5, 9, 3);
    const Vector band = iwsst(spectrum, f, {20.0, 40.0}, amplitude);
    const Vector want = spectrum.middleRows(1, 3).colwise().sum().real().transpose();
    EXPECT_NEAR((band - want).cwiseAbs().maxCoeff(), 0.0, 1e-14);
    EXPECT_NEAR((iwsst_rows(spectrum, f, frequency_gradient(f), 1, 3, amplitude) - want)
                    .cwiseAbs()
                    .maxCoeff(),
                0.0, 1e-14);

    Options bad;
    bad.scaling = static_cast<Scaling>(7);
    expect_invalid([&] { iwsst(spectrum, f, bad); }, "scaling 7");
    expect_invalid([&] { iwsst(spectrum, f, {1.0, 2.0}, bad); }, "scaling 7");
    expect_invalid([&] { wsst(random_vector(64, 1), 100.0, WaveletType::Morlet, 8, 1e-6, bad); },
                   "scaling 7");
    const CwtResult cwt = Cwt(WaveletType::Morlet, 8).compute(random_vector(64, 2), 100.0);
    const AmplitudeCalibration other(WaveletType::Morlet, cwt.scales.head(3), 100.0);
    expect_invalid(
        [&] {
            wsst_synchrosqueeze(cwt.coefficients, compute_wsst_phase_transform(cwt, 0, 1e-6),
                                cwt.frequencies.reverse(), 1e-6, other);
        },
        "3 scales");
}

TEST(DefaultThreshold, IsAMillionthOfTheLargestFiniteSample) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> samples;
        double want;
    };
    for (const Case& c : {Case{{}, 0.0}, Case{{0.0, 0.0}, 0.0}, Case{{1.0, -1.0}, 1e-6},
                          Case{{0.5, -3.0, 2.0}, 3e-6}, Case{{nan, 2.0, -inf, inf}, 2e-6},
                          Case{{1e-300, -2e-300}, 1e-6 * 2e-300}}) {
        const Vector x = Eigen::Map<const Vector>(c.samples.data(), c.samples.size());
        EXPECT_EQ(default_threshold(x), c.want);
    }
}

}  // namespace
