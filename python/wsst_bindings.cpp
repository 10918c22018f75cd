/*
 * Binds the wavelet transforms and their inverses to Python. The forward adapters turn Python
 * arguments into native ones and give transform_channels a callable that computes one channel and
 * returns its axes. The inverse adapters give invert_channels a similar callable with the range of
 * rows in use. Names of wavelets and scalings are resolved first, so a misspelt one fails before
 * any array is read. scaling_from_name is also used by the ridge bindings.
 */
#include "arrays.hpp"
#include "docstrings.hpp"

#include "quelm/plain.hpp"
#include "quelm/wsst.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quelm::python {

// Matches exactly and by case: 'amor' and 'morlet' give the same wavelet, while 'Morse' is
// refused.
WaveletType wavelet_from_name(const std::string& name) {
    if (name == "amor" || name == "morlet") return WaveletType::Morlet;
    if (name == "bump") return WaveletType::Bump;
    if (name == "morse") return WaveletType::Morse;
    throw std::invalid_argument("Unknown wavelet type: " + printable(name) +
                                ". Supported: 'amor', 'morlet', 'bump', 'morse'");
}

// Accepts a name or ('morse', gamma, beta). A tuple of another form, such as ('morse', 3), and an
// unknown name raise ValueError, while a value of the wrong type, such as 5, raises TypeError.
Wavelet wavelet_from_object(const py::handle& wavelet) {
    if (py::isinstance<py::tuple>(wavelet)) {
        const auto parts = wavelet.cast<py::tuple>();
        if (parts.size() == 3 && py::isinstance<py::str>(parts[0]) &&
            parts[0].cast<std::string>() == "morse") {
            const auto number = [&](std::size_t i, const char* name) {
                // Builds the exception without throwing it, so the boolean check and the failed
                // cast share one message.
                const auto refuse = [&] {
                    return py::type_error(std::string("morse ") + name +
                                          " must be a number, got " +
                                          py::repr(parts[i]).cast<std::string>());
                };
                // A boolean is refused as order=True is, not read as 0 or 1 (numpy.bool too).
                if (py::isinstance<py::bool_>(parts[i]) ||
                    py::str(py::type::handle_of(parts[i]).attr("__name__"))
                            .cast<std::string>() == "bool") {
                    throw refuse();
                }
                // A failed cast would reach Python as a RuntimeError, so it is replaced by a
                // TypeError that names the parameter.
                try {
                    return parts[i].cast<double>();
                } catch (const py::cast_error&) {
                    throw refuse();
                }
            };
            // C++ leaves the order of the two calls open, so when both values are bad either may
            // be the one named.
            return Wavelet::morse(number(1, "gamma"), number(2, "beta"));
        }
        throw std::invalid_argument("wavelet must be 'amor', 'morlet', 'bump', 'morse' or "
                                    "('morse', gamma, beta), got " +
                                    py::repr(wavelet).cast<std::string>());
    }
    try {
        // The handler below catches only a failed cast to string; the invalid_argument of an
        // unknown name passes through it.
        return wavelet_from_name(wavelet.cast<std::string>());  // str, bytes or bytearray
    } catch (const py::cast_error&) {
        throw py::type_error("wavelet must be a name or ('morse', gamma, beta), got " +
                             py::repr(wavelet).cast<std::string>());
    }
}

