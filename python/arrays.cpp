#include "arrays.hpp"

#include "quelm/channels.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelm::python {

namespace {

std::string shape_text(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(array.shape(i));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

std::string dtype_text(const py::array& array) { return py::str(array.dtype()).cast<std::string>(); }

// The first line of the pending Python error's message.
std::string error_line(const py::error_already_set& error) {
    std::string text = py::str(error.value()).cast<std::string>();
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// np.asarray(object) with a dtype of numbers: booleans, integers, floats, and complex numbers
// where `complex_allowed`.
py::array numeric_array(py::handle object, const std::string& name, bool complex_allowed) {
    if (object.is_none()) {
        throw py::type_error(name + " must be an array of numbers, got None");
    }
    py::array array;
    try {
        array = py::module_::import("numpy").attr("asarray")(object);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_MemoryError)) throw;
        throw py::type_error(name + " could not be read as an array: " + error_line(error));
    }
    const char kind = array.dtype().kind();
    if (kind == 'c' && !complex_allowed) {
        throw py::type_error(name + " must be real, got an array of dtype " + dtype_text(array));
    }
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'c') {
        throw py::type_error(name + " must hold numbers, got an array of dtype " +
                             dtype_text(array));
    }
    return array;
}

// A C-contiguous, aligned float64 array with the values of `array`, reshaped to `shape`.
py::array_t<double, py::array::c_style> float64_rows(const py::array& array,
                                                     py::ssize_t rows, py::ssize_t columns) {
    py::object numpy = py::module_::import("numpy");
    py::object converted = numpy.attr("require")(array, "float64", "CA");
    return numpy.attr("require")(converted.attr("reshape")(rows, columns), "float64", "CA");
}

template <typename T>
std::complex<double> load(const char* address) {
    T value;
    std::memcpy(&value, address, sizeof value);
    return std::complex<double>(value);
}

enum Kind { complex128 = 0, complex64 = 1, float64 = 2, float32 = 3 };

template <typename T, typename Destination>
void convert_block(const char* base, std::int64_t row_stride, std::int64_t column_stride,
                   Eigen::Index first, Eigen::Index last, Eigen::Index start, Eigen::Index width,
                   Destination& buffer) {
    for (Eigen::Index j = 0; j < width; ++j) {
        const char* column = base + (start + j) * column_stride;
        for (Eigen::Index r = first; r <= last; ++r) {
            buffer(r, j) = load<T>(column + r * row_stride);
        }
    }
}

// Columns converted at a time: some 2^18 cells (4 MiB of complex128) whatever the rows.
constexpr Eigen::Index cells_per_block = Eigen::Index{1} << 18;

}  // namespace

void require_numbers(py::handle object, const char* name, bool complex_allowed) {
    numeric_array(object, name, complex_allowed);
}

Vector read_vector(py::handle object, const char* name) {
    const py::array array = numeric_array(object, name, false);
    const bool column = array.ndim() == 2 && array.shape(1) == 1;
    if (array.ndim() != 1 && !column) {
        throw py::type_error(std::string(name) + " must be one-dimensional, got shape " +
                             shape_text(array));
    }
    const auto values = float64_rows(array, 1, array.shape(0));
    Vector vector(array.shape(0));
    if (vector.size() > 0) {
        std::memcpy(vector.data(), values.data(), sizeof(double) * vector.size());
    }
    return vector;
}

Signals::Signals(py::handle object) {
    const py::array array = numeric_array(object, "signal", false);
    if (array.ndim() == 1) {
        length_ = array.shape(0);
    } else if (array.ndim() == 2 && (array.shape(0) == 1 || array.shape(1) == 1)) {
        length_ = array.shape(0) * array.shape(1);  // a single row or a single column
    } else if (array.ndim() == 2) {
        stacked_ = true;
        channels_ = array.shape(0);
        length_ = array.shape(1);
    } else {
        throw py::type_error(
            "signal must be one-dimensional, or two-dimensional (channels, samples) for a stack "
            "of channels, got shape " + shape_text(array));
    }
    array_ = float64_rows(array, channels_, length_);
}

