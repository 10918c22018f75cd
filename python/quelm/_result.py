"""What the forward transforms return: their arrays as a tuple, with how they were made."""

from __future__ import annotations

from collections import namedtuple

# Kinds whose spectra each inverse takes: the Fourier ones by ifsst, the wavelet ones by iwsst.
FOURIER = ("fsst", "stft")
WAVELET = ("wsst", "cwt")

# How each result was made; None where it does not apply (a window for a wavelet transform).
SETTINGS = ("kind", "sample_rate", "window", "wavelet", "num_voices", "hop", "fft_size",
            "scaling", "padding", "freqrange", "threshold", "order", "axis", "octaves_below")

# The transform a result's settings describe: set by quelm._transforms, which makes the objects
# (so that this module imports none of the package's others).
FAMILIES = None


def extent_of(kind, times, frequencies, hop, sample_rate):
    """(left, right, bottom, top) of the cells' edges, for imshow(..., origin="lower"): half a
    column either side of the times, and half a row beyond the first and last frequencies (on
    the logarithmic scale of the wavelet grids)."""
    step = hop / sample_rate
    left = float(times[0]) - step / 2 if len(times) else 0.0
    right = float(times[-1]) + step / 2 if len(times) else 0.0
    count = len(frequencies)
    if count < 2:
        low = high = float(frequencies[0]) if count else 0.0
    elif kind in WAVELET:
        ratio = (float(frequencies[-1]) / float(frequencies[0])) ** (0.5 / (count - 1))
        low, high = float(frequencies[0]) / ratio, float(frequencies[-1]) * ratio
    else:
        half = (float(frequencies[-1]) - float(frequencies[0])) / (count - 1) / 2
        low, high = float(frequencies[0]) - half, float(frequencies[-1]) + half
    return (left, right, low, high)


class Ridges(namedtuple("Ridges", ("rows", "frequencies"))):
    # The docstring is the stubs' (set in quelm/__init__.py).
    __slots__ = ()


class TransformResult(tuple):
    # The docstrings of the class and its members are the stubs' (set in quelm/__init__.py).

    # Settings not given are None.
    kind = sample_rate = window = wavelet = num_voices = hop = fft_size = None
    scaling = padding = freqrange = threshold = order = axis = octaves_below = None

    def __new__(cls, arrays, **settings):
        unknown = settings.keys() - set(SETTINGS)
        if unknown:
            raise TypeError(f"TransformResult got unknown settings {sorted(unknown)}")
        return made(arrays, settings, cls)

    def __reduce__(self):
        return (_rebuild, (type(self), tuple(self), self.settings()))

    def settings(self):
        return {name: getattr(self, name) for name in SETTINGS}

    def __repr__(self):
        spectrum = self[0]
        parts = [f"kind={self.kind!r}",
                 f"spectrum=<{getattr(spectrum, 'dtype', '?')} {getattr(spectrum, 'shape', '?')}>",
                 f"sample_rate={self.sample_rate!r}"]
        if self.window is not None:
            parts += [f"window=<{len(self.window)} samples>", f"fft_size={self.fft_size}"]
        if self.wavelet is not None:
            parts += [f"wavelet={self.wavelet!r}", f"num_voices={self.num_voices}"]
        if self.scaling is not None:
            parts.append(f"scaling={self.scaling!r}")
        parts += [f"hop={self.hop}", f"axis={self.axis}"]
        return f"TransformResult({', '.join(parts)})"

    # The arrays by name.
    @property
    def spectrum(self):
        return self[0]

    @property
    def frequencies(self):
        return self[1]

    @property
    def times(self):
        return self[2]

    @property
    def scales(self):
        if len(self) < 4:
            raise AttributeError(f"a {self.kind} result has no scales (only cwt's has)")
        return self[3]

    @property
    def extent(self):
        """(left, right, bottom, top) of the cells' edges, for imshow(..., origin="lower")."""
        return extent_of(self.kind, self[2], self[1], self.hop, self.sample_rate)

    @property
    def transform(self):
        """The transform object that made this result (quelm.FSST, STFT, WSST or CWT)."""
        made = self.__dict__.get("transform")
        if made is None:
            dtype = getattr(self[0], "dtype", None)
            made = FAMILIES(self.settings(), dtype if str(dtype) == "complex64" else None)
            self.__dict__["transform"] = made
        return made

    # Inverses and components, each through the transform that made the result.
    def invert(self, *, workers=1):
        return self.transform.invert(self, axis=self.axis, workers=workers)

    def band(self, freqrange, fmax=None, *, workers=1):
        # The band as every function takes it, (fmin, fmax); band(fmin, fmax) as before.
        if fmax is not None:
            from ._api import _number

            freqrange = (_number("fmin", freqrange), _number("fmax", fmax))
        return self.transform.band(self, freqrange, axis=self.axis, workers=workers)

    def ridges(self, penalty=1.0, num_ridges=1, num_bins=4, *, band=None, workers=1):
        from ._api import _optional_band

        transform = self.transform
        band = _optional_band("band", band)

        def one(spectrum):
            return transform._ridges_on(spectrum, self.frequencies, penalty, num_ridges,
                                        num_bins, workers, band)

        return _per_channel(self, one, ())

    def modes(self, ridge_rows, num_bins=4, *, workers=1):
        import numpy as np

        transform = self.transform

        def one(spectrum, rows):
            return transform._modes_on(spectrum, self.frequencies, rows, num_bins, workers)

        rows = ridge_rows_of(ridge_rows)
        return _per_channel(self, one, (rows if hasattr(rows, "ndim") else np.asarray(rows),))

    def plot(self, ax=None, *, scale="db", dynamic_range=60.0, fmin=None, fmax=None,
             colorbar=False, title=None, amplitudes=True, max_cells=None, ridges=None,
             channel=None, cmap="magma", **kwargs):
        from ._picture import draw

        return draw(self, _channel(self, channel, "draw"), ax, scale=scale,
                    dynamic_range=dynamic_range, fmin=fmin, fmax=fmax, colorbar=colorbar,
                    title_text=title, amplitudes=amplitudes, max_cells=max_cells,
                    ridges=ridges, channel=channel, cmap=cmap, kwargs=kwargs)


