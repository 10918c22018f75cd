#include "arrays.hpp"
#include "docstrings.hpp"

#include "quelm/fsst.hpp"
#include "quelm/plain.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace quelm::python {

namespace {

py::tuple fsst_adapter(const ArrayLike& signal_object, double sample_rate, const ArrayLike& window_object,
                       std::optional<double> threshold, std::int64_t hop,
                       std::optional<std::int64_t> fft_size,
                       const std::string& padding, std::optional<Band> freqrange,
                       const DTypeLike& dtype, int workers, const py::object& progress) {
    const ProgressScope progress_scope(progress_report(progress));
    const Signals signals(signal_object);
    const Vector window = read_vector(window_object, "window");
    const Options options = forward_options(hop, fft_size, padding, freqrange, workers);
    const ResultType type = read_result_type(dtype);
    return transform_channels(signals, options, type, false,
                              [&](const Vector& signal, const Options& channel_options) {
                                  // The default is relative to each channel's own peak.
                                  const double floor =
                                      threshold ? *threshold : default_threshold(signal);
                                  FsstResult result = quelm::fsst(signal, sample_rate, window,
                                                                  floor, channel_options);
                                  return Transform{std::move(result.spectrum),
                                                   std::move(result.frequencies),
                                                   std::move(result.times), Vector()};
                              });
}

py::tuple stft_adapter(const ArrayLike& signal_object, double sample_rate, const ArrayLike& window_object,
                       std::int64_t hop, std::optional<std::int64_t> fft_size,
                       const std::string& padding, std::optional<Band> freqrange,
                       const DTypeLike& dtype, int workers, const py::object& progress) {
    const ProgressScope progress_scope(progress_report(progress));
    const Signals signals(signal_object);
    const Vector window = read_vector(window_object, "window");
    const Options options = forward_options(hop, fft_size, padding, freqrange, workers);
    const ResultType type = read_result_type(dtype);
    return transform_channels(signals, options, type, false,
                              [&](const Vector& signal, const Options& channel_options) {
                                  StftSpectrum result =
                                      quelm::stft(signal, sample_rate, window, channel_options);
                                  return Transform{std::move(result.spectrum),
                                                   std::move(result.frequencies),
                                                   std::move(result.times), Vector()};
                              });
}

Options inverse_options(std::optional<std::int64_t> fft_size) {
    Options options;
    if (fft_size) {
        if (*fft_size < 1) {
            throw py::value_error("fft_size must be positive, got " + std::to_string(*fft_size));
        }
        options.fft_size = *fft_size;
    }
    return options;
}

py::array_t<double> ifsst_adapter(const ArrayLike& spectrum_object, const ArrayLike& window_object,
                                  std::optional<std::int64_t> fft_size, int workers) {
    const Spectra spectra(spectrum_object);
    const Vector window = read_vector(window_object, "window");
    const Options base = inverse_options(fft_size);
    const Eigen::Index whole_rows = (fft_size ? *fft_size : window.size()) / 2 + 1;
    if (window.size() >= 2 && spectra.rows() < whole_rows) {
        throw py::value_error("spectrum has " + std::to_string(spectra.rows()) + " rows but " +
                              std::to_string(whole_rows) + " are needed for a window of " +
                              std::to_string(window.size()) + " samples" +
                              (fft_size ? " and fft_size " + std::to_string(*fft_size) : "") +
                              "; for a spectrum made with freqrange, pass its frequencies and a "
                              "band: ifsst(spectrum, window, frequencies, freqrange)");
    }
    return invert_channels(spectra, 0, spectra.rows() - 1, workers,
                           [&](ComplexMatrixView view, const Options& options) {
                               Options both = base;
                               both.workers = options.workers;
                               return quelm::ifsst(view, window, both);
                           });
}

// Where the rows of a spectrum made with a frequency range lie in the whole spectrum of FFT
// length M: (offset of its first row, the whole spectrum's rows M/2 + 1). The offset follows from
// the rows' frequencies, evenly spaced on the bins of M.
std::pair<Eigen::Index, Eigen::Index> place_rows(const Vector& frequencies, Eigen::Index rows,
                                                 std::int64_t fft_size) {
    const Eigen::Index full_rows = fft_size / 2 + 1;
    Eigen::Index offset = 0;
    if (rows >= 2) {
        const double spacing = (frequencies[rows - 1] - frequencies[0]) / static_cast<double>(rows - 1);
        if (!(spacing > 0.0)) {
            throw py::value_error("frequencies of a spectrum's rows must be evenly spaced bins, got " +
                                  detail::format_double(frequencies[0]) + " to " +
                                  detail::format_double(frequencies[rows - 1]) + " Hz");
        }
        const double position = frequencies[0] / spacing;
        offset = static_cast<Eigen::Index>(std::llround(position));
        if (std::abs(position - static_cast<double>(offset)) > 1e-6) {
            throw py::value_error("the spectrum's " + std::to_string(rows) + " rows from " +
                                  detail::format_double(frequencies[0]) + " Hz do not lie on FFT "
                                  "bins " + detail::format_double(spacing) + " Hz apart");
        }
    } else if (rows == 1 && frequencies[0] != 0.0) {
        throw py::value_error("a spectrum of one row at " + detail::format_double(frequencies[0]) +
                              " Hz cannot be placed on the FFT grid; keep at least two rows");
    }
    if (offset < 0 || offset + rows > full_rows) {
        throw py::value_error("the spectrum's " + std::to_string(rows) + " rows from " +
                              detail::format_double(frequencies[0]) + " Hz do not fit the " +
                              std::to_string(full_rows) + " rows of FFT length " +
                              std::to_string(fft_size));
    }
    return {offset, full_rows};
}

py::array_t<double> ifsst_band_adapter(const ArrayLike& spectrum_object, const ArrayLike& window_object,
                                       const ArrayLike& frequencies_object, const Band& freqrange,
                                       std::optional<std::int64_t> fft_size, int workers) {
    const Spectra spectra(spectrum_object);
    const Vector window = read_vector(window_object, "window");
    const Vector frequencies = read_vector(frequencies_object, "frequencies");
    const Options base = inverse_options(fft_size);
    const Eigen::Index rows = spectra.rows();
    detail::require_frequency_axis(frequencies, rows);
    const auto [first, last] = detail::band_rows(frequencies, rows, freqrange);

    // A spectrum made with a frequency range has fewer rows than its FFT length gives (M: the
    // fft_size given, else the window's length); it is rebuilt as the whole spectrum with the
    // missing rows zero, which the band's rows never include.
    const std::int64_t length = window.size();
    const std::int64_t whole_fft_size = fft_size ? *fft_size : length;
    if (length >= 2 && rows < whole_fft_size / 2 + 1) {
        const auto [offset, full_rows] = place_rows(frequencies, rows, whole_fft_size);
        Options options = base;
        options.fft_size = whole_fft_size;
        return invert_channels(
            spectra, first, last, workers,
            [&, offset = offset](ComplexMatrixView view, const Options& pool) {
                Options both = options;
                both.workers = pool.workers;
                return quelm::ifsst_rows(view, window, static_cast<long>(first + offset),
                                         static_cast<long>(last + offset), both);
            },
            offset, full_rows);
    }
    if (!fft_size && rows > 0 && frequencies[0] != 0.0) {
        throw py::value_error("the spectrum's first row is at " +
                              detail::format_double(frequencies[0]) +
                              " Hz, not 0: for a spectrum made with freqrange and fft_size, pass "
                              "that fft_size");
    }
    return invert_channels(spectra, first, last, workers,
                           [&](ComplexMatrixView view, const Options& options) {
                               Options both = base;
                               both.workers = options.workers;
                               return quelm::ifsst(view, window, frequencies, freqrange, both);
                           });
}

// A (rows, k) complex128 array owning the columns.
py::array stream_columns(ComplexMatrix columns) {
    return py::cast(std::move(columns), py::return_value_policy::move);
}

FsstStream make_fsst_stream(double sample_rate, const ArrayLike& window_object, double threshold,
                            std::int64_t hop, std::optional<std::int64_t> fft_size,
                            const std::string& padding, std::optional<Band> freqrange,
                            int workers) {
    const Vector window = read_vector(window_object, "window");
    const Options options = forward_options(hop, fft_size, padding, freqrange, workers);
    return FsstStream(sample_rate, window, threshold, options);
}

StftStream make_stft_stream(double sample_rate, const ArrayLike& window_object, std::int64_t hop,
                            std::optional<std::int64_t> fft_size, const std::string& padding,
                            std::optional<Band> freqrange, int workers) {
    const Vector window = read_vector(window_object, "window");
    const Options options = forward_options(hop, fft_size, padding, freqrange, workers);
    return StftStream(sample_rate, window, options);
}

// push, flush and the counts of a stream class.
template <typename Stream>
void define_stream_methods(py::class_<Stream>& stream_class, const char* push_doc,
                           const char* flush_doc) {
    stream_class
        .def(
            "push",
            [](Stream& stream, const ArrayLike& block_object) {
                const Vector block = read_vector(block_object, "block");
                return stream_columns(run_without_gil([&] { return stream.push(block); }));
            },
            py::arg("block"), push_doc)
        .def(
            "flush",
            [](Stream& stream) {
                return stream_columns(run_without_gil([&] { return stream.flush(); }));
            },
            flush_doc)
        .def_property_readonly("frequencies",
                               [](const Stream& stream) { return stream.frequencies(); })
        .def_property_readonly("latency", [](const Stream& stream) { return stream.latency(); })
        .def_property_readonly("samples_pushed",
                               [](const Stream& stream) { return stream.samples_pushed(); })
        .def_property_readonly("columns_returned",
                               [](const Stream& stream) { return stream.columns_returned(); });
}

}  // namespace

