#include "arrays.hpp"
#include "adapters.hpp"

#include "quelm/channels.hpp"

#include <pybind11/gil_safe_call_once.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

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

template <typename T, typename To>
std::complex<To> load(const char* address) {
    T value;
    std::memcpy(&value, address, sizeof value);
    return std::complex<To>(value);
}

enum Kind { complex128 = 0, complex64 = 1, float64 = 2, float32 = 3 };

template <typename T, typename Buffer>
void convert_block(const char* base, std::int64_t row_stride, std::int64_t column_stride,
                   Eigen::Index first, Eigen::Index last, Eigen::Index start, Eigen::Index width,
                   Buffer& buffer) {
    using To = typename Buffer::Scalar::value_type;
    for (Eigen::Index j = 0; j < width; ++j) {
        const char* column = base + (start + j) * column_stride;
        for (Eigen::Index r = first; r <= last; ++r) {
            buffer(r, j) = load<T, To>(column + r * row_stride);
        }
    }
}

// Columns converted at a time: some 2^18 cells (4 MiB of complex128) whatever the rows.
constexpr Eigen::Index cells_per_block = Eigen::Index{1} << 18;

}  // namespace

py::array require_numbers(py::handle object, const char* name, bool complex_allowed) {
    return numeric_array(object, name, complex_allowed);
}

bool single_precision(const py::dtype& dtype) {
    const char kind = dtype.kind();
    const auto size = dtype.itemsize();
    return dtype.attr("isnative").cast<bool>() &&
           ((kind == 'c' && size == 8) || (kind == 'f' && size == 4));
}

namespace {
// `object` when it is an aligned, C-contiguous float64 array in the machine's byte order: what
// numeric_array and float64_rows would return unchanged, had without calling into NumPy.
using Float64Rows = py::array_t<double, py::array::c_style>;
std::optional<Float64Rows> float64_as_it_is(py::handle object) {
    const auto& api = py::detail::npy_api::get();
    if (!api.PyArray_Check_(object.ptr())) return std::nullopt;
    const auto* array = py::detail::array_proxy(object.ptr());
    const int wanted = api.NPY_ARRAY_C_CONTIGUOUS_ | api.NPY_ARRAY_ALIGNED_;
    if ((array->flags & wanted) != wanted) return std::nullopt;
    // float64 in the machine's byte order, read from the descriptor's fields (NumPy canonicalises
    // the native order to '='), as PyArray_EquivTypes would find it.
    const auto* descr = py::detail::array_descriptor_proxy(array->descr);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    constexpr char native = '>';
#else
    constexpr char native = '<';
#endif
    if (descr->type_num != api.NPY_DOUBLE_ ||
        !(descr->byteorder == '=' || descr->byteorder == native)) {
        return std::nullopt;
    }
    return py::reinterpret_borrow<Float64Rows>(object);
}
}  // namespace

Vector read_vector(py::handle object, const char* name) {
    if (const auto given = float64_as_it_is(object)) {
        // One dimension, or two with one column: the values lie adjacent either way.
        if (given->ndim() == 1 || (given->ndim() == 2 && given->shape(1) == 1)) {
            return Eigen::Map<const Vector>(given->data(), given->shape(0));
        }
    }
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
    const auto given = float64_as_it_is(object);
    const py::array array = given ? py::array(*given) : numeric_array(object, "signal", false);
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
    // A C-contiguous float64 array holds its channels' samples as the rows of (channels, length).
    Float64Rows rows = given ? *given : float64_rows(array, channels_, length_);
    data_ = rows.data();
    array_ = std::move(rows);
}

Vector Signals::channel(Eigen::Index c) const {
    Vector values(length_);
    if (length_ > 0) {
        std::memcpy(values.data(), data_ + c * length_, sizeof(double) * length_);
    }
    return values;
}

template <typename T>
VectorOf<T> Signals::channel_as(Eigen::Index c) const {
    if constexpr (std::is_same_v<T, double>) {
        return channel(c);
    } else {
        return Eigen::Map<const Vector>(data_ + c * length_, length_).cast<T>();
    }
}

bool Spectra::single() const noexcept { return kind_ == complex64 || kind_ == float32; }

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

