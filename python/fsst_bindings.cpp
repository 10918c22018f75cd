/*
 * Turns Python arguments into the core's types, runs the Fourier transforms and their inverses,
 * and hands the results back as NumPy arrays. The forward adapters build one generic callable and
 * give it to transform_channels, which runs it for the channels of a signal or stack; the inverse
 * ones do the same through invert_channels with a range of rows. The streams take another path: an
 * object made once holds the state between calls, and push and flush compute with the
 * interpreter's lock released. Python objects are read before the lock is let go and made after it
 * is taken back.
 */
#include "arrays.hpp"
#include "docstrings.hpp"

#include "quelm/fsst.hpp"
#include "quelm/plain.hpp"

#include <optional>
#include <string>
#include <utility>

namespace quelm::python {

namespace {

// An empty `threshold` (None in Python) selects a default computed from the signal each channel
// run is given, so two channels of one stack may be cut at different levels. A given value applies
// unchanged to the whole stack.
py::tuple fsst_adapter(const ArrayLike& signal_object, double sample_rate, const ArrayLike& window_object,
                       std::optional<double> threshold, const py::dict& options_given,
                       const DTypeLike& dtype, const py::object& progress,
                       const py::object& out) {
    // Held in a named local so that the report stays in place until the transform below has
    // returned. Making it may import a Python module, which needs the interpreter's lock.
    const ProgressScope progress_scope(progress_report(progress));
    const Signals signals(signal_object);
    const Vector window = read_vector(window_object, "window");
    const Options options = read_options(options_given);
    const ResultType type = read_result_type(dtype);
    // Generic in the signal and the destination, so the one body can be instantiated for either
    // precision; that is why it is passed twice below. It captures this frame by reference and
    // must not outlive the call.
    const auto compute = [&](const auto& signal, const Options& channel_options,
                             const auto& into) {
        // The default is relative to each channel's own peak.
        const double floor = threshold ? *threshold : default_threshold(signal);
        // Pass `channel_options` here, not `options`: a channel of a stack spread over the workers
        // gets workers = 1, and the outer options would ask for the full number of threads again
        // inside each channel.
        auto result = quelm::fsst(signal, sample_rate, window, floor, channel_options, into);
        return Axes{std::move(result.frequencies), std::move(result.times), Vector()};
    };
    // The `false` says that there are no scales to return, and matches the empty third member of
    // the Axes above.
    return transform_channels(signals, options, type, false, compute, compute, out);
}

// Follows the same steps as fsst_adapter, but takes no threshold, so nothing has to be derived
// from a channel before it is transformed.
py::tuple stft_adapter(const ArrayLike& signal_object, double sample_rate, const ArrayLike& window_object,
                       const py::dict& options_given, const DTypeLike& dtype,
                       const py::object& progress, const py::object& out) {
    const ProgressScope progress_scope(progress_report(progress));
    const Signals signals(signal_object);
    const Vector window = read_vector(window_object, "window");
    const Options options = read_options(options_given);
    const ResultType type = read_result_type(dtype);
    const auto compute = [&](const auto& signal, const Options& channel_options,
                             const auto& into) {
        auto result = quelm::stft(signal, sample_rate, window, channel_options, into);
        return Axes{std::move(result.frequencies), std::move(result.times), Vector()};
    };
    return transform_channels(signals, options, type, false, compute, compute, out);
}

// Inverts the full spectrum: the range of rows handed on includes both ends, so 129 rows give 0 to
// 128.
py::array ifsst_adapter(const ArrayLike& spectrum_object, const ArrayLike& window_object,
                        std::optional<std::int64_t> fft_size, int workers,
                        const py::object& out) {
    const Spectra spectra(spectrum_object);
    const Vector window = read_vector(window_object, "window");
    const Options base = fft_size_option(fft_size);
    // Two sources of options meet here: `base` carries the FFT size, and the options handed in
    // give the workers for this run. Just the workers are taken over, and `base` is copied on each
    // call, so that runs on different threads do not write to shared options.
    const auto inverse = [&](auto view, const Options& options) {
        Options both = base;
        both.workers = options.workers;
        return quelm::ifsst(view, window, both);
    };
    return invert_channels(spectra, 0, spectra.rows() - 1, workers, inverse, inverse, out);
}

// Inverts the part of the spectrum inside `freqrange`. `frequencies` is the axis of the spectrum's
// rows and is needed to turn the band into row numbers.
py::array ifsst_band_adapter(const ArrayLike& spectrum_object, const ArrayLike& window_object,
                             const ArrayLike& frequencies_object, const Band& freqrange,
                             std::optional<std::int64_t> fft_size, int workers,
                             const py::object& out) {
    const Spectra spectra(spectrum_object);
    const Vector window = read_vector(window_object, "window");
    const Vector frequencies = read_vector(frequencies_object, "frequencies");
    const Options base = fft_size_option(fft_size);
    const Eigen::Index rows = spectra.rows();
    // The band is used twice: as the rows `first` to `last` for invert_channels, and as
    // frequencies by the core's inverse below. Both must come from the same `freqrange` and axis.
    const auto [first, last] = rows_in_band(frequencies, rows, freqrange);
    // A spectrum made with a frequency range is placed on its FFT grid by the library.
    const auto inverse = [&](auto view, const Options& options) {
        Options both = base;
        both.workers = options.workers;
        return quelm::ifsst(view, window, frequencies, freqrange, both);
    };
    return invert_channels(spectra, first, last, workers, inverse, inverse, out);
}

// A (rows, k) complex128 array owning the columns.
py::array stream_columns(ComplexMatrix columns) {
    // The move policy hands the matrix's storage to the array without copying the samples. This
    // creates a Python object, so the interpreter's lock must be held.
    return py::cast(std::move(columns), py::return_value_policy::move);
}

// The threshold is a plain number with no default: fsst_adapter derives its own from the whole
// channel, which a stream has not seen when it is made. pybind11 moves the returned value into the
// Python instance, so the stream type must be move constructible.
FsstStream make_fsst_stream(double sample_rate, const ArrayLike& window_object, double threshold,
                            const py::dict& options_given) {
    const Vector window = read_vector(window_object, "window");
    const Options options = read_options(options_given);
    return FsstStream(sample_rate, window, threshold, options);
}

// The counterpart of make_fsst_stream without a threshold; the window and options are read in the
// same way.
StftStream make_stft_stream(double sample_rate, const ArrayLike& window_object,
                            const py::dict& options_given) {
    const Vector window = read_vector(window_object, "window");
    const Options options = read_options(options_given);
    return StftStream(sample_rate, window, options);
}

// push, flush and the counts of a stream class.
template <typename Stream>
void define_stream_methods(py::class_<Stream>& stream_class, const char* push_doc,
                           const char* flush_doc) {
    // The getters wait for the stream's lock, which a push on another thread may hold for long:
    // they wait without the interpreter's.
    const auto unlocked = [](auto read) {
        // The guard is attached to a cpp_function because pybind11's property definitions do not
        // take a call guard themselves. It covers just the call: the result is converted to a
        // Python object once the lock is back, so the readers passed in must not touch Python
        // objects.
        return py::cpp_function(read, py::call_guard<py::gil_scoped_release>());
    };
    stream_class
        .def(
            "push",
            [](Stream& stream, const ArrayLike& block_object) {
                // Reading the block handles a Python object and so comes before the lock is
                // released. In the next line the push finishes, and the lock is back, before
                // stream_columns makes the array.
                const Vector block = read_vector(block_object, "block");
                return stream_columns(run_without_gil([&] { return stream.push(block); }));
            },
            py::arg("block"), push_doc)
        .def(
            "flush",
            [](Stream& stream) {
                // Takes the same path as push, with no block to read first.
                return stream_columns(run_without_gil([&] { return stream.flush(); }));
            },
            flush_doc)
        .def_property_readonly("frequencies",
                               unlocked([](const Stream& stream) { return stream.frequencies(); }))
        .def_property_readonly("latency",
                               unlocked([](const Stream& stream) { return stream.latency(); }))
        .def_property_readonly(
            "samples_pushed",
            unlocked([](const Stream& stream) { return stream.samples_pushed(); }))
        .def_property_readonly(
            "columns_returned",
            unlocked([](const Stream& stream) { return stream.columns_returned(); }));
}

}  // namespace

// Each class gets its own constructor, then the methods both share. The py::class_ locals are
// handles: the Python types live on in the module after this function returns.
void register_fsst_stream(py::module_& module) {
    py::class_<FsstStream> fsst_stream(module, "FsstStream", docs::FsstStream[0]);
    // The package's streams make these with every argument, checked, and the options by name.
    fsst_stream.def(py::init(&make_fsst_stream), py::arg("sample_rate"), py::arg("window"),
                    py::arg("threshold"), py::arg("options"));
    define_stream_methods(fsst_stream, docs::FsstStream_push[0], docs::FsstStream_flush[0]);
    py::class_<StftStream> stft_stream(module, "StftStream", docs::StftStream[0]);
    stft_stream.def(py::init(&make_stft_stream), py::arg("sample_rate"), py::arg("window"),
                    py::arg("options"));
    define_stream_methods(stft_stream, docs::StftStream_push[0], docs::StftStream_flush[0]);
}

// The package calls these with every argument, checked and in order (its signatures hold the
// defaults), the options as one dict by name (read_options): positional arguments cost pybind11
// no name lookups, and each form has its own name, so no overload is chosen on a call.
void register_fsst(py::module_& module) {
    // The py::arg names are bound by position, so their order must follow the adapter's
    // parameters. Swapping two of the same type would compile and mix up their values.
    module.def("fsst", &fsst_adapter, py::arg("signal"), py::arg("sample_rate"),
               py::arg("window"), py::arg("threshold"), py::arg("options"), py::arg("dtype"),
               py::arg("progress"), py::arg("out"), docs::fsst[0]);
    module.def("ifsst", &ifsst_adapter, py::arg("spectrum"), py::arg("window"),
               py::arg("fft_size"), py::arg("workers"), py::arg("out"), docs::ifsst[0]);
    // The band form puts the axis and the range between the window and the FFT size, so its
    // positions differ from those of ifsst from the third argument on.
    module.def("ifsst_band", &ifsst_band_adapter, py::arg("spectrum"), py::arg("window"),
               py::arg("frequencies"), py::arg("freqrange"), py::arg("fft_size"),
               py::arg("workers"), py::arg("out"), docs::ifsst[1]);
    // With no threshold, the options come fourth here, where fsst has them fifth.
    module.def("stft", &stft_adapter, py::arg("signal"), py::arg("sample_rate"),
               py::arg("window"), py::arg("options"), py::arg("dtype"), py::arg("progress"),
               py::arg("out"), docs::stft[0]);
}

}  // namespace quelm::python
