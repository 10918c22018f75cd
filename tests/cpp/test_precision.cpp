// The single-precision engine against the double one: every transform and option on one table,
// the inverses' round trips, and results written into a caller's array; and every transform the
// same at any scale of the signal.
#include "helpers.hpp"

#include <quelm/cwt.hpp>
#include <quelm/fsst.hpp>
#include <quelm/plain.hpp>
#include <quelm/windows.hpp>
#include <quelm/wsst.hpp>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quelm {
namespace {

constexpr double kRate = 1000.0;

// Two chirps and a tone over noise: no silent column, estimates everywhere.
Vector test_signal(Eigen::Index n) {
    Vector x = 0.05 * testing::random_vector(n, 7);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        x[i] += std::cos(2 * testing::kPi * (60 * t + 40 * t * t)) +
                0.5 * std::cos(2 * testing::kPi * 310 * t) +
                0.3 * std::cos(2 * testing::kPi * (200 * t - 30 * t * t));
    }
    return x;
}

struct Both {
    ComplexMatrix dbl;
    ComplexMatrixF flt;
    bool squeezed;
};

struct Case {
    std::string name;
    std::function<Both(const Vector&, const VectorF&)> run;
};

Options with(std::int64_t hop, Padding padding, std::pair<double, double> band = {-1e300, 1e300},
             Scaling scaling = Scaling::coefficients, std::int64_t fft_size = 0) {
    Options o;
    o.hop = hop;
    o.padding = padding;
    o.freqrange = band;
    o.scaling = scaling;
    o.fft_size = fft_size;
    return o;
}

std::vector<Case> cases() {
    const Vector w = windows::hann(128);
    auto fsst_case = [w](Options o) {
        return [w, o](const Vector& x, const VectorF& xf) {
            return Both{fsst(x, kRate, w, default_threshold(x), o).spectrum,
                        fsst(xf, kRate, w, default_threshold(x), o).spectrum, true};
        };
    };
    auto wsst_case = [](Options o) {
        return [o](const Vector& x, const VectorF& xf) {
            return Both{wsst(x, kRate, WaveletType::Morlet, 16, default_threshold(x), o).spectrum,
                        wsst(xf, kRate, WaveletType::Morlet, 16, default_threshold(x), o).spectrum,
                        true};
        };
    };
    return {
        {"fsst", fsst_case(with(1, Padding::transform_default))},
        {"fsst_hop_band_fft", fsst_case(with(3, Padding::reflect, {50, 350}, Scaling::coefficients,
                                             300))},
        {"fsst_periodic", fsst_case(with(1, Padding::periodic))},
        // An odd FFT length: the bins' mirror images have no Nyquist bin among them.
        {"fsst_odd_fft", fsst_case(with(1, Padding::symmetric, {-1e300, 1e300},
                                        Scaling::coefficients, 255))},
        {"wsst", wsst_case(with(1, Padding::transform_default))},
        {"wsst_amplitude_hop", wsst_case(with(2, Padding::symmetric, {-1e300, 1e300},
                                              Scaling::amplitude))},
        {"wsst_band_zero", wsst_case(with(1, Padding::zero, {100, 400}))},
        {"stft", [w](const Vector& x, const VectorF& xf) {
             const Options o = with(2, Padding::reflect, {20, 450}, Scaling::coefficients, 256);
             return Both{stft(x, kRate, w, o).spectrum, stft(xf, kRate, w, o).spectrum, false};
         }},
        {"cwt_morlet", [](const Vector& x, const VectorF& xf) {
             const Options o = with(1, Padding::transform_default);
             return Both{cwt(x, kRate, WaveletType::Morlet, 24, o).coefficients,
                         cwt(xf, kRate, WaveletType::Morlet, 24, o).coefficients, false};
         }},
        {"cwt", [](const Vector& x, const VectorF& xf) {
             const Options o = with(1, Padding::zero);
             return Both{cwt(x, kRate, WaveletType::Bump, 16, o).coefficients,
                         cwt(xf, kRate, WaveletType::Bump, 16, o).coefficients, false};
         }},
    };
}

