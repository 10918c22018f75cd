/*
 * Checks a process-wide cache of FFTW plans: that its transforms are right, that plans are reused,
 * dropped and kept as expected, and that it still works under threads and fork. Random input goes
 * through the cache in fftw_dft, and max_error compares the result with naive_dft, which needs no
 * plan. The tests share one FftwManager instance, so plan counts are taken relative to a starting
 * value, except where cleanup or a small budget has just fixed the contents. Tests that change the
 * budget do so through BudgetScope, so later tests get the old one back.
 */
#include <quelm/fft.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <random>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using quelm::FftwBuffer;
using quelm::FftwManager;
using cplx = std::complex<double>;

// Plain O(n^2) DFT with exponent sign `sign`.
std::vector<cplx> naive_dft(const std::vector<cplx>& x, int sign) {
    // No scaling by 1/n is applied, which matches FFTW: a forward transform followed by a backward
    // one returns n times the input.
    const std::size_t n = x.size();
    std::vector<cplx> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        cplx sum = 0.0;
        for (std::size_t m = 0; m < n; ++m) {
            // The product is reduced modulo n in integers, so the angle stays below one turn and
            // cos and sin keep their accuracy. For n = 1009 and k = m = 1008 the product 1016064
            // becomes 1.
            const double angle = sign * 2.0 * M_PI * static_cast<double>((k * m) % n) / n;
            sum += x[m] * cplx(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// The seed fixes the data, so a test can rebuild the same input and a failure can be repeated.
std::vector<cplx> random_complex(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<cplx> x(n);
    for (cplx& v : x) v = {normal(rng), normal(rng)};
    return x;
}

// Runs execute_dft on x and returns the result.
std::vector<cplx> fftw_dft(const std::vector<cplx>& x, int sign) {
    const int n = static_cast<int>(x.size());
    // Each call has its own pair of buffers, so several threads can call this at once and share
    // nothing but the plan.
    FftwBuffer<fftw_complex> in(n), out(n);
    for (int i = 0; i < n; ++i) {
        in[i][0] = x[i].real();
        in[i][1] = x[i].imag();
    }
    FftwManager::instance().execute_dft(n, in.data(), out.data(), sign);
    std::vector<cplx> y(n);
    for (int i = 0; i < n; ++i) y[i] = {out[i][0], out[i][1]};
    return y;
}

// Largest absolute difference between matching entries. The length comes from a, so b must have at
// least as many entries.
double max_error(const std::vector<cplx>& a, const std::vector<cplx>& b) {
    double e = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) e = std::max(e, std::abs(a[i] - b[i]));
    return e;
}

TEST(FftwManager, OnePlanPerLengthAndKind) {
    FftwManager& fft = FftwManager::instance();
    // Earlier tests may have left plans in the shared cache, so the counts below are relative to
    // this one.
    const std::size_t before = fft.size();
    const int n = 37;
    FftwBuffer<double> real(n);
    // A real input of n samples has n / 2 + 1 independent bins, here 19 for n = 37.
    FftwBuffer<fftw_complex> half(n / 2 + 1), a(n), b(n);
    for (int i = 0; i < n; ++i) real[i] = 1.0;
    fft.execute_r2c(n, real.data(), half.data());
    FftwBuffer<double> other(n);
    FftwBuffer<fftw_complex> other_half(n / 2 + 1);
    for (int i = 0; i < n; ++i) other[i] = i;
    fft.execute_r2c(n, other.data(), other_half.data());
    EXPECT_EQ(fft.size(), before + 1);
    // Each call transformed its own arrays.
    EXPECT_NEAR(half[0][0], n, 1e-12);
    // Bin 0 is the plain sum of the input: 37 for the ones, and 0 + 1 + ... + 36 = 666 for the
    // ramp. Output written to the wrong array would show here.
    EXPECT_NEAR(other_half[0][0], n * (n - 1) / 2.0, 1e-9);

    fft.execute_c2r(n, half.data(), real.data());
    EXPECT_EQ(fft.size(), before + 2);
    // The contents of a and b do not matter here, only the plan count: each direction adds one
    // plan, which takes the total from 2 to 4.
    fft.execute_dft(n, a.data(), b.data(), FFTW_FORWARD);
    fft.execute_dft(n, a.data(), b.data(), FFTW_BACKWARD);
    EXPECT_EQ(fft.size(), before + 4);
    // Any sign but -1 shares the backward plan; flags play no part.
    EXPECT_EQ(fft.get_dft_plan(n, a.data(), b.data(), 1).get(),
              fft.get_dft_plan(n, a.data(), b.data(), 7).get());
    EXPECT_EQ(fft.create_r2c_plan(n, real.data(), half.data(), FFTW_MEASURE).get(),
              fft.get_r2c_plan(n, real.data(), half.data()).get());
    EXPECT_EQ(fft.size(), before + 4);
}

TEST(FftwManager, RealRoundTripReturnsNTimesTheInput) {
    // Covers a single sample, the shortest even length, an odd length, a power of two and a longer
    // composite length.
    for (int n : {1, 2, 15, 64, 1000}) {
        FftwBuffer<double> x(n), y(n);
        FftwBuffer<fftw_complex> spectrum(n / 2 + 1);
        for (int i = 0; i < n; ++i) x[i] = std::sin(0.3 * i) + 0.01 * i;
        FftwManager::instance().execute_r2c(n, x.data(), spectrum.data());
        FftwManager::instance().execute_c2r(n, spectrum.data(), y.data());
        // The result is itself n times the input, so the tolerance grows with n squared: 1e-6 at n
        // = 1000.
        for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], n * x[i], 1e-12 * n * n) << n;
    }
}

