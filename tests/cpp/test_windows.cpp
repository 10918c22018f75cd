/*
 * Checks window functions (Kaiser, Hamming, Hann, Gaussian) and the Bessel functions in
 * bessel.hpp. A table pairs a deferred window call with its expected samples, and one loop builds
 * and compares each entry. The remaining tests cover rules that hold across lengths and
 * parameters: empty results, defaults, symmetry and failed allocation. The tests share no mutable
 * state, so they can run in any order.
 */
#include <quelm/windows.hpp>
#include "bessel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

using quelm::Vector;
namespace w = quelm::windows;

struct WindowCase {
    std::string name;
    std::function<Vector()> make;
    std::vector<double> expected;
    // Absolute bound per sample; 0.0 demands exact equality.
    double tolerance;
};

// Hann and Hamming divide by n - 1: hann(4) at sample 1 is 0.5 - 0.5 cos(2 pi / 3) = 0.75. Length
// one would divide by zero there, so its expected value is pinned to 1.0. A Gaussian sigma of zero
// or less means n / 6: for n = 5, one step from the centre gives exp(-0.72) = 0.48675.
std::vector<WindowCase> window_cases() {
    const double e2 = std::exp(-2.0), e05 = std::exp(-0.5);
    return {
        {"hann2", [] { return w::hann(2); }, {0.0, 0.0}, 0.0},
        {"hann3", [] { return w::hann(3); }, {0.0, 1.0, 0.0}, 0.0},
        {"hann4", [] { return w::hann(4); }, {0.0, 0.75, 0.75, 0.0}, 1e-15},
        {"hamming2", [] { return w::hamming(2); }, {0.08, 0.08}, 1e-15},
        {"hamming5", [] { return w::hamming(5); }, {0.08, 0.54, 1.0, 0.54, 0.08}, 1e-15},
        {"kaiser4_beta0", [] { return w::kaiser(4, 0.0); }, {1.0, 1.0, 1.0, 1.0}, 0.0},
        {"kaiser2", [] { return w::kaiser(2, 8.6); }, {0.0013325139979024, 0.0013325139979024}, 1e-15},
        {"kaiser5",
         [] { return w::kaiser(5, 8.6); },
         {0.0013325139979024, 0.3403936224401885, 1.0, 0.3403936224401885, 0.0013325139979024},
         1e-15},
        {"gaussian5_default",
         [] { return w::gaussian(5, 0.0); },
         {0.056134762834134, 0.486752255959972, 1.0, 0.486752255959972, 0.056134762834134},
         1e-14},
        {"gaussian5_sigma1", [=] { return w::gaussian(5, 1.0); }, {e2, e05, 1.0, e05, e2}, 1e-16},
        {"gaussian2_default", [] { return w::gaussian(2, 0.0); }, {0.32465246735835, 0.32465246735835}, 1e-13},
        {"kaiser1", [] { return w::kaiser(1, 0.0); }, {1.0}, 0.0},
        {"gaussian1", [] { return w::gaussian(1, -3.0); }, {1.0}, 0.0},
        {"hann1", [] { return w::hann(1); }, {1.0}, 0.0},
        {"hamming1", [] { return w::hamming(1); }, {1.0}, 0.0},
    };
}

TEST(Windows, ValuesMatchTheirFormulas) {
    for (const WindowCase& c : window_cases()) {
        SCOPED_TRACE(c.name);
        const Vector got = c.make();
        // Must be fatal, since the loop below indexes got up to the expected length.
        ASSERT_EQ(got.size(), static_cast<Eigen::Index>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(got[i], c.expected[i], c.tolerance) << "sample " << i;
        }
    }
}

TEST(Windows, LengthsBelowOneGiveEmptyWindows) {
    for (long n : {0L, -5L}) {
        EXPECT_EQ(w::kaiser(n, 8.6).size(), 0);
        EXPECT_EQ(w::hamming(n).size(), 0);
        EXPECT_EQ(w::hann(n).size(), 0);
        EXPECT_EQ(w::gaussian(n, 0.0).size(), 0);
    }
}

TEST(Windows, ShapeParameterRules) {
    EXPECT_EQ(w::kaiser(33, -8.6), w::kaiser(33, 8.6));
    // Any sigma not above zero selects the same default width.
    EXPECT_EQ(w::gaussian(5, -1.0), w::gaussian(5, 0.0));
    EXPECT_DOUBLE_EQ(w::detail::bessel_i0(8.6), 750.4611595631661);
    EXPECT_EQ(w::detail::bessel_i0(0.0), 1.0);
    // Odd lengths put exactly 1.0 at the centre.
    EXPECT_EQ(w::kaiser(7, 5.0)[3], 1.0);
    EXPECT_EQ(w::gaussian(7, 2.0)[3], 1.0);
}

TEST(Windows, BesselFunctionHoldsForEveryArgument) {
    // Against the standard library's I0 while it is finite (to about 713).
    for (const double x : {0.0, 0.5, 7.9, 8.0, 8.1, 30.0, 100.0, 300.0, 700.0}) {
        EXPECT_NEAR(w::detail::bessel_i0(x) / std::cyl_bessel_i(0.0, x), 1.0, 4e-15) << x;
        // The looser bound leaves room for the rounding of exp(x), which itself overflows just
        // above x = 709.
        EXPECT_NEAR(w::detail::bessel_i0e(x) * std::exp(x) / std::cyl_bessel_i(0.0, x), 1.0,
                    1e-14) << x;
    }
    // Beyond, exp(-x) I0(x) against its asymptotic series 1 + 1/(8x) + 9/(2 (8x)^2) + ...
    for (const double x : {1e3, 1e5, 1e300}) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 20; ++k) {
            // Successive factors give 1/(8x), then 9/(2 (8x)^2); at x = 1000 the sum starts 1 +
            // 1.25e-4 + 7.0e-8. The series diverges in the long run, but for these x all 19 terms
            // still shrink.
            term *= (2.0 * k - 1.0) * (2.0 * k - 1.0) / (k * 8.0 * x);
            sum += term;
        }
        EXPECT_NEAR(w::detail::bessel_i0e(x) * std::sqrt(2.0 * 3.141592653589793 * x) / sum, 1.0,
                    1e-15) << x;
    }
    // Evenness requires the scaling to be exp(-|x|).
    EXPECT_EQ(w::detail::bessel_i0e(-3.0), w::detail::bessel_i0e(3.0));
}

TEST(Windows, AreSymmetric) {
    for (long n : {2L, 7L, 64L, 255L}) {
        for (const Vector& v : {w::kaiser(n, 8.6), w::hamming(n), w::hann(n), w::gaussian(n, 0.0)}) {
            EXPECT_NEAR((v - v.reverse()).cwiseAbs().maxCoeff(), 0.0, 1e-14) << n;
        }
    }
}

TEST(Windows, UnallocatableLengthThrowsBadAlloc) {
    // 2^62 doubles take 2^65 bytes, more than a 64-bit size can hold, so an unchecked product
    // would wrap to zero.
    EXPECT_THROW(w::hann(1L << 62), std::bad_alloc);
    EXPECT_THROW(w::kaiser(std::numeric_limits<long>::max(), 8.6), std::bad_alloc);
}

}  // namespace
