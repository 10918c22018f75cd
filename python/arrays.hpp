// The array arguments and results of the transforms: signals (one, or a stack of channels),
// spectra read in place or a block of columns at a time, the options shared by every transform,
// and results in the dtype asked for. Every refusal is one line naming the parameter and the
// shape, dtype or value, never the array's contents.
#pragma once

#include "adapters.hpp"

#include "quelm/options.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quelm::python {

using Band = std::pair<double, double>;

// An array argument, converted by the adapters themselves (so that a refusal names the shape or
// dtype, never the values); signatures show what it accepts.
class ArrayLike : public py::object {
public:
    PYBIND11_OBJECT_DEFAULT(ArrayLike, py::object, [](PyObject*) { return true; })
};

// The `dtype` argument: None or anything numpy.dtype() takes.
class DTypeLike : public py::object {
public:
    PYBIND11_OBJECT_DEFAULT(DTypeLike, py::object, [](PyObject*) { return true; })
};

// A float64 vector argument (window, frequencies): one dimension, or two with a single column.
Vector read_vector(py::handle object, const char* name);

// The `signal` argument: one signal (1-D, or 2-D with a single row or a single column), or a
// stack of channels (2-D with at least two rows and two columns, time along the last axis).
class Signals {
public:
    explicit Signals(py::handle object);

    bool stacked() const noexcept { return stacked_; }
    Eigen::Index channels() const noexcept { return channels_; }
    Eigen::Index length() const noexcept { return length_; }
    // A copy of channel c (in precision T: float rounds each sample); safe without the
    // interpreter lock.
    Vector channel(Eigen::Index c) const;
    template <typename T>
    VectorOf<T> channel_as(Eigen::Index c) const;

private:
    py::object array_;               // a C-contiguous float64 array of (channels, length)
    const double* data_ = nullptr;   // its samples
    bool stacked_ = false;
    Eigen::Index channels_ = 1;
    Eigen::Index length_ = 0;
};

// The `spectrum` argument of an inverse: one (rows, columns) matrix (a 1-D array is one column)
// or a stack (channels, rows, columns). A complex64 or float32 spectrum is rebuilt in single
// precision, any other in double. A channel of the inverse's precision whose columns are
// contiguous is read where it lies; any other layout or dtype is converted a block of columns at
// a time, and only the rows an inverse reads.
class Spectra {
public:
    explicit Spectra(py::handle object);

    bool stacked() const noexcept { return stacked_; }
    Eigen::Index channels() const noexcept { return channels_; }
    Eigen::Index rows() const noexcept { return rows_; }
    Eigen::Index columns() const noexcept { return columns_; }
    // True when the inverse runs in float32 (a complex64 or float32 spectrum).
    bool single() const noexcept;

    // Writes inverse(view) of channel c to out[0 .. columns - 1], where `view` is the whole
    // channel or successive blocks of its columns in which only rows first .. last hold the
    // spectrum's values (the inverses are column by column, so the result is the same). Safe
    // without the interpreter lock.
    template <typename T>
    void invert(Eigen::Index c, Eigen::Index first, Eigen::Index last,
                const std::function<VectorOf<T>(ComplexMatrixViewOf<T>)>& inverse,
                T* out) const;

private:
    py::array array_;
    int kind_ = 0;  // which element type the buffer holds
    bool stacked_ = false;
    Eigen::Index channels_ = 1;
    Eigen::Index rows_ = 0;
    Eigen::Index columns_ = 0;
    std::int64_t channel_stride_ = 0;  // bytes
    std::int64_t row_stride_ = 0;
    std::int64_t column_stride_ = 0;
};

// Result element types.
enum class ResultType { complex128, complex64 };
ResultType read_result_type(py::handle dtype);

Padding read_padding(const std::string& name);

// The options record of a forward transform from the package's dict of options by name (the
// fields of Options; None, or a field left out, keeps its default), converted and checked
// (check_forward_options). A name that is no field of Options is a TypeError.
Options read_options(const py::dict& options);

// Options with the FFT length of a Python `fft_size` (None: the window's length; 0 or below is
// refused, since 0 means the window's length only in C++).
Options fft_size_option(std::optional<std::int64_t> fft_size);

// The axes of one channel's transform as the adapters hand them over.
struct Axes {
    Vector frequencies;
    Vector times;
    Vector scales;  // only for the wavelet transform
};

// One channel's transform in precision T, its spectrum written where `into` says.
template <typename T>
using ComputeInto =
    std::function<Axes(const VectorOf<T>&, const Options&, const Destination<T>&)>;

// The rows and columns of each channel's spectrum.
struct SpectrumShape {
    Eigen::Index rows;
    Eigen::Index columns;
};

// Runs `compute` (`compute_single` for complex64) on every channel of `signals` (the first on
// all the workers, the others through for_each_channel), each written straight into its slot of
// the result, and returns the spectrum (rows, T), or (C, rows, T) for a stack, in the result
// type, then the frequencies and times (and the scales when `with_scales`). The result is `out`
// when given (None: a new array): an array of the result's shape and dtype with unit stride down
// its rows and any spacing of its columns (and channels). `shape`, when the caller knows it (a
// plan does), is each channel's: the new array is then made before the work starts.
py::tuple transform_channels(const Signals& signals, const Options& options, ResultType type,
                             bool with_scales, const ComputeInto<double>& compute,
                             const ComputeInto<float>& compute_single, py::handle out,
                             const std::optional<SpectrumShape>& shape = std::nullopt);

template <typename T>
using InverseOf = std::function<VectorOf<T>(ComplexMatrixViewOf<T>, const Options&)>;

// Runs `inverse` (`inverse_single` for a complex64 or float32 spectrum, giving float32) on every
// channel of `spectra` through for_each_channel (reading rows first .. last only) and returns
// the signal (columns,), or (C, columns) for a stack: `out` when given, an array of that shape
// and dtype whose samples are adjacent.
py::array invert_channels(const Spectra& spectra, Eigen::Index first, Eigen::Index last,
                          int workers, const InverseOf<double>& inverse,
                          const InverseOf<float>& inverse_single, py::handle out);

}  // namespace quelm::python

namespace pybind11::detail {
template <>
struct handle_type_name<quelm::python::ArrayLike> {
    static constexpr auto name = const_name("numpy.typing.ArrayLike");
};
template <>
struct handle_type_name<quelm::python::DTypeLike> {
    static constexpr auto name = const_name("numpy.typing.DTypeLike");
};
}  // namespace pybind11::detail
