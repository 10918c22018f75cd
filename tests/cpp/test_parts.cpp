// Parts of a longer signal against the whole transforms: the Fourier transforms bit for bit, the
// wavelet transforms to within 1e-9 of each column's largest cell.
#include "helpers.hpp"

#include <quelm/parts.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace {

using quelm::ComplexMatrix;
using quelm::Halo;
using quelm::Options;
using quelm::Padding;
using quelm::SignalPart;
using quelm::Vector;
using quelm::WaveletType;
using quelm::testing::kPi;

constexpr double kRate = 1000.0;

// A chirp from 40 to 160 Hz, a 230 Hz tone and a little white noise (none for the wavelets: the
// sampled wavelets of the grid's highest rows are cut at Nyquist, and that jump gives their
// kernels a tail decaying as 1/d through which noise near Nyquist reaches beyond any halo, see
// docs/maths.md).
Vector test_signal(long n, double noise_level = 0.05) {
    Vector x(n);
    const Vector noise = quelm::testing::random_vector(n, 7);
    for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double span = static_cast<double>(n) / kRate;
        x[i] = std::cos(2 * kPi * (40 * t + 60 * t * t / span)) + 0.5 * std::cos(2 * kPi * 230 * t) +
               noise_level * noise[i];
    }
    return x;
}

enum class Kind { fsst, stft, wsst, cwt };

struct Case {
    std::string name;
    Kind kind;
    long length;
    std::int64_t hop;
    Padding padding;
    std::pair<double, double> freqrange;
    std::int64_t fft_size;
    WaveletType wavelet;
    int order = 1;
};

constexpr std::pair<double, double> kAll{-INFINITY, INFINITY};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

struct Transform {
    ComplexMatrix spectrum;
    Vector frequencies;
    Vector times;
};

Options options_of(const Case& c) {
    Options options;
    options.hop = c.hop;
    options.padding = c.padding;
    options.freqrange = c.freqrange;
    options.fft_size = c.fft_size;
    options.order = c.order;
    return options;
}

const Vector& window() {
    static const Vector w = [] {
        Vector v(64);
        for (long i = 0; i < 64; ++i) v[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / 64.0);
        return v;
    }();
    return w;
}

Transform whole(const Case& c, const Vector& x) {
    const Options o = options_of(c);
    switch (c.kind) {
        case Kind::fsst: {
            auto r = quelm::fsst(x, kRate, window(), 1e-6, o);
            return {r.spectrum, r.frequencies, r.times};
        }
        case Kind::stft: {
            auto r = quelm::stft(x, kRate, window(), o);
            return {r.spectrum, r.frequencies, r.times};
        }
        case Kind::wsst: {
            auto r = quelm::wsst(x, kRate, c.wavelet, 16, 1e-6, o);
            return {r.spectrum, r.frequencies, r.times};
        }
        default: {
            auto r = quelm::cwt(x, kRate, c.wavelet, 16, o);
            return {r.coefficients, r.frequencies, r.times};
        }
    }
}

Transform part_of(const Case& c, const Vector& samples, const SignalPart& part) {
    const Options o = options_of(c);
    switch (c.kind) {
        case Kind::fsst: {
            auto r = quelm::fsst(samples, part, kRate, window(), 1e-6, o);
            return {r.spectrum, r.frequencies, r.times};
        }
        case Kind::stft: {
            auto r = quelm::stft(samples, part, kRate, window(), o);
            return {r.spectrum, r.frequencies, r.times};
        }
        case Kind::wsst: {
            auto r = quelm::wsst(samples, part, kRate, c.wavelet, 16, 1e-6, o);
            return {r.spectrum, r.frequencies, r.times};
        }
        default: {
            auto r = quelm::cwt(samples, part, kRate, c.wavelet, 16, o);
            return {r.coefficients, r.frequencies, r.times};
        }
    }
}

Halo halo_of(const Case& c) {
    if (c.kind == Kind::fsst || c.kind == Kind::stft) return quelm::fourier_halo(window().size());
    return quelm::wavelet_halo(c.length, kRate, c.wavelet, 16, options_of(c));
}