Vector Signals::channel(Eigen::Index c) const {
    Vector values(length_);
    if (length_ > 0) {
        std::memcpy(values.data(), array_.data() + c * length_, sizeof(double) * length_);
    }
    return values;
}

Spectra::Spectra(py::handle object) {
    py::array array = numeric_array(object, "spectrum", true);
    const py::dtype dtype = array.dtype();
    const bool native = dtype.attr("isnative").cast<bool>();
    const char kind = dtype.kind();
    const auto size = dtype.itemsize();
    if (native && kind == 'c' && size == 16) {
        kind_ = complex128;
    } else if (native && kind == 'c' && size == 8) {
        kind_ = complex64;
    } else if (native && kind == 'f' && size == 8) {
        kind_ = float64;
    } else if (native && kind == 'f' && size == 4) {
        kind_ = float32;
    } else {  // integers, booleans, half or extended precision, the other byte order
        array = py::module_::import("numpy").attr("asarray")(array, "complex128");
        kind_ = complex128;
    }
    if (array.ndim() == 1) {
        rows_ = array.shape(0);
        columns_ = 1;
        row_stride_ = array.strides(0);
        column_stride_ = rows_ * array.itemsize();
    } else if (array.ndim() == 2 || array.ndim() == 3) {
        stacked_ = array.ndim() == 3;
        const py::ssize_t axis = stacked_ ? 1 : 0;
        channels_ = stacked_ ? array.shape(0) : 1;
        channel_stride_ = stacked_ ? array.strides(0) : 0;
        rows_ = array.shape(axis);
        columns_ = array.shape(axis + 1);
        row_stride_ = array.strides(axis);
        column_stride_ = array.strides(axis + 1);
    } else {
        throw py::type_error(
            "spectrum must be two-dimensional (rows, columns), or three-dimensional "
            "(channels, rows, columns) for a stack of channels, got shape " + shape_text(array));
    }
    array_ = std::move(array);
}

void Spectra::invert(Eigen::Index c, Eigen::Index first, Eigen::Index last,
                     const std::function<Vector(ComplexMatrixView)>& inverse, double* out) const {
    const char* base = static_cast<const char*>(array_.data()) + c * channel_stride_;
    constexpr std::int64_t item = sizeof(std::complex<double>);
    const bool in_place =
        kind_ == complex128 &&
        reinterpret_cast<std::uintptr_t>(base) % alignof(std::complex<double>) == 0 &&
        (rows_ <= 1 || row_stride_ == item) &&
        (columns_ <= 1 || (column_stride_ > 0 && column_stride_ % item == 0 &&
                           column_stride_ / item >= rows_));
    if (in_place) {
        const Eigen::Index outer =
            columns_ <= 1 ? std::max<Eigen::Index>(rows_, 1) : column_stride_ / item;
        const Eigen::Map<const ComplexMatrix, 0, Eigen::OuterStride<>> map(
            reinterpret_cast<const std::complex<double>*>(base), rows_, columns_,
            Eigen::OuterStride<>(outer));
        const Vector signal = inverse(map);
        std::copy(signal.data(), signal.data() + signal.size(), out);
        return;
    }

    first = std::max<Eigen::Index>(first, 0);
    last = std::min<Eigen::Index>(last, rows_ - 1);
    const Eigen::Index block = std::min(
        columns_, std::max<Eigen::Index>(16, cells_per_block / std::max<Eigen::Index>(rows_, 1)));
    // Rows outside first .. last stay zero: the inverse does not read them.
    ComplexMatrix buffer = ComplexMatrix::Zero(rows_, block);
    auto rows = buffer.middleRows(0, rows_);
    if (columns_ == 0) {
        inverse(buffer);
        return;
    }
    for (Eigen::Index start = 0; start < columns_; start += block) {
        const Eigen::Index width = std::min(block, columns_ - start);
        if (first <= last) {
            switch (kind_) {
                case complex128:
                    convert_block<std::complex<double>>(base, row_stride_, column_stride_, first,
                                                        last, start, width, rows);
                    break;
                case complex64:
                    convert_block<std::complex<float>>(base, row_stride_, column_stride_, first,
                                                       last, start, width, rows);
                    break;
                case float64:
                    convert_block<double>(base, row_stride_, column_stride_, first, last, start,
                                          width, rows);
                    break;
                default:
                    convert_block<float>(base, row_stride_, column_stride_, first, last, start,
                                         width, rows);
                    break;
            }
        }
        const Vector part = inverse(buffer.leftCols(width));
        std::copy(part.data(), part.data() + part.size(), out + start);
    }
}

