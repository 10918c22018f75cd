// Private: one scale's two rows of the wavelet transform, shared by Cwt::compute and the fused
// wsst driver so that both compute every coefficient with the same operations.
#pragma once

#include "quelm/cwt.hpp"
#include "quelm/fft.hpp"
#include "quelm/options.hpp"
#include "quelm/parts.hpp"

#include <cstdint>
#include <utility>

namespace quelm::detail {

// The padded length P and the samples before the signal, for a non-periodic wavelet transform:
// P the smallest 2^a 3^b 5^c 7^d at least 2N (FFTW's fast sizes; each side then gets at least half
// the signal, so the longest wavelets of the grid meet padding rather than the other end), and
// floor((P - N) / 2) samples before.
std::pair<long, long> wavelet_padding(long count);

// The number of scales compute_cwt_scales(n, _, num_voices, omega0) returns, found without
// building the grid. A double: for a huge num_voices it exceeds every integer type.
double cwt_scale_count(long n, int num_voices, double omega0);

// The full DFT of a real signal of `n` samples: n/2 + 1 bins from FFTW, the rest by Hermitian
// symmetry.
// T is the precision of the signal, the transform and the result.
template <typename T>
ComplexVectorOf<T> real_signal_spectrum(const T* signal, long n);

// The signal as a wavelet transform sees it: left as it is for periodic padding, else extended to
// wavelet_padding's length with the signal at its offset.
template <typename T = double>
struct PaddedSignal {
    VectorOf<T> samples;
    std::int64_t offset = 0;  // index of the signal's first sample
};
template <typename T>
PaddedSignal<T> pad_for_wavelets(const Eigen::Ref<const VectorOf<T>>& signal, Padding padding);

// Whether pad_for_wavelets extends a signal of `count` samples: not with periodic padding (as
// transform_default reads for the wavelet transforms), nor an empty signal.
inline bool padded_for_wavelets(std::int64_t count, Padding padding) {
    return padding != Padding::periodic && padding != Padding::transform_default && count != 0;
}

// The length of pad_for_wavelets' samples for a signal of `count` samples: the transform length
// of the whole signal.
inline long padded_wavelet_length(std::int64_t count, Padding padding) {
    return padded_for_wavelets(count, padding) ? wavelet_padding(static_cast<long>(count)).first
                                               : static_cast<long>(count);
}

// The samples a wavelet transform of a part runs on, with `offset` the index among them of the
// part's first column's sample: the part's columns' samples within `halo` of them, laid out at
// the start of a fast FFT length (zeros after them); or, when those would be no shorter than the
// whole transform, the whole (padded) signal itself, so that the part is then exact.
PaddedSignal<> wavelet_part_samples(const Vector& samples, const SignalPart& part, Padding padding,
                                  std::int64_t hop, std::int64_t halo);

// T is the precision of the transforms (the wavelet is evaluated in double and rounded to T).
template <typename T = double>
class ScaleRows {
public:
    // `n` is the transform length (the signal's, padded or not), dt = 1 / sample rate.
    ScaleRows(const Wavelet& wavelet, double omega0, long n, double dt);

    long length() const noexcept { return n_; }

    // The unscaled inverse transforms of X conj(psi_hat) into `coefficients` and of
    // X conj(-i nu psi_hat) into `derivative` (n values each; multiply by 1/n for the rows of
    // W and dW); a null `derivative` skips the second. `product` is scratch of n values. The wavelet is evaluated only on the bins where
    // it is not exactly zero. Any fftw_malloc'ed arrays will do; any thread may call this.
    void compute(const ComplexVectorOf<T>& spectrum, double scale, FftwComplex<T>* product,
                 FftwComplex<T>* coefficients, FftwComplex<T>* derivative) const;

    // The three more rows of the second-order estimate, unscaled as above: the second time
    // derivative d2W (X (i nu)^2 psi_hat), the transform with the time-weighted wavelet W_u
    // (X (-i d psi_hat / d nu), whose kernel is u times the wavelet's, u in seconds) and its time
    // derivative dW_u (X nu d psi_hat / d nu). `product` is scratch of n values.
    void compute_second_order(const ComplexVectorOf<T>& spectrum, double scale,
                              FftwComplex<T>* product, FftwComplex<T>* second_derivative,
                              FftwComplex<T>* weighted, FftwComplex<T>* weighted_derivative) const;

private:
    Wavelet wavelet_;
    double omega0_;
    long n_;
    double dt_;
    Eigen::ArrayXd nu_;  // the physical angular grid of the derivative filter
    BasicFftwPlan<T> backward_;
};

extern template class ScaleRows<double>;
extern template class ScaleRows<float>;

}  // namespace quelm::detail
