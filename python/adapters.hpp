// What every transform adapter shares: the argument views, the copies into owned values, and
// running the native transform with the interpreter lock released.
#pragma once

#include "quelm/cwt.hpp"
#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

// Python 3.13 made Py_IsFinalizing public; 3.10 to 3.12 have the same function as
// _Py_IsFinalizing (pythoncapi-compat defines it alike).
#if PY_VERSION_HEX < 0x030D0000
inline int Py_IsFinalizing() { return _Py_IsFinalizing(); }
#endif

namespace quelm::python {

namespace py = pybind11;

// Read-only views of the caller's arrays (a float64 vector here; the spectra below are complex
// matrices with unit stride down each column and any column spacing). They accept what NumPy can
// turn into such an array (a vector: one dimension, or two with one column; a matrix: one or two
// dimensions). An aligned array of the right dtype and layout is viewed where it lies; anything
// else (another dtype or byte order, an unaligned or reversed array, rows not adjacent) is first
// converted into an aligned copy that lives for the call. A conversion that runs out of memory
// raises MemoryError; one that cannot be made is a TypeError (the call matches no signature).
struct VectorView : Eigen::Ref<const Vector> {
    using Eigen::Ref<const Vector>::Ref;
};

// The frequencies of ridges and of the mode functions: the vector view above, except that an
// argument that does not hold numbers (strings, objects) or that is complex raises a TypeError
// naming it, as the inverses' spectra do.
struct FrequenciesView : VectorView {
    using VectorView::VectorView;
};

// The spectrum of ridges and of the mode functions (and a block of one), in the precision they
// compute in, which the inverses choose too: a complex64 or float32 array (native byte order) is
// read as complex64 (`single`), any other as complex128 (`view`); an argument that does not hold
// numbers raises a TypeError naming the spectrum. An aligned array of that dtype with unit stride
// down its columns is read where it lies; any other is converted.
struct SpectrumArgument {
    std::unique_ptr<ComplexMatrixView> view;          // complex128, or null
    std::unique_ptr<ComplexMatrixViewF> single;       // complex64, or null
    Eigen::Index rows() const { return single ? single->rows() : view->rows(); }
    Eigen::Index cols() const { return single ? single->cols() : view->cols(); }
};

// Throws TypeError naming `name` unless NumPy reads `object` as an array of numbers (real ones
// unless `complex_allowed`); returns that array.
py::array require_numbers(py::handle object, const char* name, bool complex_allowed);

// True for the dtypes whose arrays a spectrum's functions compute on in float32: complex64 and
// float32 in the machine's byte order.
bool single_precision(const py::dtype& dtype);

inline Vector copy_vector(const VectorView& view) { return Vector(view); }

// `src` as an aligned NumPy array of `dtype` with unit stride down its first axis and columns
// that do not overlap: `src` itself when it is one, else (when `convert` allows) a converted
// copy. A null handle when it cannot be had or has the wrong number of dimensions (`vector`: one,
// or two with one column; otherwise one or two). Throws error_already_set when NumPy ran out of
// memory converting it.
py::object array_to_view(py::handle src, const py::dtype& dtype, bool convert, bool vector);

// `name` for an error message: the bytes that are printable ASCII or valid UTF-8 as they are,
// every other byte as \xNN, so that the message itself is valid UTF-8.
std::string printable(const std::string& name);

// Checks for a pending signal (Ctrl-C) now and then while a transform runs without the
// interpreter lock; returns true, with the Python error set, when the transform must stop.
bool interrupt_requested();

// Takes the interpreter lock back after a transform. While the interpreter is exiting, taking it
// would end the thread with pthread_exit; such a thread is parked instead (as CPython 3.14 does
// itself) and the process ends under it.
void restore_thread(PyThreadState* state);

// Notes which thread is the interpreter's main one (where Ctrl-C arrives); called at import.
void remember_main_thread();

// Never returns while the interpreter is exiting (the thread sleeps until the process ends).
void park_if_exiting();

// Runs `compute` with the interpreter lock released and Ctrl-C able to stop it; a stopped
// transform raises the pending Python error (KeyboardInterrupt) once the lock is held again.
// The lock is taken back by plain calls, never in a destructor, so that the unwinding of a
// pthread_exit passes through every frame here without ending the process.
template <typename Compute>
auto run_without_gil(Compute&& compute) {
    PyThreadState* const state = PyEval_SaveThread();
    try {
        const CancellationScope cancellation(&interrupt_requested);
        if constexpr (std::is_void_v<decltype(std::forward<Compute>(compute)())>) {
            std::forward<Compute>(compute)();
            restore_thread(state);
        } else {
            auto result = std::forward<Compute>(compute)();
            restore_thread(state);
            return result;
        }
#if defined(__GLIBCXX__)
    } catch (const abi::__forced_unwind&) {
        // The interpreter ended this thread while it waited for the lock at exit: unwinding on
        // through the binding's frames would release Python objects without the lock, so the
        // thread is parked here instead. Any other pthread_exit or cancellation goes on.
        park_if_exiting();
        throw;
#endif
    } catch (const Cancelled&) {
        restore_thread(state);
        throw py::error_already_set();
    } catch (...) {
        restore_thread(state);
        throw;
    }
}

// The report of a transform's `progress` argument: none for None or False; for True a tqdm bar
// (a line on stderr without tqdm), for a callable the callable itself, called with
// (done, total) with the interpreter lock held. An exception it raises stops the transform and
// is raised by it. Anything else is a TypeError naming it.
ProgressReport progress_report(const py::object& progress);

// Scaling::coefficients or Scaling::amplitude from "coefficients" or "amplitude"; any other name
// throws std::invalid_argument (ValueError) naming it.
Scaling scaling_from_name(const std::string& name);

// WaveletType::Morlet from "amor" or "morlet", WaveletType::Bump from "bump"; any other name
// throws std::invalid_argument (ValueError) naming it.
WaveletType wavelet_from_name(const std::string& name);

// A Wavelet from one of those names or from ("morse", gamma, beta); another tuple, and a Morse
// that Wavelet::morse refuses, throws std::invalid_argument (ValueError) naming it, and a value
// of another type (or a gamma or beta that is not a number) py::type_error.
Wavelet wavelet_from_object(const py::handle& wavelet);

void register_fsst(py::module_& module);
void register_fsst_stream(py::module_& module);
void register_wsst(py::module_& module);
void register_ridges(py::module_& module);
void register_windows(py::module_& windows);
void register_parts(py::module_& module);
void register_config(py::module_& module);
void register_plans(py::module_& module);

}  // namespace quelm::python

