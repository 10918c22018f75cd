#include "adapters.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace quelm::python {

namespace {

bool has_view_dimensions(const py::array& array, bool vector) {
    if (vector) return array.ndim() == 1 || (array.ndim() == 2 && array.shape(1) == 1);
    return array.ndim() == 1 || array.ndim() == 2;
}

// Strides of a dimension of length 1, and of an empty array, do not matter (NumPy leaves them
// arbitrary, and a reversed one-element array has a negative one).
bool has_view_layout(const py::array& array) {
    const auto& api = py::detail::npy_api::get();
    if ((array.flags() & api.NPY_ARRAY_ALIGNED_) == 0) return false;
    if (array.size() == 0) return true;  // NumPy sets the strides of an empty array to 0
    const py::ssize_t item = array.itemsize();
    const py::ssize_t rows = array.shape(0);
    if (rows > 1 && array.strides(0) != item) return false;
    if (array.ndim() == 2 && array.shape(1) > 1) {
        const py::ssize_t spacing = array.strides(1);
        if (spacing < rows * item || spacing % item != 0) return false;
    }
    return true;
}

}  // namespace

py::object array_to_view(py::handle src, const py::dtype& dtype, bool convert, bool vector) {
    const auto& api = py::detail::npy_api::get();
    if (api.PyArray_Check_(src.ptr())) {
        auto array = py::reinterpret_borrow<py::array>(src);
        if (!has_view_dimensions(array, vector)) return py::object();
        if (api.PyArray_EquivTypes_(array.dtype().ptr(), dtype.ptr()) && has_view_layout(array)) {
            return std::move(array);
        }
    }
    if (!convert) return py::object();
    PyObject* converted = api.PyArray_FromAny_(
        src.ptr(), dtype.inc_ref().ptr(), 0, 0,
        api.NPY_ARRAY_ENSUREARRAY_ | api.NPY_ARRAY_FORCECAST_ | api.NPY_ARRAY_ALIGNED_ |
            api.NPY_ARRAY_F_CONTIGUOUS_,
        nullptr);
    if (converted == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    auto array = py::reinterpret_steal<py::array>(converted);
    if (!has_view_dimensions(array, vector) || !has_view_layout(array)) return py::object();
    return std::move(array);
}

std::string printable(const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t size = name.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        // The length of a valid UTF-8 sequence starting here (1 for printable ASCII), else 0.
        std::size_t length = 0;
        if (lead >= 0x20 && lead < 0x7f) {
            length = 1;
        } else if (lead >= 0xc2 && lead <= 0xf4) {
            const std::size_t want = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
            bool valid = i + want <= size;
            for (std::size_t k = 1; valid && k < want; ++k) valid = (bytes[i + k] & 0xc0) == 0x80;
            // No overlong forms, surrogates or values beyond U+10FFFF.
            if (valid && want == 3) {
                valid = !(lead == 0xe0 && bytes[i + 1] < 0xa0) &&
                        !(lead == 0xed && bytes[i + 1] >= 0xa0);
            }
            if (valid && want == 4) {
                valid = !(lead == 0xf0 && bytes[i + 1] < 0x90) &&
                        !(lead == 0xf4 && bytes[i + 1] >= 0x90);
            }
            if (valid) length = want;
        }
        if (length > 0) {
            text.append(name, i, length);
            i += length;
        } else {
            text += "\\x";
            text += hex[lead >> 4];
            text += hex[lead & 0xf];
            ++i;
        }
    }
    return text;
}

namespace {
[[noreturn]] void park() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
}  // namespace

void park_if_exiting() {
    if (Py_IsFinalizing()) park();
}

void restore_thread(PyThreadState* state) {
    park_if_exiting();
#if defined(__GLIBCXX__)
    try {
        PyEval_RestoreThread(state);
    } catch (const abi::__forced_unwind&) {
        // The interpreter began to exit while this thread waited for the lock (it marks itself
        // exiting a moment before Py_IsFinalizing says so) and ends the thread: park it here,
        // before the unwinding reaches frames that would release Python objects.
        park();
    }
#else
    PyEval_RestoreThread(state);
#endif
}

ProgressReport progress_report(const py::object& progress) {
    if (progress.is_none()) return {};
    py::object report = py::module_::import("quelm._progress").attr("reporter")(progress);
    if (report.is_none()) return {};
    // Copies of the report share the one reference, so that copying never needs the lock.
    auto callback = std::make_shared<py::object>(std::move(report));
    return [callback](std::int64_t done, std::int64_t total) {
        if (Py_IsFinalizing()) throw Cancelled{};
        py::gil_scoped_acquire acquire;
        try {
            (*callback)(done, total);
        } catch (py::error_already_set& error) {
            // Raised by the transform once it has stopped, as a Ctrl-C is.
            error.restore();
            throw Cancelled{};
        }
    };
}

namespace {
// Python handles signals in its main thread only, and only there can Ctrl-C stop a transform.
unsigned long main_thread_ident = 0;
}  // namespace

bool interrupt_requested() {
    // An exiting interpreter would end this thread when it takes the lock: stop the transform
    // instead, and let restore_thread park the thread. Other threads than the main one never take
    // the lock here: PyErr_CheckSignals does nothing for them.
    if (Py_IsFinalizing()) return true;
    if (PyThread_get_thread_ident() != main_thread_ident) return false;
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

PYBIND11_MODULE(_core, module) {
    using namespace quelm::python;
    main_thread_ident = py::module_::import("threading")
                            .attr("main_thread")()
                            .attr("ident")
                            .cast<unsigned long>();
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
    py::module_ windows = module.def_submodule("windows", "Window functions for FSST");
    register_windows(windows);
}
