/*
 * Builds each wavelet's constants and places a wavelet of one scale on the positive bins of a DFT
 * grid. wavelet_facts is the hub: the parameter, shape, centre and support lookups read the
 * reference it returns, and a Morse's numbers come from MorseShape, whose constructor checks gamma
 * and beta. The Bins constructors turn a scale into an amplitude and a half-open bin range, which
 * bounds the work of whoever evaluates them. The facts live in function-local statics shared by
 * all threads, and a mutex guards the one table that grows.
 */
#include "common.hpp"
#include "wavelets.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quelm {

Wavelet Wavelet::morse(double gamma, double beta) {
    // Built only for its checks: bad parameters throw here, before a Wavelet carrying them exists.
    const detail::MorseShape checked(gamma, beta);
    Wavelet wavelet(WaveletType::Morse);
    wavelet.gamma = gamma;
    wavelet.beta = beta;
    return wavelet;
}

detail::MorseShape::MorseShape(double gamma_, double beta_) : gamma(gamma_), beta(beta_) {
    if (!(std::isfinite(gamma) && gamma > 0.0)) {
        throw std::invalid_argument("morse gamma must be finite and positive, got " +
                                    format_double(gamma));
    }
    if (!(std::isfinite(beta) && beta > 0.0)) {
        throw std::invalid_argument("morse beta must be finite and positive, got " +
                                    format_double(beta));
    }
    if (!(gamma >= morse_smallest_gamma)) {
        throw std::invalid_argument(
            "morse gamma must be at least 0.01 (below, its peak or amplitude leaves a double), "
            "got " + format_double(gamma));
    }
    if (!(beta >= morse_smallest_beta)) {
        throw std::invalid_argument(
            "morse beta must be at least 0.05 (below, its kernel's reach leaves a double), got " +
            format_double(beta));
    }
    // Gamma 3 with beta 300 is just accepted, with beta 301 refused.
    if (!(beta / gamma <= morse_largest_ratio)) {
        throw std::invalid_argument("morse beta / gamma must be at most 100, got " +
                                    format_double(beta / gamma));
    }
    // Must follow the checks, which keep the argument of tgamma in range: at gamma 0.01 and ratio
    // 100 it is 100 + 0.5 / 0.01 = 150, under the 171.6 where Gamma overflows.
    amplitude = 2.0 * std::sqrt(2.0 * 3.141592653589793) / reconstruction_constant * gamma /
                std::tgamma((beta + 0.5) / gamma);
}

double detail::WaveletFacts::shape(double u) const {
    // The Morlet's Gaussian is not zero at u = 0, so the cut has to be made here; a NaN u also
    // gives 0.
    if (!(u > 0.0)) return 0.0;
    if (type == WaveletType::Bump) return bump_shape(u);
    if (type == WaveletType::Morse) return morse(u);
    return morlet_shape(u);
}

namespace {

detail::WaveletFacts morse_facts(double gamma, double beta) {
    using namespace detail;
    const MorseShape shape(gamma, beta);
    const double centre = shape.centre();
    // Where the shape falls below `ratio` of its peak on either side, by bisection in log u.
    const double peak = shape(centre);
    // Steps out from the centre by factors of `towards` (0.5 for the lower side, 2 for the upper)
    // until the shape is small enough, then narrows the bracket. For gamma 3 and beta 20, twice
    // the centre is at about 6e-15 of the peak: one step suffices for 1e-10, while 1e-16 needs a
    // second.
    const auto edge = [&](double ratio, double towards) {
        double inside = centre, outside = centre;
        while (shape(outside) > ratio * peak) outside *= towards;
        for (int i = 0; i < 200; ++i) {
            const double middle = std::sqrt(inside * outside);
            (shape(middle) > ratio * peak ? inside : outside) = middle;
        }
        // The outer end, where the shape was found to be at or below the ratio.
        return outside;
    };
    // The two sides differ, so the larger distance is kept: band_reach is a single number used on
    // both.
    const double reach = std::max(centre - edge(1e-10, 0.5), edge(1e-10, 2.0) - centre);
    // The kernel's width in time is sqrt(beta gamma) / centre scales (the curvature of
    // ln(shape) at its peak); for gamma 3 and beta 20 its kernel and its derivative's keep all
    // but 1e-13 of their l1 mass within 30 scales (computed numerically), and other Morse
    // wavelets are given the same multiple of their width. Their tails fall only as
    // t^-(beta + 1), so that the mass beyond R falls as R^-beta: R is at least 10^(13 / beta).
    const double width = std::sqrt(beta * gamma) / centre;
    const double default_width =
        std::sqrt(morse_default_beta * morse_default_gamma) /
        std::pow(morse_default_beta / morse_default_gamma, 1.0 / morse_default_gamma);
    // The default Morse gets 30, since 10^(13 / 20) is only 4.5. With gamma 3 and beta 5 the width
    // gives about 24 but the tail 10^2.6 = 398, which wins.
    const double kernel_reach =
        std::max(30.0 * width / default_width, std::pow(10.0, 13.0 / beta));
    return WaveletFacts{centre,
                        {edge(1e-16, 0.5), edge(1e-16, 2.0)},
                        reach,
                        {centre / two_pi, reach},
                        kernel_reach,
                        WaveletType::Morse,
                        shape};
}

}  // namespace