void register_fsst_stream(py::module_& module) {
    py::class_<FsstStream> fsst_stream(module, "FsstStream", docs::FsstStream[0]);
    fsst_stream.def(py::init(&make_fsst_stream), py::arg("sample_rate"), py::arg("window"),
                    py::arg("threshold") = 0.0, py::kw_only(), py::arg("hop") = 1,
                    py::arg("fft_size") = py::none(), py::arg("padding") = "zero",
                    py::arg("freqrange") = py::none(), py::arg("workers") = 1);
    define_stream_methods(fsst_stream, docs::FsstStream_push[0], docs::FsstStream_flush[0]);
    py::class_<StftStream> stft_stream(module, "StftStream", docs::StftStream[0]);
    stft_stream.def(py::init(&make_stft_stream), py::arg("sample_rate"), py::arg("window"),
                    py::kw_only(), py::arg("hop") = 1, py::arg("fft_size") = py::none(),
                    py::arg("padding") = "zero", py::arg("freqrange") = py::none(),
                    py::arg("workers") = 1);
    define_stream_methods(stft_stream, docs::StftStream_push[0], docs::StftStream_flush[0]);
}

void register_fsst(py::module_& module) {
    module.def("fsst", &fsst_adapter, py::arg("signal"), py::arg("sample_rate"),
               py::arg("window"), py::arg("threshold") = py::none(), py::kw_only(),
               py::arg("hop") = 1, py::arg("fft_size") = py::none(),
               py::arg("padding") = "zero", py::arg("freqrange") = py::none(),
               py::arg("dtype") = py::none(), py::arg("workers") = 1,
               py::arg("progress") = py::none(), docs::fsst[0]);
    module.def("ifsst", &ifsst_adapter, py::arg("spectrum"), py::arg("window"), py::kw_only(),
               py::arg("fft_size") = py::none(), py::arg("workers") = 1, docs::ifsst[0]);
    module.def("ifsst", &ifsst_band_adapter, py::arg("spectrum"), py::arg("window"),
               py::arg("frequencies"), py::arg("freqrange"), py::kw_only(),
               py::arg("fft_size") = py::none(), py::arg("workers") = 1, docs::ifsst[1]);
    module.def("stft", &stft_adapter, py::arg("signal"), py::arg("sample_rate"),
               py::arg("window"), py::kw_only(), py::arg("hop") = 1,
               py::arg("fft_size") = py::none(), py::arg("padding") = "zero",
               py::arg("freqrange") = py::none(), py::arg("dtype") = py::none(),
               py::arg("workers") = 1, py::arg("progress") = py::none(), docs::stft[0]);
}

}  // namespace quelm::python