template <typename T>
void Spectra::invert(Eigen::Index c, Eigen::Index first, Eigen::Index last,
                     const std::function<VectorOf<T>(ComplexMatrixViewOf<T>)>& inverse,
                     T* out) const {
    const char* base = static_cast<const char*>(array_.data()) + c * channel_stride_;
    constexpr std::int64_t item = sizeof(std::complex<T>);
    const bool in_place =
        kind_ == (std::is_same_v<T, double> ? complex128 : complex64) &&
        reinterpret_cast<std::uintptr_t>(base) % alignof(std::complex<T>) == 0 &&
        (rows_ <= 1 || row_stride_ == item) &&
        (columns_ <= 1 || (column_stride_ > 0 && column_stride_ % item == 0 &&
                           column_stride_ / item >= rows_));
    if (in_place) {
        const Eigen::Index outer =
            columns_ <= 1 ? std::max<Eigen::Index>(rows_, 1) : column_stride_ / item;
        const Eigen::Map<const ComplexMatrixOf<T>, 0, Eigen::OuterStride<>> map(
            reinterpret_cast<const std::complex<T>*>(base), rows_, columns_,
            Eigen::OuterStride<>(outer));
        const VectorOf<T> signal = inverse(map);
        std::copy(signal.data(), signal.data() + signal.size(), out);
        return;
    }

    first = std::max<Eigen::Index>(first, 0);
    last = std::min<Eigen::Index>(last, rows_ - 1);
    const Eigen::Index block = std::min(
        columns_, std::max<Eigen::Index>(16, cells_per_block / std::max<Eigen::Index>(rows_, 1)));
    // Rows outside first .. last stay zero: the inverse does not read them.
    ComplexMatrixOf<T> buffer = ComplexMatrixOf<T>::Zero(rows_, block);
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
        const VectorOf<T> part = inverse(buffer.leftCols(width));
        std::copy(part.data(), part.data() + part.size(), out + start);
    }
}

template VectorOf<double> Signals::channel_as<double>(Eigen::Index) const;
template VectorOf<float> Signals::channel_as<float>(Eigen::Index) const;
template void Spectra::invert<double>(
    Eigen::Index, Eigen::Index, Eigen::Index,
    const std::function<VectorOf<double>(ComplexMatrixViewOf<double>)>&, double*) const;
template void Spectra::invert<float>(
    Eigen::Index, Eigen::Index, Eigen::Index,
    const std::function<VectorOf<float>(ComplexMatrixViewOf<float>)>&, float*) const;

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

namespace {
// The shortest text that reads back as `value` ("60", not "60.0"), as the library's messages
// write numbers.
std::string shortest_text(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
}  // namespace

namespace {

// One field of the options record from the value the package gives (its type already checked).
void read_field(const char*, py::handle value, int& field) { field = value.cast<int>(); }

void read_field(const char* name, py::handle value, std::int64_t& field) {
    field = value.cast<std::int64_t>();
    // None is the window's length; 0 means that only in C++, so a given fft_size must be positive.
    if (field < 1 && std::strcmp(name, "fft_size") == 0) {
        throw py::value_error("fft_size must be positive, got " + std::to_string(field));
    }
}

void read_field(const char*, py::handle value, Padding& field) {
    field = read_padding(value.cast<std::string>());
}

void read_field(const char*, py::handle value, Scaling& field) {
    field = scaling_from_name(value.cast<std::string>());
}

void read_field(const char*, py::handle value, Band& field) {
    const auto [fmin, fmax] = value.cast<Band>();
    if (!(fmin <= fmax)) {
        throw py::value_error("freqrange must be (fmin, fmax) with fmin <= fmax, got (" +
                              shortest_text(fmin) + ", " + shortest_text(fmax) + ")");
    }
    field = Band{fmin, fmax};
}

}  // namespace

Options read_options(const py::dict& given) {
    Options options;
    std::size_t known = 0;
    for_each_option(options, [&](const char* name, auto& field) {
        // A borrowed reference, or null when the record leaves the field out.
        PyObject* value = PyDict_GetItemString(given.ptr(), name);
        if (value == nullptr) return;
        ++known;
        if (value != Py_None) read_field(name, value, field);  // None keeps the default
    });
    if (known != given.size()) {
        std::string names;
        for (const auto& item : given) names += " " + py::str(item.first).cast<std::string>();
        throw py::type_error("options holds a name that is no option; it holds:" + names);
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

std::string shape_text(const std::vector<py::ssize_t>& shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + (shape.size() == 1 ? ",)" : ")");
}

// Whether two elements of an array of these shape and strides (positive on every axis of more
// than one element) may lie in the same memory: taken by ascending stride, each such axis must
// step past the span of the axes before it.
bool elements_may_overlap(const std::vector<py::ssize_t>& shape,
                          const std::vector<py::ssize_t>& strides, py::ssize_t item) {
    std::vector<std::pair<py::ssize_t, py::ssize_t>> axes;  // stride, length
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] > 1) axes.emplace_back(strides[i], shape[i]);
    }
    std::sort(axes.begin(), axes.end());
    py::ssize_t span = item;  // bytes from the first element's start to the last one's end
    for (const auto& [stride, length] : axes) {
        if (stride < span) return true;
        span += stride * (length - 1);
    }
    return false;
}

