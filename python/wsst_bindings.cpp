#include "adapters.hpp"

#include "quelm/wsst.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quelm::python {

namespace {

WaveletType wavelet_from_name(const std::string& name) {
    if (name == "amor" || name == "morlet") return WaveletType::Morlet;
    if (name == "bump") return WaveletType::Bump;
    throw std::invalid_argument("Unknown wavelet type: " + name +
                                ". Supported: 'amor', 'morlet', 'bump'");
}

Options options_from_scaling(const std::string& name) {
    Options options;
    options.scaling = scaling_from_name(name);
    return options;
}

py::tuple wsst_adapter(const VectorView& signal_view, double sample_rate,
                       const std::string& wavelet, int num_voices,
                       std::optional<double> threshold, const std::string& scaling) {
    const WaveletType type = wavelet_from_name(wavelet);
    const Options options = options_from_scaling(scaling);
    Vector signal = copy_vector(signal_view);
    const double floor = threshold ? *threshold : default_threshold(signal);
    WsstResult result = run_without_gil(
        [&] { return quelm::wsst(signal, sample_rate, type, num_voices, floor, options); });
    return py::make_tuple(std::move(result.spectrum), std::move(result.frequencies),
                          std::move(result.times));
}

Vector iwsst_adapter(const MatrixView& spectrum_view, const VectorView& frequencies_view,
                     const std::string& scaling) {
    const Options options = options_from_scaling(scaling);
    ComplexMatrix spectrum = copy_matrix(spectrum_view);
    Vector frequencies = copy_vector(frequencies_view);
    return run_without_gil([&] { return quelm::iwsst(spectrum, frequencies, options); });
}

Vector iwsst_band_adapter(const MatrixView& spectrum_view, const VectorView& frequencies_view,
                          const std::pair<double, double>& freqrange,
                          const std::string& scaling) {
    const Options options = options_from_scaling(scaling);
    ComplexMatrix spectrum = copy_matrix(spectrum_view);
    Vector frequencies = copy_vector(frequencies_view);
    return run_without_gil(
        [&] { return quelm::iwsst(spectrum, frequencies, freqrange, options); });
}

}  // namespace

Scaling scaling_from_name(const std::string& name) {
    if (name == "coefficients") return Scaling::coefficients;
    if (name == "amplitude") return Scaling::amplitude;
    throw std::invalid_argument("Unknown scaling: " + name +
                                ". Supported: 'coefficients', 'amplitude'");
}

void register_wsst(py::module_& module) {
    module.def("wsst", &wsst_adapter, py::arg("signal"), py::arg("sample_rate"),
               py::arg("wavelet") = "amor", py::arg("num_voices") = 32,
               py::arg("threshold") = py::none(), py::kw_only(),
               py::arg("scaling") = "coefficients",
               "Compute the Wavelet Synchrosqueezed Transform\n\nArgs:\n    signal: Input signal "
               "(1D array)\n    sample_rate: Sampling frequency in Hz\n    wavelet: Wavelet type "
               "- 'amor' (analytic Morlet, default), 'bump'\n    num_voices: Voices per octave "
               "(default 32)\n    threshold: Magnitude below which coefficients are dropped "
               "(default 1e-6 times the signal's largest absolute sample)\n    scaling: "
               "'coefficients' (default) or 'amplitude' (rows read as amplitudes)\n\nReturns:"
               "\n    Tuple of (spectrum, frequencies, times)");
    module.def("iwsst", &iwsst_adapter, py::arg("spectrum"), py::arg("frequencies"),
               py::kw_only(), py::arg("scaling") = "coefficients",
               "Inverse WSST: reconstruct signal from synchrosqueezed spectrum\n\nArgs:\n    "
               "spectrum: Synchrosqueezed spectrum from wsst()\n    frequencies: Frequency axis "
               "from wsst()\n    scaling: The scaling wsst() used\n\nReturns:\n    "
               "Reconstructed signal");
    module.def("iwsst", &iwsst_band_adapter, py::arg("spectrum"), py::arg("frequencies"),
               py::arg("freqrange"), py::kw_only(), py::arg("scaling") = "coefficients",
               "Inverse WSST with frequency range: reconstruct only specified frequency "
               "range\n\nArgs:\n    spectrum: Synchrosqueezed spectrum from wsst()\n    "
               "frequencies: Frequency axis from wsst()\n    freqrange: Tuple (fmin, fmax) in Hz "
               "- only reconstruct this range\n    scaling: The scaling wsst() used\n\nReturns:"
               "\n    Reconstructed signal containing "
               "only the specified frequency range");
}

}  // namespace quelm::python