const detail::WaveletFacts& detail::wavelet_facts(const Wavelet& wavelet) {
    // gamma and beta are not read by the Morlet and the bump.
    static const MorseShape unused(morse_default_gamma, morse_default_beta);
    static const WaveletFacts morlet{morlet_centre,
                                     {0.0, morlet_centre + morlet_negligible_reach},
                                     morlet_band_reach,
                                     {0.954929658551372, 1.0},
                                     8.0,
                                     WaveletType::Morlet,
                                     unused};
    static const WaveletFacts bump{bump_centre,
                                   {bump_centre - bump_width, bump_centre + bump_width},
                                   bump_width,
                                   {bump_centre / two_pi, bump_width},
                                   1200.0,
                                   WaveletType::Bump,
                                   unused};
    // Made on the first call whatever wavelet is asked for, like the statics above.
    static const WaveletFacts morse = morse_facts(morse_default_gamma, morse_default_beta);
    if (wavelet.type == WaveletType::Bump) return bump;
    // Any type that is neither bump nor Morse is served as the Morlet.
    if (wavelet.type != WaveletType::Morse) return morlet;
    if (wavelet.gamma == morse_default_gamma && wavelet.beta == morse_default_beta) return morse;

    // Other Morse wavelets: made once each and kept (the map's nodes never move).
    static std::mutex mutex;
    static std::map<std::pair<double, double>, WaveletFacts> made;
    const std::pair<double, double> key{wavelet.gamma, wavelet.beta};
    {
        // Held for the lookup only, so that a slow computation for one pair does not block callers
        // wanting another.
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = made.find(key);
        if (found != made.end()) return found->second;
    }
    // Two threads may both compute a new pair. If this throws, the table is left unchanged.
    WaveletFacts facts = morse_facts(wavelet.gamma, wavelet.beta);
    const std::lock_guard<std::mutex> lock(mutex);
    // emplace keeps an entry that another thread put in meanwhile, so both callers get the same
    // reference and none handed out earlier is invalidated.
    return made.emplace(key, facts).first->second;
}

WaveletParams get_wavelet_params(const Wavelet& wavelet) {
    return detail::wavelet_facts(wavelet).params;
}

double detail::wavelet_shape(const Wavelet& wavelet, double u) {
    return wavelet_facts(wavelet).shape(u);
}

double detail::wavelet_centre(const Wavelet& wavelet) { return wavelet_facts(wavelet).centre; }

std::pair<double, double> detail::wavelet_support(const Wavelet& wavelet) {
    return wavelet_facts(wavelet).support;
}

Eigen::ArrayXd detail::signed_bins(long n) {
    Eigen::ArrayXd bins(n);
    // n = 4 gives 0, 1, 2, -1 and n = 5 gives 0, 1, 2, -2, -1: an even length's middle bin counts
    // as positive.
    for (long k = 0; k < n; ++k) bins[k] = static_cast<double>(k <= n / 2 ? k : k - n);
    return bins;
}

detail::MorletBins::MorletBins(long n, double scale_, double dt, double omega0_)
    : scale(scale_),
      omega0(omega0_),
      amplitude(std::sqrt(scale_ * dt) * pi_to_minus_quarter),
      radians_per_bin(two_pi / static_cast<double>(n)) {
    const long positive_end = n / 2 + 1;
    // Kept as a double, because a tiny scale can give a quotient too large for a long. With n =
    // 1024 and scale 20, 44.7 / 0.1227 = 364.2 gives 366; at scale 10 it gives 730, which the next
    // step cuts to 513.
    const double last =
        std::floor((omega0 + morlet_underflow_reach) / (scale * radians_per_bin)) + 2.0;
    // Compared before the cast, which is undefined for a value out of range; a NaN falls back to
    // every positive bin.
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
    // A zero step would divide by zero; the range then stays at all positive bins.
    if (per_bin > 0.0) {
        // Rounded outwards, since the sampler itself returns 0 outside the support. With n = 1024,
        // scale 20, mu 5 and sigma 0.6, 35.9 and 45.6 give the range [35, 47).
        const double first = std::floor((mu - sigma) / per_bin);
        const double last = std::ceil((mu + sigma) / per_bin) + 1.0;
        if (last < static_cast<double>(end)) end = static_cast<long>(last);
        if (first > 1.0) {
            // A support wholly above the grid leaves begin == end, an empty range.
            begin = (first < static_cast<double>(end)) ? static_cast<long>(first) : end;
        }
    }
}

detail::MorseBins::MorseBins(long n, double scale_, double dt, const WaveletFacts& facts)
    : scale(scale_),
      shape(facts.morse),
      amplitude(std::sqrt(scale_ * dt)),
      radians_per_bin(two_pi / static_cast<double>(n)),
      end(n / 2 + 1) {
    // Folded in once, because operator() evaluates the exponential without the shape's own
    // amplitude.
    amplitude *= shape.amplitude;
    const double per_bin = radians_per_bin * scale;
    const double upper = facts.support.second;
    if (per_bin > 0.0) {
        // Only the upper end is cut: begin stays 1, so bins below the support are still evaluated.
        const double last = std::ceil(upper / per_bin) + 1.0;
        if (last < static_cast<double>(end)) end = static_cast<long>(last);
    }
    if (end < 1) end = 1;
}

ComplexVector detail::derivative_filter(const ComplexVector& psi, double dt) {
    const long n = psi.size();
    // Signed, so bins above n/2 carry negative frequencies; dividing by n dt turns a bin index
    // into radians per unit of dt.
    const Eigen::ArrayXd nu = signed_bins(n) * (two_pi / (static_cast<double>(n) * dt));
    ComplexVector derivative(n);
    for (long k = 0; k < n; ++k) {
        derivative[k] = {-nu[k] * psi[k].imag(), -nu[k] * psi[k].real()};
    }
    return derivative;
}

namespace {
// The facts of the named wavelets are made when the library is loaded, not by the first
// transform: a child forked while another thread was making them would wait for it forever.
[[maybe_unused]] const detail::WaveletFacts& facts_at_load =
    detail::wavelet_facts(Wavelet{WaveletType::Morse});
}  // namespace

}  // namespace quelm