class FloatAgainstDouble : public ::testing::TestWithParam<Case> {};

// Every cell lies within 1e-4 of its column's largest cell of the double result. A squeezed
// cell whose estimate sits within rounding of a row midpoint may land on the neighbouring row:
// such a column still holds the same total (the squeeze only moves cells), and they are rare.
TEST_P(FloatAgainstDouble, CellsWithinTheColumnsScale) {
    const Vector x = test_signal(3000);
    const VectorF xf = x.cast<float>();
    const Both r = GetParam().run(x, xf);
    ASSERT_EQ(r.flt.rows(), r.dbl.rows());
    ASSERT_EQ(r.flt.cols(), r.dbl.cols());
    ASSERT_GT(r.dbl.size(), 0);
    Eigen::Index moved = 0;
    for (Eigen::Index j = 0; j < r.dbl.cols(); ++j) {
        const double scale = r.dbl.col(j).cwiseAbs().maxCoeff();
        const ComplexMatrix difference = r.flt.col(j).cast<std::complex<double>>() - r.dbl.col(j);
        const double worst = difference.cwiseAbs().maxCoeff();
        if (worst <= 1e-4 * scale) continue;
        ASSERT_TRUE(r.squeezed) << "column " << j << ": " << worst << " against " << scale;
        ++moved;
        EXPECT_LE(std::abs(difference.sum()), 1e-4 * r.dbl.col(j).cwiseAbs().sum())
            << "column " << j;
    }
    EXPECT_LE(moved, r.dbl.cols() / 50) << "columns with a moved cell";
}