namespace pybind11::detail {

// Argument conversion for the two views (see VectorView above).
template <typename View, typename Scalar, bool IsVector>
class array_view_caster {
public:
    static constexpr auto name = const_name("numpy.typing.ArrayLike");

    bool load(handle src, bool convert) {
        object found = quelm::python::array_to_view(src, dtype::of<Scalar>(), convert, IsVector);
        if (!found) return false;
        array_ = reinterpret_steal<array>(found.release());
        const auto* data = static_cast<const Scalar*>(array_.data());
        const Eigen::Index rows = array_.shape(0);
        if constexpr (IsVector) {
            view_.reset(new View(Eigen::Map<const quelm::Vector>(data, rows)));
        } else {
            const Eigen::Index cols = array_.ndim() == 2 ? array_.shape(1) : 1;
            const Eigen::Index outer =
                cols > 1 ? static_cast<Eigen::Index>(array_.strides(1) / sizeof(Scalar)) : rows;
            view_.reset(new View(Eigen::Map<const quelm::ComplexMatrix, 0, Eigen::OuterStride<>>(
                data, rows, cols, Eigen::OuterStride<>(outer))));
        }
        return true;
    }

    array_view_caster() = default;
    array_view_caster(const array_view_caster&) = delete;
    array_view_caster& operator=(const array_view_caster&) = delete;
    // Destroyed without the interpreter lock only when the interpreter ends this thread
    // (pthread_exit) while it waits for the lock at exit: the array is then left alone, since
    // releasing it could free it under the running finalisation.
    ~array_view_caster() {
        if (array_ && Py_IsFinalizing() && !PyGILState_Check()) array_.release();
    }

