// Plans against the free functions: a plan made once and executed on several signals, twice, in
// place of a view, and by several threads at once, gives the free function's result bit for bit;
// its argument errors are raised when it is made.
#include "helpers.hpp"

#include <quelm/plans.hpp>
#include <quelm/windows.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using quelm::ComplexMatrixOf;
using quelm::Options;
using quelm::Padding;
using quelm::SignalPart;
using quelm::Vector;
using quelm::VectorOf;
using quelm::testing::expect_invalid;
using quelm::testing::kPi;

constexpr double kRate = 1000.0;

// A chirp, a tone and noise, different for every seed.
Vector test_signal(long n, unsigned seed) {
    const Vector noise = quelm::testing::random_vector(n, seed);
    Vector x(n);
    for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The chirp's frequency at time t is 40 + 2 * (60 + seed) * t Hz. With seed 1 it reaches
        // about 150 Hz after 900 samples, beside a tone at 240 Hz.
        x[i] = std::cos(2 * kPi * (40 * t + (60 + seed) * t * t)) +
               0.5 * std::cos(2 * kPi * (230 + 10 * seed) * t) + 0.05 * noise[i];
    }
    return x;
}

// The shapes are compared first, so matrices of different sizes give false before the cell-by-cell
// comparison, which Eigen allows only for equal sizes. There is no tolerance, and a NaN in either
// matrix makes the result false.
template <typename T>
bool same(const ComplexMatrixOf<T>& a, const ComplexMatrixOf<T>& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           (a.array() == b.array()).all();
}

// Options the plans are tried with: the default, and one that sets what a plan precomputes.
std::vector<Options> option_cases() {
    Options plain;
    Options shaped;
    // With hop 3, a signal of 700 samples has ceil(700 / 3) = 234 columns.
    shaped.hop = 3;
    // Longer than the 101-sample window of the Fourier test, since an FFT shorter than the window
    // is refused. The wavelet test sets it back to 0.
    shaped.fft_size = 160;
    shaped.padding = Padding::reflect;
    shaped.freqrange = {50.0, 350.0};
    shaped.order = 2;
    shaped.workers = 2;
    return {plain, shaped};
}

// The fixture holds no state; it exists so that each typed test below runs once in double and once
// in float.
template <typename T>
class PlanPrecision : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(PlanPrecision, Precisions);

