// The plain transforms with options (stft, cwt) against the stage functions they extend, and the
// inverse FSST on any FFT length.
#include "common.hpp"
#include "helpers.hpp"
#include "rebuild.hpp"
#include "wavelet_rows.hpp"

#include <quelm/fsst.hpp>
#include <quelm/plain.hpp>
#include <quelm/windows.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace quelm {
namespace {

using testing::expect_invalid;
using testing::random_vector;

// An empty matrix counts as 0, because Eigen's maxCoeff needs at least one coefficient.
double largest(const ComplexMatrix& m) { return m.size() ? m.cwiseAbs().maxCoeff() : 0.0; }

TEST(PlainStft, DefaultOptionsGiveTheStageTransform) {
    const Vector x = random_vector(301, 1);
    // 0 leaves the FFT length to the library, 64 equals the window's length, and 97 is longer and
    // odd, so its spectrum has no Nyquist row.
    for (const long fft_size : {0L, 64L, 97L}) {
        const Vector g = windows::hann(64);
        Options options;
        options.fft_size = fft_size;
        const StftSpectrum plain = stft(x, 250.0, g, options);
        const StftResult stage = Stft(g, fft_size).compute(x, 250.0);
        EXPECT_EQ(plain.spectrum.rows(), stage.spectrum.rows());
        EXPECT_LE(largest(plain.spectrum - stage.spectrum), 1e-13 * largest(stage.spectrum));
        EXPECT_EQ(plain.frequencies, stage.frequencies);
        EXPECT_EQ(plain.times, stage.times);
    }
}

TEST(PlainStft, HopRangeAndWorkersSelectColumnsAndRows) {
    const Vector x = random_vector(1000, 2);
    const Vector g = windows::hamming(50);
    const StftSpectrum whole = stft(x, 1000.0, g);
    Options options;
    // Columns sit at samples 0, 7, ..., 994, as 142 * 7 = 994 is the last multiple below 1000.
    options.hop = 7;
    options.freqrange = {100.0, 300.0};
    options.workers = 2;
    const StftSpectrum part = stft(x, 1000.0, g, options);
    // Both row bounds are inclusive, hence the + 1 in the counts below, and they index the rows of
    // the whole spectrum.
    const auto [first, last] = detail::band_rows(whole.frequencies, whole.frequencies.size(),
                                                 options.freqrange);
    ASSERT_EQ(part.spectrum.rows(), last - first + 1);
    ASSERT_EQ(part.spectrum.cols(), 143);  // ceil(1000 / 7)
    for (Eigen::Index j = 0; j < part.spectrum.cols(); ++j) {
        // Equality is exact: neither skipping columns, nor cutting rows, nor using two workers may
        // change a value.
        EXPECT_EQ(part.spectrum.col(j), whole.spectrum.col(7 * j).segment(first, last - first + 1));
        EXPECT_DOUBLE_EQ(part.times[j], whole.times[7 * j]);
    }
}

TEST(PlainCwt, PeriodicDefaultGivesTheStageCoefficientsInAscendingFrequency) {
    const Vector x = random_vector(500, 3);
    for (const WaveletType wavelet : {WaveletType::Morlet, WaveletType::Bump}) {
        SCOPED_TRACE(static_cast<int>(wavelet));
        const CwtSpectrum plain = cwt(x, 100.0, wavelet, 8);
        const CwtResult stage = Cwt(wavelet, 8).compute(x, 100.0);
        const Eigen::Index rows = stage.coefficients.rows();
        ASSERT_EQ(plain.coefficients.rows(), rows);
        // The stage lists its rows from the highest frequency down, so scales and frequencies are
        // both reversed before the comparison.
        EXPECT_EQ(plain.scales, stage.scales.reverse().eval());
        EXPECT_EQ(plain.frequencies, stage.frequencies.reverse().eval());
        // Reversing each column flips the order of the rows and keeps the order in time.
        const ComplexMatrix reversed = stage.coefficients.colwise().reverse();
        EXPECT_LE(largest(plain.coefficients - reversed), 1e-13 * largest(reversed));
    }
}

TEST(PlainCwt, PaddingExtendsTheSignalOnTheGridOfItsOwnLength) {
    const auto [padded, before] = detail::wavelet_padding(1000);
    EXPECT_EQ(padded, 2000);
    EXPECT_EQ(before, 500);
    EXPECT_EQ(detail::wavelet_padding(1001).first, 2016);  // 2^5 3^2 7
    // A signal of constant value seen through symmetric padding is constant: its coefficients
    // are those of a constant, far below the periodic transform of a ramp's jump.
    Vector ramp(400);
    // The ramp ends at 399 / 400 = 0.9975, so joining its end to its start makes a step of that
    // size, whereas mirrored ends meet at equal values.
    for (Eigen::Index i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i) / 400.0;
    Options symmetric;
    symmetric.padding = Padding::symmetric;
    const CwtSpectrum mirrored = cwt(ramp, 100.0, WaveletType::Morlet, 8, symmetric);
    const CwtSpectrum circular = cwt(ramp, 100.0, WaveletType::Morlet, 8);
    // Padding must not alter the grid, otherwise one row index would stand for two different
    // frequencies in the comparison below.
    EXPECT_EQ(mirrored.frequencies, circular.frequencies);
    // The highest row at the first sample: the jump of the circular transform shows there.
    const Eigen::Index top = circular.coefficients.rows() - 1;
    EXPECT_LT(std::abs(mirrored.coefficients(top, 0)), 0.01 * std::abs(circular.coefficients(top, 0)));
}

TEST(PlainTransforms, RefuseBadOptions) {
    const Vector x = random_vector(50, 4);
    Options bad_hop;
    bad_hop.hop = 0;
    expect_invalid([&] { stft(x, 10.0, windows::hann(8), bad_hop); }, "hop must be at least 1");
    expect_invalid([&] { cwt(x, 10.0, WaveletType::Morlet, 4, bad_hop); }, "got 0");
    Options short_fft;
    short_fft.fft_size = 4;
    expect_invalid([&] { stft(x, 10.0, windows::hann(8), short_fft); }, "fft_size 4");
    Options no_workers;
    no_workers.workers = 0;
    expect_invalid([&] { cwt(x, 10.0, WaveletType::Morlet, 4, no_workers); }, "0");
}

TEST(InverseFsst, RebuildsThePlainTransformOfAnyFftLength) {
    const Vector x = random_vector(120, 5);
    for (const long length : {9L, 10L}) {
        const Vector g = windows::hann(length).array() + 0.1;
        // For length 9 these are 9, 10, 18 and 28, for length 10 they are 10, 11, 20 and 31, so
        // windows of either parity meet odd and even FFT lengths.
        for (const long fft_size : {length, length + 1, 2 * length, 3 * length + 1}) {
            Options options;
            options.fft_size = fft_size;
            const StftSpectrum plain = stft(x, 1.0, g, options);
            // The options carry the FFT length, which the rows alone cannot settle: 10 and 11 both
            // give 6 rows.
            const Vector back = ifsst(plain.spectrum, g, options);
            EXPECT_LE((back - x).cwiseAbs().maxCoeff(), 1e-12) << length << " " << fft_size;
            // The weights: DC once, Nyquist once for an even length, the rest twice.
            const Vector weights = detail::ifsst_row_weights(g, fft_size / 2 + 1, fft_size);
            // Summing a frame over all FFT bins gives fft_size times the sample under the window's
            // centre, weighted by g[length / 2], so the inverse divides by both.
            const double unit = 1.0 / (static_cast<double>(fft_size) * g[length / 2]);
            EXPECT_DOUBLE_EQ(weights[0], unit);
            EXPECT_DOUBLE_EQ(weights[1], 2 * unit);
            // FFT lengths 10 and 11 both end at row 5: for 10 that is Nyquist, which has no mirror
            // image, while for 11 it also stands for bin 6.
            EXPECT_DOUBLE_EQ(weights[weights.size() - 1], (fft_size % 2 == 0 ? 1 : 2) * unit);
        }
    }
}

TEST(InverseFsst, LearnsAnEvenFftLengthFromTheRows) {
    const Vector g = windows::hann(10).array() + 0.1;
    const Vector x = random_vector(40, 6);
    Options m16;
    m16.fft_size = 16;
    const StftSpectrum plain = stft(x, 1.0, g, m16);
    // Without options the length is taken as even: 9 rows give 2 * (9 - 1) = 16.
    EXPECT_LE((ifsst(plain.spectrum, g) - x).cwiseAbs().maxCoeff(), 1e-12);
    // A window of 10 samples needs at least 10 / 2 + 1 = 6 rows, so 5 are refused.
    expect_invalid([&] { ifsst(plain.spectrum.topRows(5), g); }, "6 are needed");
    Options m12;
    m12.fft_size = 12;
    expect_invalid([&] { ifsst(plain.spectrum, g, m12); }, "fft_size 12 gives 7");
}

}  // namespace
}  // namespace quelm
