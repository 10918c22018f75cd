// The cancellation hook: every long stage checks it between blocks of work, honours a stop at any
// of its checks, and the hook belongs to one thread and one scope.
#include "helpers.hpp"

#include <quelm/quelm.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using quelm::testing::random_vector;

using namespace quelm;

constexpr double fs = 1000.0;
constexpr double threshold = 1e-6;

// Inputs of each stage, computed once without any check installed. Sizes span several blocks of
// every stage's loop.
struct Inputs {
    Vector signal = random_vector(4096, 7);
    Vector window = windows::hann(256);
    StftResult stft = Stft(window, 0).compute(signal, fs);
    RealMatrix estimate = compute_phase_transform(stft, fs, threshold);
    ComplexMatrix fourier = synchrosqueeze(stft.spectrum, estimate, stft.frequencies, threshold, fs / 2);
    CwtResult cwt = Cwt(WaveletType::Morlet, 32).compute(signal, fs);
    RealMatrix wavelet_estimate = compute_wsst_phase_transform(cwt, fs, threshold);
    Vector grid = cwt.frequencies.reverse();
    ComplexMatrix wavelet =
        wsst_synchrosqueeze(cwt.coefficients, wavelet_estimate, grid, threshold);
};

const Inputs& inputs() {
    static const Inputs value;
    return value;
}

struct Stage {
    std::string name;
    std::function<void()> run;
};

std::vector<Stage> stages() {
    const Inputs& in = inputs();
    return {
        {"stft", [&in] { Stft(in.window, 0).compute(in.signal, fs); }},
        {"phase_transform", [&in] { compute_phase_transform(in.stft, fs, threshold); }},
        {"synchrosqueeze",
         [&in] { synchrosqueeze(in.stft.spectrum, in.estimate, in.stft.frequencies, threshold, fs / 2); }},
        {"ifsst", [&in] { ifsst(in.fourier, in.window); }},
        {"ifsst_band",
         [&in] { ifsst(in.fourier, in.window, in.stft.frequencies, {20.0, 480.0}); }},
        {"cwt", [&in] { Cwt(WaveletType::Morlet, 32).compute(in.signal, fs); }},
        {"wsst_phase_transform", [&in] { compute_wsst_phase_transform(in.cwt, fs, threshold); }},
        {"wsst_synchrosqueeze",
         [&in] {
             wsst_synchrosqueeze(in.cwt.coefficients, in.wavelet_estimate, in.grid, threshold);
         }},
        {"iwsst", [&in] { iwsst(in.wavelet, in.grid); }},
        {"iwsst_band", [&in] { iwsst(in.wavelet, in.grid, {20.0, 200.0}); }},
        {"fsst", [&in] { fsst(in.signal, fs, in.window, threshold); }},
        {"wsst", [&in] { wsst(in.signal, fs, WaveletType::Morlet, 32, threshold); }},
    };
}

// Every stage checks more than once on an input of several blocks, and a stop asked for at any
// one of its checks (the first, a middle one, the last) ends it with Cancelled.
TEST(Cancellation, EveryStageChecksBetweenBlocksAndStopsAtAnyCheck) {
    for (const Stage& stage : stages()) {
        SCOPED_TRACE(stage.name);
        long checks = 0;
        {
            const CancellationScope scope([&checks] {
                ++checks;
                return false;
            });
            stage.run();
        }
        ASSERT_GE(checks, 2);
        for (const long stop_at : {1L, checks / 2, checks}) {
            SCOPED_TRACE("stop at check " + std::to_string(stop_at));
            long seen = 0;
            const CancellationScope scope([&seen, stop_at] { return ++seen == stop_at; });
            EXPECT_THROW(stage.run(), Cancelled);
            EXPECT_EQ(seen, stop_at);
        }
    }
}

// A check that never stops leaves the results exactly as without one.
TEST(Cancellation, ACheckThatNeverStopsChangesNothing) {
    const Inputs& in = inputs();
    const FsstResult plain_f = fsst(in.signal, fs, in.window, threshold);
    const WsstResult plain_w = wsst(in.signal, fs, WaveletType::Morlet, 32, threshold);
    const CancellationScope scope([] { return false; });
    EXPECT_EQ(fsst(in.signal, fs, in.window, threshold).spectrum, plain_f.spectrum);
    EXPECT_EQ(ifsst(plain_f.spectrum, in.window), ifsst(in.fourier, in.window));
    EXPECT_EQ(wsst(in.signal, fs, WaveletType::Morlet, 32, threshold).spectrum, plain_w.spectrum);
    EXPECT_EQ(iwsst(plain_w.spectrum, plain_w.frequencies), iwsst(in.wavelet, in.grid));
}

// Scopes nest, restoring the outer check when the inner one ends, and a check installed on one
// thread is not seen by another.
TEST(Cancellation, ChecksBelongToTheirScopeAndThread) {
    const Inputs& in = inputs();
    const auto run = [&in] { return iwsst(in.wavelet, in.grid); };
    const Vector expected = run();

    const CancellationScope outer([] { return true; });
    {
        const CancellationScope inner([] { return false; });
        EXPECT_EQ(run(), expected);
    }
    EXPECT_THROW(run(), Cancelled);

    Vector other;
    std::thread thread([&] { other = run(); });
    thread.join();
    EXPECT_EQ(other, expected);
}

}  // namespace
