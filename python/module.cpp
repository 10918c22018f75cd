// The module's entry: registration of every function, and the translation of memory errors.
#include "adapters.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

PYBIND11_MODULE(_core, module) {
    using namespace quelm::python;
    remember_main_thread();
    // A failed allocation of an array (Eigen's, NumPy's own are MemoryError already) says only
    // "std::bad_alloc"; say at least how much memory the process may use.
    py::register_local_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const quelm::MemoryLimitError&) {
            throw;  // names its bytes already
        } catch (const std::bad_alloc& failure) {
            if (std::string(failure.what()) != std::bad_alloc().what()) throw;
            char text[200];
            std::snprintf(text, sizeof text,
                          "out of memory: an array of the result or of the work could not be "
                          "allocated (this process may use %.15g bytes)",
                          quelm::memory_limit());
            PyErr_SetString(PyExc_MemoryError, text);
        }
    });
    module.doc() = "Synchrosqueezed Transform implementations (FSST and WSST)";
    module.attr("__version__") = QUELM_VERSION;
    register_fsst(module);
    register_fsst_stream(module);
    register_wsst(module);
    register_ridges(module);
    register_parts(module);
    register_config(module);
    register_plans(module);
    py::module_ windows = module.def_submodule("windows", "Window functions for FSST");
    register_windows(windows);
}
