"""The transform objects: one per family, made once from its settings and run on many signals.

An object owns what a transform needs besides the signal (the sample rate, the window or
wavelet, and the options), checks it once when it is made, and answers what follows from it
alone: the frequency grid, the times and the extent of a signal's cells, the inverse and band
inverse of its spectra, and (for the Fourier transforms) the live form. The free functions
`fsst`, `stft`, `wsst` and `cwt` make one and call it, so both give the same arrays bit for bit.

The grid of a Fourier transform is that of its FFT length alone; a wavelet transform's scales
are built from the signal's length, so its `frequencies(n)` needs that length.
"""

from __future__ import annotations

import functools
import math
import os
import sys

from . import _api, _core, _result
from ._api import (_array, _axis, _band, _call, _chunked, _fft_size, _flat_out, _forward_options,
                   _integer, _number, _numpy, _optional_integer, _optional_number, _refused,
                   _settings, _shown, _text, _wavelet, _wavelet_name, _window)
from ._result import TransformResult, extent_of, made

# Settings every family keeps, in the order of its constructor's keywords.
_FOURIER_OPTIONS = ("hop", "fft_size", "padding", "freqrange")
_WAVELET_OPTIONS = ("num_voices", "scaling", "hop", "padding", "freqrange")


def evenly_spaced(count, high):
    """The library's time axis, bit for bit: entry i is i * (high / (count - 1)), the last is
    high."""
    np = _numpy()
    if count == 0:
        return np.zeros(0)
    times = np.arange(count, dtype=np.float64) * (high / (count - 1) if count > 1 else 0.0)
    times[-1] = high
    return times


def column_count(n, hop):
    """Columns of a transform of n samples: one every `hop` samples from the first."""
    return (n + hop - 1) // hop


_POLICIES = ("propagate", "raise")


def _policy(nan_policy):
    if nan_policy not in _POLICIES:
        raise ValueError(f"nan_policy must be 'propagate' or 'raise', got {_shown(nan_policy)}")
    return nan_policy


def _length(n):
    n = _integer("n", n)
    if n < 0:
        raise ValueError(f"n must be a number of samples (0 or more), got {n}")
    return n


def _first_nan(array, offsets=None):
    """A ValueError naming the first NaN of `array` (C order; `offsets` place a block of a
    larger array), or None when it holds none."""
    np = _numpy()
    if array.dtype.kind not in "fc":
        return None
    missing = np.isnan(array)
    if not missing.any():
        return None
    index = np.unravel_index(int(np.argmax(missing)), array.shape)
    if offsets is not None:
        index = tuple(i + o for i, o in zip(index, offsets))
    shown = int(index[0]) if len(index) == 1 else tuple(int(i) for i in index)
    return ValueError(f"signal holds NaN at index {shown} (nan_policy='raise')")


def _refuse_nan_block(block, block_info=None):
    """A Dask block as it is, or the ValueError naming its first NaN in the whole array."""
    location = block_info[0]["array-location"] if block_info else [(0, 0)] * block.ndim
    error = _first_nan(block, [start for start, _ in location])
    if error is not None:
        raise error
    return block


def _warn_short_time_axis(shape, axis, given, shortest):
    """A likely misplaced time axis: shorter than the window (or the shortest signal a wavelet
    grid resolves) while another axis is longer, as a (samples, channels) recording read with
    the default axis."""
    if shortest is None or not shape:
        return
    what, samples = shortest
    length = shape[axis]
    if not 1 < length < samples:
        return
    longest = max(range(len(shape)), key=lambda k: shape[k])
    if shape[longest] > length:
        import warnings

        warnings.warn(f"the time axis (axis={given}) of the signal of shape {tuple(shape)} has "
                      f"{length} samples, fewer than the {what} ({samples} samples): if time "
                      f"runs along axis {longest}, pass axis={longest}", UserWarning,
                      stacklevel=_outside_package())


def _outside_package():
    """The stack level of the first caller outside this package, for warnings."""
    frame, level = sys._getframe(1), 1
    package = os.path.dirname(__file__)
    while frame is not None and frame.f_code.co_filename.startswith(package):
        frame, level = frame.f_back, level + 1
    return level


# numpy.ndarray, once NumPy is imported (the package imports it on first use).
_NDARRAY = None