INSTANTIATE_TEST_SUITE_P(Table, FloatAgainstDouble, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The squeezed transforms and the estimates that define them are the same at every scale of the
// signal: for k = 1e+-160, 1e300 and 1e-300, where |S|^2 and the squared threshold leave double's
// range, S(k x) / k is S(x) and each estimate (in Hz) is the same. k x rounds each sample by
// half an ulp, which moves each cell by some eps |S| (the spectra within 1e-12 of their peak);
// an estimate moves by that over the cell's magnitude, so estimates are compared on the cells
// within 1e-3 of the peak, to 1e-9 of the sample rate.
struct ScaleCase {
    std::string name;
    // The transform of k x (the threshold relative to it), divided by k for a spectrum.
    std::function<ComplexMatrix(const Vector&, double)> run;
    bool estimates;  // of compute_*phase_transform: the magnitudes are those of `cells`
    std::function<ComplexMatrix(const Vector&)> cells;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class ScaleFree : public ::testing::TestWithParam<ScaleCase> {};

std::vector<ScaleCase> scale_cases() {
    const Vector w = windows::hann(128);
    const auto order = [](int n, Scaling scaling = Scaling::coefficients) {
        Options o;
        o.order = n;
        o.scaling = scaling;
        return o;
    };
    const auto fsst_case = [w](Options o) {
        return [w, o](const Vector& x, double k) -> ComplexMatrix {
            const Vector scaled = k * x;
            return fsst(scaled, kRate, w, default_threshold(scaled), o).spectrum / k;
        };
    };
    const auto wsst_case = [](Options o) {
        return [o](const Vector& x, double k) -> ComplexMatrix {
            const Vector scaled = k * x;
            return wsst(scaled, kRate, WaveletType::Morlet, 16,
                        default_wsst_threshold(scaled, kRate), o).spectrum / k;
        };
    };
    const auto as_complex = [](const RealMatrix& m) -> ComplexMatrix {
        return m.cast<std::complex<double>>();
    };
    const auto stft_cells = [w](const Vector& x) { return Stft(w, 0).compute(x, kRate).spectrum; };
    const auto cwt_cells = [](const Vector& x) {
        return Cwt(WaveletType::Morlet, 16).compute(x, kRate).coefficients;
    };
    return {
        {"fsst", fsst_case(order(1)), false, nullptr},
        {"fsst_order2", fsst_case(order(2)), false, nullptr},
        {"wsst", wsst_case(order(1)), false, nullptr},
        {"wsst_order2", wsst_case(order(2)), false, nullptr},
        {"wsst_amplitude_order2", wsst_case(order(2, Scaling::amplitude)), false, nullptr},
        {"phase_transform", [w, as_complex](const Vector& x, double k) {
             const Vector scaled = k * x;
             return as_complex(compute_phase_transform(Stft(w, 0).compute(scaled, kRate), kRate,
                                                       default_threshold(scaled)));
         }, true, stft_cells},
        {"second_order_phase_transform", [w, as_complex](const Vector& x, double k) {
             const Vector scaled = k * x;
             return as_complex(compute_second_order_phase_transform(scaled, kRate, w,
                                                                    default_threshold(scaled)));
         }, true, stft_cells},
        {"wsst_phase_transform", [as_complex](const Vector& x, double k) {
             const Vector scaled = k * x;
             return as_complex(compute_wsst_phase_transform(
                 Cwt(WaveletType::Morlet, 16).compute(scaled, kRate), kRate,
                 default_wsst_threshold(scaled, kRate)));
         }, true, cwt_cells},
        {"wsst_second_order_phase_transform", [as_complex](const Vector& x, double k) {
             const Vector scaled = k * x;
             const CwtResult cwt = Cwt(WaveletType::Morlet, 16).compute(scaled, kRate);
             return as_complex(compute_wsst_second_order_phase_transform(
                 scaled, kRate, WaveletType::Morlet, cwt, default_wsst_threshold(scaled, kRate)));
         }, true, cwt_cells},
    };
}

TEST_P(ScaleFree, SameAtEveryScale) {
    const Vector x = test_signal(1024);
    const ScaleCase& c = GetParam();
    const ComplexMatrix reference = c.run(x, 1.0);
    for (const double k : {1e160, 1e-160, 1e300, 1e-300}) {
        const ComplexMatrix scaled = c.run(x, k);
        ASSERT_EQ(scaled.rows(), reference.rows());
        ASSERT_EQ(scaled.cols(), reference.cols());
        EXPECT_TRUE(scaled.allFinite()) << "k " << k;
        if (!c.estimates) {
            const double peak = reference.cwiseAbs().maxCoeff();
            EXPECT_LE((scaled - reference).cwiseAbs().maxCoeff(), 1e-12 * peak) << "k " << k;
            continue;
        }
        const RealMatrix magnitude = c.cells(x).cwiseAbs();
        const double peak = magnitude.maxCoeff();
        double worst = 0.0;
        for (Eigen::Index j = 0; j < scaled.cols(); ++j) {
            for (Eigen::Index i = 0; i < scaled.rows(); ++i) {
                if (magnitude(i, j) < 1e-3 * peak) continue;
                const double moved = std::abs(scaled(i, j).real() - reference(i, j).real());
                worst = std::isnan(moved) ? moved : std::max(worst, moved);
            }
        }
        EXPECT_LE(worst, 1e-9 * kRate) << "k " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScaleFree, ::testing::ValuesIn(scale_cases()),
                         [](const auto& info) { return info.param.name; });

double snr_db(const Vector& reference, const Vector& rebuilt) {
    return 20 * std::log10(reference.norm() / (rebuilt - reference).norm());
}

// Round trips in float reach 70 dB where double reaches 100; otherwise float loses next to
// nothing against double.
TEST(FloatRoundTrip, InversesInSinglePrecision) {
    const Vector x = test_signal(4096);
    const VectorF xf = x.cast<float>();
    const Vector w = windows::hann(128);
    const FsstResult d = fsst(x, kRate, w, 0.0);
    const FsstResultF f = fsst(xf, kRate, w, 0.0);
    const VectorF back = ifsst(ComplexMatrixViewF(f.spectrum), w);
    const double fourier_double = snr_db(x, ifsst(d.spectrum, w));
    EXPECT_GE(snr_db(x, back.cast<double>()), std::min(70.0, fourier_double - 1.0))
        << "double reaches " << fourier_double;
    // Without a cell squeezed across the 0 Hz or Nyquist row double is exact: a pure tone.
    Vector tone(4096);
    for (Eigen::Index i = 0; i < tone.size(); ++i) tone[i] = std::cos(0.7 * static_cast<double>(i));
    const FsstResult td = fsst(tone, kRate, w, 0.0);
    const VectorF tf =
        ifsst(ComplexMatrixViewF(fsst(VectorF(tone.cast<float>()), kRate, w, 0.0).spectrum), w);
    ASSERT_GE(snr_db(tone, ifsst(td.spectrum, w)), 100.0);
    EXPECT_GE(snr_db(tone, tf.cast<double>()), 70.0);

    const WsstResult dw = wsst(x, kRate, WaveletType::Morlet, 32, 0.0);
    const WsstResultF fw = wsst(xf, kRate, WaveletType::Morlet, 32, 0.0);
    const VectorF wback = iwsst(ComplexMatrixViewF(fw.spectrum), fw.frequencies);
    const double wavelet_double = snr_db(x, iwsst(dw.spectrum, dw.frequencies));
    const double wavelet_float = snr_db(x, wback.cast<double>());
    EXPECT_GE(wavelet_float, std::min(70.0, wavelet_double - 1.0))
        << "double reaches " << wavelet_double;

    // A band in float equals the band of the float spectrum cast to double, to float rounding.
    const std::pair<double, double> band{250.0, 400.0};
    const VectorF part = iwsst(ComplexMatrixViewF(fw.spectrum), fw.frequencies, band);
    const ComplexMatrix widened = fw.spectrum.cast<std::complex<double>>();
    const Vector reference = iwsst(widened, fw.frequencies, band);
    EXPECT_LE((part.cast<double>() - reference).norm(), 1e-5 * reference.norm());
}

// Written into a caller's array (a block of a larger one, columns spaced further apart) the
// spectrum equals the owned result bit for bit, and a wrong shape is refused before any cell.
TEST(Destination, WritesIntoTheCallersArray) {
    const Vector x = test_signal(700);
    const Vector w = windows::hann(64);
    const FsstResult owned = fsst(x, kRate, w, 1e-3);
    ComplexMatrix larger = ComplexMatrix::Constant(owned.spectrum.rows() + 5, 800, {7.0, 7.0});
    const FsstResult axes =
        fsst(x, kRate, w, 1e-3, Options{}, [&](Eigen::Index rows, Eigen::Index cols) {
            return ComplexMatrixOutOf<double>(larger.block(2, 50, rows, cols));
        });
    EXPECT_EQ(axes.spectrum.size(), 0);
    EXPECT_EQ(axes.frequencies, owned.frequencies);
    EXPECT_TRUE(larger.block(2, 50, owned.spectrum.rows(), owned.spectrum.cols()) ==
                owned.spectrum);
    EXPECT_EQ(larger(0, 0), std::complex<double>(7.0, 7.0));
    EXPECT_EQ(larger(2, 49), std::complex<double>(7.0, 7.0));

    ComplexMatrixF small(3, 3);
    testing::expect_invalid(
        [&] {
            wsst(VectorF(x.cast<float>()), kRate, WaveletType::Morlet, 8, 0.0, Options{},
                 [&](Eigen::Index, Eigen::Index) { return ComplexMatrixOutOf<float>(small); });
        },
        "the destination is 3 x 3");
}

}  // namespace
}  // namespace quelm