// The caller's `out` array, read with the interpreter lock and written without it: its address,
// shape and strides, checked for dtype and memory order up front and for shape once the result's
// shape is known.
class OutArray {
public:
    // `dims`: 2 (rows, columns) or 3 (channels, rows, columns) for a spectrum, 1 (samples) or 2
    // (channels, samples) for a signal; `unit_axis` is the axis whose stride must be the item.
    OutArray(py::handle object, const py::dtype& dtype, py::ssize_t dims, py::ssize_t unit_axis) {
        if (!py::isinstance<py::array>(object)) {
            throw py::type_error("out must be a NumPy array, got " +
                                 py::str(py::type::handle_of(object).attr("__name__"))
                                     .cast<std::string>());
        }
        py::array array = py::reinterpret_borrow<py::array>(object);
        const py::dtype given = array.dtype();
        if (!given.is(dtype) && !(given.equal(dtype) && given.attr("isnative").cast<bool>())) {
            throw py::type_error("out must have dtype " + py::str(dtype).cast<std::string>() +
                                 " (the result's), got " + py::str(given).cast<std::string>());
        }
        if (!array.writeable()) throw py::value_error("out must be writeable");
        for (py::ssize_t i = 0; i < array.ndim(); ++i) {
            shape_.push_back(array.shape(i));
            strides_.push_back(array.strides(i));
        }
        if (array.ndim() != dims) {
            throw py::value_error("out must have " + std::to_string(dims) +
                                  " dimensions (the result's), got shape " + shape_text(shape_));
        }
        const auto item = static_cast<py::ssize_t>(given.itemsize());
        const auto alignment = given.attr("alignment").cast<std::uintptr_t>();
        bool ordered = reinterpret_cast<std::uintptr_t>(array.data()) % alignment == 0;
        for (py::ssize_t i = 0; i < dims; ++i) {
            if (shape_[i] <= 1) continue;
            if (i == unit_axis ? strides_[i] != item : strides_[i] <= 0 || strides_[i] % item != 0)
                ordered = false;
        }
        if (dims - unit_axis == 2 && shape_[unit_axis + 1] > 1 &&
            strides_[unit_axis + 1] < shape_[unit_axis] * item) {
            ordered = false;  // columns overlapping
        }
        if (!ordered && array.size() > 0) {  // an empty array has no layout to speak of
            throw py::value_error(
                std::string("out must have ") +
                (dims - unit_axis == 2
                     ? "unit stride down its rows (Fortran order, as the result)"
                     : "its samples adjacent (C order, as the result)") +
                ", got strides " + shape_text(strides_));
        }
        // Elements sharing memory (channels made to overlap with as_strided) would be written
        // by two workers at once.
        if (array.size() > 0 && elements_may_overlap(shape_, strides_, item)) {
            throw py::value_error("out must not overlap itself (two of its elements share "
                                  "memory), got strides " + shape_text(strides_));
        }
        data_ = static_cast<char*>(array.mutable_data());
        item_ = item;
    }

