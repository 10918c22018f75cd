"""The public functions: their signatures and defaults, the checks of their arguments, the time
axis, and the call into the compiled core.

Each function checks the arguments the core would take the wrong way (types and arity: the core
would answer them with a list of its overloads), then hands the rest to one runner per family
(`_forward`, `_inverse`) that converts the array, moves its time axis and calls the core. The
core checks the values (ranges, names, shapes) and says what is wrong in one line.

NumPy is imported on the first call, not with the package.
"""

from __future__ import annotations

import operator
import sys

from . import _core
from ._result import FOURIER, WAVELET, Ridges, TransformResult

_np = None


def _numpy():
    """NumPy, imported on the first call (the core's first call imports it anyway)."""
    global _np
    if _np is None:
        import numpy

        _np = numpy
    return _np


_PADDINGS = ("zero", "periodic", "reflect", "symmetric")


# ---------------------------------------------------------------------------------------------
# Checks of scalar arguments: each returns the value as the core takes it or raises a one-line
# TypeError naming the argument and what was given.


def _shown(value):
    """What was given, short: the value when its text is short, else its type (and shape)."""
    shape = getattr(value, "shape", None)
    if shape is not None and shape != ():
        return f"an array of shape {tuple(shape)}"
    text = repr(value)
    if len(text) > 40:
        text = text[:37] + "..."
    return f"{text} ({type(value).__name__})"


def _number(name, value):
    if type(value) is float:  # the common case, without the checks below
        return value
    kind = type(value).__name__
    if (isinstance(value, (str, bytes, bytearray, bool, complex))
            or kind == "bool" or kind.startswith("complex")  # numpy.bool, numpy.complex128
            or not (hasattr(value, "__float__") or hasattr(value, "__index__"))
            or getattr(value, "shape", ()) != () or getattr(value, "dtype", None) == object):
        raise TypeError(f"{name} must be a real number, got {_shown(value)}")
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{name} is beyond the range of a float, got {_shown(value)}") from None
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a real number, got {_shown(value)}") from None


def _optional_number(name, value):
    return None if value is None else _number(name, value)


def _integer(name, value, bits=64):
    """An integer that fits the core's `bits`-bit signed parameter."""
    if type(value) is int and -(1 << (bits - 1)) <= value < 1 << (bits - 1):
        return value  # the common case, without the checks below
    if isinstance(value, bool) or type(value).__name__ == "bool":
        raise TypeError(f"{name} must be an integer, got {_shown(value)}")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {_shown(value)}") from None
    if not -(1 << (bits - 1)) <= value < 1 << (bits - 1):
        raise TypeError(f"{name} must be a {bits}-bit integer, got {value}")
    return value


def _optional_integer(name, value):
    return None if value is None else _integer(name, value)


def _text(name, value, kinds=(str,)):
    if not isinstance(value, kinds):
        raise TypeError(f"{name} must be a string, got {_shown(value)}")
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise TypeError(f"{name} must be text UTF-8 can encode, got {_shown(value)}") from None
    return value


def _band(name, value):
    """(fmin, fmax) as two floats; NaN and fmin > fmax are the core's to refuse."""
    wrong = TypeError(f"{name} must be a pair (fmin, fmax) in Hz, got {_shown(value)}")
    if isinstance(value, (str, bytes, bytearray, dict, set, frozenset)):
        raise wrong
    try:
        fmin, fmax = value
    except (TypeError, ValueError):
        raise wrong from None
    return (_number(f"{name}[0]", fmin), _number(f"{name}[1]", fmax))


def _optional_band(name, value):
    return None if value is None else _band(name, value)


def _dtype(value):
    """None, or the NumPy data type named; the core refuses a type that is not complex."""
    if value is None:
        return None
    try:
        return _numpy().dtype(value)
    except TypeError:
        raise TypeError(f"dtype must be a NumPy data type, got {_shown(value)}") from None


