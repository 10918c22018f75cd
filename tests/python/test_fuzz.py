"""Seeded, bounded property-based fuzzing of every function of the module: lengths (0, 1, 2,
primes), dtypes, shapes, strides and alignment, NaN, infinities, subnormals and huge values, bad
sample rates, windows, thresholds, voices, names, bands and axes, the options of the forward
transforms (hop, fft_size, padding, freqrange, dtype, workers, scaling, order) on signals and
stacks and those of the inverses, ridges, the mode functions and the Dask path. Every call must
either return finite results for finite inputs or raise one of the documented exceptions with a
one-line message, and must never write its inputs. QUELM_FUZZ_EXAMPLES sets the examples per
test (120; ./dev test runs 300 more against the module built with sanitizers)."""

import math
import os
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quelm
from quelm import windows

FUZZ = settings(max_examples=int(os.environ.get("QUELM_FUZZ_EXAMPLES", "120")),
                derandomize=True, database=None, deadline=None,
                suppress_health_check=list(HealthCheck), print_blob=True)

LENGTHS = st.sampled_from([0, 1, 2, 3, 4, 5, 7, 8, 13, 16, 31, 64, 97, 128, 257])
# Values whose transforms cannot overflow (sums of up to some 10^5 products stay far below the
# largest double), and those that may.
MODERATE = st.one_of(
    st.floats(-1e6, 1e6, allow_nan=False),
    st.sampled_from([0.0, -0.0, 5e-324, -1e-310, 2.2250738585072014e-308, 1e-300, 1e150]),
)
ANY_VALUE = st.one_of(MODERATE, st.sampled_from([math.nan, math.inf, -math.inf, 1e308, -1e300]))
SAMPLE_RATES = st.one_of(
    st.floats(1e-3, 1e6),
    st.sampled_from([1, 1000, 1e308, 1e-290, 5e-324, 0.0, -1.0, math.nan, math.inf, -math.inf]),
)
THRESHOLDS = st.one_of(st.floats(0, 10),
                       st.sampled_from([0.0, 1e-300, -1.0, 1e308, math.inf, math.nan]))
BANDS = st.tuples(st.one_of(st.floats(-10, 600), st.sampled_from([math.nan, math.inf, -math.inf])),
                  st.one_of(st.floats(-10, 600), st.sampled_from([math.nan, math.inf, -math.inf])))
DOCUMENTED = (ValueError, TypeError, MemoryError)


class Input:
    """An array argument as the fuzz made it: the object passed, a copy to check it was not
    written, whether its values are finite and moderate, and whether its kind is one the module
    refuses with TypeError."""

    def __init__(self, array, *, refused=False):
        self.array = array
        self.before = np.array(array, copy=True)
        values = np.asarray(array)
        self.finite = bool(values.size == 0 or
                           (np.isfinite(values).all() and np.abs(values).max() <= 1e150))
        self.refused = refused

    def __repr__(self):
        array = self.array
        if isinstance(array, np.ndarray):
            return (f"{array!r} (strides {array.strides}, aligned {array.flags.aligned}, "
                    f"dtype {array.dtype.str})")
        return repr(array)

    def unchanged(self):
        return np.array_equal(np.asarray(self.array), self.before, equal_nan=True) and \
            np.asarray(self.array).dtype == self.before.dtype


@st.composite
def layouts(draw, values, complex_values=False):
    """`values` (1-D float64) in one of the layouts and dtypes a caller may pass."""
    n = values.size
    kind = draw(st.sampled_from(["plain", "reversed", "strided", "unaligned", "column", "float32",
                                 "int", "big-endian", "list", "row", "3-d"]))
    if complex_values:
        values = values + 1j * values[::-1]
    if kind == "reversed":
        return Input(values[::-1].copy()[::-1])
    if kind == "strided":
        spread = np.zeros(2 * n, dtype=values.dtype)
        spread[::2] = values
        return Input(spread[::2])
    if kind == "unaligned":
        raw = np.zeros(values.nbytes + 1, dtype=np.uint8)[1:]
        copy = raw.view(values.dtype)
        copy[...] = values
        return Input(copy)
    if kind == "column":
        return Input(values.reshape(n, 1))
    if kind == "float32":
        with np.errstate(over="ignore"):
            return Input(values.astype(np.complex64 if complex_values else np.float32))
    if kind == "int":
        return Input(np.nan_to_num(values.real).clip(-1e6, 1e6).astype(np.int64))
    if kind == "big-endian":
        return Input(values.astype(values.dtype.newbyteorder(">")))
    if kind == "list":
        return Input(values.tolist())
    if kind == "row":
        # Only (1, 1) is a column: a window or axis of shape (1, n) is refused for n = 0 too.
        return Input(values.reshape(1, n), refused=n != 1)
    if kind == "3-d":
        return Input(values.reshape(1, 1, n), refused=True)
    return Input(values)


