#include "quelm/windows.hpp"

#include <cmath>
#include <stdexcept>

namespace quelm::windows {

namespace {

constexpr double two_pi = 6.283185307179586;

// Handles the lengths below 2 shared by every window; returns true when `out` is final.
bool trivial_window(long length, Vector& out) {
    if (length <= 0) {
        out = Vector();
        return true;
    }
    if (length == 1) {
        out = Vector::Ones(1);
        return true;
    }
    return false;
}

// Sample positions 0 .. N-1 as exact doubles.
Vector positions(long length) {
    return Vector::LinSpaced(length, 0.0, static_cast<double>(length - 1));
}

}  // namespace

namespace {

// The power series of I0, at most 49 terms: accurate while its terms peak well before the 49th
// (|x| up to 30), too small beyond.
double bessel_i0_series(double x) {
    const double h = x * 0.5;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 49; ++k) {
        const double q = h / k;
        term *= q * q;
        sum += term;
        if (term < sum * 1e-15) break;
    }
    return sum;
}

constexpr double series_limit = 30.0;

// exp(-x) I0(x) for x > series_limit by its asymptotic expansion
// (1 / sqrt(2 pi x)) sum_k ((2k-1)!!)^2 / (k! (8x)^k), whose terms fall below 1e-17 of the sum
// within twenty of them there.
double scaled_bessel_i0_large(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 40; ++k) {
        const double odd = 2.0 * k - 1.0;
        term *= (odd * odd) / (8.0 * k * x);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum / std::sqrt(two_pi * x);
}

}  // namespace

double detail::bessel_i0(double x) { return bessel_i0_series(x); }

Vector kaiser(long length, double beta) {
    if (!std::isfinite(beta)) {
        throw std::invalid_argument("kaiser beta must be finite, got " +
                                    quelm::detail::format_double(beta));
    }
    Vector w;
    if (trivial_window(length, w)) return w;
    const double last = static_cast<double>(length - 1);
    w.resize(length);
    const double shape = std::fabs(beta);
    if (shape <= series_limit) {
        const double den = detail::bessel_i0(beta);
        for (long n = 0; n < length; ++n) {
            const double nd = static_cast<double>(n);
            const double r = (nd + nd) / last - 1.0;
            const double a = std::sqrt(1.0 - r * r) * beta;
            w[n] = detail::bessel_i0(a) / den;
        }
        return w;
    }
    // I0(beta) overflows for a large beta: the ratio is exp(a - beta) I0e(a) / I0e(beta), with
    // I0e the exponentially scaled function, which stays finite.
    const double den = scaled_bessel_i0_large(shape);
    for (long n = 0; n < length; ++n) {
        const double nd = static_cast<double>(n);
        const double r = (nd + nd) / last - 1.0;
        const double a = std::sqrt(1.0 - r * r) * shape;
        const double scaled = (a > series_limit) ? scaled_bessel_i0_large(a)
                                                 : bessel_i0_series(a) * std::exp(-a);
        w[n] = std::exp(a - shape) * (scaled / den);
    }
    return w;
}

Vector hamming(long length) {
    Vector w;
    if (trivial_window(length, w)) return w;
    const double last = static_cast<double>(length - 1);
    return 0.54 - 0.46 * ((positions(length) * two_pi) / last).array().cos();
}

Vector hann(long length) {
    Vector w;
    if (trivial_window(length, w)) return w;
    const double last = static_cast<double>(length - 1);
    return 0.5 * (1.0 - ((positions(length) * two_pi) / last).array().cos());
}

Vector gaussian(long length, double sigma) {
    Vector w;
    if (trivial_window(length, w)) return w;
    // A NaN sigma fails `sigma <= 0` and passes through unchanged.
    const double width = (sigma <= 0.0) ? static_cast<double>(length) / 6.0 : sigma;
    const double centre = static_cast<double>(length - 1) * 0.5;
    const Eigen::ArrayXd t = (positions(length).array() - centre) / width;
    return ((t * t) * -0.5).exp();
}

}  // namespace quelm::windows