TYPED_TEST(PlanPrecision, FourierPlanExecutedOnSeveralSignalsEqualsTheFreeFunctions) {
    using T = TypeParam;
    const Vector window = quelm::windows::hann(101);
    for (const Options& options : option_cases()) {
        const quelm::FsstPlan<T> fsst_plan(kRate, window, 1e-4, options);
        // The empty threshold is left open when the plan is made, so execute has to derive it from
        // each signal it is given.
        const quelm::FsstPlan<T> default_threshold(kRate, window, {}, options);
        Options plain_options = options;
        // Order 2 belongs to the synchrosqueezed transforms here, so the plain transform is
        // planned with order 1 and otherwise equal options.
        plain_options.order = 1;
        const quelm::StftPlan<T> stft_plan(kRate, window, plain_options);
        // A Fourier plan is not tied to a signal length. Going back to 700 after 1000 shows that
        // nothing of the longer run stays behind in the plan.
        for (const long n : {700L, 1000L, 700L}) {
            // The signal is built in double and then narrowed, so the plan and the free function
            // read the same rounded samples in the float run.
            const VectorOf<T> x = test_signal(n, static_cast<unsigned>(n)).template cast<T>();
            const auto expected = quelm::fsst<T>(x, kRate, window, 1e-4, options);
            const auto got = fsst_plan.execute(x);
            EXPECT_TRUE(same<T>(got.spectrum, expected.spectrum));
            EXPECT_TRUE(got.frequencies == expected.frequencies);
            EXPECT_TRUE(got.times == expected.times);
            EXPECT_TRUE(fsst_plan.frequencies() == expected.frequencies);
            EXPECT_TRUE(fsst_plan.times(n) == expected.times);
            EXPECT_EQ(fsst_plan.columns(n), expected.spectrum.cols());
            // The default threshold is the signal's own.
            const double threshold = quelm::default_threshold(x);
            EXPECT_EQ(default_threshold.threshold(x), threshold);
            EXPECT_TRUE(same<T>(default_threshold.execute(x).spectrum,
                                quelm::fsst<T>(x, kRate, window, threshold, options).spectrum));

            const auto plain = quelm::stft<T>(x, kRate, window, plain_options);
            EXPECT_TRUE(same<T>(stft_plan.execute(x).spectrum, plain.spectrum));

            // Into the caller's array, through a view of it.
            ComplexMatrixOf<T> out(fsst_plan.rows() + 2, fsst_plan.columns(n));
            // The matrix has two rows more than the plan writes, so in Eigen's default column
            // order the view's columns are not adjacent in memory. Code that ignored the view's
            // stride would put cells in the wrong place.
            fsst_plan.execute(x, out.topRows(fsst_plan.rows()));
            EXPECT_TRUE(same<T>(ComplexMatrixOf<T>(out.topRows(fsst_plan.rows())),
                                expected.spectrum));

            // The inverse and the band inverse are the free inverses' (a spectrum of all rows).
            if (options.freqrange.first < 0 && options.fft_size == 0) {
                // The full inverse needs every row, which only the default options give; the
                // shaped ones keep just the rows from 50 to 350 Hz.
                EXPECT_TRUE(fsst_plan.inverse(expected.spectrum) ==
                            quelm::ifsst(expected.spectrum, window, options));
                EXPECT_TRUE(fsst_plan.inverse(expected.spectrum, {100.0, 300.0}) ==
                            quelm::ifsst(expected.spectrum, window, expected.frequencies,
                                         {100.0, 300.0}, options));
            } else {
                // A spectrum cut to 50 to 350 Hz still holds the whole band from 100 to 300 Hz, so
                // the band inverse can be compared here too.
                EXPECT_TRUE(fsst_plan.inverse(expected.spectrum, {100.0, 300.0}) ==
                            quelm::ifsst(expected.spectrum, window, expected.frequencies,
                                         {100.0, 300.0}, options));
            }
        }
    }
}

TYPED_TEST(PlanPrecision, WaveletPlanExecutedTwiceAndOnPartsEqualsTheFreeFunctions) {
    using T = TypeParam;
    const long n = 900;
    // Taken by value, because the loop body changes the options before it makes the plans.
    for (Options options : option_cases()) {
        options.fft_size = 0;
        options.padding = Padding::zero;  // a part then needs no samples from the other end
        // Unlike a Fourier plan, a wavelet plan is made for one signal length and refuses others,
        // so n is fixed outside the loop.
        const quelm::WsstPlan<T> wsst_plan(kRate, quelm::WaveletType::Morlet, 16, n, 1e-4,
                                           options);
        Options plain_options = options;
        plain_options.order = 1;
        const quelm::CwtPlan<T> cwt_plan(kRate, quelm::WaveletType::Morlet, 16, n,
                                         plain_options);
        // Seed 1 comes again after seed 2, so a plan that kept anything from the signal before
        // would give a different third result.
        for (const unsigned seed : {1U, 2U, 1U}) {
            const VectorOf<T> x = test_signal(n, seed).template cast<T>();
            const auto expected =
                quelm::wsst<T>(x, kRate, quelm::WaveletType::Morlet, 16, 1e-4, options);
            const auto got = wsst_plan.execute(x);
            EXPECT_TRUE(same<T>(got.spectrum, expected.spectrum));
            EXPECT_TRUE(wsst_plan.frequencies() == expected.frequencies);
            EXPECT_TRUE(wsst_plan.times(n) == expected.times);
            // The plan's inverse takes no frequencies or options, as it uses those it was made
            // with; the free function needs both.
            EXPECT_TRUE(wsst_plan.inverse(got.spectrum) ==
                        quelm::iwsst(got.spectrum, got.frequencies, options));
            EXPECT_TRUE(wsst_plan.inverse(got.spectrum, {100.0, 300.0}) ==
                        quelm::iwsst(got.spectrum, got.frequencies, {100.0, 300.0}, options));

            const auto plain = quelm::cwt<T>(x, kRate, quelm::WaveletType::Morlet, 16,
                                             plain_options);
            EXPECT_TRUE(same<T>(cwt_plan.execute(x).coefficients, plain.coefficients));
            EXPECT_TRUE(cwt_plan.scales() == plain.scales);

            // A part with its halo equals the free function's part.
            const quelm::Halo halo = wsst_plan.halo();
            const std::int64_t first_column = 40, columns = 50;
            // The samples run from the halo before the first column to the halo after the last,
            // clipped to the signal. With hop 3, columns 40 to 89 sit at samples 120 to 267, and
            // the + 1 makes the end exclusive.
            const std::int64_t begin = std::max<std::int64_t>(0, first_column * options.hop - halo.before);
            const std::int64_t end = std::min<std::int64_t>(
                n, (first_column + columns - 1) * options.hop + halo.after + 1);
            // In order: the position of the first sample handed over, the length of the whole
            // signal, the first column wanted and the number of columns.
            const SignalPart part{begin, n, first_column, columns};
            const VectorOf<T> samples = x.segment(begin, end - begin);
            ComplexMatrixOf<T> free_part;
            // The transform calls this with the result's size and writes through the view it
            // returns. The view refers to free_part's storage, so the matrix must outlive the call
            // and must not be resized while it is being written.
            const quelm::Destination<T> into = [&](Eigen::Index r, Eigen::Index c) {
                free_part.resize(r, c);
                return quelm::ComplexMatrixOutOf<T>(free_part);
            };
            quelm::wsst(samples, part, kRate, quelm::WaveletType::Morlet, 16, 1e-4, options, into);
            // This overload writes into a matrix that must already have the right shape, so it is
            // sized from the plan's rows beforehand.
            ComplexMatrixOf<T> plan_part(wsst_plan.rows(), columns);
            wsst_plan.execute(samples, part, plan_part);
            EXPECT_TRUE(same<T>(plan_part, free_part));
        }
    }
}