// What a chunked caller hands over for columns [first, end): the samples their halo reads, clipped
// to the signal, or wrapped from the other end for periodic padding.
std::pair<Vector, SignalPart> cut(const Case& c, const Vector& x, std::int64_t first,
                                  std::int64_t end) {
    const Halo halo = halo_of(c);
    const std::int64_t n = x.size();
    std::int64_t begin = first * c.hop - halo.before;
    std::int64_t stop = (end - 1) * c.hop + halo.after + 1;
    const bool periodic = c.padding == Padding::periodic ||
                          (c.padding == Padding::transform_default &&
                           (c.kind == Kind::wsst || c.kind == Kind::cwt));
    if (!periodic || stop - begin >= n) {
        begin = std::max<std::int64_t>(begin, 0);
        stop = std::min<std::int64_t>(stop, n);
        if (periodic) begin = 0, stop = n;
    }
    Vector samples(stop - begin);
    for (std::int64_t p = begin; p < stop; ++p) samples[p - begin] = x[((p % n) + n) % n];
    return {samples, SignalPart{begin, n, first, end - first}};
}

class Parts : public ::testing::TestWithParam<Case> {};

TEST_P(Parts, EqualTheWholeTransformsColumns) {
    const Case& c = GetParam();
    const bool exact = c.kind == Kind::fsst || c.kind == Kind::stft;
    const Vector x = test_signal(c.length, exact ? 0.05 : 0.0);
    const Transform all = whole(c, x);
    const std::int64_t columns = all.spectrum.cols();
    const std::int64_t halo_columns = halo_of(c).before / c.hop + 1;
    // Either end, mid-signal, and cuts whose own halo crosses the signal's ends.
    const std::pair<std::int64_t, std::int64_t> cuts[] = {
        {0, columns / 4},
        {columns - columns / 3, columns},
        {columns / 3, columns / 3 + 97},
        {std::min<std::int64_t>(3, columns - 1), std::min<std::int64_t>(halo_columns / 2 + 5, columns)},
        {std::max<std::int64_t>(columns - halo_columns / 2 - 5, 0), columns - 2},
    };
    for (const auto& [first, end] : cuts) {
        SCOPED_TRACE("columns " + std::to_string(first) + " .. " + std::to_string(end));
        const auto [samples, part] = cut(c, x, first, end);
        const Transform piece = part_of(c, samples, part);
        ASSERT_EQ(piece.spectrum.rows(), all.spectrum.rows());
        ASSERT_EQ(piece.spectrum.cols(), end - first);
        EXPECT_EQ(piece.frequencies, all.frequencies);
        EXPECT_EQ(piece.times, all.times.segment(first, end - first));
        if (exact) {
            const ComplexMatrix expected = all.spectrum.middleCols(first, end - first);
            EXPECT_TRUE(piece.spectrum == expected)
                << "largest difference " << (piece.spectrum - expected).cwiseAbs().maxCoeff();
            continue;
        }
        // The WSST squeezes the coefficients of every scale, also of those cut at Nyquist, whose
        // kernels' 1/d tails reach beyond any halo: a part's cells there differ a little and
        // their estimates may move a row (docs/maths.md). Its parts are exact when the halo
        // spans the signal (the part then transforms the whole signal).
        const double tolerance = c.kind == Kind::wsst && c.freqrange != kAll ? 5e-2 : 1e-9;
        double worst = 0.0;
        for (std::int64_t j = first; j < end; ++j) {
            const double largest = all.spectrum.col(j).cwiseAbs().maxCoeff();
            const double error = (piece.spectrum.col(j - first) - all.spectrum.col(j)).cwiseAbs().maxCoeff();
            worst = std::max(worst, error / largest);
        }
        EXPECT_LE(worst, tolerance);
    }
}