def _numeric(name, value, dimensions, what):
    """An array argument of the functions the core takes as fixed views (ridges, modes): of
    numbers, with one of `dimensions`; otherwise a TypeError naming it."""
    if value is None:
        raise TypeError(f"{name} must be {what} of numbers, got None")
    array = _array(value)
    if array is None or array.dtype.kind not in "biufc":
        kind = "a ragged sequence" if array is None else f"an array of dtype {array.dtype}"
        raise TypeError(f"{name} must be {what} of numbers, got {kind}")
    if array.ndim not in dimensions:
        raise TypeError(f"{name} must be {what}, got shape {array.shape}")
    return value


# ---------------------------------------------------------------------------------------------
# Arrays, the time axis and the call into the core.


def _array(value):
    """The value as an array, or None when NumPy cannot make one (a ragged list): the core then
    says what is wrong with it."""
    np = _numpy()

    if isinstance(value, np.ndarray):
        return value
    try:
        return np.asarray(value)
    except (TypeError, ValueError):
        return None


def _chunked(value):
    """quelm._dask when `value` is a Dask array (the chunked transforms take it, lazily), else
    None. Dask is never imported here: an array of it means the caller has."""
    array = sys.modules.get("dask.array")
    if array is not None and isinstance(value, array.Array):
        from . import _dask

        return _dask
    return None


def _axis(axis, ndim, what):
    """`axis` as an index from 0 for an array of `ndim` dimensions."""
    axis = _integer("axis", axis)
    if not -ndim <= axis < ndim:
        import numpy as np

        raise np.exceptions.AxisError(
            f"axis {axis} is out of bounds for {what} of {ndim} dimension"
            f"{'' if ndim == 1 else 's'}")
    return axis % ndim


def _call(function, *args, **kwargs):
    """The core's function; a call it cannot take (the types are checked before, so this is a
    fault of the package) says so in one line instead of listing the core's overloads."""
    try:
        return function(*args, **kwargs)
    except TypeError as error:
        _refused(function, error, args, kwargs)


def _refused(function, error, args, kwargs={}):
    """Raises the TypeError the core's `function` raised on `args`: in one line when it is the
    core's list of its overloads, else as it is."""
    if "incompatible function arguments" not in str(error):
        raise error
    given = ", ".join([_shown(a) for a in args] +
                      [f"{k}={_shown(v)}" for k, v in kwargs.items()])
    raise TypeError(f"{function.__name__}() cannot take these arguments: {given}"[:300]
                    ) from None


def _inverse(function, name, spectrum, axis, args, options, out):
    """An inverse along `axis` of the rebuilt signal: the spectrum's rows at `axis`, its columns
    just after; the two become the one time axis of the result. The core takes `args`, the
    values of `options` (in its order) and `out` by position; the Dask layer's `name` takes the
    options by name."""
    chunked = _chunked(spectrum)
    if chunked is not None:
        if out is not None:
            raise TypeError(f"out is not taken for a dask spectrum (the result is lazy), got "
                            f"{_shown(out)}")
        # A lazy spectrum (R, T) or (C, R, T) chunked along its columns: a lazy signal.
        ndim = spectrum.ndim
        axis = _axis(axis, ndim - 1, "the rebuilt signal") if ndim >= 2 else ndim - 2
        moved = ndim >= 2 and axis != ndim - 2
        if moved:
            spectrum = _numpy().moveaxis(spectrum, (axis, axis + 1), (-2, -1))
        signal = getattr(chunked, name)(spectrum, *args, **options)
        return _numpy().moveaxis(signal, -1, axis) if moved else signal

    array = _array(spectrum)
    if array is None or array.ndim < 2:
        # The core names what is wrong.
        return _call(function, spectrum, *args, *options.values(), out)
    spectrum, ndim = array, array.ndim
    axis = _axis(axis, ndim - 1, "the rebuilt signal")
    if axis == ndim - 2 and ndim <= 3:
        return _call(function, spectrum, *args, *options.values(), out)
    np = _numpy()
    moved = np.moveaxis(spectrum, (axis, axis + 1), (-2, -1)) if axis != ndim - 2 else spectrum
    lead = moved.shape[:-2]
    count = 1
    for size in lead:
        count *= size
    flat_out = None if out is None else _flat_out(out, axis, 1, lead)
    signal = _call(function, moved.reshape((count,) + moved.shape[-2:]), *args,
                   *options.values(), flat_out)
    if out is not None:
        return out
    signal = signal.reshape(lead + signal.shape[-1:])
    return np.moveaxis(signal, -1, axis) if axis != ndim - 2 else signal


