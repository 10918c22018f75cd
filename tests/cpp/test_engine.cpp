// The fused drivers against the plain composition of the stage functions (the definition), the
// worker pool, and the options every transform takes: workers, hop, frequency range, padding.
#include "common.hpp"
#include "helpers.hpp"
#include "parallel.hpp"

#include <quelm/quelm.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <dirent.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace quelm;
using quelm::testing::expect_invalid;
using quelm::testing::random_matrix;
using quelm::testing::random_vector;

constexpr double fs = 1000.0;

// Rows of each column where a source cell's estimate lies within rounding of the midpoint between
// two rows: the fused and the plain transform may put that cell on either of the two.
using Ambiguous = std::vector<std::set<Eigen::Index>>;

// Every cell of `fused` equals `plain` to 1e-12 of the column's largest magnitude, except in rows
// that `ambiguous` lists for that column.
void expect_squeezed_match(const ComplexMatrix& fused, const ComplexMatrix& plain,
                           const Ambiguous& ambiguous) {
    ASSERT_EQ(fused.rows(), plain.rows());
    ASSERT_EQ(fused.cols(), plain.cols());
    for (Eigen::Index t = 0; t < plain.cols(); ++t) {
        const double largest = plain.col(t).cwiseAbs().maxCoeff();
        for (Eigen::Index k = 0; k < plain.rows(); ++k) {
            const double difference = std::abs(fused(k, t) - plain(k, t));
            if (std::isnan(std::abs(plain(k, t)))) {
                EXPECT_TRUE(std::isnan(std::abs(fused(k, t)))) << "row " << k << " column " << t;
                continue;
            }
            if (difference <= 1e-12 * largest) continue;
            EXPECT_TRUE(ambiguous[t].count(k) > 0)
                << "row " << k << " column " << t << " differs by " << difference
                << " and no estimate lies at a midpoint next to it";
        }
    }
}

// The plain composition of the short-time transform, the estimate and the squeeze, with the rows
// next to which some estimate lies within 1e-9 rows of a midpoint.
struct PlainFourier {
    FsstResult result;
    Ambiguous ambiguous;
};

PlainFourier plain_fsst(const Vector& x, const Vector& window, double threshold) {
    const StftResult stft = Stft(window, 0).compute(x, fs);
    const RealMatrix estimate = compute_phase_transform(stft, fs, threshold);
    PlainFourier plain;
    plain.result.spectrum = synchrosqueeze(stft.spectrum, estimate, stft.frequencies, threshold, fs / 2);
    plain.result.frequencies = stft.frequencies;
    plain.result.times = stft.times;
    const Eigen::Index rows = stft.frequencies.size();
    const double spacing = rows > 1 ? stft.frequencies[rows - 1] / (rows - 1) : 1.0;
    plain.ambiguous.resize(x.size());
    for (Eigen::Index t = 0; t < estimate.cols(); ++t) {
        for (Eigen::Index k = 0; k < rows; ++k) {
            const double position = estimate(k, t) / spacing;
            const double below = std::floor(position);
            if (std::abs(position - below - 0.5) < 1e-9) {
                plain.ambiguous[t].insert(static_cast<Eigen::Index>(below));
                plain.ambiguous[t].insert(static_cast<Eigen::Index>(below) + 1);
            }
        }
    }
    return plain;
}

struct PlainWavelet {
    WsstResult result;
    Ambiguous ambiguous;
};