def _forward(transform, signal, axis, progress, out):
    """`transform` of `signal` along `axis`: the axis is replaced by two, the rows (frequencies)
    at `axis` and the columns (times) just after it; other axes stay in place. The core takes
    the object's arguments by position, then `progress` and `out`."""
    if type(signal) is _NDARRAY and type(axis) is int:
        ndim = signal.ndim
        if (ndim == 1 or ndim == 2) and (axis == -1 or axis == ndim - 1):
            # One signal or a stack (C, N) with time last, as the core takes it (the general
            # path below gives the same, with more steps), run on the object's plan.
            if ndim == 2:
                _warn_short_time_axis(signal.shape, 1, axis, transform._shortest())
            if transform._nan_policy == "raise":
                error = _first_nan(signal)
                if error is not None:
                    raise error
            plans = transform._plans
            plan = None
            if plans is not None:
                if transform._per_length:
                    key = signal.shape[0] if ndim == 1 else _signal_length(signal)
                    plan = plans.get(key)
                    if plan is None and key <= _PLANNED_LENGTH:
                        plan = _new_plan(transform, key)
                else:
                    plan = plans.get(None)
                    if plan is None:
                        plan = _new_plan(transform, None)
            if plan:
                arrays = plan.execute(signal, progress, out)
            else:
                function = getattr(_core, transform._core_name)
                args = transform._arguments
                try:
                    arrays = function(signal, *args, progress, out)
                except TypeError as error:
                    _refused(function, error, (signal, *args, progress, out))
            settings = transform._made_settings.copy()
            settings["transform"] = transform
            settings["axis"] = 0 if ndim == 1 else arrays[0].ndim - 2
            return made(arrays, settings)
    elif _NDARRAY is None:
        _set_ndarray()
        return _forward(transform, signal, axis, progress, out)
    function = getattr(_core, transform._core_name)
    name, args = transform.kind, transform._arguments
    nan_policy = transform._nan_policy
    settings = dict(transform._settings, transform=transform)
    shortest = transform._shortest()
    chunked = _chunked(signal)
    if chunked is not None:
        if signal.ndim:
            _warn_short_time_axis(signal.shape, _axis(axis, signal.ndim, "a signal"), axis,
                                  shortest)
        if nan_policy == "raise":
            signal = signal.map_blocks(_refuse_nan_block, dtype=signal.dtype)
        if out is not None:
            raise TypeError(f"out is not taken for a dask signal (the result is lazy), got "
                            f"{_shown(out)}")
        if progress is not None and progress is not False:
            raise TypeError(f"progress is not taken for a dask signal (dask's own diagnostics "
                            f"show its tasks), got {_shown(progress)}")
        # One signal or a stack (C, N) along `axis`: lazy arrays chunked along time.
        axis = _axis(axis, signal.ndim, "a signal") if signal.ndim else 0
        moved = signal.ndim >= 1 and axis != signal.ndim - 1
        if moved:
            signal = _numpy().moveaxis(signal, axis, -1)
        arrays = chunked.transform(transform, signal)
        place = arrays[0].ndim - 2
        if moved:
            arrays = (_numpy().moveaxis(arrays[0], (-2, -1), (axis, axis + 1)),) + tuple(
                arrays[1:])
            place = axis
        settings["kind"] = name
        settings["axis"] = place
        return made(tuple(arrays), settings)
    array = _array(signal)
    if array is None or array.ndim == 0:
        arrays = _call(function, signal, *args, progress, out)  # the core names what is wrong
        place = 0
    else:
        signal, ndim = array, array.ndim
        given, axis = axis, _axis(axis, ndim, "a signal")
        _warn_short_time_axis(array.shape, axis, given, shortest)
        if nan_policy == "raise":
            error = _first_nan(array)
            if error is not None:
                raise error
        if axis == ndim - 1 and ndim <= 2:
            # One signal or a stack (C, N): the core takes it as it lies.
            arrays = _call(function, signal, *args, progress, out)
            place = arrays[0].ndim - 2
        else:
            np = _numpy()
            moved = np.moveaxis(signal, axis, -1)
            lead, length = moved.shape[:-1], moved.shape[-1]
            count = 1
            for size in lead:
                count *= size
            flat = moved.reshape(count, length)
            flat_out = None if out is None else _flat_out(out, axis, 2, lead)
            if length == 1 and count > 1:
                # The core takes a single column (C, 1) for one signal of C samples; the
                # channels, one call each, are what the progress counts.
                from ._progress import reporter

                report = reporter(progress)
                channels = []
                for c in range(count):
                    if report is not None:
                        report(c, count)
                    slot = None if flat_out is None else flat_out[c]
                    channels.append(_call(function, flat[c], *args, None, slot))
                if report is not None:
                    report(count, count)
                arrays = (np.stack([a[0] for a in channels]),) + tuple(channels[0][1:])
            else:
                arrays = _call(function, flat, *args, progress, flat_out)
            if out is not None:
                spectrum = out
            else:
                spectrum = arrays[0]
                spectrum = spectrum.reshape(lead + spectrum.shape[-2:])
                if axis != ndim - 1:
                    spectrum = np.moveaxis(spectrum, (-2, -1), (axis, axis + 1))
            arrays = (spectrum,) + tuple(arrays[1:])
            place = axis
    settings["kind"] = name
    settings["axis"] = place
    return made(arrays, settings)


def _set_ndarray():
    global _NDARRAY
    _NDARRAY = _numpy().ndarray