def _flat_out(out, axis, axes, lead):
    """The caller's `out` as the core writes it: its `axes` result axes from `axis` moved last
    and the other axes (`lead`, those of the argument) made one, without a copy."""
    np = _numpy()
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a NumPy array, got {_shown(out)}")
    if out.ndim != len(lead) + axes:
        raise ValueError(f"out must have {len(lead) + axes} dimensions (the result's), got "
                         f"shape {out.shape}")
    places = tuple(range(axis, axis + axes))
    moved = np.moveaxis(out, places, tuple(range(-axes, 0)))
    if moved.shape[:-axes] != tuple(lead):
        expected = tuple(lead[:axis]) + moved.shape[-axes:] + tuple(lead[axis:])
        raise ValueError(f"out must have shape {expected} (the result's), got {out.shape}")
    count = 1
    for size in lead:
        count *= size
    try:
        return np.reshape(moved, (count,) + moved.shape[-axes:], copy=False)
    except ValueError:
        raise ValueError(f"out cannot be written in place: its axes other than the result's "
                         f"{'rows and columns' if axes == 2 else 'samples'} do not make one "
                         f"stride (strides {out.strides})") from None


def _window(value):
    np = _numpy()

    window = _array(value)
    if window is None:
        return value  # the core names what is wrong
    if window.ndim == 2 and window.shape[1] == 1:
        window = window[:, 0]
    if window.dtype.kind not in "biuf":
        return window  # the core checks shape and values
    # A copy that the caller cannot change under the result, and that the results and the
    # transform it is shared with cannot change under each other.
    window = np.array(window, dtype=np.float64)
    window.flags.writeable = False
    return window


def _fft_size(fft_size, window):
    """The FFT length a Fourier transform uses: `fft_size`, else the window's length."""
    if fft_size is not None:
        return fft_size
    return window.shape[0] if getattr(window, "ndim", 0) else None


def _same_window(result, window):
    import numpy as np

    given = _array(window)
    if given is not None and given.ndim == 2 and given.shape[1:] == (1,):
        given = given[:, 0]
    if (given is None or given.shape != result.window.shape
            or not np.array_equal(given, result.window)):
        raise ValueError(f"window is not the one the spectrum was made with (a window of "
                         f"{result.window.size} samples), got {_shown(window)}")


def _check_result(result, function, kinds, axis, rebuilt_ndim):
    """The settings of a result handed to an inverse: the right kind and the same time axis."""
    if result.kind not in kinds:
        partner = {"ifsst": "iwsst", "iwsst": "ifsst", "ifsst_modes": "iwsst_modes",
                   "iwsst_modes": "ifsst_modes"}.get(function, "the other inverse")
        method = "modes" if function.endswith("_modes") else "invert"
        raise ValueError(f"spectrum is a {result.kind} result, which {function} cannot invert "
                         f"(use {partner}, or the result's {method}())")
    if axis is not None and rebuilt_ndim >= 1:
        given = _axis(axis, rebuilt_ndim, "the rebuilt signal")
        if given != result.axis:
            raise ValueError(f"axis is {axis}, but the spectrum's time axis is {result.axis} "
                             f"(pass axis={result.axis}, or use the result's invert())")


