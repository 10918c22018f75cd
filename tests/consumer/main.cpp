// A program outside the library's build: one fsst and its inverse through the installed package,
// then a plan made once and executed on several signals.
#include <quelm/quelm.hpp>

#include <cmath>
#include <cstdio>

int main() {
    const double fs = 1000.0;
    const auto tone = [&](double hz) {
        quelm::Vector signal(512);
        for (Eigen::Index n = 0; n < signal.size(); ++n) {
            signal[n] = std::cos(6.283185307179586 * hz * static_cast<double>(n) / fs);
        }
        return signal;
    };
    const quelm::Vector signal = tone(125.0);
    const quelm::Vector window = quelm::windows::hann(64);
    const quelm::FsstResult result =
        quelm::fsst(signal, fs, window, quelm::default_threshold(signal));
    const quelm::Vector rebuilt = quelm::ifsst(result, window);
    const double error = (rebuilt - signal).cwiseAbs().maxCoeff();
    std::printf("rows %ld, columns %ld, max error %.3g\n", static_cast<long>(result.spectrum.rows()),
                static_cast<long>(result.spectrum.cols()), error);

    // Many signals with the same settings: the plan checks them and derives the grid, the
    // windows and the FFT plans once; each execution gives what fsst gives (without a threshold,
    // each signal's default).
    const quelm::FsstPlan<double> plan(fs, window);
    bool same = true;
    for (const double hz : {125.0, 250.0, 375.0}) {
        const quelm::Vector x = tone(hz);
        const quelm::FsstResult planned = plan.execute(x);
        same = same && (planned.spectrum.array() ==
                        quelm::fsst(x, fs, window, quelm::default_threshold(x)).spectrum.array())
                           .all();
    }
    std::printf("a plan of %ld rows gives fsst's results: %s\n", static_cast<long>(plan.rows()),
                same ? "yes" : "no");
    return (result.spectrum.rows() == 33 && error < 1e-3 && same) ? 0 : 1;
}