def _signal_length(signal):
    """The samples of each signal of a 1-D or 2-D array as the core reads it: a single row or
    column is one signal."""
    shape = signal.shape
    if len(shape) == 1:
        return shape[0]
    rows, columns = shape
    return rows * columns if rows == 1 or columns == 1 else columns


# The plans of a transform object kept at once (a wavelet transform's are per signal length).
_PLANS_KEPT = 8
# The longest signal a wavelet transform keeps a plan for: its plan holds arrays of the padded
# signal's length, which a longer signal's call, whose set-up is a small part of it, makes and
# frees itself.
_PLANNED_LENGTH = 1 << 14


def _new_plan(transform, key):
    """The core's plan of `transform` (for signals of `key` samples when its grid depends on
    the length), kept by the object; False when the core refuses to make it, kept too so that
    the next call does not ask again: the plain call then raises what it refuses, in the order it
    checks its arguments."""
    make = getattr(_core, transform._plan_name)
    try:
        plan = make(*transform._arguments) if key is None else make(key, *transform._arguments)
    except (ValueError, TypeError):
        plan = False
    plans = transform._plans
    if len(plans) >= _PLANS_KEPT:
        plans.clear()
    # Two threads may make one at once: the plans are equal and immutable, the first kept wins.
    return plans.setdefault(key, plan)


class _Transform:
    """What the four families share: settings kept read-only, the call, times and extent."""

    # The family's name (the free function's), the core's function and its zero-column part,
    # and whether it squeezes; the core's plan and whether one serves a single signal length.
    kind = ""
    _core_name = ""
    _squeezed = False
    _plan_name = ""
    _per_length = False

    __slots__ = ("_settings", "_options", "_record", "_arguments", "_nan_policy", "_grid",
                 "_plans", "_made_settings")

    def _set(self, settings, options, arguments, nan_policy):
        # settings: what a result keeps (TransformResult's names); options: the options as
        # keywords, dtype among them; arguments: the core's arguments after the signal, in its
        # order, up to the options (the core takes every argument, checked, by position; then the
        # options record and the dtype).
        put = object.__setattr__
        put(self, "_nan_policy", _policy(nan_policy))
        put(self, "_settings", settings)
        put(self, "_options", options)
        # The options record the core reads by name: every option but the result's dtype.
        record = {name: value for name, value in options.items() if name != "dtype"}
        put(self, "_record", record)
        put(self, "_arguments", arguments + (record, options["dtype"]))
        put(self, "_grid", {})
        # The core's plans by signal length (None for a Fourier transform's one), made on first
        # use; none for workers counted from the cores, which the plain call resolves each time.
        workers = options["workers"]
        put(self, "_plans", {} if type(workers) is int and workers >= 1 else None)
        # A result's settings in their order, but the transform (set on each call: a copy kept
        # here would tie the object to itself) and the axis.
        put(self, "_made_settings", dict(settings, transform=None, kind=self.kind))

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__} settings are read-only: make a new one "
                             f"with {name}={value!r}")

    # Read-only settings by name.
    sample_rate = property(lambda self: self._settings["sample_rate"])
    hop = property(lambda self: self._settings["hop"])
    padding = property(lambda self: self._settings["padding"])
    freqrange = property(lambda self: self._settings["freqrange"])
    dtype = property(lambda self: self._options["dtype"])
    workers = property(lambda self: self._options["workers"])
    nan_policy = property(lambda self: self._nan_policy)

    def __call__(self, signal, *, axis=-1, out=None, progress=None):
        """The transform of `signal`: as `transform`."""
        return _forward(self, signal, axis, progress, out)

    def transform(self, signal, *, axis=-1, out=None, progress=None) -> TransformResult:
        return _forward(self, signal, axis, progress, out)

    def _workers(self, workers):
        return self.workers if workers is None else workers

    def _ridges_on(self, spectrum, frequencies, penalty, num_ridges, num_bins, workers,
                   band=None):
        return _api.ridges(spectrum, frequencies, penalty, num_ridges, num_bins,
                           self._workers(workers), band=band, sample_rate=self.sample_rate,
                           hop=self.hop)

    def times(self, n):
        """The times in seconds of the columns of a signal of n samples."""
        count = column_count(_length(n), self.hop)
        return evenly_spaced(count, (count - 1) * self.hop / self.sample_rate)

    def extent(self, n):
        return extent_of(self.kind, self.times(n), self.frequencies(n), self.hop,
                         self.sample_rate)

    def settings(self):
        """The settings as keywords of the constructor (with its positional arguments first)."""
        return dict(self._constructor())

    def _constructor(self):
        raise NotImplementedError

    def __repr__(self):
        shown = []
        for name, value in self._constructor():
            if name == "window":
                value = f"<{len(value)} samples>"
            else:
                value = repr(value)
            shown.append(f"{name}={value}")
        return f"{type(self).__name__}({', '.join(shown)})"

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        np = _numpy()
        mine, theirs = self._constructor(), other._constructor()
        return all(a[0] == b[0] and (np.array_equal(a[1], b[1]) if a[0] == "window"
                                     else a[1] == b[1]) for a, b in zip(mine, theirs))

    __hash__ = None  # the window is an array

    def __reduce__(self):
        names, values = zip(*self._constructor())
        return (_rebuild, (type(self), dict(zip(names, values))))