    // Throws std::invalid_argument (ValueError) unless the shape is `shape`.
    void require_shape(const std::vector<py::ssize_t>& shape) const {
        if (shape != shape_) {
            throw std::invalid_argument("out must have shape " + shape_text(shape) +
                                        " (the result's), got " + shape_text(shape_));
        }
    }

    // Channel c's (rows, columns) matrix of a spectrum.
    template <typename T>
    ComplexMatrixOutOf<T> matrix(Eigen::Index c) const {
        const std::size_t axis = shape_.size() - 2;
        char* base = data_ + (axis == 1 ? c * strides_[0] : 0);
        const Eigen::Index rows = shape_[axis];
        const Eigen::Index columns = shape_[axis + 1];
        const Eigen::Index outer =
            columns > 1 ? strides_[axis + 1] / item_ : std::max<Eigen::Index>(rows, 1);
        Eigen::Map<ComplexMatrixOf<T>, 0, Eigen::OuterStride<>> map(
            reinterpret_cast<std::complex<T>*>(base), rows, columns, Eigen::OuterStride<>(outer));
        return ComplexMatrixOutOf<T>(map);
    }

    // Channel c's samples of a signal.
    template <typename T>
    T* samples(Eigen::Index c) const {
        return reinterpret_cast<T*>(data_ + (shape_.size() == 2 ? c * strides_[0] : 0));
    }

private:
    char* data_ = nullptr;
    py::ssize_t item_ = 1;
    std::vector<py::ssize_t> shape_;
    std::vector<py::ssize_t> strides_;
};

// NumPy's setting for its own large arrays (on by default where the system has transparent huge
// pages; NUMPY_MADVISE_HUGEPAGE=0 or numpy._core.multiarray._set_madvise_hugepage(False) turn it
// off): the results, NumPy arrays too, follow it.
bool numpy_advises_huge_pages() {
    // The setting is read on every call, its getter looked up once (an import per call costs
    // more than a short transform's result).
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> getter;
    try {
        const py::object& get = getter
            .call_once_and_store_result([]() -> py::object {
                try {
                    return py::module_::import("numpy._core.multiarray")
                        .attr("_get_madvise_hugepage");
                } catch (const py::error_already_set&) {
                    return py::object();  // a NumPy without it: no advice
                }
            })
            .get_stored();
        return get && get().cast<bool>();
    } catch (const py::error_already_set&) {
        return false;
    }
}

// A new NumPy array of `dims` of the element type `typenum`, in its own memory: in C order, or
// laid out as `strides` (bytes) say, which must span no more than its elements.
py::array new_array(int typenum, int ndim, const py::ssize_t* dims,
                    const py::ssize_t* strides = nullptr) {
    const auto& api = py::detail::npy_api::get();
    PyObject* descr = api.PyArray_DescrFromType_(typenum);  // the new array takes it over
    if (descr == nullptr) throw py::error_already_set();
    PyObject* made = api.PyArray_NewFromDescr_(api.PyArray_Type_, descr, ndim, dims, strides,
                                               nullptr, 0, nullptr);
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::array>(made);
}

// A float64 NumPy array of the values (cheaper than a cast, which hands NumPy a moved vector
// with a capsule to free it).
py::array vector_array(const Vector& values) {
    const py::ssize_t size = values.size();
    py::array made = new_array(py::detail::npy_api::NPY_DOUBLE_, 1, &size);
    if (size > 0) std::memcpy(made.mutable_data(), values.data(), sizeof(double) * size);
    return made;
}

// The spectrum of `channels` channels of rows x columns as a NumPy array of its own memory, laid
// out as the result: (rows, columns) in Fortran order, or (channels, rows, columns) with each
// channel's matrix in Fortran order after the one before.
template <typename T>
py::array new_spectrum(bool stacked, Eigen::Index channels, Eigen::Index rows,
                       Eigen::Index columns) {
    constexpr py::ssize_t item = sizeof(std::complex<T>);
    const int typenum = std::is_same_v<T, double> ? py::detail::npy_api::NPY_CDOUBLE_
                                                  : py::detail::npy_api::NPY_CFLOAT_;
    if (!stacked) {
        const py::ssize_t dims[2] = {rows, columns};
        const py::ssize_t strides[2] = {item, item * std::max<py::ssize_t>(rows, 1)};
        return new_array(typenum, 2, dims, strides);
    }
    const py::ssize_t dims[3] = {channels, rows, columns};
    const py::ssize_t strides[3] = {item * rows * columns, item,
                                    item * std::max<py::ssize_t>(rows, 1)};
    return new_array(typenum, 3, dims, strides);
}