TEST(FftwManager, ComplexTransformsMatchTheDefinition) {
    for (int n : {1, 8, 45}) {
        const auto x = random_complex(n, n);
        EXPECT_LT(max_error(fftw_dft(x, FFTW_FORWARD), naive_dft(x, -1)), 1e-12 * n);
        EXPECT_LT(max_error(fftw_dft(x, FFTW_BACKWARD), naive_dft(x, +1)), 1e-12 * n);
    }
}

TEST(FftwManager, LengthsBelowOneAreRejectedWithoutPlanning) {
    FftwManager& fft = FftwManager::instance();
    FftwBuffer<double> real(1);
    FftwBuffer<fftw_complex> cx(1), cy(1);
    // Counted before the rejected calls, so a plan cached ahead of the length check would show as
    // a difference afterwards.
    const std::size_t before = fft.size();
    for (int n : {0, -3}) {
        EXPECT_THROW(fft.execute_r2c(n, real.data(), cx.data()), std::invalid_argument);
        EXPECT_THROW(fft.execute_c2r(n, cx.data(), real.data()), std::invalid_argument);
        EXPECT_THROW(fft.execute_dft(n, cx.data(), cy.data(), FFTW_FORWARD), std::invalid_argument);
    }
    EXPECT_EQ(fft.size(), before);
    // The message must carry the rejected length, so that a caller can tell which value was wrong.
    try {
        fft.execute_r2c(0, real.data(), cx.data());
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("got 0"), std::string::npos) << e.what();
    }
    // An empty plan obtained directly is cached but never executed.
    const quelm::FftwPlan empty = fft.get_dft_plan(0, cx.data(), cy.data(), FFTW_FORWARD);
    EXPECT_TRUE(empty.empty());
    // There is no result to compare: the test passes if execute returns normally for an empty
    // plan.
    fft.execute(empty);
}

TEST(FftwManager, CleanupEmptiesTheCacheAndPlansAgain) {
    FftwManager& fft = FftwManager::instance();
    const auto x = random_complex(24, 3);
    const auto before = fftw_dft(x, FFTW_FORWARD);
    fft.cleanup();
    EXPECT_EQ(fft.size(), 0u);
    EXPECT_LT(max_error(fftw_dft(x, FFTW_FORWARD), before), 1e-12);
    // An absolute count works here because the cache was just emptied and a single length and
    // direction has been used since.
    EXPECT_EQ(fft.size(), 1u);
}