    operator View*() { return view_.get(); }
    operator View&() { return *view_; }
    template <typename T>
    using cast_op_type = pybind11::detail::cast_op_type<T>;

private:
    array array_;  // the viewed array (the caller's or a copy), kept for the call
    std::unique_ptr<View> view_;
};

template <>
class type_caster<quelm::python::VectorView>
    : public array_view_caster<quelm::python::VectorView, double, true> {};

// A view whose argument is first checked to hold numbers (see SpectrumView).
template <typename View, typename Scalar, bool IsVector>
class numbers_view_caster : public array_view_caster<View, Scalar, IsVector> {
public:
    bool load(handle src, bool convert) {
        // Only on the converting pass, when the view itself is not had directly.
        if (convert) {
            quelm::python::require_numbers(src, IsVector ? "frequencies" : "spectrum", !IsVector);
        }
        return array_view_caster<View, Scalar, IsVector>::load(src, convert);
    }
};

template <>
class type_caster<quelm::python::SpectrumArgument> {
public:
    static constexpr auto name = const_name("numpy.typing.ArrayLike");

    bool load(handle src, bool convert) {
        // Only on the converting pass, when the view itself is not had directly.
        object given = reinterpret_borrow<object>(src);
        if (convert) given = quelm::python::require_numbers(src, "spectrum", true);
        const auto& api = npy_api::get();
        const bool single =
            api.PyArray_Check_(given.ptr()) &&
            quelm::python::single_precision(reinterpret_borrow<array>(given).dtype());
        object found = quelm::python::array_to_view(
            given, single ? dtype::of<std::complex<float>>() : dtype::of<std::complex<double>>(),
            convert, false);
        if (!found) return false;
        array_ = reinterpret_steal<array>(found.release());
        if (single) {
            value_.single.reset(new quelm::ComplexMatrixViewF(map<float>()));
        } else {
            value_.view.reset(new quelm::ComplexMatrixView(map<double>()));
        }
        return true;
    }

    type_caster() = default;
    type_caster(const type_caster&) = delete;
    type_caster& operator=(const type_caster&) = delete;
    // As array_view_caster's.
    ~type_caster() {
        if (array_ && Py_IsFinalizing() && !PyGILState_Check()) array_.release();
    }

    operator quelm::python::SpectrumArgument*() { return &value_; }
    operator quelm::python::SpectrumArgument&() { return value_; }
    template <typename T>
    using cast_op_type = pybind11::detail::cast_op_type<T>;

private:
    template <typename T>
    Eigen::Map<const quelm::ComplexMatrixOf<T>, 0, Eigen::OuterStride<>> map() const {
        const auto* data = static_cast<const std::complex<T>*>(array_.data());
        const Eigen::Index rows = array_.shape(0);
        const Eigen::Index cols = array_.ndim() == 2 ? array_.shape(1) : 1;
        const Eigen::Index outer =
            cols > 1 ? static_cast<Eigen::Index>(array_.strides(1) / sizeof(std::complex<T>))
                     : rows;
        return {data, rows, cols, Eigen::OuterStride<>(outer)};
    }

    array array_;  // the viewed array (the caller's or a copy), kept for the call
    quelm::python::SpectrumArgument value_;
};

template <>
class type_caster<quelm::python::FrequenciesView>
    : public numbers_view_caster<quelm::python::FrequenciesView, double, true> {};

}  // namespace pybind11::detail
