#include "adapters.hpp"

#include "quelm/wsst.hpp"

#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace quelm::python {

namespace {

WaveletType wavelet_from_name(const std::string& name) {
    if (name == "amor" || name == "morlet") return WaveletType::Morlet;
    if (name == "bump") return WaveletType::Bump;
    throw std::invalid_argument("Unknown wavelet type: " + printable(name) +
                                ". Supported: 'amor', 'morlet', 'bump'");
}

py::tuple wsst_adapter(const VectorView& signal_view, double sample_rate,
                       const std::string& wavelet, int num_voices, double threshold) {
    const WaveletType type = wavelet_from_name(wavelet);
    Vector signal = copy_vector(signal_view);
    WsstResult result = run_without_gil(
        [&] { return quelm::wsst(signal, sample_rate, type, num_voices, threshold); });
    return py::make_tuple(std::move(result.spectrum), std::move(result.frequencies),
                          std::move(result.times));
}

Vector iwsst_adapter(const MatrixView& spectrum_view, const VectorView& frequencies_view) {
    ComplexMatrix spectrum = copy_matrix(spectrum_view);
    Vector frequencies = copy_vector(frequencies_view);
    return run_without_gil([&] { return quelm::iwsst(spectrum, frequencies); });
}

Vector iwsst_band_adapter(const MatrixView& spectrum_view, const VectorView& frequencies_view,
                          const std::pair<double, double>& freqrange) {
    ComplexMatrix spectrum = copy_matrix(spectrum_view);
    Vector frequencies = copy_vector(frequencies_view);
    return run_without_gil([&] { return quelm::iwsst(spectrum, frequencies, freqrange); });
}

}  // namespace

void register_wsst(py::module_& module) {
    module.def("wsst", &wsst_adapter, py::arg("signal"), py::arg("sample_rate"),
               py::arg("wavelet") = "amor", py::arg("num_voices") = 32,
               py::arg("threshold") = 1e-06,
               "Compute the Wavelet Synchrosqueezed Transform\n\nArgs:\n    signal: Input signal "
               "(1D array)\n    sample_rate: Sampling frequency in Hz\n    wavelet: Wavelet type "
               "- 'amor' (analytic Morlet, default), 'bump'\n    num_voices: Voices per octave "
               "(default 32)\n    threshold: Numerical stability threshold (default "
               "1e-6)\n\nReturns:\n    Tuple of (spectrum, frequencies, times)");
    module.def("iwsst", &iwsst_adapter, py::arg("spectrum"), py::arg("frequencies"),
               "Inverse WSST: reconstruct signal from synchrosqueezed spectrum\n\nArgs:\n    "
               "spectrum: Synchrosqueezed spectrum from wsst()\n    frequencies: Frequency axis "
               "from wsst()\n\nReturns:\n    Reconstructed signal");
    module.def("iwsst", &iwsst_band_adapter, py::arg("spectrum"), py::arg("frequencies"),
               py::arg("freqrange"),
               "Inverse WSST with frequency range: reconstruct only specified frequency "
               "range\n\nArgs:\n    spectrum: Synchrosqueezed spectrum from wsst()\n    "
               "frequencies: Frequency axis from wsst()\n    freqrange: Tuple (fmin, fmax) in Hz "
               "- only reconstruct this range\n\nReturns:\n    Reconstructed signal containing "
               "only the specified frequency range");
}

}  // namespace quelm::python