template <typename T>
py::object transform_in(const Signals& signals, const Options& options, bool with_scales,
                        const ComputeInto<T>& compute, py::handle out_object, Axes& axes,
                        const std::optional<SpectrumShape>& shape) {
    const Eigen::Index channels = signals.channels();
    const bool stacked = signals.stacked();
    std::optional<OutArray> out;
    if (!out_object.is_none()) {
        out.emplace(out_object, py::dtype::of<std::complex<T>>(), stacked ? 3 : 2,
                    stacked ? 1 : 0);
    }
    (void)with_scales;
    // Without `out`, a spectrum whose shape is known is made as a NumPy array now, with the
    // interpreter lock, and written in place (NumPy's allocator then follows its own huge-page
    // setting); one whose shape only the first channel tells is one matrix of rows x (C
    // columns), channel c in columns c T .. (c + 1) T - 1, handed to NumPy without a copy.
    py::object made;  // None until made
    std::complex<T>* made_data = nullptr;
    if (!out && shape) {
        const Eigen::Index width = std::max<Eigen::Index>(channels, 1) * shape->columns;
        require_allocatable(static_cast<double>(shape->rows) * static_cast<double>(width) *
                            sizeof(std::complex<T>));
        py::array spectrum = new_spectrum<T>(stacked, channels, shape->rows, shape->columns);
        made_data = static_cast<std::complex<T>*>(spectrum.mutable_data());
        made = std::move(spectrum);
    }
    ComplexMatrixOf<T> owned;
    const bool huge_pages = !out && !made && numpy_advises_huge_pages();
    Eigen::Index rows = -1;
    Eigen::Index columns = -1;
    const auto slot = [&](Eigen::Index c) {
        return Destination<T>([&, c](Eigen::Index r, Eigen::Index k) {
            if (c == 0) {
                rows = r;
                columns = k;
                if (out) {
                    out->require_shape(stacked ? std::vector<py::ssize_t>{channels, r, k}
                                               : std::vector<py::ssize_t>{r, k});
                }
                if (made && (r != shape->rows || k != shape->columns)) {
                    throw std::logic_error("a plan gave a spectrum of another shape than its own");
                }
                if ((!out && !made) || channels == 0) {  // an empty stack is sized on a zero signal
                    // The whole stack, before anything is allocated (require_allocatable).
                    const Eigen::Index width = std::max<Eigen::Index>(channels, 1) * k;
                    require_allocatable(static_cast<double>(r) *
                                                static_cast<double>(width) *
                                                sizeof(std::complex<T>));
                    owned.resize(r, width);
                    if (huge_pages) {
                        prefer_huge_pages(owned.data(), static_cast<std::size_t>(owned.size()) *
                                                            sizeof(std::complex<T>));
                    }
                }
            } else if (r != rows || k != columns) {
                throw std::logic_error("channels of one stack gave spectra of different shapes");
            }
            if (out && channels > 0) return out->matrix<T>(c);
            std::complex<T>* base = made && channels > 0 ? made_data : owned.data();
            Eigen::Map<ComplexMatrixOf<T>, 0, Eigen::OuterStride<>> map(
                base + c * k * r, r, k, Eigen::OuterStride<>(std::max<Eigen::Index>(r, 1)));
            return ComplexMatrixOutOf<T>(map);
        });
    };
    // A stack reports its channels done (the channels' own reports are then silent).
    std::optional<ProgressMeter> progress;
    if (stacked) run_without_gil([&] { progress.emplace(channels); });
    // The first channel on every worker (its shape sizes the result), the others through
    // for_each_channel; results are bit-identical whatever the workers.
    run_without_gil([&] {
        const Destination<T> first = slot(0);
        axes = compute(channels > 0 ? signals.channel_as<T>(0)
                                    : VectorOf<T>(VectorOf<T>::Zero(signals.length())),
                       options, first);
        if (progress) progress->add(1);
        if (channels <= 1) {
            if (progress) progress->report(true);
            return;
        }
        for_each_channel(channels - 1, options,
                         [&](std::int64_t i, const Options& channel_options) {
                             const Eigen::Index c = static_cast<Eigen::Index>(i) + 1;
                             compute(signals.channel_as<T>(c), channel_options, slot(c));
                             progress->add(1);
                         });
        progress->report(true);
    });
    if (out) return py::reinterpret_borrow<py::object>(out_object);
    if (made) return std::move(made);
    if (!stacked) return py::cast(std::move(owned));
    if (channels == 0) owned.resize(rows, 0);
    // (rows, C T) in Fortran order is (C, T, rows) in C order: seen as (C, rows, T).
    return py::cast(std::move(owned))
        .attr("T")
        .attr("reshape")(channels, columns, rows)
        .attr("transpose")(0, 2, 1);
}

}  // namespace