@st.composite
def vectors(draw, lengths=LENGTHS, elements=ANY_VALUE):
    n = draw(lengths)
    values = np.array(draw(st.lists(elements, min_size=n, max_size=n)), dtype=np.float64)
    return draw(layouts(values))


@st.composite
def spectra(draw, rows, cols):
    values = np.array(draw(st.lists(MODERATE, min_size=rows * cols, max_size=rows * cols)))
    matrix = (values + 1j * values[::-1]).reshape(rows, cols)
    kind = draw(st.sampled_from(["fortran", "c", "columns", "reversed", "unaligned", "float",
                                 "vector"]))
    if kind == "c":
        return Input(np.ascontiguousarray(matrix))
    if kind == "columns":
        spread = np.zeros((rows, 2 * cols), dtype=complex, order="F")
        spread[:, ::2] = matrix
        return Input(spread[:, ::2])
    if kind == "reversed":
        return Input(np.asfortranarray(matrix[::-1, ::-1])[::-1, ::-1])
    if kind == "unaligned":
        raw = np.zeros(matrix.nbytes + 1, dtype=np.uint8)[1:]
        copy = raw.view(complex).reshape((rows, cols), order="F")
        copy[...] = matrix
        return Input(copy)
    if kind == "float":
        return Input(np.asfortranarray(matrix.real))
    if kind == "vector" and cols == 1:
        return Input(matrix[:, 0].copy())
    return Input(np.asfortranarray(matrix))


def check(call, inputs, finite_inputs):
    """Runs `call`; checks what it raised or returned, and that no input changed."""
    try:
        result = call()
    except DOCUMENTED as error:
        message = str(error)
        if isinstance(error, TypeError):
            assert any(i.refused for i in inputs), f"TypeError for accepted kinds: {message}"
        else:
            assert message and "\n" not in message, repr(message)
        result = None
    for i in inputs:
        assert i.unchanged(), "an input was written"
    if result is not None and finite_inputs and all(i.finite for i in inputs):
        for array in result if isinstance(result, tuple) else (result,):
            assert np.isfinite(array).all(), "finite inputs gave a non-finite result"
    return result


def moderate(*numbers):
    return all(math.isfinite(x) and abs(x) <= 1e150 for x in numbers)


def valid_rate(rate):
    return math.isfinite(rate) and 1e-290 <= rate


@FUZZ
@given(vectors(), SAMPLE_RATES, vectors(st.sampled_from([0, 1, 2, 3, 4, 8, 15, 16, 33])),
       THRESHOLDS)
def test_fsst(signal, rate, window, threshold):
    check(lambda: quelm.fsst(signal.array, rate, window.array, threshold), [signal, window],
          valid_rate(rate) and not math.isnan(threshold))


