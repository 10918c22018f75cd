/*
 * Binds ridge following, the rebuilding of components and ridge frequencies to Python. An adapter
 * copies its axis or window into a Vector, checks the caller's ridge rows where it takes them,
 * picks the spectrum's precision and runs the native function with the GIL released. Python
 * objects are built only once the GIL is held again. RidgeRowsArgument carries the shape of the
 * caller's ridges from the check to the result, so one ridge in gives one signal out. The tracker
 * bindings instead keep a native object alive between calls: blocks are pushed into it, and finish
 * ends the run.
 */
#include "arrays.hpp"

#include "quelm/ridges.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quelm::python {

namespace {

// Ridge rows as the native functions read them, and whether the caller gave one ridge as a
// one-dimensional array (whose mode then comes back one-dimensional too).
struct RidgeRowsArgument {
    // Keeps the buffer alive that view() points into, so this object must outlive every map taken
    // from it.
    py::array_t<std::int64_t, py::array::c_style> array;
    bool one_ridge;
    Eigen::Map<const RidgeRows> view() const {
        // A one-dimensional array of N rows is read as a 1 x N matrix, so the native functions
        // meet a single layout: shape (500,) becomes 1 x 500, and shape (3, 500) stays 3 x 500.
        const Eigen::Index cols = one_ridge ? array.shape(0) : array.shape(1);
        const Eigen::Index rows = one_ridge ? 1 : array.shape(0);
        return {array.data(), rows, cols};
    }
};

// `spectrum_rows` and `spectrum_columns` are the spectrum's, for the message of a row that the
// conversion to int64 would wrap.
RidgeRowsArgument ridge_rows_argument(const py::object& value, Eigen::Index spectrum_rows,
                                      Eigen::Index spectrum_columns) {
    // ensure gives an empty handle on failure and clears the Python error, so the TypeError below
    // is the one the caller sees.
    const py::array array = py::array::ensure(value);
    if (!array) throw py::type_error("ridge_rows must be an array of integers");
    const char kind = array.dtype().kind();
    // Checked before any conversion, since a cast to int64 would quietly truncate floats. Booleans
    // are refused too, and so is an empty Python list, which NumPy makes float64.
    if (kind != 'i' && kind != 'u') {
        throw py::type_error("ridge_rows must hold integers (the rows that ridges returns), got " +
                             std::string(py::str(array.dtype())));
    }
    if (array.ndim() != 1 && array.ndim() != 2) {
        throw py::value_error("ridge_rows must have one dimension (one ridge) or two (one ridge "
                              "per row), got " + std::to_string(array.ndim()));
    }
    const bool one_ridge = array.ndim() == 1;
    const Eigen::Index columns = one_ridge ? array.shape(0) : array.shape(1);
    // Only 8-byte unsigned values can exceed INT64_MAX; every narrower type and int64 itself
    // convert exactly. The scan is skipped when the columns do not match the spectrum's, so that a
    // wrong shape is not reported as a wrong row.
    if (kind == 'u' && array.itemsize() == 8 && columns == spectrum_columns) {
        // The first row outside the spectrum, as the native check finds it, when it is one that
        // int64 cannot hold.
        using Unsigned = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;
        const Unsigned values = Unsigned::ensure(array);
        const std::uint64_t* data = values.data();
        for (py::ssize_t i = 0; i < values.size(); ++i) {
            // With 100 spectrum rows and the values 5, 2^63, the 5 passes and 2^63 is reported as
            // ridge_rows[0, 1].
            if (data[i] < static_cast<std::uint64_t>(spectrum_rows)) continue;
            // A row outside the spectrum that int64 can hold, such as 200 of 100, ends the scan:
            // it survives the conversion unchanged, so the native check can report it, and later
            // values must not be reported ahead of it.
            if (data[i] <= static_cast<std::uint64_t>(INT64_MAX)) break;
            // The flat index is split by the column count: with 3 columns, i = 4 is row 1, column
            // 1. An empty array never gets here, so columns is not zero.
            throw py::value_error("ridge_rows[" + std::to_string(i / columns) + ", " +
                                  std::to_string(i % columns) + "] is " +
                                  std::to_string(data[i]) + ", outside the spectrum's rows 0 to " +
                                  std::to_string(spectrum_rows - 1));
        }
    }
    // Aligned too: the native functions read the rows as int64 values.
    py::array_t<std::int64_t, py::array::c_style> rows =
        py::module_::import("numpy").attr("require")(array, "int64", "CA");
    return {std::move(rows), one_ridge};
}

// Hands the matrix over to NumPy and drops the ridge axis when the caller gave a single ridge. It
// creates Python objects, so it must be called with the GIL held.
template <typename T>
py::array modes_result(SignalRowsOf<T> modes, bool one_ridge) {
    // Read before the move below, which may leave the matrix empty.
    const Eigen::Index cols = modes.cols();
    py::array result = py::cast(std::move(modes));
    // The matrix has one row here, so (1, N) becomes (N,) with the same N values.
    if (one_ridge) return result.reshape({cols});
    return result;
}

Options with_workers(int workers) {
    Options options;
    options.workers = workers;
    return options;
}

// Runs `compute(view)` on the spectrum's view in its own precision.
template <typename Compute>
auto in_precision(const SpectrumArgument& spectrum, Compute&& compute) {
    // Both calls feed one conditional expression, so `compute` must return the same type for
    // either precision. The callers meet this by returning RidgeResult or py::array, not the
    // precision's own matrix.
    return spectrum.single ? compute(*spectrum.single) : compute(*spectrum.view);
}

// The precision is chosen inside the section without the GIL, as the result is a plain native
// struct; the tuple is made after the GIL is back.
py::tuple ridges_adapter(const SpectrumArgument& spectrum,
                         const FrequenciesView& frequencies_view, double penalty,
                         long num_ridges, long num_bins, int workers) {
    // Taken while the GIL is still held; the native code then reads this Vector and not the
    // caller's array.
    const Vector frequencies = copy_vector(frequencies_view);
    RidgeResult result = run_without_gil([&] {
        return in_precision(spectrum, [&](const auto& view) {
            return quelm::ridges(view, frequencies, penalty, num_ridges, num_bins,
                                 with_workers(workers));
        });
    });
    return py::make_tuple(std::move(result.rows), std::move(result.frequencies));
}

// The modes of a complex64 spectrum come back float32, as its inverse does.
py::array ifsst_modes_adapter(const SpectrumArgument& spectrum, const VectorView& window_view,
                               const py::object& ridge_rows, long num_bins, int workers,
                               std::optional<std::int64_t> fft_size) {
    // The options start from fft_size_option, so workers is set on them directly; with_workers
    // would begin again from fresh Options and lose the FFT size.
    Options options = fft_size_option(fft_size);
    options.workers = workers;
    const Vector window = copy_vector(window_view);
    // Lives in this frame until the result is built, because rows.view() points into its array
    // throughout the native call.
    const RidgeRowsArgument rows =
        ridge_rows_argument(ridge_rows, spectrum.rows(), spectrum.cols());
    return in_precision(spectrum, [&](const auto& view) {
        // Only the native call gives up the GIL. modes_result is kept outside it because it makes
        // NumPy arrays.
        auto modes = run_without_gil(
            [&] { return quelm::ifsst_modes(view, window, rows.view(), num_bins, options); });
        return modes_result(std::move(modes), rows.one_ridge);
    });
}

py::array iwsst_modes_adapter(const SpectrumArgument& spectrum,
                               const FrequenciesView& frequencies_view,
                               const py::object& ridge_rows, long num_bins, int workers,
                               const std::string& scaling) {
    Options options = with_workers(workers);
    // An unknown scaling name throws here, before the frequencies are copied or the rows
    // converted.
    options.scaling = scaling_from_name(scaling);
    const Vector frequencies = copy_vector(frequencies_view);
    const RidgeRowsArgument rows =
        ridge_rows_argument(ridge_rows, spectrum.rows(), spectrum.cols());
    return in_precision(spectrum, [&](const auto& view) {
        auto modes = run_without_gil([&] {
            return quelm::iwsst_modes(view, frequencies, rows.view(), num_bins, options);
        });
        return modes_result(std::move(modes), rows.one_ridge);
    });
}

// The frequencies are double for either precision of the spectrum.
py::array ridge_frequencies_adapter(const SpectrumArgument& spectrum,
                                    const FrequenciesView& frequencies_view,
                                    const py::object& ridge_rows, double sample_rate,
                                    long num_bins, int workers, std::int64_t hop) {
    Options options = with_workers(workers);
    // The hop goes on as given, with no range check in this adapter.
    options.hop = hop;
    const Vector frequencies = copy_vector(frequencies_view);
    const RidgeRowsArgument rows =
        ridge_rows_argument(ridge_rows, spectrum.rows(), spectrum.cols());
    return in_precision(spectrum, [&](const auto& view) {
        auto hertz = run_without_gil([&] {
            return quelm::ridge_frequencies(view, frequencies, rows.view(), sample_rate, num_bins,
                                            options);
        });
        // The GIL is held again here, and a single ridge comes back one-dimensional as in the mode
        // adapters.
        return modes_result(std::move(hertz), rows.one_ridge);
    });
}

// Rows of ridges already found for a block's columns: (ridges, columns) integers.
py::array_t<std::int64_t, py::array::c_style> earlier_rows(const py::object& value) {
    using Rows = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
    // Unlike ridge_rows_argument this forces the cast, so floats are truncated to integers; it
    // takes rows that ridge code produced earlier.
    Rows rows = Rows::ensure(value);
    // The empty handle of a failed conversion is tested first, since ndim() may not be read from
    // it.
    if (!rows || rows.ndim() != 2) {
        throw py::value_error("earlier must be a 2-D array of ridge rows");
    }
    return rows;
}

}  // namespace