TEST(FftwManager, ManyThreadsAskingForOneNewLengthShareOnePlan) {
    FftwManager& fft = FftwManager::instance();
    const int n = 1009;  // prime, planned by no other test
    const std::size_t before = fft.size();
    constexpr int threads = 8;
    // outputs gets its full size before the threads start, so each thread assigns to its own
    // element and the vector never reallocates under them.
    std::vector<std::vector<cplx>> inputs, outputs(threads);
    for (int t = 0; t < threads; ++t) inputs.push_back(random_complex(n, 100 + t));
    // A start gate: each thread counts itself in and yields until all eight have arrived, so their
    // first requests for the new length overlap as much as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            outputs[t] = fftw_dft(inputs[t], FFTW_FORWARD);
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(fft.size(), before + 1);
    for (int t = 0; t < threads; ++t) {
        EXPECT_LT(max_error(outputs[t], naive_dft(inputs[t], -1)), 1e-9) << "thread " << t;
    }
}

TEST(FftwManager, DifferentLengthsRunConcurrently) {
    const std::vector<int> lengths = {16, 100, 243, 512, 777, 1024};
    std::vector<std::vector<cplx>> inputs, serial;
    for (int n : lengths) {
        inputs.push_back(random_complex(n, n));
        serial.push_back(fftw_dft(inputs.back(), FFTW_BACKWARD));
    }
    // Four threads for each of the six lengths, 24 in all. Thread t takes length t % 6, so threads
    // 0, 6, 12 and 18 all transform 16 samples.
    std::vector<double> errors(lengths.size() * 4, 0.0);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < errors.size(); ++t) {
        pool.emplace_back([&, t] {
            const std::size_t i = t % lengths.size();
            for (int repeat = 0; repeat < 20; ++repeat) {
                errors[t] = std::max(errors[t], max_error(fftw_dft(inputs[i], FFTW_BACKWARD), serial[i]));
            }
        });
    }
    for (auto& th : pool) th.join();
    // The tolerance is zero: a threaded run must reproduce the serial result exactly, so even a
    // slight disturbance from another thread counts.
    for (double e : errors) EXPECT_EQ(e, 0.0);
}

}  // namespace