def _rebuild(cls, settings):
    return cls(**settings)


# ---------------------------------------------------------------------------------------------
# The Fourier family: a window, an FFT length, a grid that does not depend on the signal.


class _Fourier(_Transform):
    __slots__ = ()

    window = property(lambda self: self._settings["window"].copy())
    fft_size = property(lambda self: self._settings["fft_size"])

    def _halo(self, n):
        """Samples a part's columns read before and after their own, and whether a part must
        be the whole signal: a window of L samples reads L//2 before and the rest after."""
        length = len(self._settings["window"])
        return length // 2, length - 1 - length // 2, False

    def _shortest(self):
        """A time axis shorter than this (the window) is likely another axis of the signal."""
        window = self._settings["window"]
        # Not an array of samples: the core names what is wrong with it.
        return ("window", window.shape[0]) if getattr(window, "ndim", 0) == 1 else None

    def frequencies(self, n=None):
        """The rows' frequencies in Hz, ascending (the same for every signal length; n is
        accepted so that every family is asked alike)."""
        if n is not None:
            _length(n)
        grid = self._grid.get("frequencies")
        if grid is None:
            # The grid of a part with no columns: nothing is transformed, every value checked.
            grid = self._part_grid()
            grid.flags.writeable = False
            self._grid["frequencies"] = grid
        return grid.copy()

    def _part_grid(self):
        return _core._stft_part(_numpy().zeros(0), (0, 0, 0, 0), self.sample_rate,
                                self._settings["window"], self._record, self.dtype)[1]

    def _frequencies_of(self, spectrum, n=None):
        return spectrum[1] if isinstance(spectrum, TransformResult) else self.frequencies()

    def invert(self, spectrum, *, axis=-1, out=None, workers=None):
        """The signal rebuilt from every row of `spectrum` (made by this transform)."""
        if self.freqrange is not None:
            # Rows cut to a band: the band form places them on the FFT grid.
            return self.band(spectrum, self.freqrange, axis=axis, out=out, workers=workers)
        return _api.ifsst(spectrum, self._settings["window"], fft_size=self.fft_size,
                          workers=self._workers(workers), axis=axis, out=out)

    def band(self, spectrum, freqrange, *, axis=-1, out=None, workers=None):
        """The signal rebuilt from the rows with fmin <= f <= fmax."""
        freqrange = _band("freqrange", freqrange)
        return _api.ifsst(spectrum, self._settings["window"], self._frequencies_of(spectrum),
                          freqrange, fft_size=self.fft_size, workers=self._workers(workers),
                          axis=axis, out=out)

    def _modes_on(self, spectrum, frequencies, ridge_rows, num_bins, workers):
        if self.freqrange is not None:
            # Rows cut to a band: each row weighed as on the whole FFT grid.
            return _api.ifsst_band_modes(spectrum, self._settings["window"], frequencies,
                                         ridge_rows, num_bins, fft_size=self.fft_size,
                                         sample_rate=self.sample_rate)
        return _api.ifsst_modes(spectrum, self._settings["window"], ridge_rows, num_bins,
                                self._workers(workers), fft_size=self.fft_size)


def _fourier_settings(window, sample_rate, hop, fft_size, padding, freqrange, dtype, workers,
                      **more):
    sample_rate = _number("sample_rate", sample_rate)
    window = _window(window)
    options = _forward_options(hop, padding, freqrange, dtype, workers, None, None,
                               fft_size=_optional_integer("fft_size", fft_size), **more)
    del options["progress"], options["out"]
    settings = _settings(options, sample_rate=sample_rate, window=window,
                         fft_size=_fft_size(options["fft_size"], window))
    return sample_rate, window, options, settings