def _same_frequencies(result, frequencies):
    import numpy as np

    given = _array(frequencies)
    if (given is None or given.shape != result[1].shape
            or not np.array_equal(given, result[1])):
        raise ValueError(f"frequencies are not the spectrum's own frequency axis "
                         f"({result[1].size} rows), got {_shown(frequencies)}")


# ---------------------------------------------------------------------------------------------
# The forward transforms.


def _forward_options(hop, padding, freqrange, dtype, workers, progress, out, **more):
    """The options every forward transform takes, checked, as the core's keywords (the core
    checks `progress` when it calls it, and `out` once the result's shape is known)."""
    return dict(more, hop=_integer("hop", hop), padding=_text("padding", padding),
                freqrange=_optional_band("freqrange", freqrange), dtype=_dtype(dtype),
                workers=_integer("workers", workers, 32), progress=progress, out=out)


def _settings(options, **more):
    """What a result keeps of how it was made."""
    return dict(more, hop=options["hop"], padding=options["padding"],
                freqrange=options["freqrange"])


def _wavelet(wavelet):
    """A wavelet's name, or a ("morse", gamma, beta) tuple: its values are the core's to check."""
    if isinstance(wavelet, tuple):
        return wavelet
    if not isinstance(wavelet, (str, bytes, bytearray)):
        raise TypeError(f"wavelet must be a name or ('morse', gamma, beta), got {_shown(wavelet)}")
    return _text("wavelet", wavelet, (str, bytes, bytearray))


def _wavelet_name(wavelet):
    if isinstance(wavelet, tuple):
        return wavelet
    return wavelet if isinstance(wavelet, str) else bytes(wavelet).decode("utf-8", "replace")


# ---------------------------------------------------------------------------------------------
# The inverses.


def ifsst(spectrum, window, frequencies=None, freqrange=None, *, fft_size=None, workers=1,
          axis=-1, out=None) -> numpy.ndarray:
    if (frequencies is None) != (freqrange is None):
        given = "frequencies" if freqrange is None else "freqrange"
        raise TypeError(f"ifsst() takes frequencies and freqrange together (the band form), "
                        f"got {given} only")
    fft_size = _optional_integer("fft_size", fft_size)
    workers = _integer("workers", workers, 32)
    if isinstance(spectrum, TransformResult):
        _check_result(spectrum, "ifsst", FOURIER, axis, spectrum[0].ndim - 1)
        _same_window(spectrum, window)
        if frequencies is not None:
            _same_frequencies(spectrum, frequencies)
        if fft_size is not None and fft_size != spectrum.fft_size:
            raise ValueError(f"fft_size is {fft_size}, but the spectrum was made with "
                             f"fft_size {spectrum.fft_size}")
        fft_size = spectrum.fft_size
        spectrum = spectrum[0]
    options = dict(fft_size=fft_size, workers=workers)
    if frequencies is None:
        return _inverse(_core.ifsst, "ifsst", spectrum, axis, (window,), options, out)
    band = _band("freqrange", freqrange)
    return _inverse(_core.ifsst_band, "ifsst", spectrum, axis, (window, frequencies, band),
                    options, out)


def iwsst(spectrum, frequencies, freqrange=None, *, scaling="coefficients", workers=1,
          axis=-1, out=None) -> numpy.ndarray:
    scaling = _text("scaling", scaling)
    workers = _integer("workers", workers, 32)
    if isinstance(spectrum, TransformResult):
        _check_result(spectrum, "iwsst", WAVELET, axis, spectrum[0].ndim - 1)
        _same_frequencies(spectrum, frequencies)
        if scaling != spectrum.scaling:
            raise ValueError(f"scaling is {scaling!r}, but the spectrum was made with "
                             f"scaling={spectrum.scaling!r}")
        spectrum = spectrum[0]
    options = dict(scaling=scaling, workers=workers)
    if freqrange is None:
        return _inverse(_core.iwsst, "iwsst", spectrum, axis, (frequencies,), options, out)
    band = _band("freqrange", freqrange)
    return _inverse(_core.iwsst_band, "iwsst", spectrum, axis, (frequencies, band), options,
                    out)


