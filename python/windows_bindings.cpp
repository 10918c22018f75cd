/*
 * Registers the window functions on the module it is given. Each native function is bound directly
 * with no adapter, so pybind11 converts the arguments and the returned window.
 */
#include "adapters.hpp"

#include "quelm/windows.hpp"

namespace quelm::python {

void register_windows(py::module_& windows) {
    windows.def("kaiser", &quelm::windows::kaiser, py::arg("length"), py::arg("beta") = 8.6,
                "Kaiser window\n\nArgs:\n    length: Window length\n    beta: Shape parameter "
                "(default 8.6)\n\nReturns:\n    Window array");
    windows.def("hamming", &quelm::windows::hamming, py::arg("length"),
                "Hamming window\n\nArgs:\n    length: Window length\n\nReturns:\n    Window array");
    windows.def("hann", &quelm::windows::hann, py::arg("length"),
                "Hann window\n\nArgs:\n    length: Window length\n\nReturns:\n    Window array");
    // An omitted sigma is passed on as 0.0; nothing here turns it into the length/6 of the
    // docstring.
    windows.def("gaussian", &quelm::windows::gaussian, py::arg("length"),
                py::arg("sigma") = 0.0,
                "Gaussian window\n\nArgs:\n    length: Window length\n    sigma: Standard "
                "deviation (default length/6)\n\nReturns:\n    Window array");
}

}  // namespace quelm::python