ResultType read_result_type(py::handle dtype) {
    if (dtype.is_none()) return ResultType::complex128;
    const py::dtype type = py::dtype::from_args(py::reinterpret_borrow<py::object>(dtype));
    if (type.kind() == 'c' && type.itemsize() == 16) return ResultType::complex128;
    if (type.kind() == 'c' && type.itemsize() == 8) return ResultType::complex64;
    throw py::value_error("dtype must be complex128 or complex64, got " +
                          py::str(type).cast<std::string>());
}

Padding read_padding(const std::string& name) {
    if (name == "zero") return Padding::zero;
    if (name == "periodic") return Padding::periodic;
    if (name == "reflect") return Padding::reflect;
    if (name == "symmetric") return Padding::symmetric;
    throw py::value_error("padding must be 'zero', 'periodic', 'reflect' or 'symmetric', got '" +
                          printable(name) + "'");
}

Options forward_options(std::int64_t hop, std::optional<std::int64_t> fft_size,
                        const std::string& padding, const std::optional<Band>& freqrange,
                        int workers) {
    Options options = fft_size_option(fft_size);
    options.workers = workers;
    options.hop = hop;
    options.padding = read_padding(padding);
    if (freqrange) {
        const auto [fmin, fmax] = *freqrange;
        if (!(fmin <= fmax)) {
            throw py::value_error("freqrange must be (fmin, fmax) with fmin <= fmax, got (" +
                                  detail::format_double(fmin) + ", " +
                                  detail::format_double(fmax) + ")");
        }
        options.freqrange = *freqrange;
    }
    check_forward_options(options);
    return options;
}

Options fft_size_option(std::optional<std::int64_t> fft_size) {
    Options options;
    if (fft_size) {
        // None is the window's length: an fft_size given must be one.
        if (*fft_size < 1) {
            throw py::value_error("fft_size must be positive, got " + std::to_string(*fft_size));
        }
        options.fft_size = *fft_size;
    }
    return options;
}

namespace {

// Channel c's (rows x columns) slot of a (C, rows, columns) result whose channels are
// column-major, written from a complex128 matrix in the result's element type.
void store(const ComplexMatrix& spectrum, ResultType type, char* slot) {
    const Eigen::Index cells = spectrum.size();
    if (cells == 0) return;  // an empty matrix has no data to copy from (its data() is null)
    if (type == ResultType::complex128) {
        std::memcpy(slot, spectrum.data(), sizeof(std::complex<double>) * cells);
        return;
    }
    auto* out = reinterpret_cast<std::complex<float>*>(slot);
    const std::complex<double>* in = spectrum.data();
    for (Eigen::Index i = 0; i < cells; ++i) out[i] = std::complex<float>(in[i]);
}

std::size_t item_size(ResultType type) {
    return type == ResultType::complex128 ? sizeof(std::complex<double>)
                                          : sizeof(std::complex<float>);
}

py::dtype numpy_dtype(ResultType type) {
    return type == ResultType::complex128 ? py::dtype::of<std::complex<double>>()
                                          : py::dtype::of<std::complex<float>>();
}

}  // namespace