# ---------------------------------------------------------------------------------------------
# Ridges and the components along them.


def _spectrum_of(spectrum, function, kinds):
    """The array of a spectrum, checking a result's kind."""
    if isinstance(spectrum, TransformResult):
        _check_result(spectrum, function, kinds, None, 0)
        return spectrum[0]
    return spectrum


_MATRIX = "a two-dimensional array (rows, columns)"
_VECTOR = "a one-dimensional array"


def ridges(spectrum, frequencies=None, penalty=1.0, num_ridges=1, num_bins=4, workers=1, *,
           band=None, sample_rate=None, hop=None) -> Ridges:
    sample_rate, hop = _optional_number("sample_rate", sample_rate), _optional_integer("hop", hop)
    if isinstance(spectrum, TransformResult):
        # A result brings its own frequencies, sample rate and hop (checked when given too) and
        # takes stacks.
        _check_result(spectrum, "ridges", FOURIER + WAVELET, None, 0)
        if frequencies is not None:
            _same_frequencies(spectrum, frequencies)
        for name, given, made in (("sample_rate", sample_rate, spectrum.sample_rate),
                                  ("hop", hop, spectrum.hop)):
            if given is not None and given != made:
                raise ValueError(f"{name} is {given!r}, but the spectrum was made with "
                                 f"{name} {made!r}")
        return spectrum.ridges(penalty, num_ridges, num_bins, band=band, workers=workers)
    if frequencies is None:
        raise TypeError("ridges() needs the frequencies of a spectrum given as an array (a "
                        "result of fsst, stft, wsst or cwt brings its own)")
    if sample_rate is None and hop is not None:
        raise TypeError("hop was given without sample_rate: the frequencies finer than a row "
                        "need both (or a transform's result, which has them)")
    hop = 1 if hop is None else hop
    penalty, num_ridges = _number("penalty", penalty), _integer("num_ridges", num_ridges)
    num_bins, workers = _integer("num_bins", num_bins), _integer("workers", workers, 32)
    band = _optional_band("band", band)
    chunked = _chunked(spectrum)
    if chunked is None:
        spectrum = _numeric("spectrum", spectrum, (1, 2), _MATRIX)
        frequencies = _numeric("frequencies", frequencies, (1, 2), _VECTOR)
    first = 0
    if band is not None:
        spectrum, frequencies, first = _band_rows(spectrum, frequencies, band)
    if chunked is not None:
        # Followed a chunk of columns at a time: lazy rows and frequencies.
        found = Ridges(*chunked.ridges(spectrum, frequencies, penalty, num_ridges, num_bins,
                                       workers, sample_rate, hop))
    else:
        rows, hertz = _call(_core.ridges, spectrum, frequencies, penalty, num_ridges, num_bins,
                            workers)
        if sample_rate is not None:
            hertz = _call(_core.ridge_frequencies, spectrum, frequencies, rows, sample_rate,
                          num_bins, workers, hop)
        found = Ridges(rows, hertz)
    # Rows of the whole axis; the frequencies are in Hz either way.
    return found._replace(rows=found.rows + first) if first else found