class FSST(_Fourier):
    kind = _core_name = "fsst"
    _plan_name = "_FsstPlan"
    _squeezed = True
    __slots__ = ()

    def __init__(self, window, sample_rate, *, hop=1, fft_size=None, padding="zero",
                 freqrange=None, threshold=None, order=1, dtype=None, workers=1,
                 nan_policy="propagate"):
        self._make(window, sample_rate, hop, fft_size, padding, freqrange, threshold, order,
                   dtype, workers, nan_policy)
        self.frequencies()  # every value checked now, not at the first signal

    def _make(self, window, sample_rate, hop, fft_size, padding, freqrange, threshold, order,
              dtype, workers, nan_policy):
        threshold = _optional_number("threshold", threshold)
        sample_rate, window, options, settings = _fourier_settings(
            window, sample_rate, hop, fft_size, padding, freqrange, dtype, workers,
            order=_integer("order", order, 32))
        settings.update(threshold=threshold, order=options["order"])
        self._set(settings, options, (sample_rate, window, threshold), nan_policy)
        return self

    threshold = property(lambda self: self._settings["threshold"])
    order = property(lambda self: self._settings["order"])

    def _part(self, samples, part, floor):
        """The columns of a part of a longer signal (the Dask layer's tasks)."""
        return _core._fsst_part(samples, part, self.sample_rate, self._settings["window"],
                                floor, self._record, self.dtype)[0]

    def _default_threshold_divisor(self):
        return 1.0

    def _part_grid(self):
        threshold = 0.0 if self.threshold is None else self.threshold
        return _core._fsst_part(_numpy().zeros(0), (0, 0, 0, 0), self.sample_rate,
                                self._settings["window"], threshold, self._record,
                                self.dtype)[1]

    def _constructor(self):
        s, o = self._settings, self._options
        return (("window", s["window"]), ("sample_rate", s["sample_rate"]), ("hop", s["hop"]),
                ("fft_size", o["fft_size"]), ("padding", s["padding"]),
                ("freqrange", s["freqrange"]), ("threshold", s["threshold"]),
                ("order", s["order"]), ("dtype", o["dtype"]), ("workers", o["workers"]),
                ("nan_policy", self._nan_policy))

    def stream(self, threshold=None):
        """The live form: a quelm.FsstStream whose columns, side by side, are this transform's of
        the whole signal. A stream cannot see the whole signal's peak, so its threshold is
        absolute: `threshold`, else the one this transform was made with."""
        threshold = _optional_number("threshold", threshold)
        if threshold is None:
            threshold = self.threshold
        if threshold is None:
            raise ValueError("a stream needs an absolute threshold (the default is relative to "
                             "the whole signal's peak): pass stream(threshold=...) or make the "
                             "FSST with one")
        _streamable(self)
        from . import FsstStream

        return FsstStream(self.sample_rate, self._settings["window"], threshold,
                          **_stream_options(self))


class STFT(_Fourier):
    kind = _core_name = "stft"
    _plan_name = "_StftPlan"
    __slots__ = ()

    def __init__(self, window, sample_rate, *, hop=1, fft_size=None, padding="zero",
                 freqrange=None, dtype=None, workers=1, nan_policy="propagate"):
        self._make(window, sample_rate, hop, fft_size, padding, freqrange, dtype, workers,
                   nan_policy)
        self.frequencies()

    def _make(self, window, sample_rate, hop, fft_size, padding, freqrange, dtype, workers,
              nan_policy):
        sample_rate, window, options, settings = _fourier_settings(
            window, sample_rate, hop, fft_size, padding, freqrange, dtype, workers)
        self._set(settings, options, (sample_rate, window), nan_policy)
        return self

    def _constructor(self):
        s, o = self._settings, self._options
        return (("window", s["window"]), ("sample_rate", s["sample_rate"]), ("hop", s["hop"]),
                ("fft_size", o["fft_size"]), ("padding", s["padding"]),
                ("freqrange", s["freqrange"]), ("dtype", o["dtype"]), ("workers", o["workers"]),
                ("nan_policy", self._nan_policy))

    def _part(self, samples, part, _floor):
        return _core._stft_part(samples, part, self.sample_rate, self._settings["window"],
                                self._record, self.dtype)[0]

    def _default_threshold_divisor(self):
        return None  # nothing is dropped

    def stream(self):
        """The live form: a quelm.StftStream whose columns, side by side, are this transform's
        of the whole signal."""
        _streamable(self)
        from . import StftStream

        return StftStream(self.sample_rate, self._settings["window"], **_stream_options(self))


def _streamable(transform):
    """Refuses what the streams do not compute, rather than give other columns."""
    order = getattr(transform, "order", 1)
    if order != 1:
        raise ValueError(f"a stream squeezes with the first-order estimate, but this "
                         f"{type(transform).__name__} has order={order}")
    dtype = transform.dtype
    if dtype is not None and dtype != _numpy().complex128:
        raise ValueError(f"a stream computes complex128 columns, but this "
                         f"{type(transform).__name__} has dtype={dtype}")
    if transform.padding == "periodic":
        raise ValueError("a stream cannot use padding='periodic' (it needs the signal's end "
                         "before its start)")


def _stream_options(transform):
    return dict(hop=transform.hop, fft_size=transform._options["fft_size"],
                padding=transform.padding, freqrange=transform.freqrange,
                workers=transform.workers)


# ---------------------------------------------------------------------------------------------
# The wavelet family: a wavelet and voices per octave, a grid built from the signal's length.