const Case kCases[] = {
    {"fsst_plain", Kind::fsst, 3000, 1, Padding::transform_default, kAll, 0, WaveletType::Morlet},
    {"fsst_hop_band_fft", Kind::fsst, 3001, 3, Padding::zero, {40, 250}, 100, WaveletType::Morlet},
    {"fsst_reflect", Kind::fsst, 3000, 2, Padding::reflect, kAll, 0, WaveletType::Morlet},
    {"fsst_symmetric", Kind::fsst, 2999, 1, Padding::symmetric, kAll, 0, WaveletType::Morlet},
    {"fsst_periodic_hop", Kind::fsst, 3000, 7, Padding::periodic, {100, 300}, 0, WaveletType::Morlet},
    {"stft_plain", Kind::stft, 3000, 1, Padding::transform_default, kAll, 0, WaveletType::Morlet},
    {"stft_periodic_fft", Kind::stft, 3000, 4, Padding::periodic, kAll, 128, WaveletType::Morlet},
    {"stft_reflect_band", Kind::stft, 3001, 1, Padding::reflect, {50, 90}, 0, WaveletType::Morlet},
    {"wsst_whole_grid", Kind::wsst, 2048, 1, Padding::transform_default, kAll, 0, WaveletType::Morlet},
    {"wsst_band_periodic", Kind::wsst, 8192, 1, Padding::periodic, {20, 300}, 0, WaveletType::Morlet},
    {"wsst_band_reflect_hop", Kind::wsst, 8191, 3, Padding::reflect, {20, 300}, 0, WaveletType::Morlet},
    {"wsst_band_zero", Kind::wsst, 8192, 1, Padding::zero, {30, 300}, 0, WaveletType::Morlet},
    {"wsst_band_symmetric", Kind::wsst, 8192, 2, Padding::symmetric, {30, 300}, 0, WaveletType::Morlet},
    {"wsst_bump_band", Kind::wsst, 32768, 4, Padding::periodic, {150, 400}, 0, WaveletType::Bump},
    {"fsst_order2_hop_band_fft", Kind::fsst, 3001, 3, Padding::zero, {40, 250}, 100,
     WaveletType::Morlet, 2},
    {"wsst_order2_band_reflect", Kind::wsst, 8192, 2, Padding::reflect, {20, 300}, 0,
     WaveletType::Morlet, 2},
    {"wsst_morse_band_order2", Kind::wsst, 8192, 1, Padding::periodic, {30, 300}, 0,
     WaveletType::Morse, 2},
    // Rows below 0.2 fs: wavelets that Nyquist does not cut.
    {"cwt_band_periodic", Kind::cwt, 8192, 1, Padding::transform_default, {20, 200}, 0, WaveletType::Morlet},
    {"cwt_band_reflect_hop", Kind::cwt, 8192, 5, Padding::reflect, {20, 200}, 0, WaveletType::Morlet},
    {"cwt_bump_band", Kind::cwt, 32768, 3, Padding::symmetric, {150, 350}, 0, WaveletType::Bump},
    {"cwt_morse_band", Kind::cwt, 8192, 1, Padding::zero, {20, 200}, 0, WaveletType::Morse},
    {"cwt_bump_whole_grid", Kind::cwt, 2048, 1, Padding::zero, kAll, 0, WaveletType::Bump},
};

INSTANTIATE_TEST_SUITE_P(Transforms, Parts, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(Parts, AmplitudeScalingMatchesTheWhole) {
    Case c{"amplitude", Kind::wsst, 8192, 1, Padding::reflect, {20, 300}, 0, WaveletType::Morlet};
    Options o = options_of(c);
    o.scaling = quelm::Scaling::amplitude;
    const Vector x = test_signal(c.length, 0.0);
    const auto all = quelm::wsst(x, kRate, c.wavelet, 16, 1e-6, o);
    const auto [samples, part] = cut(c, x, 4000, 4500);
    const auto piece = quelm::wsst(samples, part, kRate, c.wavelet, 16, 1e-6, o);
    const ComplexMatrix expected = all.spectrum.middleCols(4000, 500);
    EXPECT_LE((piece.spectrum - expected).cwiseAbs().maxCoeff(),
              5e-2 * expected.cwiseAbs().maxCoeff());
}

TEST(Parts, RefuseSamplesThatDoNotCoverTheColumns) {
    const Vector x = test_signal(1000);
    const Vector samples = x.segment(100, 200);
    quelm::testing::expect_invalid(
        [&] { quelm::fsst(samples, SignalPart{100, 1000, 100, 200}, kRate, window(), 1e-6); },
        "do not hold sample 68");
    quelm::testing::expect_invalid(
        [&] { quelm::stft(samples, SignalPart{100, 1000, 990, 20}, kRate, window()); },
        "outside the whole transform's 1000 columns");
    quelm::testing::expect_invalid(
        [&] { quelm::fsst(samples, SignalPart{900, 1000, 900, 10}, kRate, window(), 1e-6); },
        "reach beyond the signal's 1000 samples");
}

// A wavelet whose kernel reaches beyond what the halo's integer holds (a Morse wavelet of small
// beta decays as a power of time) gets the capped halo, which spans any signal, not an
// out-of-range conversion.
TEST(Parts, HaloOfAWaveletReachingBeyondAnyLengthIsCapped) {
    const Halo halo = quelm::wavelet_halo(1000, kRate, quelm::Wavelet::morse(3.0, 0.06), 8);
    EXPECT_EQ(halo.before, std::int64_t{1} << 62);
    EXPECT_EQ(halo.after, halo.before);
}

}  // namespace