TEST(Plans, SharedByThreadsEqualSerial) {
    const Vector window = quelm::windows::hann(128);
    const long n = 1200;
    // Both plans are const and used by all the threads at once without a lock, so execute must not
    // keep working state in the plan that calls could share.
    const quelm::FsstPlan<double> fourier(kRate, window, 1e-4);
    const quelm::WsstPlan<float> wavelet(kRate, quelm::WaveletType::Morlet, 12, n, 1e-4);
    std::vector<Vector> signals;
    std::vector<quelm::ComplexMatrix> serial;
    std::vector<quelm::ComplexMatrixF> serial_wavelet;
    for (unsigned seed = 0; seed < 4; ++seed) {
        signals.push_back(test_signal(n, seed));
        // The serial results come from the same plans before any thread starts, so a later
        // difference can only stem from running at the same time.
        serial.push_back(fourier.execute(signals.back()).spectrum);
        serial_wavelet.push_back(wavelet.execute(signals.back().cast<float>()).spectrum);
    }
    // Sized before the threads start: each thread assigns only its own element, and the vector
    // never reallocates under them.
    std::vector<quelm::ComplexMatrix> parallel(signals.size());
    std::vector<quelm::ComplexMatrixF> parallel_wavelet(signals.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs; everything else is shared by reference and outlives the threads.
        threads.emplace_back([&, i] {
            parallel[i] = fourier.execute(signals[i]).spectrum;
            parallel_wavelet[i] = wavelet.execute(signals[i].cast<float>()).spectrum;
        });
    }
    // The results may be read only after this, and destroying a thread that was not joined would
    // end the program.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < signals.size(); ++i) {
        EXPECT_TRUE(same<double>(parallel[i], serial[i])) << i;
        EXPECT_TRUE(same<float>(parallel_wavelet[i], serial_wavelet[i])) << i;
    }
}