def _band_rows(spectrum, frequencies, band):
    """The rows of `spectrum` (and their frequencies) with fmin <= f <= fmax, and the first's
    index."""
    np = _numpy()
    fmin, fmax = band
    if not fmin <= fmax:
        raise ValueError(f"band must be (fmin, fmax) with fmin <= fmax, got ({fmin:g}, "
                         f"{fmax:g})")
    if _chunked(spectrum) is None:
        spectrum = _array(spectrum)
    if spectrum.ndim != 2:
        raise TypeError(f"spectrum must be {_MATRIX}, got shape {spectrum.shape}")
    axis = np.asarray(frequencies, dtype=np.float64).reshape(-1)[:spectrum.shape[0]]
    inside = np.flatnonzero((axis >= fmin) & (axis <= fmax))
    if inside.size == 0:
        span = f"{axis[0]:g} to {axis[-1]:g} Hz" if axis.size else "no rows"
        raise ValueError(f"band ({fmin:g}, {fmax:g}) Hz holds none of the spectrum's rows "
                         f"({span})")
    first, last = int(inside[0]), int(inside[-1]) + 1
    return spectrum[first:last], axis[first:last], first


def ifsst_modes(spectrum, window, ridge_rows, num_bins=4, workers=1, *,
                fft_size=None) -> numpy.ndarray:
    fft_size = _optional_integer("fft_size", fft_size)
    if isinstance(spectrum, TransformResult):
        _check_result(spectrum, "ifsst_modes", FOURIER, None, 0)
        _same_window(spectrum, window)
        if fft_size is not None and fft_size != spectrum.fft_size:
            raise ValueError(f"fft_size is {fft_size}, but the spectrum was made with "
                             f"fft_size {spectrum.fft_size}")
        fft_size = spectrum.fft_size
        if spectrum.freqrange is not None:
            # Rows cut to a band: their frequencies place them on the whole grid.
            return ifsst_band_modes(spectrum[0], window, spectrum[1], ridge_rows, num_bins,
                                    fft_size=fft_size, sample_rate=spectrum.sample_rate)
        spectrum = spectrum[0]
    num_bins, workers = _integer("num_bins", num_bins), _integer("workers", workers, 32)
    chunked = _chunked(spectrum)
    if chunked is not None:
        return chunked.ifsst_modes(spectrum, window, ridge_rows, num_bins, workers,
                                   fft_size=fft_size)
    spectrum = _numeric("spectrum", spectrum, (1, 2), _MATRIX)
    window = _numeric("window", window, (1, 2), _VECTOR)
    _refuse_cut_rows(spectrum, window, fft_size)
    return _call(_core.ifsst_modes, spectrum, window, ridge_rows, num_bins, workers, fft_size)


def _refuse_cut_rows(spectrum, window, fft_size):
    """A spectrum with fewer rows than the window's grid (one made with freqrange, most likely):
    a ValueError that says what rebuilds its modes."""
    array = _array(spectrum)
    rows = array.shape[0] if array is not None and array.ndim == 2 else None
    length = _array(window).shape[0]
    size = fft_size if fft_size is not None else length
    needed = size // 2 + 1
    if rows is not None and 0 < rows < needed:
        raise ValueError(f"spectrum has {rows} rows but {needed} are needed for a window of "
                         f"{length} samples and fft_size {size}; for a spectrum made with "
                         f"freqrange, call modes(ridge_rows) on the result that made it (it "
                         f"knows where its rows lie on the grid)")


