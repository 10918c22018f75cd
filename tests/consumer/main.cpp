// A program outside the library's build: one fsst and its inverse through the installed package.
#include <quelm/quelm.hpp>

#include <cmath>
#include <cstdio>

int main() {
    const double fs = 1000.0;
    quelm::Vector signal(512);
    for (Eigen::Index n = 0; n < signal.size(); ++n) {
        signal[n] = std::cos(6.283185307179586 * 125.0 * static_cast<double>(n) / fs);
    }
    const quelm::Vector window = quelm::windows::hann(64);
    const quelm::FsstResult result =
        quelm::fsst(signal, fs, window, quelm::default_threshold(signal));
    const quelm::Vector rebuilt = quelm::ifsst(result, window);
    const double error = (rebuilt - signal).cwiseAbs().maxCoeff();
    std::printf("rows %ld, columns %ld, max error %.3g\n", static_cast<long>(result.spectrum.rows()),
                static_cast<long>(result.spectrum.cols()), error);
    return (result.spectrum.rows() == 33 && error < 1e-3) ? 0 : 1;
}
