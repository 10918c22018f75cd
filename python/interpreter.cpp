// Living with the interpreter: its lock taken back safely while it exits, Ctrl-C polled from a
// transform, progress reported to a Python callback.
#include "adapters.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace quelm::python {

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

void remember_main_thread() {
    main_thread_ident = py::module_::import("threading")
                            .attr("main_thread")()
                            .attr("ident")
                            .cast<unsigned long>();
}

}  // namespace quelm::python