class _Wavelet(_Transform):
    _per_length = True
    __slots__ = ()

    wavelet = property(lambda self: self._settings["wavelet"])
    num_voices = property(lambda self: self._settings["num_voices"])
    scaling = property(lambda self: self._settings["scaling"])
    octaves_below = property(lambda self: self._settings["octaves_below"])

    def _halo(self, n):
        """The samples within the longest wavelet's reach on either side of a part's columns,
        and whether that reach spans the signal (beyond half of it a padded part would reach
        past its padding into the other end): the part is then the whole signal."""
        halo = _core._wavelet_halo(n, self.sample_rate, self._arguments[1], self.num_voices,
                                   self._record)
        return halo, halo, 4 * halo >= n

    def _shortest(self):
        """A time axis shorter than this is likely another axis of the signal (the scales of a
        few samples hold no octave to analyse)."""
        return ("shortest signal a wavelet grid resolves", _SHORTEST_WAVELET_SIGNAL)

    def frequencies(self, n):
        """The rows' frequencies in Hz, ascending, for a signal of n samples (the scales are
        built from the signal's length)."""
        n = _length(n)
        grid = self._grid.get(n)
        if grid is None:
            grid = self._part_grid(n)
            grid.flags.writeable = False
            if len(self._grid) > 8:
                self._grid.clear()
            self._grid[n] = grid
        return grid.copy()

    def _part_grid(self, n):
        # The grid of a part with no columns: nothing is transformed, every value checked.
        return _core._cwt_part(_numpy().zeros(0), (0, n, 0, 0), self.sample_rate,
                               self._arguments[1], self.num_voices, self._record,
                               self.dtype)[1]

    def _frequencies_of(self, spectrum, n):
        """The frequency axis of `spectrum`: a result's own, else the grid of n samples (the
        spectrum's columns when the hop is 1)."""
        if isinstance(spectrum, TransformResult):
            return spectrum[1]
        if n is None:
            if self.hop != 1:
                raise TypeError(f"n (the signal's length) is needed to place the rows of a "
                                f"spectrum made with hop={self.hop}")
            shape = getattr(spectrum, "shape", None)
            if shape is None:
                shape = _numpy().shape(spectrum)
            if len(shape) < 2:
                raise TypeError(f"spectrum must have rows and columns, got shape {tuple(shape)}")
            n = shape[-1]
        return self.frequencies(n)

    def invert(self, spectrum, *, n=None, axis=-1, out=None, workers=None):
        """The signal rebuilt from every row of `spectrum` (made by this transform of a signal
        of n samples; n defaults to the spectrum's columns)."""
        return _api.iwsst(spectrum, self._frequencies_of(spectrum, n), scaling=self.scaling,
                          workers=self._workers(workers), axis=axis, out=out)

    def band(self, spectrum, freqrange, *, n=None, axis=-1, out=None, workers=None):
        """The signal rebuilt from the rows with fmin <= f <= fmax."""
        freqrange = _band("freqrange", freqrange)
        return _api.iwsst(spectrum, self._frequencies_of(spectrum, n), freqrange,
                          scaling=self.scaling, workers=self._workers(workers), axis=axis,
                          out=out)

    def _modes_on(self, spectrum, frequencies, ridge_rows, num_bins, workers):
        return _api.iwsst_modes(spectrum, frequencies, ridge_rows, num_bins,
                                self._workers(workers), scaling=self.scaling)

    def _check_values(self):
        # The values are the same for every length; a short signal's grid checks them all.
        self.frequencies(64)


_SHORTEST_WAVELET_SIGNAL = 16


def _wavelet_settings(wavelet, sample_rate, num_voices, hop, padding, freqrange, dtype, workers,
                      **more):
    sample_rate = _number("sample_rate", sample_rate)
    wavelet = _wavelet(wavelet)
    num_voices = _integer("num_voices", num_voices, 32)
    options = _forward_options(hop, padding, freqrange, dtype, workers, None, None, **more)
    del options["progress"], options["out"]
    settings = _settings(options, sample_rate=sample_rate, wavelet=_wavelet_name(wavelet),
                         num_voices=num_voices)
    return sample_rate, wavelet, num_voices, options, settings