namespace {

// Restores the cache's budget when a test ends.
class BudgetScope {
public:
    // saved_ is initialised before the body runs, so it holds the old budget and not the new one.
    explicit BudgetScope(std::size_t bytes) : saved_(FftwManager::instance().memory_budget()) {
        FftwManager::instance().set_memory_budget(bytes);
    }
    ~BudgetScope() { FftwManager::instance().set_memory_budget(saved_); }

private:
    std::size_t saved_;
};

TEST(FftwManagerBudget, DropsLeastRecentlyUsedPlansPastTheBudget) {
    FftwManager& fft = FftwManager::instance();
    // Room for about three plans of these lengths.
    const BudgetScope budget(3 * FftwManager::plan_bytes(306) + 1000);
    // No plan has been requested since the budget changed, so this shows that lowering it trims
    // the cache at once.
    EXPECT_LE(fft.cached_bytes(), fft.memory_budget());
    const std::vector<int> lengths = {301, 302, 303, 304, 305, 306};
    for (int n : lengths) {
        const auto x = random_complex(n, n);
        EXPECT_LT(max_error(fftw_dft(x, FFTW_FORWARD), naive_dft(x, -1)), 1e-9 * n);
        EXPECT_LE(fft.cached_bytes(), fft.memory_budget());
    }
    // From the fourth length on, each new plan pushes out the oldest: 304 replaces 301, 305
    // replaces 302 and 306 replaces 303.
    EXPECT_EQ(fft.size(), 3u);
    // The three most recent remain: asking for them plans nothing.
    FftwBuffer<fftw_complex> a(307), b(307);
    for (int n : {304, 305, 306}) {
        const std::size_t before = fft.size();
        fft.get_dft_plan(n, a.data(), b.data(), FFTW_FORWARD);
        EXPECT_EQ(fft.size(), before) << n;
    }
    // A use refreshes a plan: 304 was used last, so 305 goes first.
    const quelm::FftwPlan kept = fft.get_dft_plan(304, a.data(), b.data(), FFTW_FORWARD);
    fft.get_dft_plan(307, a.data(), b.data(), FFTW_FORWARD);
    // Equal pointers mean a cache hit. While kept holds the old plan, a newly made one cannot have
    // the same address.
    EXPECT_EQ(kept.get(), fft.get_dft_plan(304, a.data(), b.data(), FFTW_FORWARD).get());
}

TEST(FftwManagerBudget, APlanHeldByACallerSurvivesAndStaysCached) {
    FftwManager& fft = FftwManager::instance();
    // Declared before held, so the plan handle is released first and the old budget comes back
    // last.
    const BudgetScope budget(0);
    EXPECT_EQ(fft.size(), 0u);
    const int n = 2000;
    FftwBuffer<fftw_complex> in(n), out(n);
    const quelm::FftwPlan held = fft.get_dft_plan(n, in.data(), out.data(), FFTW_BACKWARD);
    // A budget of 0 keeps only plans in use: this one stays, the next ones go once unused.
    for (int m = 2001; m < 2010; ++m) fft.get_dft_plan(m, in.data(), out.data(), FFTW_BACKWARD);
    EXPECT_EQ(held.get(), fft.get_dft_plan(n, in.data(), out.data(), FFTW_BACKWARD).get());
    // The held plan, plus at most one unused plan left from the latest request.
    EXPECT_LE(fft.size(), 2u);
    const auto x = random_complex(n, 5);
    for (int i = 0; i < n; ++i) {
        in[i][0] = x[i].real();
        in[i][1] = x[i].imag();
    }
    // Runs the raw plan through FFTW itself, without the manager, so a plan destroyed while held
    // could not pass unnoticed.
    fftw_execute_dft(held.get(), in.data(), out.data());
    std::vector<cplx> y(n);
    for (int i = 0; i < n; ++i) y[i] = {out[i][0], out[i][1]};
    EXPECT_LT(max_error(y, naive_dft(x, +1)), 1e-9 * n);
}

// The engine's way: one plan fetched per call, run by several threads on their own arrays while
// other threads make and drop plans of other lengths.
TEST(FftwManagerBudget, PlansRunOnManyThreadsWhileOthersAreDropped) {
    FftwManager& fft = FftwManager::instance();
    const BudgetScope budget(4 * FftwManager::plan_bytes(1500));
    const int n = 1201;
    const auto x = random_complex(n, 11);
    const auto want = naive_dft(x, -1);
    FftwBuffer<fftw_complex> plan_in(n), plan_out(n);
    const quelm::FftwPlan plan = fft.get_dft_plan(n, plan_in.data(), plan_out.data(), FFTW_FORWARD);
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 2; ++t) {
        churn.emplace_back([&, t] {
            // One thread walks the even lengths from 1300 to 1700 and the other the odd ones, then
            // both start again. They never ask for the same length or for 1201, and the range is
            // far too wide for the budget, so plans keep being dropped.
            for (int m = 1300 + t; !stop.load(); m += 2) {
                if (m > 1700) m = 1300 + t;
                fftw_dft(random_complex(m, m), FFTW_BACKWARD);
            }
        });
    }
    std::vector<double> errors(4, 0.0);
    std::vector<std::thread> runners;
    for (int t = 0; t < 4; ++t) {
        runners.emplace_back([&, t] {
            FftwBuffer<fftw_complex> in(n), out(n);
            for (int repeat = 0; repeat < 30; ++repeat) {
                for (int i = 0; i < n; ++i) {
                    in[i][0] = x[i].real();
                    in[i][1] = x[i].imag();
                }
                // FFTW lets threads run one plan at the same time through this call if each passes
                // its own arrays, aligned like those it was planned with. Both sets come from
                // FftwBuffer.
                fftw_execute_dft(plan.get(), in.data(), out.data());
                std::vector<cplx> y(n);
                for (int i = 0; i < n; ++i) y[i] = {out[i][0], out[i][1]};
                errors[t] = std::max(errors[t], max_error(y, want));
            }
        });
    }
    // The runners are joined first so that plans keep being dropped during all their repeats. stop
    // must be set before joining churn, whose loops end on nothing else.
    for (auto& th : runners) th.join();
    stop = true;
    for (auto& th : churn) th.join();
    for (double e : errors) EXPECT_LT(e, 1e-9 * n);
    // The plan for n is still held here and cannot be freed, so the cache may exceed its budget by
    // that one plan.
    EXPECT_LE(fft.cached_bytes(), fft.memory_budget() + FftwManager::plan_bytes(n));
}