py::tuple transform_channels(const Signals& signals, const Options& options, ResultType type,
                             bool with_scales,
                             const std::function<Transform(const Vector&, const Options&)>& compute) {
    resolve_workers(options.workers);
    const Eigen::Index channels = signals.channels();
    // A stack reports its channels done (the channels' own reports are then silent).
    std::optional<ProgressMeter> progress;
    if (signals.stacked()) run_without_gil([&] { progress.emplace(channels); });
    // The first channel on every worker (its shape sizes the result), the others through
    // for_each_channel; results are bit-identical whatever the workers.
    Transform first = run_without_gil([&] {
        Transform result = compute(
            channels > 0 ? signals.channel(0) : Vector(Vector::Zero(signals.length())), options);
        if (progress) progress->add(1);
        return result;
    });
    const Eigen::Index rows = first.spectrum.rows();
    const Eigen::Index columns = first.spectrum.cols();
    py::object spectrum;
    if (!signals.stacked()) {
        if (type == ResultType::complex128) {
            spectrum = py::cast(std::move(first.spectrum));
        } else {
            py::array_t<std::complex<float>, py::array::f_style> out({rows, columns});
            char* slot = reinterpret_cast<char*>(out.mutable_data());
            run_without_gil([&] { store(first.spectrum, type, slot); });
            spectrum = std::move(out);
        }
    } else {
        // (C, columns, rows) in C order, seen as (C, rows, columns): each channel column-major.
        py::array out = py::module_::import("numpy")
                            .attr("empty")(py::make_tuple(channels, columns, rows),
                                           numpy_dtype(type))
                            .attr("transpose")(0, 2, 1);
        char* base = static_cast<char*>(out.mutable_data());
        const std::size_t slot_bytes = item_size(type) * static_cast<std::size_t>(rows * columns);
        run_without_gil([&] {
            if (channels == 0) return;
            store(first.spectrum, type, base);
            first.spectrum = ComplexMatrix();
            for_each_channel(channels - 1, options,
                             [&](std::int64_t i, const Options& channel_options) {
                                 const Eigen::Index c = static_cast<Eigen::Index>(i) + 1;
                                 const Transform result = compute(signals.channel(c),
                                                                  channel_options);
                                 store(result.spectrum, type,
                                       base + slot_bytes * static_cast<std::size_t>(c));
                                 progress->add(1);
                             });
            progress->report(true);
        });
        spectrum = std::move(out);
    }
    if (with_scales) {
        return py::make_tuple(std::move(spectrum), std::move(first.frequencies),
                              std::move(first.times), std::move(first.scales));
    }
    return py::make_tuple(std::move(spectrum), std::move(first.frequencies),
                          std::move(first.times));
}

py::array_t<double> invert_channels(const Spectra& spectra, Eigen::Index first, Eigen::Index last,
                                    int workers,
                                    const std::function<Vector(ComplexMatrixView, const Options&)>&
                                        inverse) {
    Options options;
    options.workers = workers;
    resolve_workers(workers);
    const Eigen::Index channels = spectra.channels();
    const Eigen::Index columns = spectra.columns();
    py::array_t<double> out(spectra.stacked() ? std::vector<py::ssize_t>{channels, columns}
                                              : std::vector<py::ssize_t>{columns});
    double* base = out.mutable_data();
    run_without_gil([&] {
        if (channels == 0) {
            // Still check the arguments, on an empty spectrum of the same rows.
            inverse(ComplexMatrix::Zero(spectra.rows(), columns), options);
            return;
        }
        for_each_channel(channels, options, [&](std::int64_t c, const Options& channel_options) {
            spectra.invert(
                static_cast<Eigen::Index>(c), first, last,
                [&](ComplexMatrixView view) { return inverse(view, channel_options); },
                base + c * columns);
        });
    });
    return out;
}

}  // namespace quelm::python