def ifsst_band_modes(spectrum, window, frequencies, ridge_rows, num_bins, *, fft_size,
                     sample_rate):
    """The modes of a Fourier spectrum whose rows are a band of the grid of `fft_size` (a
    result made with freqrange): each row weighed as `ifsst_modes` weighs it on the whole grid,
    its place there found from its frequency."""
    np = _numpy()
    num_bins = _integer("num_bins", num_bins)
    if num_bins < 0:
        raise ValueError(f"num_bins must be zero or positive, got {num_bins}")
    window = np.asarray(window, dtype=np.float64).reshape(-1)
    size = fft_size if fft_size is not None else window.size
    grid = np.full(size // 2 + 1, 2.0)
    grid[0] = 1.0
    if size % 2 == 0:
        grid[-1] = 1.0
    grid /= size * window[window.size // 2]
    rows = spectrum.shape[-2]
    axis = np.asarray(frequencies, dtype=np.float64).reshape(-1)
    offset = int(round(float(axis[0]) * size / sample_rate)) if axis.size else 0
    if offset < 0 or offset + rows > grid.size:
        raise ValueError(f"the spectrum's {rows} rows from {axis[0]:g} Hz do not fit the "
                         f"{grid.size} rows of FFT length {size}")
    weights = grid[offset:offset + rows]
    chunked = _chunked(spectrum)
    if chunked is not None:
        return chunked._modes(spectrum, ridge_rows, _weighted_modes, weights, (num_bins,), {})
    return _weighted_modes(spectrum, weights, ridge_rows, num_bins)


def _weighted_modes(spectrum, weights, ridge_rows, num_bins):
    """mode[j, n] = sum of weights[k] * Re spectrum[k, n] over the rows k within num_bins of
    ridge_rows[j, n] (clipped to the spectrum), summed in row order in the spectrum's precision,
    as the core's modes are."""
    np = _numpy()
    spectrum = np.asarray(spectrum)
    rows, columns = spectrum.shape
    given = np.asarray(ridge_rows)
    if given.dtype.kind not in "iu":
        raise TypeError(f"ridge_rows must hold integers (the rows that ridges returns), got "
                        f"{given.dtype}")
    if given.ndim not in (1, 2):
        raise ValueError(f"ridge_rows must have one dimension (one ridge) or two (one ridge per "
                         f"row), got {given.ndim}")
    ridge = np.atleast_2d(given)
    if ridge.shape[1] != columns:
        raise ValueError(f"ridge_rows has {ridge.shape[1]} columns but the spectrum has "
                         f"{columns}")
    outside = (ridge < 0) | (ridge >= rows)
    if outside.any():
        j, t = np.unravel_index(int(np.argmax(outside)), ridge.shape)
        raise ValueError(f"ridge_rows[{j}, {t}] is {ridge[j, t]}, outside the spectrum's rows "
                         f"0 to {rows - 1}")
    real = np.float32 if spectrum.dtype in (np.complex64, np.float32) else np.float64
    weights = np.asarray(weights).astype(real)
    modes = np.zeros(ridge.shape, dtype=real)
    ridge = ridge.astype(np.intp)
    column = np.arange(columns)
    reach = min(num_bins, rows)
    for step in range(-reach, reach + 1):
        row = ridge + step
        inside = (row >= 0) & (row < rows)
        row = np.clip(row, 0, rows - 1)
        cells = spectrum[row, column]
        modes += np.where(inside, weights[row] * np.real(cells).astype(real, copy=False),
                          real(0))
    return modes if given.ndim == 2 else modes[0]


def iwsst_modes(spectrum, frequencies, ridge_rows, num_bins=4, workers=1, *,
                scaling="coefficients") -> numpy.ndarray:
    scaling = _text("scaling", scaling)
    if isinstance(spectrum, TransformResult):
        _check_result(spectrum, "iwsst_modes", WAVELET, None, 0)
        _same_frequencies(spectrum, frequencies)
        if scaling != spectrum.scaling:
            raise ValueError(f"scaling is {scaling!r}, but the spectrum was made with "
                             f"scaling={spectrum.scaling!r}")
        spectrum = spectrum[0]
    num_bins, workers = _integer("num_bins", num_bins), _integer("workers", workers, 32)
    chunked = _chunked(spectrum)
    if chunked is not None:
        return chunked.iwsst_modes(spectrum, frequencies, ridge_rows, num_bins, workers,
                                   scaling=scaling)
    spectrum = _numeric("spectrum", spectrum, (1, 2), _MATRIX)
    frequencies = _numeric("frequencies", frequencies, (1, 2), _VECTOR)
    return _call(_core.iwsst_modes, spectrum, frequencies, ridge_rows, num_bins, workers,
                 scaling)