namespace {

// Computes wsst for each channel, with the wavelet, voices and options shared between channels.
py::tuple wsst_adapter(const ArrayLike& signal_object, double sample_rate, const py::object& wavelet,
                       int num_voices, std::optional<double> threshold,
                       const py::dict& options_given, const DTypeLike& dtype,
                       const py::object& progress, const py::object& out) {
    // Held in a named variable so that it lasts until the transform returns; a temporary would end
    // at once.
    const ProgressScope progress_scope(progress_report(progress));
    const Wavelet type = wavelet_from_object(wavelet);
    const Signals signals(signal_object);
    const Options options = read_options(options_given);
    const ResultType result_type = read_result_type(dtype);
    // Generic in the signal and the destination, which lets the same lambda fill both callable
    // slots of transform_channels.
    const auto compute = [&](const auto& signal, const Options& channel_options,
                             const auto& into) {
        // The default is relative to each channel's own peak.
        const double floor =
            threshold ? *threshold : default_wsst_threshold(signal, sample_rate);
        auto result =
            quelm::wsst(signal, sample_rate, type, num_voices, floor, channel_options, into);
        // The third axis holds the scales in cwt_adapter and is empty here; the flag passed to
        // transform_channels differs to match, false here and true there.
        return Axes{std::move(result.frequencies), std::move(result.times), Vector()};
    };
    return transform_channels(signals, options, result_type, false, compute, compute, out);
}

py::tuple cwt_adapter(const ArrayLike& signal_object, double sample_rate, const py::object& wavelet,
                      int num_voices, const py::dict& options_given, const DTypeLike& dtype,
                      const py::object& progress, const py::object& out) {
    const ProgressScope progress_scope(progress_report(progress));
    const Wavelet type = wavelet_from_object(wavelet);
    const Signals signals(signal_object);
    const Options options = read_options(options_given);
    const ResultType result_type = read_result_type(dtype);
    const auto compute = [&](const auto& signal, const Options& channel_options,
                             const auto& into) {
        auto result = quelm::cwt(signal, sample_rate, type, num_voices, channel_options, into);
        // Moved out, since `result` is local and its axes are not needed again.
        return Axes{std::move(result.frequencies), std::move(result.times),
                    std::move(result.scales)};
    };
    return transform_channels(signals, options, result_type, true, compute, compute, out);
}

py::array iwsst_adapter(const ArrayLike& spectrum_object, const ArrayLike& frequencies_object,
                        const std::string& scaling, int workers, const py::object& out) {
    const Scaling row_scaling = scaling_from_name(scaling);
    const Spectra spectra(spectrum_object);
    const Vector frequencies = read_vector(frequencies_object, "frequencies");
    const auto inverse = [&](auto view, const Options& options) {
        // The options arrive const from invert_channels, so a copy takes the scaling and keeps the
        // other settings.
        Options both = options;
        both.scaling = row_scaling;
        return quelm::iwsst(view, frequencies, both);
    };
    // Both row bounds are inclusive, so 0 to rows - 1 is the whole spectrum.
    return invert_channels(spectra, 0, spectra.rows() - 1, workers, inverse, inverse, out);
}

// Like iwsst_adapter, but limited to a frequency band.
py::array iwsst_band_adapter(const ArrayLike& spectrum_object, const ArrayLike& frequencies_object,
                             const Band& freqrange, const std::string& scaling, int workers,
                             const py::object& out) {
    const Scaling row_scaling = scaling_from_name(scaling);
    const Spectra spectra(spectrum_object);
    const Vector frequencies = read_vector(frequencies_object, "frequencies");
    // Also checks that the frequencies ascend and cover the rows. A band between two rows gives
    // last = first - 1, an empty range.
    const auto [first, last] = rows_in_band(frequencies, spectra.rows(), freqrange);
    const auto inverse = [&](auto view, const Options& options) {
        Options both = options;
        both.scaling = row_scaling;
        return quelm::iwsst(view, frequencies, freqrange, both);
    };
    return invert_channels(spectra, first, last, workers, inverse, inverse, out);
}

}  // namespace

// Exact match, as with wavelet names; anything else throws, so a typing error cannot fall back to
// a default scaling.
Scaling scaling_from_name(const std::string& name) {
    if (name == "coefficients") return Scaling::coefficients;
    if (name == "amplitude") return Scaling::amplitude;
    throw std::invalid_argument("Unknown scaling: " + printable(name) +
                                ". Supported: 'coefficients', 'amplitude'");
}

void register_wsst(py::module_& module) {
    // Every argument, checked and in order, as register_fsst's.
    module.def("wsst", &wsst_adapter, py::arg("signal"), py::arg("sample_rate"),
               py::arg("wavelet"), py::arg("num_voices"), py::arg("threshold"),
               py::arg("options"), py::arg("dtype"), py::arg("progress"), py::arg("out"),
               docs::wsst[0]);
    module.def("iwsst", &iwsst_adapter, py::arg("spectrum"), py::arg("frequencies"),
               py::arg("scaling"), py::arg("workers"), py::arg("out"), docs::iwsst[0]);
    module.def("iwsst_band", &iwsst_band_adapter, py::arg("spectrum"), py::arg("frequencies"),
               py::arg("freqrange"), py::arg("scaling"), py::arg("workers"), py::arg("out"),
               docs::iwsst[1]);
    module.def("cwt", &cwt_adapter, py::arg("signal"), py::arg("sample_rate"),
               py::arg("wavelet"), py::arg("num_voices"), py::arg("options"), py::arg("dtype"),
               py::arg("progress"), py::arg("out"), docs::cwt[0]);
}

}  // namespace quelm::python
