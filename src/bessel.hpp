// The Bessel function the Kaiser window is made of.
#pragma once

namespace quelm::windows {

namespace detail {
// Modified Bessel function of the first kind, order zero, to double precision (inf past about
// 713), and its exponentially scaled form exp(-|x|) I0(x), finite for every finite x.
double bessel_i0(double x);
double bessel_i0e(double x);
}  // namespace detail

}  // namespace quelm::windows