py::tuple transform_channels(const Signals& signals, const Options& options, ResultType type,
                             bool with_scales, const ComputeInto<double>& compute,
                             const ComputeInto<float>& compute_single, py::handle out,
                             const std::optional<SpectrumShape>& shape) {
    resolve_workers(options.workers);
    Axes axes;
    py::object spectrum =
        type == ResultType::complex128
            ? transform_in<double>(signals, options, with_scales, compute, out, axes, shape)
            : transform_in<float>(signals, options, with_scales, compute_single, out, axes,
                                  shape);
    if (with_scales) {
        return py::make_tuple(std::move(spectrum), vector_array(axes.frequencies),
                              vector_array(axes.times), vector_array(axes.scales));
    }
    return py::make_tuple(std::move(spectrum), vector_array(axes.frequencies),
                          vector_array(axes.times));
}

namespace {

template <typename T>
py::array invert_in(const Spectra& spectra, Eigen::Index first, Eigen::Index last, int workers,
                    const InverseOf<T>& inverse, py::handle out_object) {
    Options options;
    options.workers = workers;
    const Eigen::Index channels = spectra.channels();
    const Eigen::Index columns = spectra.columns();
    const std::vector<py::ssize_t> shape = spectra.stacked()
                                               ? std::vector<py::ssize_t>{channels, columns}
                                               : std::vector<py::ssize_t>{columns};
    py::array result;
    std::optional<OutArray> out;
    if (out_object.is_none()) {
        result = py::array_t<T>(shape);
    } else {
        out.emplace(out_object, py::dtype::of<T>(), static_cast<py::ssize_t>(shape.size()),
                    static_cast<py::ssize_t>(shape.size()) - 1);
        out->require_shape(shape);
        result = py::reinterpret_borrow<py::array>(out_object);
    }
    T* base = out ? nullptr : static_cast<T*>(result.mutable_data());
    run_without_gil([&] {
        if (channels == 0) {
            // Still check the arguments, on an empty spectrum of the same rows.
            inverse(ComplexMatrixOf<T>::Zero(spectra.rows(), columns), options);
            return;
        }
        for_each_channel(channels, options, [&](std::int64_t c, const Options& channel_options) {
            spectra.invert<T>(
                static_cast<Eigen::Index>(c), first, last,
                [&](ComplexMatrixViewOf<T> view) { return inverse(view, channel_options); },
                out ? out->samples<T>(c) : base + c * columns);
        });
    });
    return result;
}

}  // namespace

py::array invert_channels(const Spectra& spectra, Eigen::Index first, Eigen::Index last,
                          int workers, const InverseOf<double>& inverse,
                          const InverseOf<float>& inverse_single, py::handle out) {
    resolve_workers(workers);
    return spectra.single() ? invert_in<float>(spectra, first, last, workers, inverse_single, out)
                            : invert_in<double>(spectra, first, last, workers, inverse, out);
}

}  // namespace quelm::python
