// Streams: a ridge followed a block of columns at a time gives exactly the rows of the programme
// over the whole spectrum, settling columns as its paths merge; a live FSST fed blocks of any size
// gives fsst of the whole signal bit for bit, half a window late; bad input is refused by name.
#include "helpers.hpp"

#include <quelm/quelm.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace quelm;
using Index = Eigen::Index;
using quelm::testing::expect_invalid;
using quelm::testing::random_matrix;
using quelm::testing::random_vector;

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

// Each ridge on a pass of its own over blocks of the given sizes (taken in turn), of a complex128
// or a complex64 spectrum, then linked as ridges links them.
template <typename Spectrum>
Streamed stream_ridges(const Spectrum& spectrum, double penalty, long num_ridges,
                       long num_bins, const std::vector<Index>& block_sizes) {
    const Index cols = spectrum.cols();
    Streamed result;
    result.rows.resize(num_ridges, cols);
    for (long j = 0; j < num_ridges; ++j) {
        RidgeTracker tracker(spectrum.rows(), cols, penalty, num_bins);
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
    // As ridges: with a penalty, each ridge given back its component.
    if (num_ridges > 1 && penalty > 0.0) result.rows = link_ridges(result.rows, num_bins);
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
            // A complex64 spectrum's energies are made in float by both programmes alike.
            const ComplexMatrixF single = spectrum.cast<std::complex<float>>();
            const RidgeRows whole_single = ridges(single, axis, penalty, num_ridges, 3).rows;
            for (const auto& blocks : blockings) {
                EXPECT_EQ(stream_ridges(spectrum, penalty, num_ridges, 3, blocks).rows, whole)
                    << name << " penalty " << penalty << " first block " << blocks[0];
                EXPECT_EQ(stream_ridges(single, penalty, num_ridges, 3, blocks).rows,
                          whole_single)
                    << name << " complex64, penalty " << penalty << " first block " << blocks[0];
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
    expect_invalid([] { RidgeTracker(6, 10, -1.0); }, "penalty");
    expect_invalid([] { RidgeTracker(6, 10, 0.1, -1); }, "num_bins");
    expect_invalid([] { RidgeTracker(0, 10, 0.1); }, "rows");
    expect_invalid([] { RidgeTracker(6, -1, 0.1); }, "columns");
    expect_invalid([&] { RidgeTracker(5, 10, 0.1).push(block); }, "6 rows");
    expect_invalid([&] { RidgeTracker(6, 9, 0.1).push(block); }, "announced");
    expect_invalid([&] { RidgeTracker(6, 20, 0.1).finish(); }, "finish");
    expect_invalid([&] { RidgeTracker(6, 10, 0.1).push(block, RidgeRows::Constant(1, 10, 6)); },
                   "earlier[0, 0] is 6");
    expect_invalid([&] { RidgeTracker(6, 10, 0.1).push(block, RidgeRows::Zero(1, 9)); },
                   "earlier has 9 columns");
}

Options stream_options(std::int64_t hop, Padding padding, std::int64_t fft_size = 0,
                       std::pair<double, double> freqrange = Options().freqrange,
                       int workers = 1) {
    Options options;
    options.hop = hop;
    options.padding = padding;
    options.fft_size = fft_size;
    options.freqrange = freqrange;
    options.workers = workers;
    return options;
}

TEST(FsstStream, GivesFsstAndStftOfTheWholeSignalForAnyBlocks) {
    const Vector window = Vector::LinSpaced(33, 0.1, 1.0).array().sqrt();  // odd, asymmetric
    const struct {
        const char* name;
        Options options;
    } cases[] = {
        {"plain", stream_options(1, Padding::zero)},
        {"hop 3, band", stream_options(3, Padding::zero, 0, {60.0, 300.0})},
        {"reflect, fft 50", stream_options(1, Padding::reflect, 50)},
        {"symmetric, hop 4", stream_options(4, Padding::symmetric, 0, Options().freqrange, 3)},
    };
    std::mt19937 rng(7);
    for (const Index length : {0, 5, 40, 1001}) {
        Vector signal = random_vector(length, 11);
        for (Index i = 0; i < length; ++i) signal[i] += 3.0 * std::cos(0.3 * i + 1e-4 * i * i);
        for (const auto& [name, options] : cases) {
            const ComplexMatrix whole = fsst(signal, 1000.0, window, 1e-3, options).spectrum;
            const ComplexMatrix plain = stft(signal, 1000.0, window, options).spectrum;
            for (const Index largest_block : {1, 16, 300, 5000}) {
                std::uniform_int_distribution<Index> size(0, largest_block);
                FsstStream stream(1000.0, window, 1e-3, options);
                StftStream plain_stream(1000.0, window, options);
                ComplexMatrix joined(whole.rows(), 0);
                ComplexMatrix plain_joined(whole.rows(), 0);
                const auto append = [](ComplexMatrix& to, const ComplexMatrix& columns) {
                    ASSERT_EQ(columns.rows(), to.rows());
                    to.conservativeResize(Eigen::NoChange, to.cols() + columns.cols());
                    to.rightCols(columns.cols()) = columns;
                };
                for (Index start = 0; start < length;) {
                    const Index count = std::min(size(rng), length - start);
                    append(joined, stream.push(signal.segment(start, count)));
                    append(plain_joined, plain_stream.push(signal.segment(start, count)));
                    start += count;
                    if (options.padding == Padding::zero) {
                        // Half a window late: the columns whose frames have every sample.
                        const std::int64_t ready = start - stream.latency();
                        EXPECT_EQ(stream.columns_returned(),
                                  ready <= 0 ? 0 : (ready + options.hop - 1) / options.hop)
                            << name << " after " << start;
                    }
                }
                append(joined, stream.flush());
                append(plain_joined, plain_stream.flush());
                ASSERT_EQ(joined.cols(), whole.cols()) << name << " " << length;
                EXPECT_TRUE((joined.array() == whole.array()).all())
                    << name << " length " << length << " blocks up to " << largest_block;
                EXPECT_TRUE((plain_joined.array() == plain.array()).all())
                    << name << " length " << length << " blocks up to " << largest_block;
            }
        }
    }
}

// Several threads on one stream: the calls take turns, and the columns returned, in the order the
// stream took the blocks, are fsst of the blocks joined in that order. Each block ends in a
// window's length less one of zeros, so that its columns read no other block: only the first
// block taken (whose push returns half a window fewer columns) has a place that shows.
TEST(FsstStream, ConcurrentCallsTakeTurns) {
    const Vector window = Vector::LinSpaced(4, 0.5, 1.0);
    constexpr Index block_size = 7;
    const Index zeros = window.size() - 1;
    const auto block_of = [&](int id) {
        Vector block = Vector::Zero(block_size);
        block.head(block_size - zeros) = random_vector(block_size - zeros, 1000 + id);
        return block;
    };
    const struct {
        const char* name;
        int pushers;
        int blocks;  // per pusher
        int rounds;
        bool flush_during;  // another thread flushes once a quarter of the blocks are in
    } cases[] = {
        {"concurrent pushes", 4, 2000, 1, false},
        {"push against flush", 1, 400, 100, true},
    };
    struct Taken {
        int id;
        ComplexMatrix columns;
    };
    for (const auto& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            FsstStream stream(1000.0, window, 1e-3);
            std::vector<std::vector<Taken>> taken(c.pushers);
            std::vector<std::thread> threads;
            for (int p = 0; p < c.pushers; ++p) {
                threads.emplace_back([&, p] {
                    for (int b = 0; b < c.blocks; ++b) {
                        const int id = p * c.blocks + b;
                        try {
                            taken[p].push_back({id, stream.push(block_of(id))});
                        } catch (const std::invalid_argument&) {
                            return;  // flushed: the stream has ended
                        }
                    }
                });
            }
            ComplexMatrix rest;
            if (c.flush_during) {
                while (stream.samples_pushed() < c.blocks / 4 * block_size) {
                    std::this_thread::yield();
                }
                rest = stream.flush();
            }
            for (std::thread& thread : threads) thread.join();
            if (!c.flush_during) rest = stream.flush();

            std::vector<Taken> all;
            for (auto& list : taken) {
                for (Taken& t : list) all.push_back(std::move(t));
            }
            ASSERT_FALSE(all.empty()) << c.name;
            const auto first = std::find_if(all.begin(), all.end(), [&](const Taken& t) {
                return t.columns.cols() < block_size;
            });
            ASSERT_NE(first, all.end()) << c.name;
            std::iter_swap(all.begin(), first);
            std::sort(all.begin() + 1, all.end(),
                      [](const Taken& a, const Taken& b) { return a.id < b.id; });
            Vector signal(static_cast<Index>(all.size()) * block_size);
            Index columns = rest.cols();
            for (const Taken& t : all) columns += t.columns.cols();
            // Filled in place: growing the matrix block by block copies it thousands of times.
            ComplexMatrix joined(rest.rows(), columns);
            Index filled = 0;
            const auto append = [&](const ComplexMatrix& part) {
                ASSERT_EQ(part.rows(), joined.rows()) << c.name;
                joined.middleCols(filled, part.cols()) = part;
                filled += part.cols();
            };
            for (std::size_t i = 0; i < all.size(); ++i) {
                signal.segment(static_cast<Index>(i) * block_size, block_size) =
                    block_of(all[i].id);
                append(all[i].columns);
            }
            append(rest);
            const ComplexMatrix whole = fsst(signal, 1000.0, window, 1e-3).spectrum;
            ASSERT_EQ(joined.cols(), whole.cols()) << c.name << " round " << round;
            EXPECT_TRUE((joined.array() == whole.array()).all()) << c.name << " round " << round;
        }
    }
}

TEST(FsstStream, RefusesWhatItCannotStreamNamingIt) {
    const Vector window = Vector::Ones(16);
    expect_invalid([&] { FsstStream(1000.0, window, 0.0, stream_options(1, Padding::periodic)); },
                   "periodic");
    expect_invalid([&] { FsstStream(-1.0, window, 0.0); }, "sample_rate");
    expect_invalid([&] { FsstStream(1000.0, Vector::Ones(1), 0.0); }, "window");
    FsstStream stream(1000.0, window, 0.0);
    stream.flush();
    expect_invalid([&] { stream.push(Vector::Ones(3)); }, "push after flush");
    expect_invalid([&] { stream.flush(); }, "flush called twice");
}

}  // namespace