TEST(Plans, ExecuteReadsAChannelInPlace) {
    // A column of a matrix of channels is executed as a view, as a copy of it would be.
    const Vector window = quelm::windows::hann(64);
    quelm::RealMatrix channels(800, 2);
    channels.col(0) = test_signal(800, 3);
    channels.col(1) = test_signal(800, 4);
    const quelm::FsstPlan<double> plan(kRate, window, 1e-4);
    const quelm::WsstPlan<double> wavelet(kRate, quelm::WaveletType::Bump, 8, 800, 1e-4);
    for (int c = 0; c < 2; ++c) {
        // The copy owns its samples, while channels.col(c) below is an expression that refers to
        // the matrix itself.
        const Vector copy = channels.col(c);
        EXPECT_TRUE(same<double>(plan.execute(channels.col(c)).spectrum,
                                 plan.execute(copy).spectrum));
        EXPECT_TRUE(same<double>(wavelet.execute(channels.col(c)).spectrum,
                                 wavelet.execute(copy).spectrum));
    }
}

TEST(Plans, RefuseArgumentsWhenMadeAndSignalsThatDoNotFit) {
    const Vector window = quelm::windows::hann(64);
    Options bad_order;
    bad_order.order = 3;
    Options bad_hop;
    bad_hop.hop = 0;
    Options short_fft;
    short_fft.fft_size = 32;
    expect_invalid([&] { quelm::FsstPlan<double>(0.0, window, 1e-4); }, "sample_rate");
    // NaN needs a case of its own, since every ordered comparison with it is false and a bare
    // check for negative values would let it through.
    expect_invalid([&] { quelm::FsstPlan<float>(kRate, window, std::nan("")); }, "threshold");
    expect_invalid([&] { quelm::FsstPlan<double>(kRate, window, 1e-4, bad_order); }, "order");
    expect_invalid([&] { quelm::StftPlan<double>(kRate, window, bad_hop); }, "hop");
    expect_invalid([&] { quelm::StftPlan<float>(kRate, Vector::Ones(1)); }, "window");
    // The FFT of 32 is shorter than the window of 64.
    expect_invalid([&] { quelm::FsstPlan<double>(kRate, window, 1e-4, short_fft); }, "fft_size");
    Options deep;
    deep.octaves_below = 17;
    expect_invalid(
        [&] { quelm::WsstPlan<double>(kRate, quelm::WaveletType::Morlet, 8, 100, {}, deep); },
        "octaves_below");
    expect_invalid([&] { quelm::CwtPlan<float>(kRate, quelm::WaveletType::Morlet, 8, -1); },
                   "length");
    // Each error matches the free function's.
    for (const auto& [plan, free] : std::vector<std::pair<std::function<void()>, std::function<void()>>>{
             {[&] { quelm::FsstPlan<double>(kRate, window, 1e-4, bad_order); },
              [&] { quelm::fsst(Vector::Zero(10), kRate, window, 1e-4, bad_order); }},
             {[&] { quelm::WsstPlan<double>(-1.0, quelm::WaveletType::Bump, 8, 10, 1e-4); },
              [&] { quelm::wsst(Vector::Zero(10), -1.0, quelm::WaveletType::Bump, 8, 1e-4); }}}) {
        // Both messages start empty and stay so if nothing is thrown. The check that the plan's
        // message is not empty therefore keeps two missing errors from passing as equal.
        std::string plan_message, free_message;
        try { plan(); } catch (const std::invalid_argument& e) { plan_message = e.what(); }
        try { free(); } catch (const std::invalid_argument& e) { free_message = e.what(); }
        EXPECT_FALSE(plan_message.empty());
        EXPECT_EQ(plan_message, free_message);
    }

    const quelm::WsstPlan<double> wavelet(kRate, quelm::WaveletType::Morlet, 8, 100, 1e-4);
    // The length is checked at execution, because only then is the signal known: 99 samples do not
    // fit a plan made for 100.
    expect_invalid([&] { wavelet.execute(Vector::Zero(99)); }, "made for 100");
    const quelm::FsstPlan<double> fourier(kRate, window, 1e-4);
    // Six samples at the default hop give six columns, so a destination with the right rows but
    // five columns is refused rather than resized.
    quelm::ComplexMatrix wrong(fourier.rows(), 5);
    expect_invalid([&] { fourier.execute(Vector::Zero(6), wrong); }, "destination");
    expect_invalid([&] { fourier.inverse(quelm::ComplexMatrix::Zero(3, 6)); }, "rows");
}

}  // namespace
