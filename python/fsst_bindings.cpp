#include "adapters.hpp"

#include "quelm/fsst.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <utility>

namespace quelm::python {

namespace {

py::tuple fsst_adapter(const VectorView& signal_view, double sample_rate,
                       const VectorView& window_view, std::optional<double> threshold) {
    Vector signal = copy_vector(signal_view);
    Vector window = copy_vector(window_view);
    const double floor = threshold ? *threshold : default_threshold(signal);
    FsstResult result =
        run_without_gil([&] { return quelm::fsst(signal, sample_rate, window, floor); });
    return py::make_tuple(std::move(result.spectrum), std::move(result.frequencies),
                          std::move(result.times));
}

Vector ifsst_adapter(const MatrixView& spectrum_view, const VectorView& window_view) {
    ComplexMatrix spectrum = copy_matrix(spectrum_view);
    Vector window = copy_vector(window_view);
    return run_without_gil([&] { return quelm::ifsst(spectrum, window); });
}

Vector ifsst_band_adapter(const MatrixView& spectrum_view, const VectorView& window_view,
                          const VectorView& frequencies_view,
                          const std::pair<double, double>& freqrange) {
    ComplexMatrix spectrum = copy_matrix(spectrum_view);
    Vector window = copy_vector(window_view);
    Vector frequencies = copy_vector(frequencies_view);
    return run_without_gil(
        [&] { return quelm::ifsst(spectrum, window, frequencies, freqrange); });
}

}  // namespace

void register_fsst(py::module_& module) {
    module.def("fsst", &fsst_adapter, py::arg("signal"), py::arg("sample_rate"),
               py::arg("window"), py::arg("threshold") = py::none(),
               "Compute the Fourier Synchrosqueezed Transform");
    module.def("ifsst", &ifsst_adapter, py::arg("spectrum"), py::arg("window"),
               "Inverse FSST: reconstruct signal from synchrosqueezed spectrum\n\nArgs:\n    "
               "spectrum: Synchrosqueezed spectrum from fsst()\n    window: Analysis window used "
               "in forward transform\n\nReturns:\n    Reconstructed signal");
    module.def("ifsst", &ifsst_band_adapter, py::arg("spectrum"), py::arg("window"),
               py::arg("frequencies"), py::arg("freqrange"),
               "Inverse FSST with frequency range: reconstruct only specified frequency "
               "range\n\nArgs:\n    spectrum: Synchrosqueezed spectrum from fsst()\n    window: "
               "Analysis window used in forward transform\n    frequencies: Frequency axis from "
               "fsst()\n    freqrange: Tuple (fmin, fmax) in Hz - only reconstruct this "
               "range\n\nReturns:\n    Reconstructed signal containing only the specified "
               "frequency range");
}

}  // namespace quelm::python