class WSST(_Wavelet):
    kind = _core_name = "wsst"
    _plan_name = "_WsstPlan"
    _squeezed = True
    __slots__ = ()

    def __init__(self, wavelet, sample_rate, *, num_voices=32, scaling="coefficients", hop=1,
                 padding="periodic", freqrange=None, threshold=None, order=1, dtype=None,
                 workers=1, nan_policy="propagate", octaves_below=0):
        self._make(wavelet, sample_rate, num_voices, scaling, hop, padding, freqrange,
                   threshold, order, dtype, workers, nan_policy, octaves_below)
        self._check_values()

    def _make(self, wavelet, sample_rate, num_voices, scaling, hop, padding, freqrange,
              threshold, order, dtype, workers, nan_policy, octaves_below=0):
        threshold = _optional_number("threshold", threshold)
        sample_rate, wavelet, num_voices, options, settings = _wavelet_settings(
            wavelet, sample_rate, num_voices, hop, padding, freqrange, dtype, workers,
            scaling=_text("scaling", scaling), order=_integer("order", order, 32),
            octaves_below=_integer("octaves_below", octaves_below, 32))
        settings.update(scaling=options["scaling"], threshold=threshold, order=options["order"],
                        octaves_below=options["octaves_below"])
        self._set(settings, options, (sample_rate, wavelet, num_voices, threshold), nan_policy)
        return self

    threshold = property(lambda self: self._settings["threshold"])
    order = property(lambda self: self._settings["order"])

    def _part(self, samples, part, floor):
        return _core._wsst_part(samples, part, self.sample_rate, self._arguments[1],
                                self.num_voices, floor, self._record, self.dtype)[0]

    def _default_threshold_divisor(self):
        return math.sqrt(self.sample_rate)

    def _part_grid(self, n):
        threshold = 0.0 if self.threshold is None else self.threshold
        return _core._wsst_part(_numpy().zeros(0), (0, n, 0, 0), self.sample_rate,
                                self._arguments[1], self.num_voices, threshold, self._record,
                                self.dtype)[1]

    def _constructor(self):
        s, o = self._settings, self._options
        return (("wavelet", s["wavelet"]), ("sample_rate", s["sample_rate"]),
                ("num_voices", s["num_voices"]), ("scaling", s["scaling"]), ("hop", s["hop"]),
                ("padding", s["padding"]), ("freqrange", s["freqrange"]),
                ("threshold", s["threshold"]), ("order", s["order"]), ("dtype", o["dtype"]),
                ("workers", o["workers"]), ("nan_policy", self._nan_policy),
                ("octaves_below", s["octaves_below"]))


class CWT(_Wavelet):
    kind = _core_name = "cwt"
    _plan_name = "_CwtPlan"
    __slots__ = ()

    def __init__(self, wavelet, sample_rate, *, num_voices=32, hop=1, padding="periodic",
                 freqrange=None, dtype=None, workers=1, nan_policy="propagate", octaves_below=0):
        self._make(wavelet, sample_rate, num_voices, hop, padding, freqrange, dtype, workers,
                   nan_policy, octaves_below)
        self._check_values()

    def _make(self, wavelet, sample_rate, num_voices, hop, padding, freqrange, dtype, workers,
              nan_policy, octaves_below=0):
        sample_rate, wavelet, num_voices, options, settings = _wavelet_settings(
            wavelet, sample_rate, num_voices, hop, padding, freqrange, dtype, workers,
            octaves_below=_integer("octaves_below", octaves_below, 32))
        settings.update(scaling="coefficients", octaves_below=options["octaves_below"])
        self._set(settings, options, (sample_rate, wavelet, num_voices), nan_policy)
        return self

    def _part(self, samples, part, _floor):
        return _core._cwt_part(samples, part, self.sample_rate, self._arguments[1],
                               self.num_voices, self._record, self.dtype)[0]

    def _default_threshold_divisor(self):
        return None

    def scales(self, n):
        """The rows' scales in samples (descending, one per row) for a signal of n samples."""
        n = _length(n)
        return _core._cwt_part(_numpy().zeros(0), (0, n, 0, 0), self.sample_rate,
                               self._arguments[1], self.num_voices, self._record,
                               self.dtype)[3]

    def _constructor(self):
        s, o = self._settings, self._options
        return (("wavelet", s["wavelet"]), ("sample_rate", s["sample_rate"]),
                ("num_voices", s["num_voices"]), ("hop", s["hop"]), ("padding", s["padding"]),
                ("freqrange", s["freqrange"]), ("dtype", o["dtype"]), ("workers", o["workers"]),
                ("nan_policy", self._nan_policy), ("octaves_below", s["octaves_below"]))


def _unchecked(cls, *args):
    """An object whose types are checked but whose values the first call checks (the free
    functions make one per call: the core checks the values on that call anyway)."""
    return cls.__new__(cls)._make(*args)


# The transforms the free functions made lately, by their arguments: the window by its data
# type, shape and samples, every other argument by its value and type (and a tuple's items by
# their types). A transform is kept only when every argument cannot change and equals no value
# of its type but itself in what it gives (a float zero equals the other zero, whose sign the
# result's settings show; NaN equals nothing): the same arguments then make the same
# transform, which is read-only, and its window a read-only copy. Other arguments (a list, an
# array but the window) make a new one each call.


@functools.lru_cache(maxsize=32, typed=True)
def _slot(*arguments):
    """A list that holds the transform of `arguments` once one is kept."""
    return []


_FROZEN = frozenset((type(None), bool, int, str, bytes))


