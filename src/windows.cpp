#include "quelm/windows.hpp"

#include <cmath>

namespace quelm::windows {

namespace {

using quelm::detail::two_pi;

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

double detail::bessel_i0(double x) {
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

Vector kaiser(long length, double beta) {
    Vector w;
    if (trivial_window(length, w)) return w;
    const double den = detail::bessel_i0(beta);
    const double last = static_cast<double>(length - 1);
    w.resize(length);
    for (long n = 0; n < length; ++n) {
        const double nd = static_cast<double>(n);
        const double r = (nd + nd) / last - 1.0;
        const double a = std::sqrt(1.0 - r * r) * beta;
        w[n] = detail::bessel_i0(a) / den;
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