void register_ridges(py::module_& module) {
    // The streaming programme behind ridges on a chunked spectrum (quelm._dask_ridges).
    py::class_<RidgeTracker>(module, "_RidgeTracker")
        .def(py::init<Eigen::Index, std::int64_t, double, long>(), py::arg("rows"),
             py::arg("columns"), py::arg("penalty"), py::arg("num_bins"))
        .def("push",
             [](RidgeTracker& tracker, const SpectrumArgument& block,
                const py::object& earlier) {
                 // Named so that the array outlives the map below; a temporary would leave the map
                 // dangling during push.
                 const auto rows = earlier_rows(earlier);
                 const Eigen::Map<const RidgeRows> view(rows.data(), rows.shape(0),
                                                        rows.shape(1));
                 // Converting `earlier` needs Python and is done above; from here push works on
                 // native views alone, with the tracker changed in place.
                 return run_without_gil([&] {
                     return in_precision(block, [&](const auto& spectrum) {
                         return tracker.push(spectrum, view);
                     });
                 });
             })
        .def("finish", [](RidgeTracker& tracker) { return tracker.finish(); })
        .def_property_readonly("columns_pushed", &RidgeTracker::columns_pushed)
        .def_property_readonly("columns_returned", &RidgeTracker::columns_returned);

    // The ridges of the tracker's passes given back their components, as ridges gives them.
    module.def(
        "_link_ridges",
        [](const py::object& found, long num_bins) {
            const auto rows = earlier_rows(found);
            // Maps the array without copying, so `rows` has to stay in scope until link_ridges
            // returns.
            const Eigen::Map<const RidgeRows> view(rows.data(), rows.shape(0), rows.shape(1));
            return run_without_gil([&] { return quelm::link_ridges(view, num_bins); });
        },
        py::arg("rows"), py::arg("num_bins"));

    // Every argument, checked and in order, as register_fsst's.
    module.def("ridges", &ridges_adapter, py::arg("spectrum"), py::arg("frequencies"),
               py::arg("penalty"), py::arg("num_ridges"), py::arg("num_bins"), py::arg("workers"),
               "Follow the strongest components of a spectrum from fsst or wsst through time\n\n"
               "Returns:\n    Tuple of (rows, frequencies), each (num_ridges, N): the row and the "
               "frequency in Hz of each ridge in each column, strongest ridge first");
    module.def("ridge_frequencies", &ridge_frequencies_adapter, py::arg("spectrum"),
               py::arg("frequencies"), py::arg("ridge_rows"), py::arg("sample_rate"),
               py::arg("num_bins"), py::arg("workers"), py::arg("hop"),
               "Each ridge's frequency in Hz in each column, finer than a row, from the phase "
               "advance of its mode\n\n"
               "Returns:\n    float64, shaped as ridge_rows");
    module.def("ifsst_modes", &ifsst_modes_adapter, py::arg("spectrum"), py::arg("window"),
               py::arg("ridge_rows"), py::arg("num_bins"), py::arg("workers"),
               py::arg("fft_size"),
               "Rebuild each component of an fsst spectrum from the rows around its ridge\n\n"
               "Returns:\n    One signal per ridge, shaped as ridge_rows (float32 for a complex64 "
               "spectrum, else float64)");
    module.def("iwsst_modes", &iwsst_modes_adapter, py::arg("spectrum"), py::arg("frequencies"),
               py::arg("ridge_rows"), py::arg("num_bins"), py::arg("workers"),
               py::arg("scaling"),
               "Rebuild each component of a wsst spectrum from the rows around its ridge\n\n"
               "Returns:\n    One signal per ridge, shaped as ridge_rows (float32 for a complex64 "
               "spectrum, else float64)");
}

}  // namespace quelm::python
