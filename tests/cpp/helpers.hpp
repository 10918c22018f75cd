// Helpers shared by the native tests: seeded random data and exception checks.
#pragma once

#include <quelm/types.hpp>

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace quelm::testing {

inline constexpr double kPi = 3.141592653589793;

// Standard normal samples, the same for the same seed.
inline Vector random_vector(Eigen::Index n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    Vector v(n);
    for (Eigen::Index i = 0; i < n; ++i) v[i] = normal(rng);
    return v;
}

inline ComplexMatrix random_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    ComplexMatrix m(rows, cols);
    for (Eigen::Index j = 0; j < cols; ++j) {
        for (Eigen::Index i = 0; i < rows; ++i) m(i, j) = {normal(rng), normal(rng)};
    }
    return m;
}

// Expects `call` to throw std::invalid_argument whose message contains `fragment`.
inline void expect_invalid(const std::function<void()>& call, const std::string& fragment) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected one mentioning \"" << fragment << "\"";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
    }
}

}  // namespace quelm::testing
