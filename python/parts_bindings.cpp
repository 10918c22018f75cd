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

SignalPart read_part(const PartTuple& part) {
    const auto [offset, total_length, first_column, columns] = part;
    return SignalPart{offset, total_length, first_column, columns};
}

py::tuple fsst_part(const ArrayLike& samples, const PartTuple& part, double sample_rate,
                    const ArrayLike& window_object, double threshold, std::int64_t hop,
                    std::optional<std::int64_t> fft_size, const std::string& padding,
                    std::optional<Band> freqrange, const DTypeLike& dtype, int workers,
                    int order) {
    const Signals signals(samples);
    const Vector window = read_vector(window_object, "window");
    Options options = forward_options(hop, fft_size, padding, freqrange, workers);
    options.order = order;
    const SignalPart where = read_part(part);
    const auto compute = [&](const auto& signal, const Options& o, const auto& into) {
        auto r = quelm::fsst(signal, where, sample_rate, window, threshold, o, into);
        return Axes{std::move(r.frequencies), std::move(r.times), Vector()};
    };
    return transform_channels(signals, options, read_result_type(dtype), false, compute, compute,
                              py::none());
}

py::tuple stft_part(const ArrayLike& samples, const PartTuple& part, double sample_rate,
                    const ArrayLike& window_object, std::int64_t hop,
                    std::optional<std::int64_t> fft_size, const std::string& padding,
                    std::optional<Band> freqrange, const DTypeLike& dtype, int workers) {
    const Signals signals(samples);
    const Vector window = read_vector(window_object, "window");
    const Options options = forward_options(hop, fft_size, padding, freqrange, workers);
    const SignalPart where = read_part(part);
    const auto compute = [&](const auto& signal, const Options& o, const auto& into) {
        auto r = quelm::stft(signal, where, sample_rate, window, o, into);
        return Axes{std::move(r.frequencies), std::move(r.times), Vector()};
    };
    return transform_channels(signals, options, read_result_type(dtype), false, compute, compute,
                              py::none());
}

py::tuple wsst_part(const ArrayLike& samples, const PartTuple& part, double sample_rate,
                    const py::object& wavelet, int num_voices, double threshold,
                    const std::string& scaling, std::int64_t hop, const std::string& padding,
                    std::optional<Band> freqrange, const DTypeLike& dtype, int workers,
                    int order, int octaves_below) {
    const Wavelet type = wavelet_from_object(wavelet);
    const Signals signals(samples);
    Options options = forward_options(hop, std::nullopt, padding, freqrange, workers);
    options.scaling = scaling_from_name(scaling);
    options.order = order;
    options.octaves_below = octaves_below;
    const SignalPart where = read_part(part);
    const auto compute = [&](const auto& signal, const Options& o, const auto& into) {
        auto r = quelm::wsst(signal, where, sample_rate, type, num_voices, threshold, o, into);
        return Axes{std::move(r.frequencies), std::move(r.times), Vector()};
    };
    return transform_channels(signals, options, read_result_type(dtype), false, compute, compute,
                              py::none());
}

py::tuple cwt_part(const ArrayLike& samples, const PartTuple& part, double sample_rate,
                   const py::object& wavelet, int num_voices, std::int64_t hop,
                   const std::string& padding, std::optional<Band> freqrange,
                   const DTypeLike& dtype, int workers, int octaves_below) {
    const Wavelet type = wavelet_from_object(wavelet);
    const Signals signals(samples);
    Options options = forward_options(hop, std::nullopt, padding, freqrange, workers);
    options.octaves_below = octaves_below;
    const SignalPart where = read_part(part);
    const auto compute = [&](const auto& signal, const Options& o, const auto& into) {
        auto r = quelm::cwt(signal, where, sample_rate, type, num_voices, o, into);
        return Axes{std::move(r.frequencies), std::move(r.times), std::move(r.scales)};
    };
    return transform_channels(signals, options, read_result_type(dtype), true, compute, compute,
                              py::none());
}

std::int64_t wavelet_halo(std::int64_t total_length, double sample_rate,
                          const py::object& wavelet, int num_voices,
                          std::optional<Band> freqrange, int octaves_below) {
    Options options;
    if (freqrange) options.freqrange = *freqrange;
    options.octaves_below = octaves_below;
    return quelm::wavelet_halo(total_length, sample_rate, wavelet_from_object(wavelet), num_voices,
                               options)
        .before;
}

}  // namespace

void register_parts(py::module_& module) {
    // part: (offset of the first sample, the whole signal's length, first column, columns).
    module.def("_fsst_part", &fsst_part, py::arg("samples"), py::arg("part"),
               py::arg("sample_rate"), py::arg("window"), py::arg("threshold"), py::kw_only(),
               py::arg("hop") = 1, py::arg("fft_size") = py::none(), py::arg("padding") = "zero",
               py::arg("freqrange") = py::none(), py::arg("dtype") = py::none(),
               py::arg("workers") = 1, py::arg("order") = 1);
    module.def("_stft_part", &stft_part, py::arg("samples"), py::arg("part"),
               py::arg("sample_rate"), py::arg("window"), py::kw_only(), py::arg("hop") = 1,
               py::arg("fft_size") = py::none(), py::arg("padding") = "zero",
               py::arg("freqrange") = py::none(), py::arg("dtype") = py::none(),
               py::arg("workers") = 1);
    module.def("_wsst_part", &wsst_part, py::arg("samples"), py::arg("part"),
               py::arg("sample_rate"), py::arg("wavelet"), py::arg("num_voices"),
               py::arg("threshold"), py::kw_only(), py::arg("scaling") = "coefficients",
               py::arg("hop") = 1, py::arg("padding") = "periodic",
               py::arg("freqrange") = py::none(), py::arg("dtype") = py::none(),
               py::arg("workers") = 1, py::arg("order") = 1, py::arg("octaves_below") = 0);
    module.def("_cwt_part", &cwt_part, py::arg("samples"), py::arg("part"),
               py::arg("sample_rate"), py::arg("wavelet"), py::arg("num_voices"), py::kw_only(),
               py::arg("hop") = 1, py::arg("padding") = "periodic",
               py::arg("freqrange") = py::none(), py::arg("dtype") = py::none(),
               py::arg("workers") = 1, py::arg("octaves_below") = 0);
    module.def("_wavelet_halo", &wavelet_halo, py::arg("total_length"), py::arg("sample_rate"),
               py::arg("wavelet"), py::arg("num_voices"), py::arg("freqrange") = py::none(),
               py::arg("octaves_below") = 0);
}

}  // namespace quelm::python
