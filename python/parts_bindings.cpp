// The columns of one part of a longer signal, for the chunked computations of the package's
// Dask layer (quelm._dask): private functions of the compiled module, one signal at a time.
#include "arrays.hpp"

#include "quelm/parts.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace quelm::python {

namespace {

using PartTuple = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// The four fields share one type, so the compiler cannot notice a changed order: it must match
// what the package sends. For example, (1000, 8000, 250, 500) says that the samples begin at
// sample 1000 of a signal of 8000, and asks for 500 columns from column 250 on.
SignalPart read_part(const PartTuple& part) {
    const auto [offset, total_length, first_column, columns] = part;
    return SignalPart{offset, total_length, first_column, columns};
}

// The threshold is required here, unlike in the whole transform: a default relative to the peak
// would be taken from this part's samples alone, and parts of one signal could then be cut at
// different levels.
py::tuple fsst_part(const ArrayLike& samples, const PartTuple& part, double sample_rate,
                    const ArrayLike& window_object, double threshold,
                    const py::dict& options_given, const DTypeLike& dtype) {
    const Signals signals(samples);
    const Vector window = read_vector(window_object, "window");
    const Options options = read_options(options_given);
    const SignalPart where = read_part(part);
    // `where` goes to the core next to the samples and selects its overload for parts. The lambda
    // refers to the locals of this frame, so it is valid just for the call below.
    const auto compute = [&](const auto& signal, const Options& o, const auto& into) {
        auto r = quelm::fsst(signal, where, sample_rate, window, threshold, o, into);
        return Axes{std::move(r.frequencies), std::move(r.times), Vector()};
    };
    // The dtype is read as an argument of this call, so a bad one is reported before the transform
    // starts. With None for `out`, the caller supplies no array for the result.
    return transform_channels(signals, options, read_result_type(dtype), false, compute, compute,
                              py::none());
}

// Like fsst_part, but without a threshold, so the columns depend on the window, the options and
// the part's place in the signal.
py::tuple stft_part(const ArrayLike& samples, const PartTuple& part, double sample_rate,
                    const ArrayLike& window_object, const py::dict& options_given,
                    const DTypeLike& dtype) {
    const Signals signals(samples);
    const Vector window = read_vector(window_object, "window");
    const Options options = read_options(options_given);
    const SignalPart where = read_part(part);
    const auto compute = [&](const auto& signal, const Options& o, const auto& into) {
        auto r = quelm::stft(signal, where, sample_rate, window, o, into);
        return Axes{std::move(r.frequencies), std::move(r.times), Vector()};
    };
    return transform_channels(signals, options, read_result_type(dtype), false, compute, compute,
                              py::none());
}

// A wavelet and its number of voices take the place of the window. Here `type` is the wavelet; the
// result's precision is read from `dtype` in the last statement.
py::tuple wsst_part(const ArrayLike& samples, const PartTuple& part, double sample_rate,
                    const py::object& wavelet, int num_voices, double threshold,
                    const py::dict& options_given, const DTypeLike& dtype) {
    const Wavelet type = wavelet_from_object(wavelet);
    const Signals signals(samples);
    const Options options = read_options(options_given);
    const SignalPart where = read_part(part);
    const auto compute = [&](const auto& signal, const Options& o, const auto& into) {
        auto r = quelm::wsst(signal, where, sample_rate, type, num_voices, threshold, o, into);
        return Axes{std::move(r.frequencies), std::move(r.times), Vector()};
    };
    return transform_channels(signals, options, read_result_type(dtype), false, compute, compute,
                              py::none());
}

// Differs from wsst_part in having no threshold and in returning the scales as a third axis.
py::tuple cwt_part(const ArrayLike& samples, const PartTuple& part, double sample_rate,
                   const py::object& wavelet, int num_voices, const py::dict& options_given,
                   const DTypeLike& dtype) {
    const Wavelet type = wavelet_from_object(wavelet);
    const Signals signals(samples);
    const Options options = read_options(options_given);
    const SignalPart where = read_part(part);
    const auto compute = [&](const auto& signal, const Options& o, const auto& into) {
        auto r = quelm::cwt(signal, where, sample_rate, type, num_voices, o, into);
        return Axes{std::move(r.frequencies), std::move(r.times), std::move(r.scales)};
    };
    // The `true` asks for the scales and has to agree with the Axes filled above, where the other
    // parts leave that member empty.
    return transform_channels(signals, options, read_result_type(dtype), true, compute, compute,
                              py::none());
}

// Gives the number of samples a wavelet part needs from before its own. `total_length` is the
// length of the whole signal, not of a part, and the wavelet, voices and options should be those
// the part is then computed with, or the halo may not fit it.
std::int64_t wavelet_halo(std::int64_t total_length, double sample_rate,
                          const py::object& wavelet, int num_voices,
                          const py::dict& options_given) {
    // The qualified name calls the core's function of the same name. Its result has more than one
    // member, and just `before` goes back to Python, as a plain integer.
    return quelm::wavelet_halo(total_length, sample_rate, wavelet_from_object(wavelet), num_voices,
                               read_options(options_given))
        .before;
}

}  // namespace

// Registers thin entries whose argument order is fixed by position, so a change to a function's
// parameters must be made in its list of names here and in the package's calls too.
void register_parts(py::module_& module) {
    // part: (offset of the first sample, the whole signal's length, first column, columns); the
    // other arguments as the whole transforms take them, the options as one dict by name.
    module.def("_fsst_part", &fsst_part, py::arg("samples"), py::arg("part"),
               py::arg("sample_rate"), py::arg("window"), py::arg("threshold"),
               py::arg("options"), py::arg("dtype"));
    module.def("_stft_part", &stft_part, py::arg("samples"), py::arg("part"),
               py::arg("sample_rate"), py::arg("window"), py::arg("options"), py::arg("dtype"));
    // The threshold sits between the voices and the options, which makes the options the seventh
    // argument; in _cwt_part, which has no threshold, they are the sixth.
    module.def("_wsst_part", &wsst_part, py::arg("samples"), py::arg("part"),
               py::arg("sample_rate"), py::arg("wavelet"), py::arg("num_voices"),
               py::arg("threshold"), py::arg("options"), py::arg("dtype"));
    module.def("_cwt_part", &cwt_part, py::arg("samples"), py::arg("part"),
               py::arg("sample_rate"), py::arg("wavelet"), py::arg("num_voices"),
               py::arg("options"), py::arg("dtype"));
    module.def("_wavelet_halo", &wavelet_halo, py::arg("total_length"), py::arg("sample_rate"),
               py::arg("wavelet"), py::arg("num_voices"), py::arg("options"));
    // The names of the options record, in its order, for the package's tests.
    module.def("_option_names", [] {
        // A default record is made just to be walked: the visitor ignores the values and keeps the
        // names. They are gathered in a list, which can grow, and returned as a tuple, which the
        // caller cannot change.
        Options options;
        py::list names;
        for_each_option(options, [&](const char* name, auto&) { names.append(name); });
        return py::tuple(names);
    });
}

}  // namespace quelm::python
