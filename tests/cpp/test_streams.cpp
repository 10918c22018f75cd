// Streams: a ridge followed a block of columns at a time gives exactly the rows of the programme
// over the whole spectrum, settling columns as its paths merge; bad blocks are refused by name.
#include "helpers.hpp"

#include <quelm/quelm.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace quelm;
using Index = Eigen::Index;
using quelm::testing::expect_invalid;
using quelm::testing::random_matrix;

// Two components that cross (a rising chirp and a falling one) over weak noise, the second a
// little weaker, and a stretch of pure noise where paths disagree.
ComplexMatrix crossing_components(Index rows, Index cols, unsigned seed) {
    ComplexMatrix spectrum = 0.05 * random_matrix(rows, cols, seed);
    for (Index t = 0; t < cols; ++t) {
        if (t > cols / 2 && t < cols / 2 + cols / 8) continue;
        const Index up = 3 + t * (rows - 6) / cols;
        const Index down = rows - 4 - t * (rows - 6) / cols;
        spectrum(up, t) += 1.0;
        spectrum(down, t) += 0.7;
    }
    return spectrum;
}

struct Streamed {
    RidgeRows rows;
    std::int64_t most_pending = 0;  // the most columns left unsettled after a push
};

// Each ridge on a pass of its own over blocks of the given sizes (taken in turn).
Streamed stream_ridges(const ComplexMatrix& spectrum, double penalty, long num_ridges,
                       long num_bins, const std::vector<Index>& block_sizes) {
    const Index cols = spectrum.cols();
    const double largest = RidgeTracker::largest_energy(spectrum);
    Streamed result;
    result.rows.resize(num_ridges, cols);
    for (long j = 0; j < num_ridges; ++j) {
        RidgeTracker tracker(spectrum.rows(), cols, penalty, largest, num_bins);
        Index done = 0;
        const auto take = [&](const RidgeRow& settled) {
            result.rows.row(j).segment(done, settled.size()) = settled;
            done += settled.size();
        };
        Index start = 0;
        for (std::size_t b = 0; start < cols; ++b) {
            const Index width = std::min(block_sizes[b % block_sizes.size()], cols - start);
            const RidgeRows earlier = result.rows.block(0, start, j, width);
            take(tracker.push(spectrum.middleCols(start, width), earlier));
            start += width;
            result.most_pending = std::max(
                result.most_pending, tracker.columns_pushed() - tracker.columns_returned());
        }
        take(tracker.finish());
        EXPECT_EQ(done, cols);
    }
    return result;
}

TEST(RidgeTracker, GivesTheRowsOfTheWholeProgrammeForAnyBlocks) {
    const struct {
        const char* name;
        ComplexMatrix spectrum;
    } spectra[] = {
        {"crossing", crossing_components(48, 1500, 1)},
        {"noise", random_matrix(20, 700, 2)},
        {"one row", random_matrix(1, 40, 3)},
    };
    const std::vector<std::vector<Index>> blockings = {{1}, {7, 1, 64}, {256}, {5000}};
    for (const auto& [name, spectrum] : spectra) {
        const Vector axis = Vector::LinSpaced(spectrum.rows(), 0.0, 1.0);
        const long num_ridges = spectrum.rows() > 20 ? 2 : 1;
        for (const double penalty : {0.0, 1e-4, 0.01, 1.0, 1e6, std::numeric_limits<double>::infinity()}) {
            const RidgeRows whole = ridges(spectrum, axis, penalty, num_ridges, 3).rows;
            for (const auto& blocks : blockings) {
                EXPECT_EQ(stream_ridges(spectrum, penalty, num_ridges, 3, blocks).rows, whole)
                    << name << " penalty " << penalty << " first block " << blocks[0];
            }
        }
    }
}

TEST(RidgeTracker, SettlesColumnsOnceThePathsMerge) {
    // A clear tone: every path joins it within a few columns, so little is left unsettled however
    // long the spectrum, while a penalty beyond the number of columns settles nothing before the end.
    ComplexMatrix spectrum = 0.01 * random_matrix(32, 20000, 4);
    spectrum.row(10).array() += 1.0;
    EXPECT_LE(stream_ridges(spectrum, 0.05, 1, 3, {100}).most_pending, 200);
    EXPECT_EQ(stream_ridges(spectrum, 0.0, 1, 3, {100}).most_pending, 0);
    EXPECT_EQ(stream_ridges(spectrum, 1e9, 1, 3, {100}).most_pending, 20000);
}

TEST(RidgeTracker, RefusesBadArgumentsNamingThem) {
    const ComplexMatrix block = random_matrix(6, 10, 5);
    expect_invalid([] { RidgeTracker(6, 10, -1.0, 1.0); }, "penalty");
    expect_invalid([] { RidgeTracker(6, 10, 0.1, 1.0, -1); }, "num_bins");
    expect_invalid([] { RidgeTracker(0, 10, 0.1, 1.0); }, "rows");
    expect_invalid([] { RidgeTracker(6, 10, 0.1, std::nan("")); }, "largest_energy");
    expect_invalid([&] { RidgeTracker(5, 10, 0.1, 1.0).push(block); }, "6 rows");
    expect_invalid([&] { RidgeTracker(6, 9, 0.1, 1.0).push(block); }, "announced");
    expect_invalid([&] { RidgeTracker(6, 20, 0.1, 1.0).finish(); }, "finish");
    expect_invalid([&] { RidgeTracker(6, 10, 0.1, 1.0).push(block, RidgeRows::Constant(1, 10, 6)); },
                   "earlier[0, 0] is 6");
    expect_invalid([&] { RidgeTracker(6, 10, 0.1, 1.0).push(block, RidgeRows::Zero(1, 9)); },
                   "earlier has 9 columns");
}

}  // namespace
