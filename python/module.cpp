#include "adapters.hpp"

#include <chrono>

namespace quelm::python {

bool interrupt_requested() {
    // Taking the lock costs more than the work between two polls, so look only every 50 ms.
    using clock = std::chrono::steady_clock;
    thread_local clock::time_point last_check = clock::now();
    const clock::time_point now = clock::now();
    if (now - last_check < std::chrono::milliseconds(50)) return false;
    last_check = now;
    py::gil_scoped_acquire acquire;
    return PyErr_CheckSignals() != 0;
}

}  // namespace quelm::python

PYBIND11_MODULE(quelm, module) {
    using namespace quelm::python;
    module.doc() = "Synchrosqueezed Transform implementations (FSST and WSST)";
    register_fsst(module);
    register_wsst(module);
    register_ridges(module);
    py::module_ windows = module.def_submodule("windows", "Window functions for FSST");
    register_windows(windows);
}