def _frozen(value):
    """Whether `value` cannot change and equals only values that give the same: a number (not
    a float zero or NaN), a string, a NumPy data type, or a tuple of these."""
    kind = type(value)
    if kind is float:
        return value == value and value != 0.0
    if kind in _FROZEN:
        return True
    if kind is tuple:
        return all(map(_frozen, value))
    np = _numpy()
    if isinstance(value, np.floating):
        return bool(value == value and value != 0)
    return isinstance(value, (np.integer, np.bool_, np.dtype, type))


def _made(cls, first, rest, band):
    """`_unchecked(cls, first, *rest)`, the one made before for the same arguments when it was
    kept (`first` is the window or the wavelet, `band` the freqrange among `rest`)."""
    items = tuple(map(type, band)) if type(band) is tuple else None
    array = type(first) is _numpy().ndarray
    try:
        if array:
            slot = _slot(cls, first.dtype, first.shape, first.tobytes(), items, *rest)
        else:
            if type(first) is tuple:
                items = (items, tuple(map(type, first)))
            slot = _slot(cls, first, items, *rest)
    except Exception:  # an argument that cannot be hashed (a list, an array)
        slot = None
    if slot:
        return slot[0]
    transform = cls.__new__(cls)._make(first, *rest)
    if slot is not None and (first.dtype.kind in "biuf" if array else _frozen(first)) and all(
            map(_frozen, rest)):
        slot.append(transform)
    return transform


# ---------------------------------------------------------------------------------------------
# The free functions: each makes its transform (or takes the one made for the same arguments
# before) and calls it.


def fsst(signal, sample_rate, window, threshold=None, *, hop=1, fft_size=None, padding="zero",
         freqrange=None, dtype=None, workers=1, order=1, nan_policy="propagate", progress=None,
         axis=-1, out=None) -> TransformResult:
    return _forward(_made(FSST, window, (sample_rate, hop, fft_size, padding, freqrange,
                                         threshold, order, dtype, workers, nan_policy),
                          freqrange),
                    signal, axis, progress, out)


def stft(signal, sample_rate, window, *, hop=1, fft_size=None, padding="zero", freqrange=None,
         dtype=None, workers=1, nan_policy="propagate", progress=None, axis=-1,
         out=None) -> TransformResult:
    return _forward(_made(STFT, window, (sample_rate, hop, fft_size, padding, freqrange, dtype,
                                         workers, nan_policy), freqrange),
                    signal, axis, progress, out)


def wsst(signal, sample_rate, wavelet="amor", num_voices=32, threshold=None, *,
         scaling="coefficients", hop=1, padding="periodic", freqrange=None, dtype=None,
         workers=1, order=1, octaves_below=0, nan_policy="propagate", progress=None, axis=-1,
         out=None) -> TransformResult:
    return _forward(_made(WSST, wavelet, (sample_rate, num_voices, scaling, hop, padding,
                                          freqrange, threshold, order, dtype, workers,
                                          nan_policy, octaves_below), freqrange),
                    signal, axis, progress, out)


def cwt(signal, sample_rate, wavelet="amor", num_voices=32, *, hop=1, padding="periodic",
        freqrange=None, dtype=None, workers=1, octaves_below=0, nan_policy="propagate",
        progress=None, axis=-1,
        out=None) -> tuple[numpy.ndarray, numpy.ndarray, numpy.ndarray, numpy.ndarray]:
    # A TransformResult of four arrays: the fourth is the scales.
    return _forward(_made(CWT, wavelet, (sample_rate, num_voices, hop, padding, freqrange,
                                         dtype, workers, nan_policy, octaves_below), freqrange),
                    signal, axis, progress, out)


def from_settings(settings, dtype=None):
    """The transform a result's settings describe (a result made by hand, or unpickled), with
    one worker and NaN propagated: how a result was computed is not part of it."""
    kind, rate = settings["kind"], settings["sample_rate"]
    hop, padding, freqrange = settings["hop"], settings["padding"], settings["freqrange"]
    if kind in ("fsst", "stft"):
        window, fft_size = settings["window"], settings["fft_size"]
        if fft_size == len(window):
            fft_size = None
        if kind == "fsst":
            return _unchecked(FSST, window, rate, hop, fft_size, padding, freqrange,
                              settings["threshold"], settings["order"] or 1, dtype, 1,
                              "propagate")
        return _unchecked(STFT, window, rate, hop, fft_size, padding, freqrange, dtype, 1,
                          "propagate")
    if kind == "wsst":
        return _unchecked(WSST, settings["wavelet"], rate, settings["num_voices"],
                          settings["scaling"] or "coefficients", hop, padding, freqrange,
                          settings["threshold"], settings["order"] or 1, dtype, 1, "propagate",
                          settings.get("octaves_below") or 0)
    return _unchecked(CWT, settings["wavelet"], rate, settings["num_voices"], hop, padding,
                      freqrange, dtype, 1, "propagate", settings.get("octaves_below") or 0)


_result.FAMILIES = from_settings