// The plain composition on `samples` (the signal, or a padded copy whose columns offset ..
// offset + count - 1 are the signal's) with the scales of a signal of `count` samples.
PlainWavelet plain_wsst(const Vector& samples, long count, long offset, int voices,
                        double threshold, WaveletType wavelet = WaveletType::Morlet,
                        Scaling scaling = Scaling::coefficients) {
    const Cwt transform(wavelet, voices);
    const Vector scales = compute_cwt_scales(count, fs, voices, transform.omega0());
    const CwtResult cwt = transform.compute(samples, fs, scales);
    const RealMatrix estimate = compute_wsst_phase_transform(cwt, fs, threshold);
    const Vector grid = cwt.frequencies.reverse();
    PlainWavelet plain;
    const ComplexMatrix squeezed =
        (scaling == Scaling::amplitude)
            ? wsst_synchrosqueeze(cwt.coefficients, estimate, grid, threshold,
                                  AmplitudeCalibration(wavelet, scales, fs))
            : wsst_synchrosqueeze(cwt.coefficients, estimate, grid, threshold);
    plain.result.spectrum = squeezed.middleCols(offset, count);
    plain.result.frequencies = grid;
    plain.ambiguous.resize(count);
    for (long t = 0; t < count; ++t) {
        for (Eigen::Index r = 0; r < estimate.rows(); ++r) {
            const double e = estimate(r, offset + t);
            for (Eigen::Index j = 0; j + 1 < grid.size(); ++j) {
                const double middle = 0.5 * (grid[j] + grid[j + 1]);
                if (std::abs(e - middle) < 1e-9 * (grid[j + 1] - grid[j])) {
                    plain.ambiguous[t].insert(j);
                    plain.ambiguous[t].insert(j + 1);
                }
            }
        }
    }
    return plain;
}

Options with_workers(int workers) {
    Options options;
    options.workers = workers;
    return options;
}