@FUZZ
@given(st.sampled_from([2, 3, 4, 7, 8, 16]), st.sampled_from([0, 1, 2, 5, 17]), st.data())
def test_ifsst(length, cols, data):
    window_values = windows.hann(length) if data.draw(st.booleans()) else \
        np.abs(np.array(data.draw(st.lists(MODERATE, min_size=length, max_size=length))))
    window = data.draw(layouts(window_values))
    rows = data.draw(st.sampled_from([length // 2 + 1, length // 2 + 1, 1, length]))
    spectrum = data.draw(spectra(rows, cols))
    # A window whose centre is tiny divides the result up to overflow.
    centre_ok = abs(window_values[length // 2]) >= 1e-100 if length else True
    check(lambda: quelm.ifsst(spectrum.array, window.array), [spectrum, window], centre_ok)
    options = dict(fft_size=data.draw(st.sampled_from([None, 2 * rows - 2, 2 * rows - 1, 0, 3])),
                   workers=data.draw(st.sampled_from([1, 2, 0])))
    check(lambda: quelm.ifsst(spectrum.array, window.array, **options), [spectrum, window],
          centre_ok)
    axis = data.draw(st.sampled_from(["own", "short", "descending", "nan"]))
    frequencies = np.arange(rows, dtype=float) * 10.0
    if axis == "short":
        frequencies = frequencies[:-1]
    elif axis == "descending":
        frequencies = frequencies[::-1].copy()
    elif axis == "nan" and rows:
        frequencies[-1] = math.nan
    band = data.draw(BANDS)
    axis_input = Input(frequencies)
    check(lambda: quelm.ifsst(spectrum.array, window.array, axis_input.array, band),
          [spectrum, window, axis_input], centre_ok)


NAMES = st.sampled_from(["amor", "morlet", "bump", "Morlet", "", "amor\0", b"amor", b"\xff",
                         bytearray(b"bump"), "\u00e9", "morse", ("morse", 3.0, 60.0),
                         ("morse", 0.0, 20.0), ("morse", 3.0), ("bump", 3.0, 20.0)])


@FUZZ
@given(vectors(LENGTHS, st.one_of(MODERATE, ANY_VALUE)), SAMPLE_RATES, NAMES,
       st.sampled_from([1, 2, 4, 8, 32, 0, -3, 2**31 - 1]), THRESHOLDS)
def test_wsst(signal, rate, name, voices, threshold):
    check(lambda: quelm.wsst(signal.array, rate, name, voices, threshold), [signal],
          valid_rate(rate) and not math.isnan(threshold))


@FUZZ
@given(st.sampled_from([0, 1, 2, 3, 9]), st.sampled_from([0, 1, 2, 6]), st.data())
def test_iwsst(rows, cols, data):
    spectrum = data.draw(spectra(rows, cols))
    axis = data.draw(st.sampled_from(["ascending", "zero", "negative", "short", "nan", "huge",
                                      "subnormal"]))
    frequencies = 1.0 + np.cumsum(np.array(data.draw(
        st.lists(st.floats(0, 100), min_size=rows, max_size=rows)), dtype=float))
    finite = True
    if axis == "zero" and rows:
        frequencies[0] = 0.0
    elif axis == "negative" and rows:
        frequencies -= frequencies[-1] + 1.0
    elif axis == "short":
        frequencies = frequencies[:-1]
    elif axis == "nan" and rows:
        frequencies[0] = math.nan
    elif axis == "huge" and rows:
        frequencies[-1] = 1e308
    elif axis == "subnormal" and rows:
        frequencies[0] = 5e-324
        finite = False  # a weight of 1/sqrt(5e-324) may overflow a sum
    axis_input = Input(frequencies)
    check(lambda: quelm.iwsst(spectrum.array, axis_input.array), [spectrum, axis_input], finite)
    band = data.draw(BANDS)
    check(lambda: quelm.iwsst(spectrum.array, axis_input.array, band), [spectrum, axis_input],
          finite)
    options = dict(scaling=data.draw(st.sampled_from(["coefficients", "amplitude", "x\0"])),
                   workers=data.draw(st.sampled_from([1, 2, 0])))
    check(lambda: quelm.iwsst(spectrum.array, axis_input.array, band, **options),
          [spectrum, axis_input], finite)


# Lengths beyond the memory fail at once; one that fits but is huge would be real work.
WINDOW_LENGTHS = st.one_of(st.integers(-3, 300), st.sampled_from([2**40, 2**62, -(2**40)]))


@FUZZ
@given(WINDOW_LENGTHS, st.one_of(st.floats(-1e308, 1e308),
                                 st.sampled_from([0.0, 1e-320, 1e308, math.nan, math.inf])))
def test_windows_with_a_shape(length, shape):
    for function in (windows.kaiser, windows.gaussian):
        check(lambda: function(length, shape), [], math.isfinite(shape))


@FUZZ
@given(WINDOW_LENGTHS)
def test_windows_without_a_shape(length):
    for function in (windows.hann, windows.hamming):
        check(lambda: function(length), [], True)


HOPS = st.one_of(st.integers(1, 40), st.sampled_from([0, -1, 2**31, 2**62, 2**63 - 50, 2**63 - 1]))
FFT_SIZES = st.one_of(st.none(), st.integers(-2, 80), st.sampled_from([97, 257, 4099]))
PADDINGS = st.sampled_from(["zero", "periodic", "reflect", "symmetric", "edge", "", "zero\0x",
                            "\u00e9"])
DTYPES = st.sampled_from([None, np.complex128, np.complex64, "complex64", np.float32])
WORKERS = st.sampled_from([1, 2, 3, -1, 0, -100000])
AXES = st.sampled_from([-1, -1, 0, 1, -3])  # the time axis; a stack's first axis is allowed too


@st.composite
def signals(draw):
    """A signal or a stack of channels (C, N), in one of the layouts of `layouts`."""
    channels = draw(st.sampled_from([None, None, 1, 2, 3]))
    n = draw(LENGTHS)
    count = n * (channels or 1)
    values = np.array(draw(st.lists(ANY_VALUE, min_size=count, max_size=count)), dtype=np.float64)
    if channels is None:
        return draw(layouts(values))
    stack = values.reshape(channels, n)
    kind = draw(st.sampled_from(["c", "fortran", "float32", "reversed", "list"]))
    if kind == "fortran":
        return Input(np.asfortranarray(stack))
    if kind == "float32":
        with np.errstate(over="ignore"):
            return Input(stack.astype(np.float32))
    if kind == "reversed":
        return Input(stack[::-1, ::-1].copy()[::-1, ::-1])
    if kind == "list":
        return Input(stack.tolist())
    return Input(stack)


def options_valid(dtype):
    # complex64 results of finite values beyond its range are infinite.
    return dtype in (None, np.complex128)


@FUZZ
@given(signals(), SAMPLE_RATES, vectors(st.sampled_from([2, 3, 8, 16, 31])), THRESHOLDS, HOPS,
       FFT_SIZES, PADDINGS, BANDS, DTYPES, WORKERS, AXES)
def test_fourier_options(signal, rate, window, threshold, hop, fft_size, padding, band, dtype,
                         workers, axis):
    options = dict(hop=hop, fft_size=fft_size, padding=padding, dtype=dtype, workers=workers,
                   axis=axis)
    if not math.isnan(band[0]):
        options["freqrange"] = band
    finite = valid_rate(rate) and options_valid(dtype)
    order = 2 if hop % 2 else 1  # a second draw would halve the examples of the rest
    check(lambda: quelm.fsst(signal.array, rate, window.array, threshold, order=order, **options),
          [signal, window], finite and not math.isnan(threshold))
    check(lambda: quelm.stft(signal.array, rate, window.array, **options), [signal, window],
          finite)


@FUZZ
@given(signals(), SAMPLE_RATES, NAMES, st.sampled_from([1, 2, 4, 8, 0]), THRESHOLDS, HOPS,
       PADDINGS, BANDS, DTYPES, WORKERS, st.sampled_from(["coefficients", "amplitude", "amp\0"]),
       AXES)
def test_wavelet_options(signal, rate, name, voices, threshold, hop, padding, band, dtype, workers,
                         scaling, axis):
    options = dict(hop=hop, padding=padding, dtype=dtype, workers=workers, axis=axis)
    if not math.isnan(band[0]):
        options["freqrange"] = band
    finite = valid_rate(rate) and options_valid(dtype)
    order = 2 if hop % 2 else 1
    check(lambda: quelm.wsst(signal.array, rate, name, voices, threshold, scaling=scaling,
                             order=order, **options),
          [signal], finite and not math.isnan(threshold))
    check(lambda: quelm.cwt(signal.array, rate, name, voices, **options), [signal], finite)


@FUZZ
@given(st.sampled_from([1, 2, 5, 9]), st.sampled_from([0, 1, 2, 7]), st.data())
def test_ridges_and_modes(rows, cols, data):
    spectrum = data.draw(spectra(rows, cols))
    frequencies = Input(np.arange(1.0, rows + 1.0) * data.draw(st.sampled_from([1.0, 10.0])))
    penalty = data.draw(st.one_of(st.floats(0, 100), st.sampled_from([-1.0, math.nan, math.inf])))
    num_ridges = data.draw(st.sampled_from([1, 2, 3, 0]))
    num_bins = data.draw(st.sampled_from([0, 1, 2, 16, -1]))
    workers = data.draw(st.sampled_from([1, 2, 0]))
    check(lambda: quelm.ridges(spectrum.array, frequencies.array, penalty, num_ridges, num_bins,
                               workers), [spectrum, frequencies], math.isfinite(penalty))
    ridge_values = np.array(data.draw(st.lists(st.integers(-2, rows + 1), min_size=cols,
                                               max_size=cols)), dtype=np.int64)
    kind = data.draw(st.sampled_from(["int64", "int32", "uint64", "huge", "unaligned", "2-d"]))
    if kind == "int32":
        ridge_rows = Input(ridge_values.astype(np.int32))
    elif kind == "uint64":
        ridge_rows = Input(np.abs(ridge_values).astype(np.uint64))
    elif kind == "huge":
        ridge_rows = Input(np.full(cols, 2**64 - 1, dtype=np.uint64))
    elif kind == "unaligned":
        raw = np.zeros(ridge_values.nbytes + 1, dtype=np.uint8)[1:]
        copy = raw.view(np.int64)
        copy[...] = ridge_values
        ridge_rows = Input(copy)
    elif kind == "2-d":
        ridge_rows = Input(np.vstack([ridge_values, ridge_values]))
    else:
        ridge_rows = Input(ridge_values)
    window = Input(windows.hann(2 * rows - 2) if rows > 1 else np.ones(2))
    fft_size = data.draw(st.sampled_from([None, 2 * rows - 2, 2 * rows - 1, 0]))
    scaling = data.draw(st.sampled_from(["coefficients", "amplitude", "amp"]))
    check(lambda: quelm.ifsst_modes(spectrum.array, window.array, ridge_rows.array, num_bins,
                                    workers, fft_size=fft_size), [spectrum, window, ridge_rows],
          True)
    check(lambda: quelm.iwsst_modes(spectrum.array, frequencies.array, ridge_rows.array, num_bins,
                                    workers, scaling=scaling), [spectrum, frequencies, ridge_rows],
          True)


@FUZZ
@given(signals(), SAMPLE_RATES, st.sampled_from([1, 2, 3, 7, 40, 500]),
       HOPS.filter(lambda h: h < 2**31), PADDINGS, BANDS, DTYPES,
       st.sampled_from(["fsst", "stft", "wsst", "cwt"]))
def test_the_dask_path(signal, rate, chunk, hop, padding, band, dtype, name):
    # The chunked pipelines: the same contract once computed, whatever the chunks.
    da = pytest.importorskip("dask.array")
    values = np.asarray(signal.array)
    if values.dtype.kind not in "fiu" or values.ndim > 2 or 0 in values.shape:
        return
    lazy = da.from_array(values, chunks=values.shape[:-1] + (chunk,))
    options = dict(hop=hop, padding=padding, dtype=dtype)
    if not math.isnan(band[0]):
        options["freqrange"] = band
    window = windows.hann(8)
    calls = {
        "fsst": lambda: quelm.fsst(lazy, rate, window, **options),
        "stft": lambda: quelm.stft(lazy, rate, window, **options),
        "wsst": lambda: quelm.wsst(lazy, rate, "amor", 4, **options),
        "cwt": lambda: quelm.cwt(lazy, rate, "amor", 4, **options),
    }

    def computed():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # short chunks are merged, with a warning
            return tuple(np.asarray(part) for part in calls[name]())

    check(computed, [signal], valid_rate(rate) and options_valid(dtype))


# Calls that once reached undefined behaviour (seen only under the sanitizers): a copy from the
# null data of an empty stack result, and int64 loads from unaligned ridge rows.
def unaligned_rows(values):
    raw = np.zeros(8 * len(values) + 1, dtype=np.uint8)[1:]
    rows = raw.view(np.int64)
    rows[...] = values
    return rows


@pytest.mark.parametrize("call", [
    lambda: quelm.fsst(np.ones((2, 64)), 1000.0, windows.hann(8), freqrange=(600, 700)),
    lambda: quelm.wsst(np.ones((2, 0)), 1000.0),
    lambda: quelm.stft(np.ones((2, 64)), 1000.0, windows.hann(8), freqrange=(600, 700)),
    lambda: quelm.ifsst_modes(np.ones((5, 3), complex), windows.hann(8), unaligned_rows([1, 2, 3])),
    lambda: quelm.iwsst_modes(np.ones((5, 3), complex), np.arange(1.0, 6.0),
                              unaligned_rows([4, 0, 2])),
], ids=["fsst empty band stack", "wsst empty stack", "stft empty band stack",
        "ifsst_modes unaligned", "iwsst_modes unaligned"])
def test_once_undefined_calls(call):
    check(call, [], True)


@pytest.mark.parametrize("call", [
    lambda: quelm.fsst(np.ones(4), 1.0, np.ones((2, 2))),
    lambda: quelm.wsst(np.ones(4), 1.0, "amor", 2.5),
    lambda: quelm.ifsst(np.ones((3, 3)), np.ones(4), np.ones(3), (1, 2, 3)),
])
def test_the_fuzz_counts_refused_kinds_as_type_errors(call):
    # The rule the fuzz applies to TypeError, checked on kinds it does not generate.
    with pytest.raises(TypeError):
        call()
