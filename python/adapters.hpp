// What every transform adapter shares: the argument views, the copies into owned values, and
// running the native transform with the interpreter lock released.
#pragma once

#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace quelm::python {

namespace py = pybind11;

// Read-only views of the caller's arrays: a float64 vector, and a complex128 matrix with unit
// stride down each column and any column spacing.
using VectorView = Eigen::Ref<const Vector>;
using MatrixView = Eigen::Ref<const ComplexMatrix, 0, Eigen::OuterStride<>>;

inline Vector copy_vector(const VectorView& view) { return Vector(view); }
inline ComplexMatrix copy_matrix(const MatrixView& view) { return ComplexMatrix(view); }

// Checks for a pending signal (Ctrl-C) now and then while a transform runs without the
// interpreter lock; returns true, with the Python error set, when the transform must stop.
bool interrupt_requested();

// Runs `compute` with the interpreter lock released and Ctrl-C able to stop it; a stopped
// transform raises the pending Python error (KeyboardInterrupt) once the lock is held again.
template <typename Compute>
auto run_without_gil(Compute&& compute) {
    try {
        py::gil_scoped_release release;
        const CancellationScope cancellation(&interrupt_requested);
        return std::forward<Compute>(compute)();
    } catch (const Cancelled&) {
        throw py::error_already_set();
    }
}

// Scaling::coefficients or Scaling::amplitude from "coefficients" or "amplitude"; any other name
// throws std::invalid_argument (ValueError) naming it.
Scaling scaling_from_name(const std::string& name);

void register_fsst(py::module_& module);
void register_wsst(py::module_& module);
void register_ridges(py::module_& module);
void register_windows(py::module_& windows);

}  // namespace quelm::python