// fsst is exactly the composition of the short-time transform, the estimate and the squeeze, on
// any number of workers. Lengths: 1, 2, odd, prime, shorter than the window, and long enough for
// several column blocks; windows odd and even, from 4 samples; sample rates 1 and 1000.
TEST(FusedFsst, IsTheCompositionOfItsParts) {
    struct Case {
        long n;
        unsigned seed;
        Vector window;
        double threshold;
        double rate;
    };
    std::vector<Case> cases;
    const std::vector<std::tuple<long, long, double>> hann_cases = {
        {1, 8, 1e-6},    {2, 8, 1e-6},     {5, 16, 0.0},    {97, 16, 1e-6},  {97, 33, 0.5},
        {256, 64, -1.0}, {1000, 64, 1e-6}, {6501, 8, 1e-6}, {6501, 9, 2.0},
    };
    for (const auto& [n, length, threshold] : hann_cases) {
        cases.push_back({n, static_cast<unsigned>(n), windows::hann(length), threshold, fs});
    }
    for (const long length : {4L, 5L, 8L, 9L}) {
        for (const double rate : {1.0, 1000.0}) {
            cases.push_back({31, 17, windows::hamming(length), 0.05, rate});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("N=" + std::to_string(c.n) + " L=" + std::to_string(c.window.size()) +
                     " threshold=" + std::to_string(c.threshold) + " fs=" + std::to_string(c.rate));
        const Vector x = random_vector(c.n, c.seed);
        const StftResult stft = Stft(c.window, 0).compute(x, c.rate);
        const RealMatrix estimate = compute_phase_transform(stft, c.rate, c.threshold);
        const ComplexMatrix want = synchrosqueeze(stft.spectrum, estimate, stft.frequencies,
                                                  c.threshold, 0.5 * c.rate);
        for (int workers : {1, 2, 3}) {
            const FsstResult fused = fsst(x, c.rate, c.window, c.threshold, with_workers(workers));
            EXPECT_EQ(fused.spectrum, want) << workers << " workers";
            EXPECT_EQ(fused.frequencies, stft.frequencies);
            EXPECT_EQ(fused.times, stft.times);
        }
    }
}

// wsst is exactly the composition of the wavelet transform, the estimate and the squeeze, for
// both wavelets and scalings, on any number of workers. Block boundaries: 16 scales a block,
// rounds of one block per worker.
TEST(FusedWsst, IsTheCompositionOfItsSteps) {
    struct Case {
        long n;
        unsigned seed;
        int voices;
        double threshold;
        double rate;
    };
    const std::vector<Case> cases = {
        {1, 2, 4, 1e-6, fs},      {2, 3, 4, 0.0, fs},         {5, 6, 12, 1e-6, fs},
        {97, 98, 12, 1e-6, fs},   {300, 301, 32, 1e-2, fs},   {1024, 1025, 12, -1.0, fs},
        {2049, 2050, 32, 1e-6, fs}, {300, 9, 12, 1e-3, 200.0},
    };
    for (const Case& c : cases) {
        const Vector x = random_vector(c.n, c.seed);
        for (const WaveletType wavelet : {WaveletType::Morlet, WaveletType::Bump}) {
            const CwtResult cwt = Cwt(wavelet, c.voices).compute(x, c.rate);
            const Vector grid = cwt.frequencies.reverse();
            const RealMatrix estimate = compute_wsst_phase_transform(cwt, c.rate, c.threshold);
            for (const Scaling scaling : {Scaling::coefficients, Scaling::amplitude}) {
                SCOPED_TRACE("N=" + std::to_string(c.n) + " voices=" + std::to_string(c.voices) +
                             " threshold=" + std::to_string(c.threshold) + " fs=" +
                             std::to_string(c.rate) + " wavelet " +
                             std::to_string(static_cast<int>(wavelet)) + " scaling " +
                             std::to_string(static_cast<int>(scaling)));
                const ComplexMatrix want =
                    (scaling == Scaling::amplitude)
                        ? wsst_synchrosqueeze(cwt.coefficients, estimate, grid, c.threshold,
                                              AmplitudeCalibration(wavelet, cwt.scales, c.rate))
                        : wsst_synchrosqueeze(cwt.coefficients, estimate, grid, c.threshold);
                for (int workers : {1, 2, 3}) {
                    Options options = with_workers(workers);
                    options.scaling = scaling;
                    const WsstResult fused =
                        wsst(x, c.rate, wavelet, c.voices, c.threshold, options);
                    EXPECT_EQ(fused.spectrum, want) << workers << " workers";
                    EXPECT_EQ(fused.frequencies, grid);
                    EXPECT_EQ(fused.times, cwt.times);
                }
            }
        }
    }
    // The grid: ceil(voices log2(N / 4)) scales, their frequencies strictly ascending.
    const CwtResult cwt = Cwt(WaveletType::Morlet, 12).compute(random_vector(300, 9), 200.0);
    const long j = cwt.scales.size();
    ASSERT_EQ(j, static_cast<long>(std::ceil(12 * std::log2(300.0 / 4.0))));
    const Vector ascending = cwt.frequencies.reverse();
    for (long i = 1; i < j; ++i) ASSERT_LT(ascending[i - 1], ascending[i]);
}

TEST(FusedWorkers, ResultsAreBitIdenticalForEveryWorkerCount) {
    const Vector x = random_vector(5000, 3);
    const Vector window = windows::hann(128);
    const FsstResult f1 = fsst(x, fs, window, 1e-6);
    const WsstResult w1 = wsst(x, fs, WaveletType::Morlet, 16, 1e-6);
    const Vector if1 = ifsst(f1.spectrum, window);
    const Vector iw1 = iwsst(w1.spectrum, w1.frequencies, {20.0, 200.0});
    for (int workers : {2, 3, 4, -1}) {
        SCOPED_TRACE("workers=" + std::to_string(workers));
        const Options options = with_workers(workers);
        EXPECT_EQ(fsst(x, fs, window, 1e-6, options).spectrum, f1.spectrum);
        EXPECT_EQ(wsst(x, fs, WaveletType::Morlet, 16, 1e-6, options).spectrum, w1.spectrum);
        EXPECT_EQ(ifsst(f1.spectrum, window, options), if1);
        EXPECT_EQ(iwsst(w1.spectrum, w1.frequencies, {20.0, 200.0}, options), iw1);
    }
}

TEST(FusedWorkers, BadCountsAreRefusedNamingTheValue) {
    const Vector x = random_vector(64, 1);
    const int cores = detail::available_cores();
    EXPECT_EQ(detail::resolve_workers(1), 1);
    EXPECT_EQ(detail::resolve_workers(5), 5);
    EXPECT_EQ(detail::resolve_workers(-1), cores);
    EXPECT_EQ(detail::resolve_workers(-cores), 1);
    for (int bad : {0, -cores - 1}) {
        const Options options = with_workers(bad);
        const std::string text = std::to_string(bad);
        expect_invalid([&] { fsst(x, fs, windows::hann(16), 1e-6, options); }, text);
        expect_invalid([&] { wsst(x, fs, WaveletType::Morlet, 8, 1e-6, options); }, text);
        expect_invalid([&] { ifsst(ComplexMatrix::Zero(9, 4), windows::hann(16), options); },
                       text);
        expect_invalid([&] { iwsst(ComplexMatrix::Zero(2, 4), Vector::LinSpaced(2, 1, 2), options); },
                       text);
    }
    Options hop;
    hop.hop = 0;
    expect_invalid([&] { fsst(x, fs, windows::hann(16), 1e-6, hop); }, "hop must be at least 1");
    expect_invalid([&] { wsst(x, fs, WaveletType::Morlet, 8, 1e-6, hop); },
                   "hop must be at least 1");
}

// Column j of a hopped result is column j * hop of the full one, and its time is j * hop / fs.
TEST(FusedOptions, HopKeepsEveryHopthColumn) {
    const Vector x = random_vector(1001, 5);
    const Vector window = windows::hann(64);
    const FsstResult full_f = fsst(x, fs, window, 1e-6);
    const WsstResult full_w = wsst(x, fs, WaveletType::Morlet, 12, 1e-6);
    for (long hop : {1L, 3L, 7L, 1000L, 5000L}) {
        SCOPED_TRACE("hop=" + std::to_string(hop));
        Options options;
        options.hop = hop;
        options.workers = 2;
        const FsstResult f = fsst(x, fs, window, 1e-6, options);
        const WsstResult w = wsst(x, fs, WaveletType::Morlet, 12, 1e-6, options);
        const long columns = (1001 + hop - 1) / hop;
        ASSERT_EQ(f.spectrum.cols(), columns);
        ASSERT_EQ(w.spectrum.cols(), columns);
        for (long j = 0; j < columns; ++j) {
            EXPECT_EQ(f.spectrum.col(j), full_f.spectrum.col(j * hop));
            EXPECT_EQ(w.spectrum.col(j), full_w.spectrum.col(j * hop));
            EXPECT_NEAR(f.times[j], static_cast<double>(j * hop) / fs, 1e-12);
        }
        EXPECT_EQ(w.times, f.times);
    }
}

// The rows of a frequency range are the same rows of the whole transform: exactly for the FSST,
// whose every row is computed anyway; for the WSST the scales that cannot reach the range are
// left out, and what they would have added is below 1e-10 of a coefficient's peak response,
// times the square root of the scale ratio (the wavelets' gain grows as sqrt(s)).
//
// That bound holds where each left-out scale sees one component: where two components interfere
// within one scale, the coefficient passes near zero and its estimate can take any value, so the
// whole transform may put some of it in any row. Those cells are interference artefacts and are
// not reproduced. Here the components lie apart by more than a wavelet's band.
TEST(FusedOptions, FrequencyRangeKeepsTheSameRows) {
    Vector x(2048);
    for (long i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / fs;
        const double two_pi_t = 2 * 3.141592653589793 * t;
        x[i] = std::cos(30 * two_pi_t) + std::cos((200 + 30 * t) * two_pi_t) +
               0.3 * std::cos(470 * two_pi_t);
    }
    const Vector window = windows::hann(64);
    const FsstResult full_f = fsst(x, fs, window, 1e-6);
    const WsstResult full_w = wsst(x, fs, WaveletType::Morlet, 16, 1e-6);
    for (const std::pair<double, double>& range :
         {std::pair{100.0, 300.0}, std::pair{0.0, 40.0}, std::pair{450.0, 600.0},
          std::pair{3.0, 3.5}, std::pair{700.0, 800.0}}) {
        SCOPED_TRACE(std::to_string(range.first) + " .. " + std::to_string(range.second));
        Options options;
        options.freqrange = range;
        const auto [ff, fl] = detail::band_rows(full_f.frequencies, full_f.frequencies.size(), range);
        const FsstResult f = fsst(x, fs, window, 1e-6, options);
        ASSERT_EQ(f.spectrum.rows(), std::max<Eigen::Index>(0, fl - ff + 1));
        if (fl >= ff) {
            EXPECT_EQ(f.frequencies, full_f.frequencies.segment(ff, fl - ff + 1));
            EXPECT_EQ(f.spectrum, full_f.spectrum.middleRows(ff, fl - ff + 1));
        }
        const auto [wf, wl] = detail::band_rows(full_w.frequencies, full_w.frequencies.size(), range);
        const WsstResult w = wsst(x, fs, WaveletType::Morlet, 16, 1e-6, options);
        ASSERT_EQ(w.spectrum.rows(), std::max<Eigen::Index>(0, wl - wf + 1));
        if (wl >= wf) {
            EXPECT_EQ(w.frequencies, full_w.frequencies.segment(wf, wl - wf + 1));
            const ComplexMatrix same_rows = full_w.spectrum.middleRows(wf, wl - wf + 1);
            const double tolerance = 1e-10 * std::sqrt(2048.0) * full_w.spectrum.cwiseAbs().maxCoeff();
            EXPECT_LE((w.spectrum - same_rows).cwiseAbs().maxCoeff(), tolerance);
        }
    }
}

// The signal extended by hand, `extra` samples on each side, for each padding.
Vector pad_by_hand(const Vector& x, long extra, Padding padding) {
    const long n = x.size();
    Vector padded(n + 2 * extra);
    for (long i = 0; i < padded.size(); ++i) {
        long s = i - extra;
        if (padding == Padding::zero && (s < 0 || s >= n)) {
            padded[i] = 0.0;
            continue;
        }
        // Fold the index back by successive mirror images (or shifts) until it lies inside.
        while (s < 0 || s >= n) {
            if (padding == Padding::periodic) s += (s < 0) ? n : -n;
            else if (padding == Padding::reflect) s = (s < 0) ? -s : 2 * (n - 1) - s;
            else s = (s < 0) ? -s - 1 : 2 * n - 1 - s;
        }
        padded[i] = x[s];
    }
    return padded;
}

// Smallest length at least n with no prime factor above 7.
long smooth_length(long n) {
    for (long m = n;; ++m) {
        long r = m;
        for (long p : {2L, 3L, 5L, 7L}) {
            while (r % p == 0) r /= p;
        }
        if (r == 1) return m;
    }
}

// Padding is the transform of the signal extended by hand, with the unpadded signal's grid and
// columns: the FSST's frames reach L/2 samples beyond the ends; the WSST pads to a smooth length
// of at least twice the signal, the signal in the middle.
TEST(FusedOptions, PaddingIsTheTransformOfTheSignalExtendedByHand) {
    const long n = 300;
    const Vector x = random_vector(n, 8).array() + 3.0;  // ends that do not meet
    const Vector window = windows::hann(32);
    for (Padding padding : {Padding::zero, Padding::periodic, Padding::reflect, Padding::symmetric}) {
        SCOPED_TRACE(static_cast<int>(padding));
        Options options;
        options.padding = padding;
        const PlainFourier plain = plain_fsst(pad_by_hand(x, 16, padding), window, 1e-6);
        const FsstResult f = fsst(x, fs, window, 1e-6, options);
        Ambiguous ambiguous(plain.ambiguous.begin() + 16, plain.ambiguous.begin() + 16 + n);
        expect_squeezed_match(f.spectrum, plain.result.spectrum.middleCols(16, n), ambiguous);

        const long length = padding == Padding::periodic ? n : smooth_length(2 * n);
        const long offset = (length - n) / 2;
        const Vector padded = padding == Padding::periodic
                                  ? x
                                  : Vector(pad_by_hand(x, length, padding)
                                               .segment(length - offset, length));
        const PlainWavelet wavelet = plain_wsst(padded, n, offset, 12, 1e-6);
        const WsstResult w = wsst(x, fs, WaveletType::Morlet, 12, 1e-6, options);
        EXPECT_EQ(w.frequencies, wavelet.result.frequencies);
        expect_squeezed_match(w.spectrum, wavelet.result.spectrum, wavelet.ambiguous);
    }
}

// The inverses read a view (here a block of a larger matrix, with its own column spacing) and
// give what they give on a copy.
TEST(FusedInverses, ReadViewsInPlace) {
    const ComplexMatrix big = random_matrix(40, 30, 9);
    const ComplexMatrix part = big.block(3, 2, 33, 25);
    const ComplexMatrixView view = big.block(3, 2, 33, 25);
    const Vector window = windows::hann(64);
    EXPECT_EQ(ifsst(view, window), ifsst(part, window));
    const Vector axis = Vector::LinSpaced(33, 0.0, 500.0);
    EXPECT_EQ(ifsst(view, window, axis, {100.0, 200.0}), ifsst(part, window, axis, {100.0, 200.0}));
    const Vector grid = Vector::LinSpaced(33, 1.0, 33.0).array().exp();
    EXPECT_EQ(iwsst(view, grid), iwsst(part, grid));
    EXPECT_EQ(iwsst(view, grid, {3.0, 1e5}), iwsst(part, grid, {3.0, 1e5}));
}

long thread_count() {
    long count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The thread count once joined threads have left /proc, which they do shortly after the join
// returns; waits up to a second for it to fall to `expected`.
long settled_thread_count(long expected) {
    long count = thread_count();
    for (int i = 0; i < 100 && count > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = thread_count();
    }
    return count;
}

TEST(ParallelPool, RunsEveryIndexOnceAndLeavesNoThread) {
    const long before = thread_count();
    {
        detail::WorkerPool pool(3);
        for (int round = 0; round < 3; ++round) {
            std::vector<std::atomic<int>> seen(1000);
            pool.run(1000, [&](std::int64_t i) { seen[i].fetch_add(1); });
            for (const auto& count : seen) ASSERT_EQ(count.load(), 1);
        }
    }
    EXPECT_EQ(settled_thread_count(before), before);
}

TEST(ParallelPool, AnExceptionInAnyTaskReachesTheCaller) {
    detail::WorkerPool pool(3);
    for (std::int64_t failing : {0, 5, 999}) {
        SCOPED_TRACE(failing);
        std::atomic<long> ran{0};
        try {
            pool.run(1000, [&](std::int64_t i) {
                ran.fetch_add(1);
                if (i == failing) throw std::runtime_error("task " + std::to_string(i));
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "task " + std::to_string(failing));
        }
        if (failing < 100) {
            EXPECT_LT(ran.load(), 1000);  // the handing out stopped
        }
    }
    // The pool is still usable afterwards.
    std::atomic<long> sum{0};
    pool.run(10, [&](std::int64_t i) { sum.fetch_add(i); });
    EXPECT_EQ(sum.load(), 45);
}

// A stop asked on the calling thread ends a transform running on several workers, and no worker
// thread outlives the call.
TEST(ParallelPool, CancellationOnTheCallerStopsEveryWorker) {
    const Vector x = random_vector(1 << 15, 4);
    const long before = thread_count();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> checks{0};
    const CancellationScope scope([&] {
        checks.fetch_add(1);
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(30);
    });
    Options options;
    options.workers = 3;
    EXPECT_THROW(wsst(x, fs, WaveletType::Morlet, 32, 1e-6, options), Cancelled);
    EXPECT_THROW(fsst(x, fs, windows::hann(1024), 1e-6, options), Cancelled);
    EXPECT_GT(checks.load(), 0);
    EXPECT_EQ(settled_thread_count(before), before);
}

}  // namespace
