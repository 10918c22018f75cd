// Progress reports: every long transform reports (0, total) first and (total, total) last, done
// never falling in between, on the calling thread only, with any number of workers; a report that
// throws stops the transform; results do not change.
#include "helpers.hpp"

#include <quelm/quelm.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace quelm;
using quelm::testing::random_vector;

using Report = std::pair<std::int64_t, std::int64_t>;

// Starts from default options and changes the worker count alone, so two runs made with it differ
// in nothing else.
Options with_workers(int workers) {
    Options options;
    options.workers = workers;
    return options;
}

// Each transform, returning its spectrum.
const struct {
    const char* name;
    // Window, wavelet and threshold are fixed inside each lambda, so a result can depend only on
    // the signal and the options passed in; std::function lets the differently typed lambdas share
    // one table.
    std::function<ComplexMatrix(const Vector&, const Options&)> run;
} kTransforms[] = {
    {"fsst", [](const Vector& x, const Options& o) {
         return fsst(x, 1000.0, windows::hann(256), 1e-6, o).spectrum;
     }},
    {"stft", [](const Vector& x, const Options& o) {
         return stft(x, 1000.0, windows::hann(256), o).spectrum;
     }},
    {"wsst", [](const Vector& x, const Options& o) {
         return wsst(x, 1000.0, WaveletType::Morlet, 16, 1e-6, o).spectrum;
     }},
    {"cwt", [](const Vector& x, const Options& o) {
         return cwt(x, 1000.0, WaveletType::Morlet, 16, o).coefficients;
     }},
};

TEST(Progress, EveryTransformReportsFromNothingToAllOnTheCallingThread) {
    const Vector signal = random_vector(1 << 13, 3);
    for (const auto& [name, run] : kTransforms) {
        // The reference run uses one worker and comes before any ProgressScope exists, so the
        // later comparison covers both the reporting and the worker count.
        const ComplexMatrix plain = run(signal, with_workers(1));
        for (const int workers : {1, 3}) {
            std::vector<Report> reports;
            const std::thread::id caller = std::this_thread::get_id();
            // Stays true once a single report has arrived on another thread.
            bool elsewhere = false;
            // Declared outside the inner block so that the result outlives the scope, whose
            // destruction ends the reporting.
            ComplexMatrix reported;
            {
                const ProgressScope scope([&](std::int64_t done, std::int64_t total) {
                    elsewhere = elsewhere || std::this_thread::get_id() != caller;
                    reports.emplace_back(done, total);
                });
                reported = run(signal, with_workers(workers));
            }
            // Exact equality with no tolerance: neither reporting nor three workers may change
            // even the last bit.
            EXPECT_TRUE((reported.array() == plain.array()).all()) << name;
            // An assertion rather than an expectation, because front() and back() below need a
            // non-empty vector.
            ASSERT_GE(reports.size(), 2u) << name;
            const std::int64_t total = reports.front().second;
            EXPECT_GT(total, 1) << name;
            EXPECT_EQ(reports.front(), Report(0, total)) << name;
            EXPECT_EQ(reports.back(), Report(total, total)) << name;
            for (std::size_t i = 1; i < reports.size(); ++i) {
                EXPECT_EQ(reports[i].second, total) << name;
                // Strictly greater, so a repeated count fails too: 0, 2, 2, 4 would be rejected at
                // the second 2.
                EXPECT_GT(reports[i].first, reports[i - 1].first) << name;
            }
            EXPECT_FALSE(elsewhere) << name;
            // The scope has ended: nothing more is reported.
            run(signal, with_workers(workers));
            EXPECT_EQ(reports.back(), Report(total, total));
        }
    }
}

TEST(Progress, AReportThatThrowsStopsTheTransform) {
    const Vector signal = random_vector(1 << 13, 4);
    for (const auto& [name, run] : kTransforms) {
        for (const int workers : {1, 2}) {
            int calls = 0;
            const ProgressScope scope([&](std::int64_t done, std::int64_t) {
                ++calls;
                // Call 1 with done 0 passes and call 2 throws whatever its count. Had the first
                // report carried done above 0, it would throw at once and leave calls at 1,
                // failing the check below.
                if (done > 0 || calls > 1) throw Cancelled{};
            });
            // The first report, (0, total), passes; the next one stops the transform.
            EXPECT_THROW(run(signal, with_workers(workers)), Cancelled) << name;
            // Exactly 2 also shows that no report follows the one that threw, with one worker or
            // two.
            EXPECT_EQ(calls, 2) << name;
        }
    }
}

}  // namespace
