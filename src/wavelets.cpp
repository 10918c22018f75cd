#include "wavelets.hpp"

#include <algorithm>

namespace quelm {

const detail::WaveletFacts& detail::wavelet_facts(WaveletType type) {
    static const WaveletFacts morlet{morlet_centre,
                                     {0.0, morlet_centre + morlet_negligible_reach},
                                     morlet_band_reach,
                                     {0.954929658551372, 1.0},
                                     8.0};
    static const WaveletFacts bump{bump_centre,
                                   {bump_centre - bump_width, bump_centre + bump_width},
                                   bump_width,
                                   {bump_centre / two_pi, bump_width},
                                   1200.0};
    static const WaveletFacts morse = [] {
        // Where the shape falls below `ratio` of its peak on either side, by bisection in log u.
        const double peak = morse_shape(morse_centre);
        const auto edge = [&](double ratio, double towards) {
            double inside = morse_centre, outside = morse_centre;
            while (morse_shape(outside) > ratio * peak) outside *= towards;
            for (int i = 0; i < 200; ++i) {
                const double middle = std::sqrt(inside * outside);
                (morse_shape(middle) > ratio * peak ? inside : outside) = middle;
            }
            return outside;
        };
        const double reach =
            std::max(morse_centre - edge(1e-10, 0.5), edge(1e-10, 2.0) - morse_centre);
        // Its kernel and its derivative's keep all but 1e-13 of their l1 mass within 30 s
        // (computed numerically).
        return WaveletFacts{morse_centre,
                            {edge(1e-16, 0.5), edge(1e-16, 2.0)},
                            reach,
                            {morse_centre / two_pi, reach},
                            30.0};
    }();
    if (type == WaveletType::Bump) return bump;
    if (type == WaveletType::Morse) return morse;
    return morlet;
}

WaveletParams get_wavelet_params(WaveletType type) { return detail::wavelet_facts(type).params; }

double detail::wavelet_shape(WaveletType type, double u) {
    if (!(u > 0.0)) return 0.0;
    if (type == WaveletType::Bump) return bump_shape(u);
    if (type == WaveletType::Morse) return morse_shape(u);
    return morlet_shape(u);
}

double detail::wavelet_centre(WaveletType type) { return wavelet_facts(type).centre; }

std::pair<double, double> detail::wavelet_support(WaveletType type) {
    return wavelet_facts(type).support;
}

Eigen::ArrayXd detail::signed_bins(long n) {
    Eigen::ArrayXd bins(n);
    for (long k = 0; k < n; ++k) bins[k] = static_cast<double>(k <= n / 2 ? k : k - n);
    return bins;
}

detail::MorletBins::MorletBins(long n, double scale_, double dt, double omega0_)
    : scale(scale_),
      omega0(omega0_),
      amplitude(std::sqrt(scale_ * dt) * pi_to_minus_quarter),
      radians_per_bin(two_pi / static_cast<double>(n)) {
    const long positive_end = n / 2 + 1;
    const double last =
        std::floor((omega0 + morlet_underflow_reach) / (scale * radians_per_bin)) + 2.0;
    end = (last >= static_cast<double>(positive_end) || !(last >= 1.0))
              ? positive_end
              : static_cast<long>(last);
    if (end < 1) end = 1;
}

detail::BumpBins::BumpBins(long n, double scale_, double dt, double mu_, double sigma_)
    : scale(scale_),
      mu(mu_),
      sigma(sigma_),
      amplitude(std::sqrt(scale_ * dt) * bump_amplitude),
      radians_per_bin(two_pi / static_cast<double>(n)),
      end(n / 2 + 1) {
    const double per_bin = radians_per_bin * scale;  // u = s omega grows by this per bin
    if (per_bin > 0.0) {
        const double first = std::floor((mu - sigma) / per_bin);
        const double last = std::ceil((mu + sigma) / per_bin) + 1.0;
        if (last < static_cast<double>(end)) end = static_cast<long>(last);
        if (first > 1.0) {
            begin = (first < static_cast<double>(end)) ? static_cast<long>(first) : end;
        }
    }
}

detail::MorseBins::MorseBins(long n, double scale_, double dt)
    : scale(scale_),
      amplitude(std::sqrt(scale_ * dt)),
      radians_per_bin(two_pi / static_cast<double>(n)),
      end(n / 2 + 1) {
    amplitude *= morse_amplitude;
    const double per_bin = radians_per_bin * scale;
    const double upper = wavelet_support(WaveletType::Morse).second;
    if (per_bin > 0.0) {
        const double last = std::ceil(upper / per_bin) + 1.0;
        if (last < static_cast<double>(end)) end = static_cast<long>(last);
    }
    if (end < 1) end = 1;
}

ComplexVector detail::derivative_filter(const ComplexVector& psi, double dt) {
    const long n = psi.size();
    const Eigen::ArrayXd nu = signed_bins(n) * (two_pi / (static_cast<double>(n) * dt));
    ComplexVector derivative(n);
    for (long k = 0; k < n; ++k) {
        derivative[k] = {-nu[k] * psi[k].imag(), -nu[k] * psi[k].real()};
    }
    return derivative;
}

}  // namespace quelm