TEST(FftwManagerBudget, CleanupKeepsPlansThatCallersHold) {
    FftwManager& fft = FftwManager::instance();
    const int n = 777;
    FftwBuffer<fftw_complex> in(n), out(n);
    const quelm::FftwPlan held = fft.get_dft_plan(n, in.data(), out.data(), FFTW_FORWARD);
    fft.cleanup();
    // Unlike trimming to a budget, cleanup also removes held plans from the cache. The handle
    // alone keeps this one alive for the run below.
    EXPECT_EQ(fft.size(), 0u);
    const auto x = random_complex(n, 2);
    for (int i = 0; i < n; ++i) {
        in[i][0] = x[i].real();
        in[i][1] = x[i].imag();
    }
    fftw_execute_dft(held.get(), in.data(), out.data());
    std::vector<cplx> y(n);
    for (int i = 0; i < n; ++i) y[i] = {out[i][0], out[i][1]};
    EXPECT_LT(max_error(y, naive_dft(x, -1)), 1e-9 * n);
}

// A child forked while other threads plan must find the cache's locks free: each child plans a
// length of its own. A deadlocked child is ended by an alarm and counted.
TEST(FftwManagerFork, ChildrenForkedWhilePlanningCanPlan) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> planners;
    for (int t = 0; t < 2; ++t) {
        planners.emplace_back([&, t] {
            // The length only grows, and one thread takes odd values while the other takes even
            // ones, so each request is for a new length and the planners keep planning while the
            // forks happen.
            for (int m = 20001 + t; !stop.load(); m += 2) {
                FftwBuffer<fftw_complex> in(m), out(m);
                FftwManager::instance().get_dft_plan(m, in.data(), out.data(), FFTW_FORWARD);
            }
        });
    }
    int failed = 0;
    constexpr int children = 40;
    for (int k = 0; k < children; ++k) {
        // The child gets only the forking thread. A lock held by a planner at that moment would
        // stay locked in the child forever, as its owner does not exist there.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The default action of the alarm signal ends the process, so a child stuck on a lock
            // dies after five seconds and the parent's waitpid returns.
            alarm(5);
            // Odd lengths from 3 for k = 0 to 81 for k = 39, short enough that the direct sum
            // costs next to nothing.
            const auto x = random_complex(3 + 2 * k, k);
            const bool right = max_error(fftw_dft(x, FFTW_FORWARD), naive_dft(x, -1)) < 1e-9;
            // The verdict travels in the exit status, because a failed expectation in the child
            // would not reach the parent's results. _exit also skips the exit handlers and static
            // destructors copied from the parent.
            _exit(right ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The exit code means something only after a normal exit, so that is tested first. A child
        // ended by the alarm fails this first test.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    stop = true;
    for (auto& th : planners) th.join();
    EXPECT_EQ(failed, 0) << "of " << children << " children";
}

TEST(FftwManagerMemory, FailedBuffersNameTheirBytes) {
    try {
        // 2^40 elements of 16 bytes make 2^44 = 17592186044416 bytes, the number the message must
        // contain. The count alone would not match.
        FftwBuffer<fftw_complex> huge(std::size_t{1} << 40);
        FAIL() << "allocated 16 TiB";
    } catch (const std::bad_alloc& e) {
        EXPECT_NE(std::string(e.what()).find("17592186044416 bytes"), std::string::npos)
            << e.what();
    }
}

}  // namespace
