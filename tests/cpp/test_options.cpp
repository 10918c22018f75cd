// The inverses and the mode functions read their options alike: a table of (function, option)
// rows in which each function either refuses the option with the same message as its partner or
// applies it to the same result. A mode whose ridge takes in every row is the whole inverse.

#include "helpers.hpp"

#include <quelm/quelm.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quelm {
namespace {

using testing::expect_invalid;
using testing::kPi;

struct Spectra {
    Vector signal;
    Vector window;
    ComplexMatrix fourier;           // fsst with fft_size 301 (151 rows)
    ComplexMatrix fourier_default;   // fsst with the window's length (129 rows)
    WsstResult wavelet;              // wsst, coefficients scaling
    WsstResult wavelet_amplitude;    // wsst, amplitude scaling
};

const Spectra& spectra() {
    static const Spectra s = [] {
        Spectra out;
        const long n = 1200;
        const double fs = 1000.0;
        out.signal.resize(n);
        for (long i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / fs;
            out.signal[i] =
                std::cos(2 * kPi * 50.0 * t + 0.3) + 0.5 * std::cos(2 * kPi * 170.0 * t);
        }
        out.window.resize(256);
        for (long i = 0; i < 256; ++i) out.window[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / 256.0);
        Options fft;
        fft.fft_size = 301;
        out.fourier = fsst(out.signal, fs, out.window, 0.0, fft).spectrum;
        out.fourier_default = fsst(out.signal, fs, out.window, 0.0).spectrum;
        out.wavelet = wsst(out.signal, fs, WaveletType::Morlet, 16, 0.0);
        Options amplitude;
        amplitude.scaling = Scaling::amplitude;
        out.wavelet_amplitude = wsst(out.signal, fs, WaveletType::Morlet, 16, 0.0, amplitude);
        return out;
    }();
    return s;
}

// One ridge on the middle row with bins reaching every row: the mode is the whole inverse.
Vector whole_mode(const std::function<SignalRows(const RidgeRows&, long)>& modes, long rows,
                  long cols) {
    const RidgeRows ridge = RidgeRows::Constant(1, cols, rows / 2);
    return modes(ridge, rows).row(0).transpose();
}

using Inverse = std::function<Vector(const Options&)>;

struct Row {
    std::string name;
    std::function<void(Options&)> set;
    std::string refused;  // the message fragment both functions throw, or empty: both apply it
};

void expect_alike(const Inverse& inverse, const Inverse& modes, const Row& row) {
    SCOPED_TRACE(row.name);
    Options options;
    row.set(options);
    if (!row.refused.empty()) {
        expect_invalid([&] { inverse(options); }, row.refused);
        expect_invalid([&] { modes(options); }, row.refused);
        return;
    }
    const Vector want = inverse(options);
    const Vector got = modes(options);
    ASSERT_EQ(got.size(), want.size());
    // The same weights summed in another order.
    EXPECT_LE((got - want).cwiseAbs().maxCoeff(), 1e-12 * (1.0 + want.cwiseAbs().maxCoeff()));
}

TEST(InverseOptions, IfsstAndIfsstModesCheckAndApplyEachOptionAlike) {
    const Spectra& s = spectra();
    const std::vector<std::pair<const ComplexMatrix*, std::vector<Row>>> cases = {
        {&s.fourier,
         {{"fft_size 301", [](Options& o) { o.fft_size = 301; }, ""},
          {"fft_size 301 on two workers", [](Options& o) { o.fft_size = 301; o.workers = 2; }, ""},
          {"fft_size 300", [](Options& o) { o.fft_size = 300; }, ""},
          {"fft_size 299", [](Options& o) { o.fft_size = 299; }, "fft_size 299 gives 150"},
          {"fft_size 302", [](Options& o) { o.fft_size = 302; },
           "152 are needed for a window of 256 samples and fft_size 302"},
          {"fft_size below the window", [](Options& o) { o.fft_size = 200; }, "smaller than"},
          {"workers 0", [](Options& o) { o.workers = 0; }, "workers"}}},
        {&s.fourier_default,
         {{"learnt fft_size", [](Options&) {}, ""},
          {"fft_size 256", [](Options& o) { o.fft_size = 256; }, ""}}},
    };
    for (const auto& c : cases) {
        const ComplexMatrix* spectrum = c.first;
        const long r = static_cast<long>(spectrum->rows());
        const long cols = static_cast<long>(spectrum->cols());
        const Inverse inverse = [&](const Options& o) { return ifsst(*spectrum, s.window, o); };
        const Inverse modes = [&](const Options& o) {
            return whole_mode([&](const RidgeRows& ridge, long bins) {
                return ifsst_modes(*spectrum, s.window, ridge, bins, o);
            }, r, cols);
        };
        for (const Row& row : c.second) expect_alike(inverse, modes, row);
    }
    // Applied, not only accepted: the FFT length given rebuilds the signal (up to the cells
    // squeezed into or out of the row at 0 Hz, which weighs half), the one learnt from 151 rows
    // (300) much less well.
    Options fft;
    fft.fft_size = 301;
    const double applied = (ifsst(s.fourier, s.window, fft) - s.signal).cwiseAbs().maxCoeff();
    const double learnt = (ifsst(s.fourier, s.window) - s.signal).cwiseAbs().maxCoeff();
    EXPECT_LT(applied, 1e-3);
    EXPECT_GT(learnt, 10 * applied) << applied;
}

TEST(InverseOptions, IwsstAndIwsstModesCheckAndApplyEachOptionAlike) {
    const Spectra& s = spectra();
    Vector zero_first = s.wavelet.frequencies;
    zero_first[0] = 0.0;
    const std::vector<std::pair<const WsstResult*, std::vector<Row>>> cases = {
        {&s.wavelet,
         {{"coefficients", [](Options&) {}, ""},
          {"coefficients on two workers", [](Options& o) { o.workers = 2; }, ""},
          {"scaling 7", [](Options& o) { o.scaling = static_cast<Scaling>(7); }, "scaling 7"},
          {"workers 0", [](Options& o) { o.workers = 0; }, "workers"}}},
        {&s.wavelet_amplitude,
         {{"amplitude", [](Options& o) { o.scaling = Scaling::amplitude; }, ""}}},
    };
    for (const auto& c : cases) {
        const WsstResult* result = c.first;
        const long r = static_cast<long>(result->spectrum.rows());
        const long cols = static_cast<long>(result->spectrum.cols());
        const Inverse inverse = [&](const Options& o) {
            return iwsst(result->spectrum, result->frequencies, o);
        };
        const Inverse modes = [&](const Options& o) {
            return whole_mode([&](const RidgeRows& ridge, long bins) {
                return iwsst_modes(result->spectrum, result->frequencies, ridge, bins, o);
            }, r, cols);
        };
        for (const Row& row : c.second) expect_alike(inverse, modes, row);
    }
    // A frequency of 0 would divide by zero: both refuse it, naming it.
    const ComplexMatrix& t = s.wavelet.spectrum;
    const RidgeRows ridge = RidgeRows::Constant(1, t.cols(), 3);
    expect_invalid([&] { iwsst(t, zero_first); }, "frequencies[0] = 0");
    expect_invalid([&] { iwsst_modes(t, zero_first, ridge); }, "frequencies[0] = 0");
}

TEST(InverseOptions, RowFormsRefuseRowsBeyondTheSpectrumAlike) {
    const Spectra& s = spectra();
    const WsstResult& w = s.wavelet;
    const long fr = static_cast<long>(s.fourier_default.rows());
    const long wr = static_cast<long>(w.spectrum.rows());
    const Vector steps = frequency_gradient(w.frequencies);
    for (const auto& [first, last] : std::vector<std::pair<long, long>>{{-1, 2}, {2, 1}}) {
        SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
        if (last < first) {  // an empty range rebuilds nothing in both
            EXPECT_EQ(ifsst_rows(s.fourier_default, s.window, first, last),
                      Vector::Zero(s.signal.size()));
            EXPECT_EQ(iwsst_rows(w.spectrum, w.frequencies, steps, first, last),
                      Vector::Zero(s.signal.size()));
            continue;
        }
        const long f = first, l = last;
        expect_invalid([&] { ifsst_rows(s.fourier_default, s.window, f, l); }, "rows -1 to 2");
        expect_invalid([&] { iwsst_rows(w.spectrum, w.frequencies, steps, f, l); }, "rows -1 to 2");
    }
    expect_invalid([&] { ifsst_rows(s.fourier_default, s.window, 0, fr); }, "spectrum's 129 rows");
    expect_invalid([&] { iwsst_rows(w.spectrum, w.frequencies, steps, 0, wr); },
                   "spectrum's " + std::to_string(wr) + " rows");
}

// The band inverse of a spectrum made with a frequency range, placed on its FFT grid, equals the
// band inverse of the whole spectrum (the Python module's result, tests/python/test_options.py).
TEST(InverseOptions, BandInverseOfASpectrumCutByAFrequencyRange) {
    const Spectra& s = spectra();
    const double fs = 1000.0;
    for (const long fft_size : {0L, 301L}) {
        SCOPED_TRACE("fft_size " + std::to_string(fft_size));
        Options cut;
        cut.fft_size = fft_size;
        cut.freqrange = {120.0, 220.0};
        const FsstResult part = fsst(s.signal, fs, s.window, 0.0, cut);
        Options whole_options;
        whole_options.fft_size = fft_size;
        const FsstResult whole = fsst(s.signal, fs, s.window, 0.0, whole_options);
        ASSERT_LT(part.spectrum.rows(), whole.spectrum.rows());
        const std::pair<double, double> band{150.0, 190.0};
        Options inverse;
        inverse.fft_size = fft_size;
        const Vector got = ifsst(part.spectrum, s.window, part.frequencies, band, inverse);
        const Vector want = ifsst(whole.spectrum, s.window, whole.frequencies, band, inverse);
        EXPECT_LE((got - want).cwiseAbs().maxCoeff(), 1e-12);
        // The 170 Hz tone, and not the 50 Hz one, away from the ends.
        Vector tone(s.signal.size());
        for (long i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::cos(2 * kPi * 170.0 * i / fs);
        EXPECT_LT((got - tone).segment(256, tone.size() - 512).cwiseAbs().maxCoeff(), 0.05);
    }
}

}  // namespace
}  // namespace quelm
