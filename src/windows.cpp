#include "quelm/windows.hpp"
#include "bessel.hpp"
#include "common.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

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
    // A length no process can hold fails here, naming its bytes, before anything is allocated.
    quelm::detail::require_allocatable(static_cast<double>(length) * sizeof(double));
    return false;
}

// Sample positions 0 .. N-1 as exact doubles.
Vector positions(long length) {
    return Vector::LinSpaced(length, 0.0, static_cast<double>(length - 1));
}

// Chebyshev coefficients of exp(-x) I0(x), the exponentially scaled Bessel function, on [0, 8] in
// x/2 - 2, and of exp(-x) sqrt(x) I0(x) on (8, inf) in 32/x - 2: Cephes' tables, which NumPy's i0
// uses too. Highest order first; each gives double precision on its interval.
constexpr double i0_near[] = {
    -4.4153416464793395e-18, 3.3307945188222384e-17, -2.431279846547955e-16,
    1.715391285555133e-15, -1.1685332877993451e-14, 7.676185498604936e-14,
    -4.856446783111929e-13, 2.95505266312964e-12, -1.726826291441556e-11,
    9.675809035373237e-11, -5.189795601635263e-10, 2.6598237246823866e-09,
    -1.300025009986248e-08, 6.046995022541919e-08, -2.670793853940612e-07,
    1.1173875391201037e-06, -4.4167383584587505e-06, 1.6448448070728896e-05,
    -5.754195010082104e-05, 0.00018850288509584165, -0.0005763755745385824,
    0.0016394756169413357, -0.004324309995050576, 0.010546460394594998,
    -0.02373741480589947, 0.04930528423967071, -0.09490109704804764,
    0.17162090152220877, -0.3046826723431984, 0.6767952744094761,
};
constexpr double i0_far[] = {
    -7.233180487874754e-18, -4.830504485944182e-18, 4.46562142029676e-17,
    3.461222867697461e-17, -2.8276239805165836e-16, -3.425485619677219e-16,
    1.7725601330565263e-15, 3.8116806693526224e-15, -9.554846698828307e-15,
    -4.150569347287222e-14, 1.54008621752141e-14, 3.8527783827421426e-13,
    7.180124451383666e-13, -1.7941785315068062e-12, -1.3215811840447713e-11,
    -3.1499165279632416e-11, 1.1889147107846439e-11, 4.94060238822497e-10,
    3.3962320257083865e-09, 2.266668990498178e-08, 2.0489185894690638e-07,
    2.8913705208347567e-06, 6.889758346916825e-05, 0.0033691164782556943,
    0.8044904110141088,
};

template <std::size_t N>
double chebyshev_series(double x, const double (&coefficients)[N]) {
    double b0 = coefficients[0];
    double b1 = 0.0;
    double b2 = 0.0;
    for (std::size_t i = 1; i < N; ++i) {
        b2 = b1;
        b1 = b0;
        b0 = x * b1 - b2 + coefficients[i];
    }
    return 0.5 * (b0 - b2);
}

}  // namespace

double detail::bessel_i0e(double x) {
    x = std::fabs(x);
    if (x <= 8.0) return chebyshev_series(0.5 * x - 2.0, i0_near);
    return chebyshev_series(32.0 / x - 2.0, i0_far) / std::sqrt(x);
}

double detail::bessel_i0(double x) { return std::exp(std::fabs(x)) * bessel_i0e(x); }

Vector kaiser(long length, double beta) {
    Vector w;
    if (trivial_window(length, w)) return w;
    w.resize(length);
    if (!std::isfinite(beta)) return w.setConstant(std::numeric_limits<double>::quiet_NaN());
    beta = std::fabs(beta);
    // I0(a) / I0(beta) as exp(a - beta) I0e(a) / I0e(beta): with a <= beta nothing overflows, for
    // every finite beta.
    const double den = detail::bessel_i0e(beta);
    const double last = static_cast<double>(length - 1);
    for (long n = 0; n < length; ++n) {
        const double nd = static_cast<double>(n);
        const double r = (nd + nd) / last - 1.0;
        const double a = std::sqrt(1.0 - r * r) * beta;
        w[n] = std::exp(a - beta) * (detail::bessel_i0e(a) / den);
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
