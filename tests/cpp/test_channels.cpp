// Stacks of channels: every channel's result is that of the channel alone, for any workers.
#include "helpers.hpp"

#include <quelm/channels.hpp>
#include <quelm/windows.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quelm {
namespace {

// Compares fsst_channels and wsst_channels, which take each row of a matrix as one signal, with
// the single-signal transforms of the same row, then tests how for_each_channel shares workers and
// passes errors on. The stacks come from channel_stack, which seeds row c with 10 + c, so that a
// result stored under the wrong channel shows up as a mismatch. Spectra are compared for exact
// equality: the number of workers may change who does the work, but not a bit of the result.
RealMatrix channel_stack(Eigen::Index channels, Eigen::Index n) {
    RealMatrix signals(channels, n);
    for (Eigen::Index c = 0; c < channels; ++c) {
        signals.row(c) = testing::random_vector(n, static_cast<unsigned>(10 + c)).transpose();
    }
    return signals;
}

TEST(Channels, EachChannelIsTheTransformOfThatChannelAlone) {
    const RealMatrix signals = channel_stack(5, 300);
    const Vector g = windows::hann(32);
    // With 5 channels, 1 to 3 workers can be spread over the channels, while 8 exceed them, so
    // both ways of sharing are run.
    for (const int workers : {1, 2, 3, 8}) {
        Options options;
        options.workers = workers;
        options.hop = 3;
        const auto fourier = fsst_channels(signals, 100.0, g, 1e-6, options);
        const auto wavelet = wsst_channels(signals, 100.0, WaveletType::Morlet, 8, 1e-6, options);
        ASSERT_EQ(fourier.size(), 5u);
        ASSERT_EQ(wavelet.size(), 5u);
        // The reference keeps the default worker count but must use the same hop, or the spectra
        // would differ in their number of columns.
        Options alone;
        alone.hop = 3;
        for (Eigen::Index c = 0; c < 5; ++c) {
            const Vector signal = signals.row(c).transpose();
            EXPECT_EQ(fourier[c].spectrum, fsst(signal, 100.0, g, 1e-6, alone).spectrum);
            EXPECT_EQ(wavelet[c].spectrum,
                      wsst(signal, 100.0, WaveletType::Morlet, 8, 1e-6, alone).spectrum);
        }
    }
}

// A float stack is transformed in float32, each channel as fsst<float> / wsst<float> of it alone.
TEST(Channels, AFloatStackIsEachFloatChannelAlone) {
    // The samples are drawn in double and rounded to float once, here, so both sides start from
    // identical float32 input.
    const RealMatrixF signals = channel_stack(4, 300).cast<float>();
    const Vector g = windows::hann(32);
    for (const int workers : {1, 2, 8}) {
        Options options;
        options.workers = workers;
        options.hop = 2;
        const std::vector<FsstResultF> fourier = fsst_channels(signals, 100.0, g, 1e-6, options);
        const std::vector<WsstResultF> wavelet =
            wsst_channels(signals, 100.0, WaveletType::Morlet, 8, 1e-6, options);
        ASSERT_EQ(fourier.size(), 4u);
        ASSERT_EQ(wavelet.size(), 4u);
        Options alone;
        alone.hop = 2;
        for (Eigen::Index c = 0; c < 4; ++c) {
            const VectorF signal = signals.row(c).transpose();
            const FsstResultF f = fsst<float>(signal, 100.0, g, 1e-6, alone);
            const WsstResultF w = wsst<float>(signal, 100.0, WaveletType::Morlet, 8, 1e-6, alone);
            EXPECT_EQ(fourier[c].spectrum, f.spectrum);
            EXPECT_EQ(fourier[c].frequencies, f.frequencies);
            EXPECT_EQ(fourier[c].times, f.times);
            EXPECT_EQ(wavelet[c].spectrum, w.spectrum);
            EXPECT_EQ(wavelet[c].frequencies, w.frequencies);
        }
    }
}

// per_channel is the worker count each callback must find in its own options. 6 channels on 2
// workers run side by side with 1 worker each; 2 channels on 3 workers would leave one idle, so
// each gets all 3.
TEST(Channels, SpreadsChannelsOverWorkersOrGivesEachAllOfThem) {
    for (const auto& [channels, workers, per_channel] :
         {std::tuple{6, 2, 1}, std::tuple{1, 2, 2}, std::tuple{3, 1, 1}, std::tuple{2, 3, 3}}) {
        Options options;
        options.workers = workers;
        // Atomic because callbacks may run on several threads at once.
        std::atomic<int> calls{0};
        for_each_channel(channels, options, [&](std::int64_t, const Options& channel) {
            EXPECT_EQ(channel.workers, per_channel);
            ++calls;
        });
        EXPECT_EQ(calls.load(), channels);
    }
}

TEST(Channels, AnErrorInOneChannelReachesTheCaller) {
    Options options;
    options.workers = 2;
    EXPECT_THROW(for_each_channel(8, options,
                                  [](std::int64_t c, const Options&) {
                                      // The exception is thrown inside a callback that may be on a
                                      // worker thread, and must arrive with its type intact.
                                      if (c == 5) throw std::invalid_argument("channel 5");
                                  }),
                 std::invalid_argument);
    options.workers = 0;
    testing::expect_invalid([&] { for_each_channel(2, options, [](std::int64_t, const Options&) {}); },
                            "0");
}

}  // namespace
}  // namespace quelm