def ridge_rows_of(value):
    """The rows of ridges given as `ridges` returns them (a tuple of the rows, integers, then
    arrays of floats of the same shape: their frequencies) or as rows alone: an array, or a
    sequence of one ridge's rows each (a tuple of two of them is two ridges, not a pair)."""
    if isinstance(value, tuple) and len(value) >= 2:
        first = value[0]
        kind = getattr(getattr(first, "dtype", None), "kind", None)
        shape = getattr(first, "shape", None)
        if kind in ("i", "u") and all(
                getattr(getattr(other, "dtype", None), "kind", None) == "f"
                and getattr(other, "shape", None) == shape for other in value[1:]):
            return first
    return value


def made(arrays, settings, cls=TransformResult):
    """The result of the arrays with the settings (a dict of SETTINGS' names, taken as it is)."""
    self = tuple.__new__(cls, arrays)
    self.__dict__ = settings
    return self


def _rebuild(cls, arrays, settings):
    return cls(arrays, **settings)


def _rows_last(result):
    """The spectrum with its rows and columns as the last two axes."""
    import numpy as np

    spectrum = result[0]
    axis = result.axis
    if axis == spectrum.ndim - 2:
        return spectrum
    return np.moveaxis(spectrum, (axis, axis + 1), (-2, -1))


def _channel(result, channel, what="pick"):
    """One channel's (rows, columns) spectrum; `channel` indexes the stack's other axes."""
    spectrum = _rows_last(result)
    if spectrum.ndim == 2:
        if channel not in (None, 0, ()):
            raise ValueError(f"channel must be None for a single spectrum, got {channel!r}")
        return spectrum
    lead = spectrum.shape[:-2]
    if 0 in lead:
        raise ValueError(f"the stack of shape {lead} holds no spectrum to {what}")
    if channel is None:
        if lead != (1,) * len(lead):
            raise ValueError(f"channel must pick one spectrum of the stack of shape "
                             f"{lead}, got None")
        channel = (0,) * len(lead)
    index = (channel,) if not isinstance(channel, tuple) else channel
    picked = spectrum[index]
    if picked.ndim != 2:
        raise ValueError(f"channel must pick one spectrum of the stack of shape "
                         f"{lead}, got {channel!r}")
    return picked


def _per_channel(result, function, per_channel_arrays):
    """`function` on each channel of a stack (on the spectrum itself when single), its results
    stacked with the stack's own axes first. An empty stack gives empty results of the shapes
    and types its channels' would have (found on a channel of no columns)."""
    import numpy as np

    spectrum = _rows_last(result)
    if spectrum.ndim == 2:
        return function(spectrum, *per_channel_arrays)
    lead = spectrum.shape[:-2]
    if 0 in lead:
        columns = spectrum.shape[-1]
        blank = np.zeros(spectrum.shape[-2:-1] + (0,), dtype=spectrum.dtype, order="F")
        arrays = [np.zeros(a.shape[len(lead):-1] + (0,), a.dtype) if a.ndim > 2 else a[..., :0]
                  for a in per_channel_arrays]
        shown = function(blank, *arrays)

        def empty(like):
            return np.empty(lead + like.shape[:-1] + (columns,), dtype=like.dtype)

        if isinstance(shown, tuple):
            return _same_tuple(shown, tuple(empty(o) for o in shown))
        return empty(shown)
    outputs = []
    for index in np.ndindex(*lead):
        arrays = [a[index] if a.ndim > 2 else a for a in per_channel_arrays]
        outputs.append(function(spectrum[index], *arrays))
    if isinstance(outputs[0], tuple):
        stacked = tuple(np.stack([o[k] for o in outputs]).reshape(lead + outputs[0][k].shape)
                        for k in range(len(outputs[0])))
        # A named tuple (Ridges) stays one.
        return _same_tuple(outputs[0], stacked)
    return np.stack(outputs).reshape(lead + outputs[0].shape)


def _same_tuple(like, arrays):
    """`arrays` as a tuple of the type of `like` (a named tuple such as Ridges stays one)."""
    return type(like)._make(arrays) if hasattr(like, "_make") else arrays
