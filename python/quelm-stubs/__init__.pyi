"""Synchrosqueezed Transform implementations (FSST and WSST)

Synchrosqueezed time-frequency transforms of real signals and their inverses.

Conventions shared by every function:

- A spectrum has rows for frequencies and columns for signal samples:
  ``spectrum[k, j]`` belongs to ``frequencies[k]`` (Hz, ascending) and
  ``times[j]`` (seconds). Column ``j`` is the sample ``j * hop`` (``hop``
  defaults to 1: one column per sample), so ``times[j] = j * hop /
  sample_rate``. Spectra are complex128 (complex64 on request with
  ``dtype``), each channel Fortran-ordered.
- A signal is one-dimensional (a single row or a single column is one signal
  too), or a stack of channels ``(C, N)`` with time along the last axis: the
  forward transforms then return ``(C, rows, columns)`` and the inverses take
  ``(C, rows, columns)`` and return ``(C, columns)``. Any other stack works
  too, with time along any axis (``axis``, -1 by default): the forward
  transforms put the rows at ``axis`` and the columns just after it, the
  other axes where they were; the inverses take the same ``axis`` and give
  back the stack's shape.
- The forward transforms return a `TransformResult`: a tuple that unpacks as
  ``spectrum, frequencies, times = quelm.fsst(...)`` and also knows how it was
  made (sample rate, window or wavelet, hop, FFT length, scaling), so that
  ``result.invert()``, ``result.band((fmin, fmax))``, ``result.ridges()``,
  ``result.modes(rows)`` and ``result.plot()`` need nothing more. Handed to a
  free inverse or to `ridges`, a result is checked: a wavelet spectrum given
  to `ifsst`, or another window, frequency axis or scaling than it was made
  with, is a ValueError.
- Misused arguments are a TypeError (a wrong type) or a ValueError (a wrong
  value) whose one-line message names the argument and what was given.
- ``threshold`` is an absolute magnitude: cells whose magnitude is not greater
  than it are dropped from the squeezed spectrum. Left out (``None``), it is
  ``1e-6`` times the signal's largest absolute sample (for `wsst`, divided by
  ``sqrt(sample_rate)``), so results do not depend on the unit the signal is
  written in, nor, for `wsst`, on its sample rate.
- Band forms of the inverses keep the rows with ``fmin <= f <= fmax`` (both
  ends included).
- ``workers`` is the number of threads, as in ``scipy.fft``: 1 (the default)
  starts none, -1 uses every core; results are bit-identical for every value.
- Inputs are never written; results own their memory, or are written into
  ``out`` when one is given. An inverse, `ridges` and the mode functions
  read a complex128 or complex64 spectrum with contiguous columns where it
  lies, and work on a complex64 (or float32) one in single precision: the
  inverses and the modes return float32.
- A ``dask.array.Array`` signal (chunked along time) or spectrum (chunked
  along columns) gives lazy Dask arrays chunked along time, with the same
  frequencies and times as NumPy arrays: each chunk's columns are those of
  the whole transform (``fsst`` and ``stft`` bit for bit; ``wsst`` and ``cwt``
  from the samples within the longest wavelet's reach), and nothing runs
  until computed. A transform's chunks hold about Dask's
  ``array.chunk-size`` bytes each, within the signal's chunks.
"""

from collections.abc import Callable, Sequence
from typing import Any, Literal, NamedTuple, SupportsFloat, SupportsIndex, TypeAlias, overload

import numpy as np
import numpy.typing as npt

from . import windows as windows

__version__: str

# What the module accepts where it takes a float: a Python or NumPy number.
_Float: TypeAlias = SupportsFloat | SupportsIndex
# A band (fmin, fmax) in Hz: a pair, a list of two numbers or a two-element array.
_Band: TypeAlias = (
    tuple[_Float, _Float]
    | list[float]
    | list[int]
    | npt.NDArray[np.floating[Any]]
    | npt.NDArray[np.integer[Any]]
)
# How the signal continues beyond its ends.
_Padding: TypeAlias = Literal["zero", "periodic", "reflect", "symmetric"]
# The element type of a result: complex128 (the default) or complex64.
_ComplexType: TypeAlias = (
    type[np.complex128] | type[np.complex64] | np.dtype[np.complexfloating[Any, Any]] | str | None
)
# A progress report: True (a bar), a callable of (done, total), or None/False (none).
_Progress: TypeAlias = bool | Callable[[int, int], object] | None
# A complex spectrum: complex128, or complex64 when asked for.
_Spectrum: TypeAlias = npt.NDArray[np.complexfloating[Any, Any]]
# What the rows of a wavelet synchrosqueezed spectrum hold.
_Scaling: TypeAlias = Literal["coefficients", "amplitude"]
# Wavelet coefficients with their frequency axis, time axis and scales.
_Scalogram: TypeAlias = tuple[
    _Spectrum, npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]
]

class Ridges(NamedTuple):
    """What `ridges` returns: each ridge's rows and its frequency in Hz.

    A named tuple, so ``rows, frequencies = quelm.ridges(...)`` unpacks it.
    Both arrays have the shape ``(num_ridges, N)`` (for a stack of spectra,
    the stack's axes first); for a dask spectrum both are dask arrays.
    """

    rows: npt.NDArray[np.int64]
    """``rows[j, n]``: the row of ridge ``j`` in column ``n``; ridge 0 is the strongest."""
    frequencies: npt.NDArray[np.float64]
    """The ridges' frequencies in Hz, finer than a row when the sample rate
    is known (see `ridges`), else the rows' own frequencies."""

class TransformResult(tuple[_Spectrum, npt.NDArray[np.float64], npt.NDArray[np.float64]]):
    """What `fsst`, `stft`, `wsst` and `cwt` return: their arrays, and how they were made.

    A tuple that unpacks as the arrays, ``spectrum, frequencies, times =
    quelm.fsst(...)`` (`cwt` adds ``scales``), and that also holds the
    settings of the call, so that its methods need no more arguments. The
    free inverses take it as ``spectrum`` too, and check it: a `wsst` result
    given to `ifsst`, or a window, frequency axis or scaling other than the
    one it was made with, is a ValueError. It pickles (with its settings).

    Attributes
    ----------
    spectrum, frequencies, times : ndarray
        The arrays, also ``result[0]``, ``result[1]`` and ``result[2]``;
        ``scales`` is ``result[3]`` of a `cwt` result.
    kind : {'fsst', 'stft', 'wsst', 'cwt'}
        The transform that made it.
    sample_rate : float
        Sampling frequency in Hz.
    window : ndarray of float64 or None
        The analysis window (a read-only copy), for `fsst` and `stft`.
    wavelet : str or None
        The wavelet's name, for `wsst` and `cwt`.
    num_voices : int or None
        Scales per octave, for `wsst` and `cwt`.
    hop : int
        Samples between columns.
    fft_size : int or None
        The FFT length ``M`` used (the window's length when not given), for
        `fsst` and `stft`.
    scaling : {'coefficients', 'amplitude'} or None
        What the rows of a `wsst` result hold (``'coefficients'`` for `cwt`).
    padding : str
        How the signal was continued beyond its ends.
    freqrange : (float, float) or None
        The band the rows were limited to.
    threshold : float or None
        The magnitude floor given (None: the default, relative to the peak).
    order : int or None
        The order of the instantaneous-frequency estimate, for `fsst` and
        `wsst`.
    octaves_below : int or None
        Octaves the grid was extended below two cycles per signal length,
        for `wsst` and `cwt`.
    axis : int
        Where the rows lie in ``spectrum`` (the columns just after): the
        signal's time axis, counted from 0.
    extent : (float, float, float, float)
        ``(left, right, bottom, top)``: the edges of the first and last
        cells in seconds and Hz, for ``matplotlib.pyplot.imshow(abs(spectrum),
        origin="lower", aspect="auto", extent=result.extent)``. Wavelet rows
        are evenly spaced in log-frequency, which ``imshow`` cannot show on
        a logarithmic axis: `plot` draws them as they lie (and draws a long
        spectrum far faster than ``imshow`` of every cell).

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> t = np.arange(2048) / fs
    >>> low, high = np.cos(2 * np.pi * 100 * t), 0.5 * np.cos(2 * np.pi * 300 * t)
    >>> result = quelm.fsst(low + high, fs, quelm.windows.hann(128))
    >>> spectrum, frequencies, times = result
    >>> result.kind, result.sample_rate, result.fft_size, result.hop
    ('fsst', 1000.0, 128, 1)
    >>> bool(np.allclose(result.invert(), low + high, atol=1e-4))
    True
    >>> bool(np.allclose(result.band((200, 400))[64:-64], high[64:-64], atol=1e-3))
    True
    >>> rows, ridge_hz = result.ridges(penalty=1.0, band=(200, 400))
    >>> float(np.median(frequencies[rows])), round(float(np.median(ridge_hz)), 2)
    (296.875, 300.0)
    >>> [round(edge, 4) for edge in result.extent]
    [-0.0005, 2.0475, -3.9062, 503.9062]
    """

    @property
    def spectrum(self) -> _Spectrum: ...
    @property
    def frequencies(self) -> npt.NDArray[np.float64]: ...
    @property
    def times(self) -> npt.NDArray[np.float64]: ...
    @property
    def scales(self) -> npt.NDArray[np.float64]: ...
    @property
    def extent(self) -> tuple[float, float, float, float]: ...
    @property
    def transform(self) -> FSST | STFT | WSST | CWT:
        """The transform object that made the result (`FSST`, `STFT`, `WSST` or `CWT`)."""

    kind: Literal["fsst", "stft", "wsst", "cwt"]
    sample_rate: float
    window: npt.NDArray[np.float64] | None
    wavelet: str | None
    num_voices: int | None
    hop: int
    fft_size: int | None
    scaling: _Scaling | None
    padding: str
    freqrange: tuple[float, float] | None
    threshold: float | None
    order: int | None
    axis: int
    octaves_below: int | None
    def settings(self) -> dict[str, Any]:
        """The settings of the call that made the result, by name."""

    def invert(self, *, workers: SupportsIndex = 1) -> npt.NDArray[np.floating[Any]]:
        """Rebuild the signal: `ifsst` of a Fourier result, `iwsst` of a wavelet one.

        With the result's own window, ``fft_size``, scaling and ``axis``; for
        a result made with ``hop``, the signal at the columns' samples; for a
        Fourier result made with ``freqrange``, the band's part. The
        spectrum of `stft` is rebuilt by `ifsst` too (exactly), that of `cwt`
        by `iwsst`.

        Parameters
        ----------
        workers : int, default 1
            Threads, as in the inverses.

        Returns
        -------
        ndarray of float64
            The signal, in the shape the forward transform was given (one
            sample per column).
        """

    def band(
        self,
        freqrange: _Band | _Float,
        fmax: _Float | None = None,
        *,
        workers: SupportsIndex = 1,
    ) -> npt.NDArray[np.floating[Any]]:
        """The part of the signal in the band ``freqrange = (fmin, fmax)`` Hz (both ends included).

        The band form of `ifsst` or `iwsst` with the result's own settings.
        ``band(fmin, fmax)``, the two ends as two arguments, is the same.

        Parameters
        ----------
        freqrange : (float, float)
            The band ``(fmin, fmax)`` in Hz, as everywhere a band is given (a
            tuple, a list of two numbers or a two-element array); or ``fmin``
            alone, with ``fmax`` after it.
        fmax : float, optional
            The band's upper end, when ``freqrange`` is its lower end.
        workers : int, default 1
            Threads, as in the inverses.

        Returns
        -------
        ndarray of float64
            The band's part of the signal, in the shape the forward transform
            was given.
        """

    def ridges(
        self,
        penalty: _Float = 1.0,
        num_ridges: SupportsIndex = 1,
        num_bins: SupportsIndex = 4,
        *,
        band: _Band | None = None,
        workers: SupportsIndex = 1,
    ) -> Ridges:
        """`ridges` of the spectrum on its own frequency axis.

        With the result's sample rate and hop, so the frequencies are finer
        than a row. For a stack, each spectrum's ridges are found on their own
        and stacked as the stack's axes, then ``(num_ridges, T)``; an empty
        stack gives empty arrays of that shape.

        Parameters
        ----------
        penalty, num_ridges, num_bins
            As in `ridges`.
        band : (float, float), optional
            ``(fmin, fmax)`` in Hz: the ridges are searched only among the
            rows with ``fmin <= f <= fmax`` (as in `ridges`), and their rows
            are returned on the whole axis, ready for `modes`.
        workers : int, default 1
            Threads, as in `ridges`.

        Returns
        -------
        Ridges
            ``(rows, frequencies)``, each of shape ``(num_ridges, T)`` or
            ``(..., num_ridges, T)``: the ridges' rows, and their frequencies
            in Hz from the phase of each ridge's mode (see `ridges`).
        """

    def modes(
        self,
        ridge_rows: npt.ArrayLike | tuple[npt.ArrayLike, npt.ArrayLike],
        num_bins: SupportsIndex = 4,
        *,
        workers: SupportsIndex = 1,
    ) -> npt.NDArray[np.floating[Any]]:
        """Rebuild the component along each ridge: `ifsst_modes` or `iwsst_modes`.

        With the result's own window or frequencies and scaling. A Fourier
        result made with ``freqrange`` holds a band of the rows of its FFT
        grid: each row is weighed as `ifsst_modes` weighs it on the whole
        grid (its frequency says where it lies there), so its modes are those
        of the whole spectrum along the same ridges.

        Parameters
        ----------
        ridge_rows : array_like of int, or what `ridges` returns
            The ridges' rows, shape ``(num_ridges, T)`` (for a stack, the
            stack's axes first, as `TransformResult.ridges` gives them; a
            two-dimensional array is used for every spectrum of a stack), or
            one ridge's rows ``(T,)``. A tuple of the rows (integers) and
            arrays of floats of the same shape is what `ridges` returns, and
            its rows are taken; any other tuple or list holds one ridge's
            rows per entry (``(rows0, rows1)`` is two ridges).
        num_bins : int, default 4
            Rows taken on each side of the ridge.
        workers : int, default 1
            Threads.

        Returns
        -------
        ndarray of float64 or float32, shape of the rows
            One signal per ridge; float32 for a complex64 spectrum.
        """

    def plot(
        self,
        ax: Any = None,
        *,
        scale: Literal["db", "linear"] = "db",
        dynamic_range: _Float = 60.0,
        fmin: _Float | None = None,
        fmax: _Float | None = None,
        colorbar: bool = False,
        title: str | None = None,
        amplitudes: bool = True,
        max_cells: tuple[SupportsIndex, SupportsIndex] | None = None,
        ridges: npt.ArrayLike | tuple[npt.ArrayLike, npt.ArrayLike] | None = None,
        channel: SupportsIndex | tuple[SupportsIndex, ...] | None = None,
        cmap: Any = "magma",
        **kwargs: Any,
    ) -> Any:
        """Draw the magnitude on a time-frequency plane with matplotlib.

        Matplotlib is imported here, not with the package. No more cells are
        drawn than the axes have pixels: each drawn cell is the largest
        magnitude of a block of the spectrum's columns (and of its rows,
        where they outnumber the pixels), so a component one row wide stays
        visible in a picture of a long recording, and a spectrum of 513 x
        100,000 cells is drawn in well under a second of CPU. Fourier rows
        are drawn as one image (``imshow``); wavelet rows, evenly spaced in
        log frequency, as a ``pcolormesh`` of the blocks on a logarithmic
        frequency axis. The picture is titled with what made it (``"fsst,
        hann(512), fs 16 kHz"``).

        Parameters
        ----------
        ax : matplotlib Axes or None, default None
            Where to draw; None draws on ``matplotlib.pyplot.gca()``.
        scale : {'db', 'linear'}, default 'db'
            Magnitude in decibels below the strongest cell drawn, or as it is.
        dynamic_range : float, default 60.0
            For ``'db'``: how many dB below the peak the colours reach.
        fmin : float, optional
            Lowest frequency drawn, in Hz: only the rows with ``fmin <= f``
            are drawn (and the peak is theirs).
        fmax : float, optional
            Highest frequency drawn, in Hz: only the rows with ``f <= fmax``.
        colorbar : bool, default False
            Add a colour bar beside the axes, labelled with the scale.
        title : str, optional
            The axes' title; None titles the picture with the transform and
            its settings, ``""`` leaves it without.
        amplitudes : bool, default True
            For a coefficient-scaled `wsst` or `cwt` result: draw each row's
            magnitude times the wavelet inverse's weight of that row
            (``C * g_i / sqrt(f_i)``, ``g`` the gradient of the frequencies),
            so that components of one amplitude are equally bright at every
            frequency (a coefficient row of a tone of amplitude ``a`` holds
            about ``a / weight_i``, which falls as ``1/sqrt(f)``; a `wsst` row
            then reads the amplitude, as with ``scaling="amplitude"``). False
            draws the coefficients as they are. Fourier and amplitude-scaled
            results are drawn as they are either way.
        max_cells : (int, int), optional
            The most cells drawn, ``(columns, rows)``; None: the axes' size
            in pixels at the figure's dpi (saving at a higher dpi, or
            enlarging the figure later, shows the same blocks larger).
        ridges : array_like of int, or what `ridges` returns, optional
            Ridges' rows to draw over the picture, one dashed line each.
        channel : int or tuple of int, optional
            Which spectrum of a stack to draw (the index along the stack's
            axes); needed for a stack of more than one.
        cmap : str or Colormap, default 'magma'
            The colour map.
        **kwargs
            Passed on to ``imshow`` (Fourier results) or ``pcolormesh``
            (wavelet results): ``vmin``, ``vmax``, ``norm``, ...

        Returns
        -------
        matplotlib.image.AxesImage or matplotlib.collections.QuadMesh
            The picture (its ``get_array()`` the values drawn), for
            ``figure.colorbar``; its ``axes`` is the Axes.

        Raises
        ------
        ValueError
            If the spectrum has no rows or columns (a stack of no spectra
            too), no row lies between ``fmin`` and ``fmax``, or ``channel``
            does not pick one spectrum.
        """

class _Transform:
    """What every transform object has (quelm.FSST, STFT, WSST and CWT)."""

    def __call__(
        self,
        signal: npt.ArrayLike,
        *,
        axis: SupportsIndex = -1,
        out: _Spectrum | None = None,
        progress: _Progress = None,
    ) -> TransformResult:
        """The transform of ``signal``: as `transform`."""
    def transform(
        self,
        signal: npt.ArrayLike,
        *,
        axis: SupportsIndex = -1,
        out: _Spectrum | None = None,
        progress: _Progress = None,
    ) -> TransformResult:
        """The transform of ``signal`` along ``axis``, written into ``out`` when given.

        The signal, ``axis``, ``out`` and ``progress`` are taken as by the
        free function (`fsst`, `stft`, `wsst` or `cwt`), a Dask array included.
        """
    def times(self, n: SupportsIndex) -> npt.NDArray[np.float64]:
        """The times in seconds of the columns of a signal of ``n`` samples: ``j * hop / sample_rate``."""
    def extent(self, n: SupportsIndex) -> tuple[float, float, float, float]:
        """``(left, right, bottom, top)``: the cells' edges for a signal of ``n`` samples (as a result's ``extent``)."""
    def settings(self) -> dict[str, Any]:
        """The settings by name, as the constructor takes them."""

class _FourierTransform(_Transform):
    """What the Fourier transform objects have (quelm.FSST and STFT)."""

    def frequencies(self, n: SupportsIndex | None = None) -> npt.NDArray[np.float64]:
        """The rows' frequencies in Hz, ascending: the same for every signal (``n`` may be left out)."""
    def invert(
        self,
        spectrum: _Spectrum | TransformResult,
        *,
        axis: SupportsIndex = -1,
        out: npt.NDArray[np.floating[Any]] | None = None,
        workers: SupportsIndex | None = None,
    ) -> npt.NDArray[np.floating[Any]]:
        """Rebuild the signal from every row of a spectrum this transform made.

        `ifsst` with the object's window and FFT length (for an object made
        with ``freqrange``, the band form over that range); ``workers`` None
        means the object's.
        """
    def band(
        self,
        spectrum: _Spectrum | TransformResult,
        freqrange: _Band,
        *,
        axis: SupportsIndex = -1,
        out: npt.NDArray[np.floating[Any]] | None = None,
        workers: SupportsIndex | None = None,
    ) -> npt.NDArray[np.floating[Any]]:
        """Rebuild the part of the signal in ``freqrange = (fmin, fmax)`` Hz (both ends included)."""

class _WaveletTransform(_Transform):
    """What the wavelet transform objects have (quelm.WSST and CWT)."""

    def frequencies(self, n: SupportsIndex) -> npt.NDArray[np.float64]:
        """The rows' frequencies in Hz, ascending, for a signal of ``n`` samples (the scales are built from its length)."""

    def invert(
        self,
        spectrum: _Spectrum | TransformResult,
        *,
        n: SupportsIndex | None = None,
        axis: SupportsIndex = -1,
        out: npt.NDArray[np.floating[Any]] | None = None,
        workers: SupportsIndex | None = None,
    ) -> npt.NDArray[np.floating[Any]]:
        """Rebuild the signal from every row: `iwsst` with the object's scaling.

        ``n`` is the length of the signal the spectrum was made from (by
        default its number of columns, which needs ``hop`` 1); a result
        brings its own frequencies.
        """
    def band(
        self,
        spectrum: _Spectrum | TransformResult,
        freqrange: _Band,
        *,
        n: SupportsIndex | None = None,
        axis: SupportsIndex = -1,
        out: npt.NDArray[np.floating[Any]] | None = None,
        workers: SupportsIndex | None = None,
    ) -> npt.NDArray[np.floating[Any]]:
        """Rebuild the part of the signal in ``freqrange = (fmin, fmax)`` Hz (both ends included)."""

class FSST(_FourierTransform):
    """The Fourier synchrosqueezed transform with its settings, made once and run many times.

    ``FSST(window, sample_rate, ...)(signal)`` is ``fsst(signal, sample_rate,
    window, ...)``, bit for bit: the free function makes one (or takes the one
    it made for the same settings) and calls it.
    The object checks its settings when it is made, answers what they alone
    determine (the frequency grid, the times and extent of a signal's cells)
    and inverts the spectra it makes. It pickles and compares equal to an
    object made with the same settings. A result's ``transform`` is the
    object that made it. `STFT` is the same for the plain short-time Fourier
    transform; `WSST` and `CWT` for the wavelet transforms.

    Parameters
    ----------
    window : array_like of float, shape (L,)
        Analysis window of at least 2 samples (copied).
    sample_rate : float
        Sampling frequency in Hz; finite and positive.
    hop, fft_size, padding, freqrange, threshold, order, dtype, workers, nan_policy
        As in `fsst`, with the same defaults.

    Attributes
    ----------
    window, sample_rate, hop, fft_size, padding, freqrange, threshold, order, dtype, workers,
    nan_policy
        The settings (read-only; ``fft_size`` is the FFT length used).

    Raises
    ------
    TypeError
        A setting of the wrong type.
    ValueError
        A setting's value the transform refuses (as `fsst` would).

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> t = np.arange(2048) / fs
    >>> low, high = np.cos(2 * np.pi * 100 * t), 0.5 * np.cos(2 * np.pi * 300 * t)
    >>> transform = quelm.FSST(quelm.windows.hann(128), fs, hop=1)
    >>> transform.frequencies()[:3]
    array([ 0.    ,  7.8125, 15.625 ])
    >>> result = transform(low + high)
    >>> result.transform == transform
    True
    >>> bool(np.allclose(transform.band(result, (200, 400))[64:-64], high[64:-64], atol=1e-3))
    True
    >>> transform.times(4)
    array([0.   , 0.001, 0.002, 0.003])
    """

    def __init__(
        self,
        window: npt.ArrayLike,
        sample_rate: _Float,
        *,
        hop: SupportsIndex = 1,
        fft_size: SupportsIndex | None = None,
        padding: _Padding = "zero",
        freqrange: _Band | None = None,
        threshold: _Float | None = None,
        order: SupportsIndex = 1,
        dtype: _ComplexType = None,
        workers: SupportsIndex = 1,
        nan_policy: Literal["propagate", "raise"] = "propagate",
    ) -> None: ...
    def stream(self, threshold: _Float | None = None) -> FsstStream:
        """The live form: a `FsstStream` whose columns, side by side, are this transform's.

        A stream cannot know the whole signal's peak, so its threshold is
        absolute: ``threshold``, else the object's own (a ValueError when
        neither is given). Order 2, complex64 and periodic padding have no
        live form (ValueError).
        """

class STFT(_FourierTransform):
    """The plain short-time Fourier transform with its settings: as `FSST`, for `stft`.

    Parameters
    ----------
    window : array_like of float, shape (L,)
        Analysis window of at least 2 samples (copied).
    sample_rate : float
        Sampling frequency in Hz.
    hop, fft_size, padding, freqrange, dtype, workers, nan_policy
        As in `stft`, with the same defaults.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> transform = quelm.STFT(quelm.windows.hann(64), 1000.0, hop=16)
    >>> spectrum, frequencies, times = transform(np.ones(100))
    >>> spectrum.shape, times[-1]
    ((33, 7), np.float64(0.096))
    """

    def __init__(
        self,
        window: npt.ArrayLike,
        sample_rate: _Float,
        *,
        hop: SupportsIndex = 1,
        fft_size: SupportsIndex | None = None,
        padding: _Padding = "zero",
        freqrange: _Band | None = None,
        dtype: _ComplexType = None,
        workers: SupportsIndex = 1,
        nan_policy: Literal["propagate", "raise"] = "propagate",
    ) -> None: ...
    def stream(self) -> StftStream:
        """The live form: a `StftStream` whose columns, side by side, are this transform's."""

class WSST(_WaveletTransform):
    """The wavelet synchrosqueezed transform with its settings: as `FSST`, for `wsst`.

    The scale grid is built from the signal's length, so `frequencies`,
    `extent` and the inverses of a bare spectrum take that length ``n`` (for
    a spectrum made with ``hop`` 1, its number of columns by default; a
    result carries its own frequencies).

    Parameters
    ----------
    wavelet : str or ('morse', gamma, beta)
        As in `wsst`.
    sample_rate : float
        Sampling frequency in Hz.
    num_voices, scaling, hop, padding, freqrange, threshold, order, dtype, workers, nan_policy, octaves_below
        As in `wsst`, with the same defaults.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> x = np.cos(2 * np.pi * 100 * np.arange(4096) / fs)
    >>> transform = quelm.WSST("amor", fs, num_voices=16)
    >>> spectrum, frequencies, _ = transform(x)
    >>> bool(np.array_equal(frequencies, transform.frequencies(4096)))
    True
    >>> bool(np.allclose(transform.invert(spectrum)[500:-500], x[500:-500], atol=0.05))
    True
    """

    def __init__(
        self,
        wavelet: str | tuple[str, _Float, _Float],
        sample_rate: _Float,
        *,
        num_voices: SupportsIndex = 32,
        scaling: _Scaling = "coefficients",
        hop: SupportsIndex = 1,
        padding: _Padding = "periodic",
        freqrange: _Band | None = None,
        threshold: _Float | None = None,
        order: SupportsIndex = 1,
        dtype: _ComplexType = None,
        workers: SupportsIndex = 1,
        nan_policy: Literal["propagate", "raise"] = "propagate",
        octaves_below: SupportsIndex = 0,
    ) -> None: ...

class CWT(_WaveletTransform):
    """The continuous wavelet transform with its settings: as `WSST`, for `cwt`.

    Parameters
    ----------
    wavelet : str or ('morse', gamma, beta)
        As in `cwt`.
    sample_rate : float
        Sampling frequency in Hz.
    num_voices, hop, padding, freqrange, dtype, workers, nan_policy, octaves_below
        As in `cwt`, with the same defaults.

    Examples
    --------
    >>> import quelm
    >>> transform = quelm.CWT("amor", 1000.0, num_voices=8)
    >>> transform.frequencies(1024).shape == transform.scales(1024).shape
    True
    """

    def __init__(
        self,
        wavelet: str | tuple[str, _Float, _Float],
        sample_rate: _Float,
        *,
        num_voices: SupportsIndex = 32,
        hop: SupportsIndex = 1,
        padding: _Padding = "periodic",
        freqrange: _Band | None = None,
        dtype: _ComplexType = None,
        workers: SupportsIndex = 1,
        nan_policy: Literal["propagate", "raise"] = "propagate",
        octaves_below: SupportsIndex = 0,
    ) -> None: ...
    def scales(self, n: SupportsIndex) -> npt.NDArray[np.float64]:
        """The rows' scales in samples, one per row (descending), for a signal of ``n`` samples."""

def fsst(
    signal: npt.ArrayLike,
    sample_rate: _Float,
    window: npt.ArrayLike,
    threshold: _Float | None = None,
    *,
    hop: SupportsIndex = 1,
    fft_size: SupportsIndex | None = None,
    padding: _Padding = "zero",
    freqrange: _Band | None = None,
    dtype: _ComplexType = None,
    workers: SupportsIndex = 1,
    order: SupportsIndex = 1,
    nan_policy: Literal["propagate", "raise"] = "propagate",
    progress: _Progress = None,
    axis: SupportsIndex = -1,
    out: _Spectrum | None = None,
) -> TransformResult:
    """Compute the Fourier Synchrosqueezed Transform

    A short-time Fourier transform with ``window`` is taken every ``hop``
    samples (FFT length ``M = fft_size``, by default ``L = len(window)``);
    each cell's instantaneous frequency is estimated from a second transform
    with the window's derivative, and every cell whose magnitude is greater
    than ``threshold`` is moved, within its column, to the row nearest its
    estimate. Cells landing on the same row add up. The rows are the
    one-sided axis of a real signal, folded about 0 Hz and Nyquist: a cell
    whose estimate lies below 0 Hz or above Nyquist goes, conjugated, to the
    row of its mirror image, and one squeezed into the 0 Hz or Nyquist row
    from another row brings its mirror image (``2 * Re``), so `ifsst`
    rebuilds every cell kept, edges included.

    Parameters
    ----------
    signal : array_like of float, shape (N,), (C, N) or any stack
        The real signal, N samples (converted to float64), or a stack of C
        channels with time along the last axis. A single row ``(1, N)`` or a
        single column ``(N, 1)`` is one signal.
    sample_rate : float
        Sampling frequency in Hz; finite and positive.
    window : array_like of float, shape (L,) or (L, 1)
        Analysis window of at least 2 samples, for example
        ``quelm.windows.hann(256)``. Column ``j`` is the frame centred on
        sample ``n = j * hop``: samples ``n - L//2`` to ``n - L//2 + L - 1``.
    threshold : float or None, default None
        Absolute magnitude floor: cells with ``abs(S) <= threshold`` are
        dropped (they appear nowhere in the result and no inverse can rebuild
        them). ``None`` means ``1e-6 * max(abs(signal))`` (over the finite
        samples; for a stack, of each channel): the same cells are kept
        whatever unit the signal is written in, and a signal whose peak is 1
        gets ``1e-6``. The cells of a tone of
        amplitude ``a`` peak at about ``a * sum(window) / 2``.
    hop : int, default 1
        Samples between columns: column ``j`` is the frame centred on sample
        ``j * hop``, so there are ``ceil(N / hop)`` columns. Memory and work
        fall with the hop; `ifsst` of a hopped spectrum rebuilds the signal
        at the columns' samples, ``x[::hop]``.
    fft_size : int or None, default None
        FFT length ``M``, at least ``L`` (None: ``L``). A longer FFT than the
        window gives a finer grid of ``M//2 + 1`` rows ``sample_rate / M``
        apart, so estimates land closer to their true frequency.
    padding : {'zero', 'periodic', 'reflect', 'symmetric'}, default 'zero'
        What frames see beyond the signal's ends: zeros, the signal repeated,
        or the signal mirrored about its end sample (``'reflect'``: ``c b | a
        b c | b a``) or with the end sample repeated (``'symmetric'``: ``b a
        | a b c | c b``). Mirroring improves the first and last ``L/2``
        columns of a signal whose ends do not meet; the grid and the columns
        do not change, and columns whose frames lie inside the signal are
        the same for every padding.
    freqrange : (float, float) or None, default None
        ``(fmin, fmax)`` in Hz: only the rows with ``fmin <= f <= fmax`` are
        returned; cells squeezed to frequencies outside are dropped, not
        clamped onto the edge rows. The rows returned equal the same rows of
        the whole transform.
    dtype : {None, numpy.complex128, numpy.complex64}, default None
        Element type of the spectrum: complex128 (None), or complex64 to
        halve its memory and compute in single precision (float32 frames,
        FFTs and sums: cells within about 1e-4 of their column's largest cell
        of the double result; see docs/maths.md).
    workers : int, default 1
        Threads, as in ``scipy.fft``: 1 starts none, -1 uses every core, -2
        all but one. For a stack of channels, channels are spread over the
        workers. Results are bit-identical for every value.
    order : {1, 2}, default 1
        The instantaneous-frequency estimate each cell is squeezed with. 2
        adds the second-order correction (the chirp rate times the
        group-delay offset, from three more transforms with the windows
        ``g''``, ``u * g`` and ``u * g'``, ``u`` the offset from the frame's
        centre), which squeezes chirps and other fast frequency changes
        into their rows as tightly as tones. A cell keeps its first-order
        estimate where the chirp rate ``r`` is ill-conditioned
        (``abs(S_ug * S_g' - S_ug' * S) <= 1e-3 * abs(S)**2``), where it is
        not a chirp's (``abs(r.real) >= abs(r.imag) / 4``: an amplitude's
        curvature, as in a tone's cells) and where the cell lies more than
        30 dB below its column's strongest (``abs(S)**2 < 1e-3 *
        max(abs(S[:, n])**2)``), since there the leakage of the signal's
        mirror image and other components rivals the cell's own content.
        It takes about twice the CPU
        time; `ifsst`, `ridges` and the modes take its spectra as they are.
    nan_policy : {'propagate', 'raise'}, default 'propagate'
        What a NaN in the signal does: ``'propagate'`` lets it through (the
        cells whose frames or wavelets reach it are NaN: for `wsst` and `cwt`
        every column, since the transform is one FFT of the whole signal);
        ``'raise'`` refuses the signal with a ValueError naming the first
        NaN's index (for a Dask signal, when it is computed).
    progress : bool or callable or None, default None
        Progress of a long call: ``True`` shows a tqdm bar when tqdm is
        installed, else a percentage on stderr; a callable is called as
        ``progress(done, total)`` (blocks of the work, or channels of a
        stack) on the calling thread, first with ``done = 0`` and last with
        ``done = total``, about ten times a second in between; an exception
        it raises stops the transform and is raised by it. A dask signal
        takes none (dask's own diagnostics show its tasks).
    axis : int, default -1
        The time axis of ``signal``; any axis of a stack may be it. The result
        puts the rows (frequencies) at ``axis`` and the columns (times) just
        after it, the other axes in place: a stereo recording of shape
        ``(N, 2)`` with ``axis=0`` gives a spectrum of shape ``(R, T, 2)``.
        A time axis shorter than the window (16 samples for the wavelet
        transforms) while another axis is longer, as ``(N, 2)`` with the
        default axis, is transformed as given with a UserWarning naming the
        axis to pass.
    out : numpy.ndarray or None, default None
        Where to write the spectrum (None: a new array): an array of the
        result's shape and dtype, for example a ``numpy.memmap`` or a slice
        of a larger array, written in place without a temporary and returned
        as the result's spectrum. Its rows axis must have unit stride (as in
        a Fortran-ordered array, or a C-ordered ``(C, T, rows)`` array seen
        through ``transpose(0, 2, 1)``); columns and channels may lie at any
        spacing that gives every element memory of its own (an overlapping
        one is refused). A dask signal takes none.

    Returns
    -------
    spectrum : ndarray of complex128 or complex64, shape (R, T), (C, R, T) or a stack
        The synchrosqueezed spectrum, ``R = M//2 + 1`` rows (frequencies; the
        rows in ``freqrange`` when given) by ``T = ceil(N / hop)`` columns,
        each channel Fortran-ordered. Its phase refers to the centre sample
        of each frame, so a column is inverted on its own (see `ifsst`): a
        tone ``a * cos(2 pi f t + phi)`` shows in the row nearest ``f`` as
        ``a * M * window[L//2] / 2 * exp(i (2 pi f t + phi))``.
    frequencies : ndarray of float64, shape (R,)
        Row ``k`` is the bin ``k * sample_rate / M`` in Hz, ascending; for an
        even ``M`` the last bin is exactly ``sample_rate / 2``.
    times : ndarray of float64, shape (T,)
        Column ``j`` is ``j * hop / sample_rate`` seconds.

    Raises
    ------
    ValueError
        If ``window`` has fewer than 2 samples, ``sample_rate`` is not finite
        and positive, ``hop`` is below 1, ``fft_size`` is shorter than the
        window, ``padding`` is not one of the four names, ``freqrange`` has
        ``fmin > fmax`` or a NaN, ``dtype`` is not complex, ``workers`` is
        0 or below minus the number of cores, or ``order`` is not 1 or 2.
    TypeError
        If an argument has the wrong type (a float ``hop``, a string
        ``sample_rate``) or cannot be converted: a signal of strings or
        objects, a window of two columns (the message names the shape or
        dtype).
    MemoryError
        If the result cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C while the transform runs (the interpreter lock is released
        during the computation, so other Python threads keep running). FFTW's
        planning of a new FFT length is not interrupted: for a length with a
        large prime factor (near 4,000,000, say) it takes seconds.

    See Also
    --------
    ifsst : Rebuild the signal, or one band of it.
    stft : The short-time Fourier transform before squeezing.
    quelm.windows : Analysis windows.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> x = np.cos(2 * np.pi * 100.0 * np.arange(2048) / fs)
    >>> spectrum, frequencies, times = quelm.fsst(x, fs, quelm.windows.hann(128))
    >>> spectrum.shape, float(frequencies[1]), float(frequencies[-1]), float(times[-1])
    ((65, 2048), 7.8125, 500.0, 2.047)
    >>> float(frequencies[np.abs(spectrum[:, 1024]).argmax()])
    101.5625

    Three channels, every eighth sample, a finer grid, single precision:

    >>> stack = np.stack([x, 2 * x, -x])
    >>> spectrum, frequencies, times = quelm.fsst(
    ...     stack, fs, quelm.windows.hann(128), hop=8, fft_size=512, dtype=np.complex64)
    >>> spectrum.shape, spectrum.dtype, float(frequencies[1]), float(times[1])
    ((3, 257, 256), dtype('complex64'), 1.953125, 0.008)
    >>> float(frequencies[np.abs(spectrum[0, :, 128]).argmax()])
    99.609375
    """

@overload
def ifsst(
    spectrum: npt.ArrayLike,
    window: npt.ArrayLike,
    *,
    fft_size: SupportsIndex | None = None,
    workers: SupportsIndex = 1,
    axis: SupportsIndex = -1,
    out: npt.NDArray[np.floating[Any]] | None = None,
) -> npt.NDArray[np.floating[Any]]:
    """Inverse FSST: reconstruct signal from synchrosqueezed spectrum

    Every column is inverted on its own, from all its rows:
    ``x[n] = Re(sum_k c_k * spectrum[k, n]) / (M * window[L//2])`` with
    ``c_0 = 1``, ``c_k = 2`` for the other rows, and ``c_(R-1) = 1`` when
    the FFT length ``M`` is even (the Nyquist row).

    Parameters
    ----------
    spectrum : array_like of complex or TransformResult, shape (R, T) or (C, R, T)
        Synchrosqueezed spectrum from `fsst` (with all its rows), or a stack
        of them; or the result of `fsst` or `stft` itself, whose window,
        ``fft_size`` and ``axis`` are then checked against those given. A
        complex128 or complex64 spectrum whose columns are contiguous (as
        `fsst` returns it) is read where it lies; other layouts and dtypes
        are converted a block of columns at a time. A complex64 or float32
        spectrum is rebuilt in float32.
    window : array_like of float, shape (L,) or (L, 1)
        The analysis window given to `fsst`; it must not be zero at its
        centre sample ``L//2``.
    fft_size : int or None, default None
        The FFT length ``M`` given to `fsst`. None learns it from the rows:
        ``M = 2 * (R - 1)`` when that is at least ``L``, else ``2 * R - 1``.
        The even length is taken because an odd ``M`` and ``M - 1`` give the
        same number of rows: pass the odd ``fft_size`` that `fsst` used.
    workers : int, default 1
        Threads; for a stack, channels are spread over them. Results are
        bit-identical for every value.
    axis : int, default -1
        The time axis of the rebuilt signal, the ``axis`` given to the forward
        transform: the spectrum's rows lie at ``axis`` and its columns just
        after it, and the two become the result's time axis. A result of the
        forward transform given as ``spectrum`` must have been made with the
        same ``axis``.
    out : numpy.ndarray or None, default None
        Where to write the signal (None: a new array): an array of its shape
        and dtype (float64, or float32 for a complex64 spectrum) whose
        samples are adjacent (any spacing of channels that does not make
        them overlap), written in place and returned.

    Returns
    -------
    ndarray of float64 or float32, shape (T,), (C, T) or a stack
        float32 for a complex64 or float32 spectrum.
        The rebuilt signal, one sample per column of ``spectrum``: for a
        spectrum made with ``hop``, the signal at the columns' samples,
        ``x[::hop]``. Cells that `fsst` dropped under its ``threshold`` are
        missing from it.

    Raises
    ------
    ValueError
        If ``window`` has fewer than 2 samples, ``spectrum`` has fewer than
        ``L//2 + 1`` rows (or not ``fft_size//2 + 1``), ``window[L//2]`` is
        zero, or ``workers`` is out of range; if a result given as
        ``spectrum`` is not one of `fsst` or `stft` (a `wsst` result, say), or
        was made with another window, ``fft_size`` or ``axis``.
    TypeError
        If an argument cannot be converted (a spectrum of strings or
        objects), or the call matches neither form (for example three
        positional arguments: ``frequencies`` without ``freqrange``).
    MemoryError
        If the result cannot be allocated.

    See Also
    --------
    fsst : The forward transform.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> x = np.cos(2 * np.pi * 0.1 * np.arange(1024))
    >>> window = quelm.windows.hann(128)
    >>> spectrum, _, _ = quelm.fsst(x, 1.0, window)
    >>> bool(np.allclose(quelm.ifsst(spectrum, window), x, atol=1e-4))
    True
    >>> spectrum, _, _ = quelm.fsst(x, 1.0, window, hop=4)
    >>> bool(np.allclose(quelm.ifsst(spectrum, window), x[::4], atol=1e-4))
    True
    """

@overload
def ifsst(
    spectrum: npt.ArrayLike,
    window: npt.ArrayLike,
    frequencies: npt.ArrayLike,
    freqrange: _Band,
    *,
    fft_size: SupportsIndex | None = None,
    workers: SupportsIndex = 1,
    axis: SupportsIndex = -1,
    out: npt.NDArray[np.floating[Any]] | None = None,
) -> npt.NDArray[np.floating[Any]]:
    """Inverse FSST with frequency range: reconstruct only specified frequency range

    The same column-wise inverse as ``ifsst(spectrum, window)``, summed over
    the rows ``k`` with ``fmin <= frequencies[k] <= fmax`` only (both ends
    included). On a squeezed spectrum this pulls one component out of a
    signal. Only the band's rows are read, so the time grows with the band.

    Parameters
    ----------
    spectrum : array_like of complex or TransformResult, shape (R, T) or (C, R, T)
        Synchrosqueezed spectrum from `fsst`, or a stack of them; read in
        place as in ``ifsst(spectrum, window)``. A spectrum made with
        ``freqrange`` (fewer rows than ``M//2 + 1``) is placed on the FFT grid
        by its ``frequencies`` and rebuilt as the whole spectrum with the
        missing rows zero (converted a block of columns at a time).
    window : array_like of float, shape (L,) or (L, 1)
        The analysis window given to `fsst` (not zero at sample ``L//2``).
    frequencies : array_like of float, shape (R,)
        The frequency axis from `fsst`, in Hz: at least one entry per row of
        ``spectrum``, ascending.
    freqrange : (float, float)
        The band ``(fmin, fmax)`` in Hz, as a tuple, a list of two numbers or
        a two-element array.
    fft_size : int or None, default None
        The FFT length given to `fsst`, as in ``ifsst(spectrum, window)``;
        needed for a spectrum made with both ``fft_size`` and ``freqrange``.
    workers : int, default 1
        Threads; for a stack, channels are spread over them.
    axis : int, default -1
        The time axis of the rebuilt signal, the ``axis`` given to the forward
        transform: the spectrum's rows lie at ``axis`` and its columns just
        after it, and the two become the result's time axis. A result of the
        forward transform given as ``spectrum`` must have been made with the
        same ``axis``.
    out : numpy.ndarray or None, default None
        Where to write the signal (None: a new array): an array of its shape
        and dtype (float64, or float32 for a complex64 spectrum) whose
        samples are adjacent (any spacing of channels that does not make
        them overlap), written in place and returned.

    Returns
    -------
    ndarray of float64 or float32, shape (T,), (C, T) or a stack
        float32 for a complex64 or float32 spectrum.
        The band's part of the signal; all zeros when no row lies in the band
        (also when ``fmin > fmax``). The first and last ``L//2`` samples are
        less accurate, since their frames reach beyond the signal.

    Raises
    ------
    ValueError
        As ``ifsst(spectrum, window)``, and if ``frequencies`` has fewer
        entries than ``spectrum`` has rows or is not ascending, or the rows
        of a spectrum made with ``freqrange`` do not lie on the FFT grid.
    TypeError
        If an argument cannot be converted or ``freqrange`` does not hold
        exactly two numbers.
    MemoryError
        If the result cannot be allocated.

    See Also
    --------
    fsst : The forward transform.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> t = np.arange(2048) / fs
    >>> low, high = np.cos(2 * np.pi * 100 * t), 0.5 * np.cos(2 * np.pi * 300 * t)
    >>> window = quelm.windows.hann(128)
    >>> spectrum, frequencies, _ = quelm.fsst(low + high, fs, window)
    >>> part = quelm.ifsst(spectrum, window, frequencies, (50.0, 150.0))
    >>> bool(np.allclose(part[64:-64], low[64:-64], atol=1e-3))
    True

    The same band from a spectrum of the rows between 40 and 200 Hz only:

    >>> spectrum, frequencies, _ = quelm.fsst(low + high, fs, window, freqrange=(40, 200))
    >>> spectrum.shape
    (20, 2048)
    >>> bool(np.allclose(quelm.ifsst(spectrum, window, frequencies, (50.0, 150.0)), part))
    True
    """

def stft(
    signal: npt.ArrayLike,
    sample_rate: _Float,
    window: npt.ArrayLike,
    *,
    hop: SupportsIndex = 1,
    fft_size: SupportsIndex | None = None,
    padding: _Padding = "zero",
    freqrange: _Band | None = None,
    dtype: _ComplexType = None,
    workers: SupportsIndex = 1,
    nan_policy: Literal["propagate", "raise"] = "propagate",
    progress: _Progress = None,
    axis: SupportsIndex = -1,
    out: _Spectrum | None = None,
) -> TransformResult:
    """Compute the short-time Fourier transform (the FSST before squeezing)

    The same frames, grid, options and conventions as `fsst`, without the
    squeezing: column ``j`` is the transform of the frame centred on sample
    ``n = j * hop``, its phase referred to that centre sample,
    ``S[k, j] = sum_m x[n - L//2 + m] window[m] exp(-2 pi i k (m - L//2) / M)``.

    Parameters
    ----------
    signal : array_like of float, shape (N,), (C, N) or any stack
        The real signal, or a stack of C channels (as in `fsst`).
    sample_rate : float
        Sampling frequency in Hz; finite and positive.
    window : array_like of float, shape (L,) or (L, 1)
        Analysis window of at least 2 samples.
    hop : int, default 1
        Samples between columns (``ceil(N / hop)`` columns).
    fft_size : int or None, default None
        FFT length ``M``, at least ``L`` (None: ``L``).
    padding : {'zero', 'periodic', 'reflect', 'symmetric'}, default 'zero'
        What frames see beyond the signal's ends (as in `fsst`).
    freqrange : (float, float) or None, default None
        ``(fmin, fmax)`` in Hz: only the rows within are computed.
    dtype : {None, numpy.complex128, numpy.complex64}, default None
        Element type of the spectrum (None: complex128).
    workers : int, default 1
        Threads; results are bit-identical for every value.
    nan_policy : {'propagate', 'raise'}, default 'propagate'
        What a NaN in the signal does: ``'propagate'`` lets it through (the
        cells whose frames or wavelets reach it are NaN: for `wsst` and `cwt`
        every column, since the transform is one FFT of the whole signal);
        ``'raise'`` refuses the signal with a ValueError naming the first
        NaN's index (for a Dask signal, when it is computed).
    progress : bool or callable or None, default None
        Progress of a long call: ``True`` shows a tqdm bar when tqdm is
        installed, else a percentage on stderr; a callable is called as
        ``progress(done, total)`` (blocks of the work, or channels of a
        stack) on the calling thread, first with ``done = 0`` and last with
        ``done = total``, about ten times a second in between; an exception
        it raises stops the transform and is raised by it. A dask signal
        takes none (dask's own diagnostics show its tasks).
    axis : int, default -1
        The time axis of ``signal``; any axis of a stack may be it. The result
        puts the rows (frequencies) at ``axis`` and the columns (times) just
        after it, the other axes in place: a stereo recording of shape
        ``(N, 2)`` with ``axis=0`` gives a spectrum of shape ``(R, T, 2)``.
        A time axis shorter than the window (16 samples for the wavelet
        transforms) while another axis is longer, as ``(N, 2)`` with the
        default axis, is transformed as given with a UserWarning naming the
        axis to pass.
    out : numpy.ndarray or None, default None
        Where to write the spectrum (None: a new array): an array of the
        result's shape and dtype, for example a ``numpy.memmap`` or a slice
        of a larger array, written in place without a temporary and returned
        as the result's spectrum. Its rows axis must have unit stride (as in
        a Fortran-ordered array, or a C-ordered ``(C, T, rows)`` array seen
        through ``transpose(0, 2, 1)``); columns and channels may lie at any
        spacing that gives every element memory of its own (an overlapping
        one is refused). A dask signal takes none.

    Returns
    -------
    spectrum : ndarray of complex128 or complex64, shape (R, T), (C, R, T) or a stack
        The short-time transform, ``M//2 + 1`` rows (or those in
        ``freqrange``) by ``ceil(N / hop)`` columns. For a tone ``a *
        cos(2 pi f t + phi)`` on a bin, that row holds ``a * sum(window) / 2
        * exp(i (2 pi f t + phi))``.
    frequencies : ndarray of float64, shape (R,)
        Row ``k`` is ``k * sample_rate / M`` Hz, as in `fsst`.
    times : ndarray of float64, shape (T,)
        Column ``j`` is ``j * hop / sample_rate`` seconds.

    Raises
    ------
    ValueError
        As `fsst`.
    TypeError
        If an argument cannot be converted (the message names the shape or
        dtype).
    MemoryError
        If the result cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C while the transform runs.

    See Also
    --------
    fsst : The synchrosqueezed transform on the same grid.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> x = np.cos(2 * np.pi * 125.0 * np.arange(1024) / fs)
    >>> window = quelm.windows.hann(64)
    >>> spectrum, frequencies, times = quelm.stft(x, fs, window, hop=16)
    >>> spectrum.shape, float(frequencies[8]), float(times[1])
    ((33, 64), 125.0, 0.016)
    >>> round(float(abs(spectrum[8, 32]) / (window.sum() / 2)), 3)
    1.0
    """

class FsstStream:
    """The Fourier Synchrosqueezed Transform of a signal that arrives in blocks

    For data read a block at a time (a sensor, a sound card, a file too long
    to load): `push` takes the next samples, any number of them, and returns
    the columns they complete; `flush` returns the rest once the signal has
    ended. Put side by side, the columns are ``fsst(signal, sample_rate,
    window, threshold, ...)`` of the whole signal, bit for bit, whatever the
    sizes of the blocks. Column ``j`` (sample ``n = j * hop``) needs the
    samples up to ``n + latency``, half a window (``ceil(L/2) - 1``): it is
    returned by the push that brings that sample. The stream holds about one
    window of samples and the block being pushed. Calls from several threads
    take turns: the columns follow the order in which the stream took the
    blocks.

    Parameters
    ----------
    sample_rate : float
        Sampling frequency in Hz; finite and positive.
    window : array_like of float, shape (L,) or (L, 1)
        Analysis window of at least 2 samples, as for `fsst`.
    threshold : float, default 0.0
        Absolute magnitude floor, as for `fsst`. The default of `fsst`,
        relative to the whole signal's largest sample, cannot be known
        before the end: pass ``1e-6`` times the expected peak for the same
        result.
    hop : int, default 1
        Samples between columns, as for `fsst`.
    fft_size : int or None, default None
        FFT length, as for `fsst`.
    padding : {'zero', 'reflect', 'symmetric'}, default 'zero'
        As for `fsst`. Mirroring at the start makes the first columns wait
        for the samples they mirror; ``'periodic'`` needs the end of the
        signal before its start and is refused.
    freqrange : (float, float) or None, default None
        Only the rows with ``fmin <= f <= fmax``, as for `fsst`.
    workers : int, default 1
        Threads for a long block, as for `fsst`; bit-identical for every
        value.

    Attributes
    ----------
    frequencies : ndarray of float64, shape (R,)
        The rows' frequencies in Hz, as `fsst` returns them.
    latency : int
        Samples after a column's own sample that it needs.
    samples_pushed, columns_returned : int
        Counts so far: the next column returned is column
        ``columns_returned``, at ``columns_returned * hop / sample_rate``
        seconds.

    Raises
    ------
    ValueError
        For the arguments `fsst` refuses, and ``padding='periodic'``.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs, window = 1000.0, quelm.windows.hann(128)
    >>> x = np.cos(2 * np.pi * 100.0 * np.arange(5000) / fs)
    >>> stream = quelm.FsstStream(fs, window, threshold=1e-6)
    >>> parts = [stream.push(block) for block in np.array_split(x, 7)]
    >>> parts.append(stream.flush())
    >>> spectrum = np.concatenate(parts, axis=1)
    >>> bool((spectrum == quelm.fsst(x, fs, window, 1e-6)[0]).all())
    True
    >>> parts[0].shape, stream.latency
    ((65, 652), 63)
    """

    def __init__(
        self,
        sample_rate: _Float,
        window: npt.ArrayLike,
        threshold: _Float = 0.0,
        *,
        hop: SupportsIndex = 1,
        fft_size: SupportsIndex | None = None,
        padding: Literal["zero", "reflect", "symmetric"] = "zero",
        freqrange: _Band | None = None,
        workers: SupportsIndex = 1,
    ) -> None: ...
    def push(self, block: npt.ArrayLike) -> npt.NDArray[np.complex128]:
        """Take the next samples and return the columns they complete

        ``block`` is any number of real samples (none too); the result is
        ``(R, k)`` complex128, the next ``k`` columns of the spectrum (``k``
        may be 0). Raises ValueError after `flush`.
        """
    def flush(self) -> npt.NDArray[np.complex128]:
        """End the signal and return the columns left, ``(R, k)``

        After it, `push` and `flush` raise ValueError.
        """
    @property
    def frequencies(self) -> npt.NDArray[np.float64]: ...
    @property
    def latency(self) -> int: ...
    @property
    def samples_pushed(self) -> int: ...
    @property
    def columns_returned(self) -> int: ...

class StftStream:
    """The short-time Fourier transform of a signal that arrives in blocks

    As `FsstStream`, for the columns of `stft`: put side by side, the
    columns returned by `push` and `flush` are ``stft(signal, sample_rate,
    window, ...)`` of the whole signal, bit for bit, whatever the sizes of
    the blocks, half a window late.

    Parameters
    ----------
    sample_rate : float
        Sampling frequency in Hz; finite and positive.
    window : array_like of float, shape (L,) or (L, 1)
        Analysis window of at least 2 samples.
    hop, fft_size, padding, freqrange, workers
        As for `FsstStream`.

    Raises
    ------
    ValueError
        For the arguments `stft` refuses, and ``padding='periodic'``.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs, window = 1000.0, quelm.windows.hann(128)
    >>> x = np.cos(2 * np.pi * 100.0 * np.arange(5000) / fs)
    >>> stream = quelm.StftStream(fs, window, hop=4)
    >>> parts = [stream.push(block) for block in np.array_split(x, 3)]
    >>> spectrum = np.concatenate(parts + [stream.flush()], axis=1)
    >>> bool((spectrum == quelm.stft(x, fs, window, hop=4)[0]).all())
    True
    """

    def __init__(
        self,
        sample_rate: _Float,
        window: npt.ArrayLike,
        *,
        hop: SupportsIndex = 1,
        fft_size: SupportsIndex | None = None,
        padding: Literal["zero", "reflect", "symmetric"] = "zero",
        freqrange: _Band | None = None,
        workers: SupportsIndex = 1,
    ) -> None: ...
    def push(self, block: npt.ArrayLike) -> npt.NDArray[np.complex128]:
        """Take the next samples and return the columns they complete, ``(R, k)``"""
    def flush(self) -> npt.NDArray[np.complex128]:
        """End the signal and return the columns left, ``(R, k)``"""
    @property
    def frequencies(self) -> npt.NDArray[np.float64]: ...
    @property
    def latency(self) -> int: ...
    @property
    def samples_pushed(self) -> int: ...
    @property
    def columns_returned(self) -> int: ...

def wsst(
    signal: npt.ArrayLike,
    sample_rate: _Float,
    wavelet: str | bytes | bytearray | tuple[str, float, float] = "amor",
    num_voices: SupportsIndex = 32,
    threshold: _Float | None = None,
    *,
    scaling: _Scaling = "coefficients",
    hop: SupportsIndex = 1,
    padding: _Padding = "periodic",
    freqrange: _Band | None = None,
    dtype: _ComplexType = None,
    workers: SupportsIndex = 1,
    order: SupportsIndex = 1,
    octaves_below: SupportsIndex = 0,
    nan_policy: Literal["propagate", "raise"] = "propagate",
    progress: _Progress = None,
    axis: SupportsIndex = -1,
    out: _Spectrum | None = None,
) -> TransformResult:
    """Compute the Wavelet Synchrosqueezed Transform

    A continuous wavelet transform with the analytic Morlet wavelet
    (``omega0 = 6``), the bump or the Morse wavelet is taken on a logarithmic grid of
    ``num_voices`` scales per octave; each coefficient's instantaneous
    frequency is estimated from the transform of the wavelet's time
    derivative, and every coefficient whose magnitude is greater than
    ``threshold`` is added to the row of the ascending grid nearest its
    estimate (weighted first, with ``scaling="amplitude"``).

    By default the transform is circular: the signal is taken as periodic, so
    its two ends meet, and what happens near one end shows at the other. Pass
    ``padding='reflect'`` (or ``'symmetric'``, ``'zero'``) for a signal whose
    ends do not meet.

    Parameters
    ----------
    signal : array_like of float, shape (N,), (C, N) or any stack
        The real signal, N samples (converted to float64), or a stack of C
        channels with time along the last axis. A single row ``(1, N)`` or a
        single column ``(N, 1)`` is one signal.
    sample_rate : float
        Sampling frequency in Hz; finite and positive.
    wavelet : {'amor', 'morlet', 'bump', 'morse'} or ('morse', gamma, beta), default 'amor'
        Name of the wavelet, exactly (case matters; ``str`` or ``bytes``).
        ``'amor'`` and ``'morlet'`` select the analytic Morlet wavelet
        (``omega0 = 6``, a Gaussian in ``s * omega``); ``'bump'`` the bump
        wavelet ``exp(1 - 1 / (1 - ((s * omega - 5) / 0.6)**2))`` for
        ``abs(s * omega - 5) < 0.6``, zero elsewhere: a narrower band, which
        separates closer frequencies; ``'morse'`` the generalized Morse
        wavelet ``u**20 * exp(-u**3)`` (``gamma = 3``, ``beta = 20``, ``u = s *
        omega``; peak at ``(20/3)**(1/3)``), exactly analytic and nearly
        symmetric in frequency. ``('morse', gamma, beta)`` selects the Morse
        wavelet ``u**beta * exp(-u**gamma)`` with other parameters (peak at
        ``(beta/gamma)**(1/gamma)``; ``gamma`` shapes the band's fall-off,
        3 keeping it nearly symmetric, and ``beta * gamma`` is its
        time-bandwidth product: a larger ``beta`` gives a narrower band and a
        longer wavelet); both finite, ``gamma >= 0.01``, ``beta >= 0.05``
        and ``beta / gamma <= 100`` (beyond, the wavelet's peak, amplitude
        or reach in time leaves a double), and not booleans.
        Every grid spans the same frequencies, and one inverse serves all
        (each wavelet's amplitude carries the Morlet's reconstruction
        constant).
    num_voices : int, default 32
        Scales per octave (a 32-bit integer; floats are refused). The grid has
        ``J = max(2, ceil(num_voices * log2(N / 4)))`` rows; zero or below
        gives two rows.
    threshold : float or None, default None
        Absolute magnitude floor: coefficients with ``abs(W) <= threshold``
        are dropped (they appear nowhere in the result and `iwsst` cannot
        rebuild them). ``None`` means
        ``1e-6 * max(abs(signal)) / sqrt(sample_rate)`` (over the finite
        samples; for a stack, of each channel): the result scales with the
        signal whatever its unit, and the same coefficients are kept at any
        sample rate (they shrink as ``1/sqrt(sample_rate)``); a signal whose
        peak is 1 gets ``1e-6`` at a sample rate of 1.
    scaling : {'coefficients', 'amplitude'}, default 'coefficients'
        What the rows hold. ``'coefficients'``: the plain sum of the wavelet
        coefficients squeezed into each row (their size follows the wavelet's
        normalisation, about ``1/sqrt(f)`` for a tone). ``'amplitude'``: each
        coefficient weighted, before it is squeezed, by its scale's weight in
        the reconstruction integral and a calibration at its estimated
        frequency, so that a tone ``a * cos(2 pi f t + phi)`` shows as
        ``a * exp(i (2 pi f t + phi))`` on its row at every frequency of the
        grid (near Nyquist and the lowest rows included). Pass the same
        ``scaling`` to `iwsst`.
    hop : int, default 1
        Samples between columns: column ``j`` holds the coefficients at
        sample ``j * hop`` (``ceil(N / hop)`` columns). Memory and squeezing
        work fall with the hop (the FFTs stay whole); `iwsst` of a hopped
        spectrum rebuilds the signal at the columns' samples, ``x[::hop]``.
    padding : {'periodic', 'zero', 'reflect', 'symmetric'}, default 'periodic'
        How the signal continues beyond its ends: periodic (circular, on N
        points), or extended with zeros or its mirror image (``'reflect'``:
        ``c b | a b c | b a``; ``'symmetric'``: ``b a | a b c | c b``) before
        the transform and cut back after it. The grid and the columns are
        those of the unpadded signal whatever the padding, so padded runs and
        recordings of one length share a grid.
    freqrange : (float, float) or None, default None
        ``(fmin, fmax)`` in Hz: only the rows with ``fmin <= f <= fmax`` are
        returned, and only the scales whose wavelets reach the range are
        computed, so time and memory fall with it. Coefficients squeezed to
        frequencies outside the range are dropped, not clamped onto its edge
        rows. The rows returned agree with the same rows of the whole
        transform to ``J * 1e-10`` of the largest coefficient where the
        estimates follow the signal's components; transients (a jump, the
        circular wrap of a signal whose ends do not meet, noise) have
        estimates unrelated to their scale, and the scales left out do not
        add theirs to the range's rows.
    dtype : {None, numpy.complex128, numpy.complex64}, default None
        Element type of the spectrum: complex128 (None), or complex64 to
        halve its memory and compute in single precision (float32 frames,
        FFTs and sums: cells within about 1e-4 of their column's largest cell
        of the double result; see docs/maths.md).
    workers : int, default 1
        Threads, as in ``scipy.fft``: 1 starts none, -1 uses every core. For
        a stack of channels, channels are spread over the workers. Results
        are bit-identical for every value.
    order : {1, 2}, default 1
        The instantaneous-frequency estimate each coefficient is squeezed
        with. 2 adds the second-order correction (the chirp rate times the
        group-delay offset, from three more inverse FFTs per scale: the
        second time derivative and the transform with the time-weighted
        wavelet and its derivative), which squeezes chirps into their rows
        more tightly; where the chirp rate is ill-conditioned a coefficient
        keeps its first-order estimate. It takes about 1.8 times the CPU
        time; `iwsst`, `ridges` and the modes take its spectra as they are.
    octaves_below : int, default 0
        Octaves of rows added below the grid's lowest row, 0 to 16: the grid
        is then that of a signal ``2**octaves_below`` times longer, its lowest
        row at ``2 * sample_rate / (N * 2**octaves_below)``. Content slower
        than two cycles per signal length (a trend, the long swell of a
        seismogram, what a padding adds at the ends) then has rows to land on
        and comes back from `iwsst`, which the default grid cannot rebuild.
        A periodic transform gains from one octave (its slowest component is
        one cycle per signal), a padded one from two; each octave adds
        ``num_voices`` rows.
    nan_policy : {'propagate', 'raise'}, default 'propagate'
        What a NaN in the signal does: ``'propagate'`` lets it through (the
        cells whose frames or wavelets reach it are NaN: for `wsst` and `cwt`
        every column, since the transform is one FFT of the whole signal);
        ``'raise'`` refuses the signal with a ValueError naming the first
        NaN's index (for a Dask signal, when it is computed).
    progress : bool or callable or None, default None
        Progress of a long call: ``True`` shows a tqdm bar when tqdm is
        installed, else a percentage on stderr; a callable is called as
        ``progress(done, total)`` (blocks of the work, or channels of a
        stack) on the calling thread, first with ``done = 0`` and last with
        ``done = total``, about ten times a second in between; an exception
        it raises stops the transform and is raised by it. A dask signal
        takes none (dask's own diagnostics show its tasks).
    axis : int, default -1
        The time axis of ``signal``; any axis of a stack may be it. The result
        puts the rows (frequencies) at ``axis`` and the columns (times) just
        after it, the other axes in place: a stereo recording of shape
        ``(N, 2)`` with ``axis=0`` gives a spectrum of shape ``(R, T, 2)``.
        A time axis shorter than the window (16 samples for the wavelet
        transforms) while another axis is longer, as ``(N, 2)`` with the
        default axis, is transformed as given with a UserWarning naming the
        axis to pass.
    out : numpy.ndarray or None, default None
        Where to write the spectrum (None: a new array): an array of the
        result's shape and dtype, for example a ``numpy.memmap`` or a slice
        of a larger array, written in place without a temporary and returned
        as the result's spectrum. Its rows axis must have unit stride (as in
        a Fortran-ordered array, or a C-ordered ``(C, T, rows)`` array seen
        through ``transpose(0, 2, 1)``); columns and channels may lie at any
        spacing that gives every element memory of its own (an overlapping
        one is refused). A dask signal takes none.

    Returns
    -------
    spectrum : ndarray of complex128 or complex64, shape (J, T), (C, J, T) or a stack
        The synchrosqueezed spectrum, ``J`` rows (frequencies, ascending; the
        rows in ``freqrange`` when given) by ``T = ceil(N / hop)`` columns,
        each channel Fortran-ordered.
    frequencies : ndarray of float64, shape (J,)
        The grid in Hz, ascending and evenly spaced in log-frequency, from
        ``2 * sample_rate / N`` (two cycles per signal length) up to
        ``sample_rate / 2`` (Nyquist); for ``N <= 4`` one octave below
        Nyquist.
    times : ndarray of float64, shape (T,)
        Column ``j`` is ``j * hop / sample_rate`` seconds.

    Raises
    ------
    ValueError
        If ``wavelet`` is not one of the four names (message
        ``"Unknown wavelet type: <name>. Supported: 'amor', 'morlet', 'bump', 'morse'"``)
        or a Morse wavelet's ``gamma`` or ``beta`` is refused (message, e.g.,
        ``"morse gamma must be finite and positive, got -1"``),
        ``scaling`` is not one of the two (message
        ``"Unknown scaling: <name>. Supported: 'coefficients', 'amplitude'"``),
        ``sample_rate`` is not finite and positive, ``hop`` is below 1,
        ``padding`` is not one of the four names, ``freqrange`` has ``fmin >
        fmax`` or a NaN, ``dtype`` is not complex, ``workers`` is out of
        range, or ``order`` is not 1 or 2.
    TypeError
        If an argument cannot be converted (``num_voices`` as a float or
        beyond 32 bits, a signal of strings or objects).
    MemoryError
        If the ``J x T`` result cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C while the transform runs (the interpreter lock is released
        during the computation, so other Python threads keep running).

    See Also
    --------
    iwsst : Rebuild the signal, or one band of it.
    cwt : The wavelet transform before squeezing.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> x = np.cos(2 * np.pi * 100.0 * np.arange(2048) / fs)
    >>> spectrum, frequencies, times = quelm.wsst(x, fs, num_voices=16)
    >>> spectrum.shape
    (144, 2048)
    >>> np.allclose([frequencies[0], frequencies[-1]], [2 * fs / 2048, fs / 2])
    True
    >>> round(float(frequencies[np.abs(spectrum[:, 1024]).argmax()]), 1)
    99.5
    >>> amplitudes, _, _ = quelm.wsst(0.5 * x, fs, num_voices=16, scaling="amplitude")
    >>> round(float(np.abs(amplitudes[:, 1024]).max()), 3)
    0.5

    Only 50 to 200 Hz, every fourth sample:

    >>> spectrum, frequencies, times = quelm.wsst(x, fs, freqrange=(50, 200), hop=4)
    >>> spectrum.shape, bool(frequencies[0] >= 50 and frequencies[-1] <= 200)
    ((63, 512), True)

    A swell of one cycle per signal lies below the default grid, and comes
    back only with rows below it:

    >>> swell = np.cos(2 * np.pi * np.arange(2048) / 2048)
    >>> for octaves in (0, 1):
    ...     result = quelm.wsst(swell, fs, scaling="amplitude", octaves_below=octaves)
    ...     print(len(result.frequencies), bool(np.allclose(result.invert(), swell, atol=1e-5)))
    288 False
    320 True
    """

@overload
def iwsst(
    spectrum: npt.ArrayLike,
    frequencies: npt.ArrayLike,
    *,
    scaling: _Scaling = "coefficients",
    workers: SupportsIndex = 1,
    axis: SupportsIndex = -1,
    out: npt.NDArray[np.floating[Any]] | None = None,
) -> npt.NDArray[np.floating[Any]]:
    """Inverse WSST: reconstruct signal from synchrosqueezed spectrum

    A weighted sum over the rows: for ``scaling="coefficients"``
    ``x[n] = C * sum_i Re(spectrum[i, n]) * g[i] / sqrt(frequencies[i])``,
    with ``g`` the gradient of the rows' frequencies (central differences
    inside, one-sided at the ends) and ``C = 6.443113462726379``; for
    ``scaling="amplitude"`` ``x[n] = sum_i Re(spectrum[i, n])``. A spectrum of
    one row gives that row's real part.

    Parameters
    ----------
    spectrum : array_like of complex or TransformResult, shape (J, T) or (C, J, T)
        Synchrosqueezed spectrum from `wsst`, or a stack of them; or the
        result of `wsst` or `cwt` itself, whose frequencies, ``scaling`` and
        ``axis`` are then checked against those given. A complex128 or
        complex64 spectrum whose columns are contiguous (as `wsst` returns
        it) is read where it lies; other layouts and dtypes are converted a
        block of columns at a time. A complex64 or float32 spectrum is
        rebuilt in float32.
    frequencies : array_like of float, shape (J,)
        The frequency axis from `wsst`, in Hz: at least one entry per row of
        ``spectrum``, ascending; only the first ``J`` entries are read.
    scaling : {'coefficients', 'amplitude'}, default 'coefficients'
        The ``scaling`` `wsst` used. Another one is the caller's error: it
        cannot be detected and rebuilds a wrong signal.
    workers : int, default 1
        Threads; for a stack, channels are spread over them. Results are
        bit-identical for every value.
    axis : int, default -1
        The time axis of the rebuilt signal, the ``axis`` given to the forward
        transform: the spectrum's rows lie at ``axis`` and its columns just
        after it, and the two become the result's time axis. A result of the
        forward transform given as ``spectrum`` must have been made with the
        same ``axis``.
    out : numpy.ndarray or None, default None
        Where to write the signal (None: a new array): an array of its shape
        and dtype (float64, or float32 for a complex64 spectrum) whose
        samples are adjacent (any spacing of channels that does not make
        them overlap), written in place and returned.

    Returns
    -------
    ndarray of float64 or float32, shape (T,), (C, T) or a stack
        float32 for a complex64 or float32 spectrum.
        The rebuilt signal, one sample per column of ``spectrum`` (for a
        hopped spectrum, the signal at the columns' samples, ``x[::hop]``).
        Near the ends it is less accurate when the forward transform was
        circular and the signal's ends do not meet.

    Raises
    ------
    ValueError
        If ``frequencies`` has fewer entries than ``spectrum`` has rows or is
        not ascending, ``scaling`` is not one of the two names (message
        ``"Unknown scaling: <name>. Supported: 'coefficients', 'amplitude'"``),
        or ``workers`` is out of range; if a result given as ``spectrum`` is
        not one of `wsst` or `cwt`, or was made with other frequencies,
        another ``scaling`` or ``axis``.
    TypeError
        If an argument cannot be converted, or the call matches neither
        overload.
    MemoryError
        If the result cannot be allocated.

    See Also
    --------
    wsst : The forward transform.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> x = np.cos(2 * np.pi * 100.0 * np.arange(2048) / 1000.0)
    >>> spectrum, frequencies, _ = quelm.wsst(x, 1000.0)
    >>> rebuilt = quelm.iwsst(spectrum, frequencies)
    >>> bool(np.abs(rebuilt - x)[200:-200].max() < 0.02)
    True
    """

@overload
def iwsst(
    spectrum: npt.ArrayLike,
    frequencies: npt.ArrayLike,
    freqrange: _Band,
    *,
    scaling: _Scaling = "coefficients",
    workers: SupportsIndex = 1,
    axis: SupportsIndex = -1,
    out: npt.NDArray[np.floating[Any]] | None = None,
) -> npt.NDArray[np.floating[Any]]:
    """Inverse WSST with frequency range: reconstruct only specified frequency range

    The same weighted sum as ``iwsst(spectrum, frequencies, scaling=...)``
    (the gradient still taken over all the rows' frequencies), over the rows ``i`` with
    ``fmin <= frequencies[i] <= fmax`` only (both ends included). On a
    squeezed spectrum this pulls one component out of a signal. Only the
    band's rows are read, so the time grows with the band.

    Parameters
    ----------
    spectrum : array_like of complex or TransformResult, shape (J, T) or (C, J, T)
        Synchrosqueezed spectrum from `wsst` (also one made with
        ``freqrange``), or a stack of them; read in place as in
        ``iwsst(spectrum, frequencies)``.
    frequencies : array_like of float, shape (J,)
        The frequency axis from `wsst`, in Hz: at least one entry per row of
        ``spectrum``, ascending.
    freqrange : (float, float)
        The band ``(fmin, fmax)`` in Hz, as a tuple, a list of two numbers or
        a two-element array.
    scaling : {'coefficients', 'amplitude'}, default 'coefficients'
        The ``scaling`` `wsst` used (another one rebuilds a wrong signal).
    workers : int, default 1
        Threads; for a stack, channels are spread over them.
    axis : int, default -1
        The time axis of the rebuilt signal, the ``axis`` given to the forward
        transform: the spectrum's rows lie at ``axis`` and its columns just
        after it, and the two become the result's time axis. A result of the
        forward transform given as ``spectrum`` must have been made with the
        same ``axis``.
    out : numpy.ndarray or None, default None
        Where to write the signal (None: a new array): an array of its shape
        and dtype (float64, or float32 for a complex64 spectrum) whose
        samples are adjacent (any spacing of channels that does not make
        them overlap), written in place and returned.

    Returns
    -------
    ndarray of float64 or float32, shape (T,), (C, T) or a stack
        float32 for a complex64 or float32 spectrum.
        The band's part of the signal; all zeros when no row lies in the band
        (also when ``fmin > fmax``).

    Raises
    ------
    ValueError
        If ``frequencies`` has fewer entries than ``spectrum`` has rows or is
        not ascending, ``scaling`` is not one of the two names (message
        ``"Unknown scaling: <name>. Supported: 'coefficients', 'amplitude'"``),
        or ``workers`` is out of range.
    TypeError
        If an argument cannot be converted or ``freqrange`` does not hold
        exactly two numbers.
    MemoryError
        If the result cannot be allocated.

    See Also
    --------
    wsst : The forward transform.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> t = np.arange(2048) / fs
    >>> low, high = np.cos(2 * np.pi * 100 * t), 0.5 * np.cos(2 * np.pi * 300 * t)
    >>> spectrum, frequencies, _ = quelm.wsst(low + high, fs)
    >>> part = quelm.iwsst(spectrum, frequencies, (200.0, 400.0))
    >>> bool(np.abs(part - high)[200:-200].max() < 0.02)
    True
    """

def cwt(
    signal: npt.ArrayLike,
    sample_rate: _Float,
    wavelet: str | bytes | bytearray | tuple[str, float, float] = "amor",
    num_voices: SupportsIndex = 32,
    *,
    hop: SupportsIndex = 1,
    padding: _Padding = "periodic",
    freqrange: _Band | None = None,
    dtype: _ComplexType = None,
    workers: SupportsIndex = 1,
    octaves_below: SupportsIndex = 0,
    nan_policy: Literal["propagate", "raise"] = "propagate",
    progress: _Progress = None,
    axis: SupportsIndex = -1,
    out: _Spectrum | None = None,
) -> _Scalogram:
    """Compute the continuous wavelet transform (the WSST before squeezing)

    The analytic Morlet coefficients on the grid of `wsst`, one row per
    scale in ascending frequency: with ``X`` the DFT of the (padded) signal,
    ``W[i, n] = (1/P) sum_k X[k] psi_i[k] exp(2 pi i k n / P)`` and
    ``psi_i[k] = pi**-0.25 * sqrt(s_i / sample_rate) * exp(-(s_i w_k -
    6)**2 / 2)`` for the positive angular frequencies ``w_k`` (radians per
    sample), 0 elsewhere.

    Parameters
    ----------
    signal : array_like of float, shape (N,), (C, N) or any stack
        The real signal, or a stack of C channels (as in `wsst`).
    sample_rate : float
        Sampling frequency in Hz; finite and positive.
    wavelet : {'amor', 'morlet', 'bump', 'morse'} or ('morse', gamma, beta), default 'amor'
        The wavelet (as in `wsst`).
    num_voices : int, default 32
        Scales per octave.
    hop : int, default 1
        Samples between columns (``ceil(N / hop)`` columns).
    padding : {'periodic', 'zero', 'reflect', 'symmetric'}, default 'periodic'
        Periodic: circular on ``P = N`` points. Otherwise the signal is
        extended to ``P``, the smallest ``2**a * 3**b * 5**c * 7**d`` at
        least ``2 * N``, with ``(P - N) // 2`` samples before it, as `wsst`
        pads; the grid and the columns stay those of the N samples.
    freqrange : (float, float) or None, default None
        ``(fmin, fmax)`` in Hz: only the scales whose frequency lies within
        are computed; each row equals that row of the whole transform.
    dtype : {None, numpy.complex128, numpy.complex64}, default None
        Element type of the coefficients (None: complex128).
    workers : int, default 1
        Threads; results are bit-identical for every value.
    octaves_below : int, default 0
        Octaves of rows added below the grid's lowest row (as in `wsst`).
    nan_policy : {'propagate', 'raise'}, default 'propagate'
        What a NaN in the signal does: ``'propagate'`` lets it through (the
        cells whose frames or wavelets reach it are NaN: for `wsst` and `cwt`
        every column, since the transform is one FFT of the whole signal);
        ``'raise'`` refuses the signal with a ValueError naming the first
        NaN's index (for a Dask signal, when it is computed).
    progress : bool or callable or None, default None
        Progress of a long call: ``True`` shows a tqdm bar when tqdm is
        installed, else a percentage on stderr; a callable is called as
        ``progress(done, total)`` (blocks of the work, or channels of a
        stack) on the calling thread, first with ``done = 0`` and last with
        ``done = total``, about ten times a second in between; an exception
        it raises stops the transform and is raised by it. A dask signal
        takes none (dask's own diagnostics show its tasks).
    axis : int, default -1
        The time axis of ``signal``; any axis of a stack may be it. The result
        puts the rows (frequencies) at ``axis`` and the columns (times) just
        after it, the other axes in place: a stereo recording of shape
        ``(N, 2)`` with ``axis=0`` gives a spectrum of shape ``(R, T, 2)``.
        A time axis shorter than the window (16 samples for the wavelet
        transforms) while another axis is longer, as ``(N, 2)`` with the
        default axis, is transformed as given with a UserWarning naming the
        axis to pass.
    out : numpy.ndarray or None, default None
        Where to write the spectrum (None: a new array): an array of the
        result's shape and dtype, for example a ``numpy.memmap`` or a slice
        of a larger array, written in place without a temporary and returned
        as the result's spectrum. Its rows axis must have unit stride (as in
        a Fortran-ordered array, or a C-ordered ``(C, T, rows)`` array seen
        through ``transpose(0, 2, 1)``); columns and channels may lie at any
        spacing that gives every element memory of its own (an overlapping
        one is refused). A dask signal takes none.

    Returns
    -------
    coefficients : ndarray of complex128 or complex64, shape (J, T), (C, J, T) or a stack
        The wavelet coefficients, one row per scale (ascending frequency),
        ``ceil(N / hop)`` columns.
    frequencies : ndarray of float64, shape (J,)
        The scales' frequencies ``sample_rate * 6 / (2 pi s)`` in Hz,
        ascending: the grid of `wsst`.
    times : ndarray of float64, shape (T,)
        Column ``j`` is ``j * hop / sample_rate`` seconds.
    scales : ndarray of float64, shape (J,)
        The scales in samples, one per row (descending).

    Raises
    ------
    ValueError
        As `wsst`.
    TypeError
        If an argument cannot be converted (the message names the shape or
        dtype).
    MemoryError
        If the result cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C while the transform runs.

    See Also
    --------
    wsst : The synchrosqueezed transform on the same grid.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> x = np.cos(2 * np.pi * 100.0 * np.arange(2048) / fs)
    >>> coefficients, frequencies, times, scales = quelm.cwt(x, fs, num_voices=16)
    >>> coefficients.shape, scales.shape
    ((144, 2048), (144,))
    >>> bool(np.allclose(frequencies, fs * 6 / (2 * np.pi * scales)))
    True
    >>> round(float(frequencies[np.abs(coefficients[:, 1024]).argmax()]), 1)
    99.5
    """

def ridges(
    spectrum: npt.ArrayLike | TransformResult,
    frequencies: npt.ArrayLike | None = None,
    penalty: _Float = 1.0,
    num_ridges: SupportsIndex = 1,
    num_bins: SupportsIndex = 4,
    workers: SupportsIndex = 1,
    *,
    band: _Band | None = None,
    sample_rate: _Float | None = None,
    hop: SupportsIndex | None = None,
) -> Ridges:
    """Follow the strongest components of a spectrum through time.

    A ridge is one row per column. Its energies are log-energies relative to
    each column's strongest cell: with ``P = abs(spectrum)**2``,
    ``E[k, n] = log(max(P[k, n] / max(P[:, n]), 1e-12) / 1e-12)``, from 0
    (120 dB or more below the column's strongest cell, or empty) to 27.6 (the
    strongest). A gain that varies along time changes none of them, so the
    quiet parts of a recording weigh as much as its loud parts, and
    ``penalty`` does not depend on the signal's unit. Each ridge ``r``
    maximises::

        sum(E[r[n], n] for every n) - penalty * sum((r[n] - r[n-1])**2 for n >= 1)

    found exactly, by dynamic programming over every row, in a time that
    grows with rows times columns. Ridges are found one after the other,
    strongest first: once a ridge is found, the cells within ``num_bins``
    rows of it count as empty for the ridges after it. So found, the first
    ridge follows whichever component is the loudest at the time and jumps
    where their loudness crosses; with a penalty, each ridge is then given
    back its own component: wherever two ridges meet (change order or come
    within ``num_bins + 1`` rows), each keeps the component whose course
    (slope and row, over up to 1024 columns on either side) it was following, so that it follows one component through
    loudness crossings and through crossings in frequency at different
    chirp rates, and its mode rebuilds that component alone. Where the
    spectrum does not show the two apart (the wavelet transform blurs two
    chirps near their crossing, and a ridge then sits between them or leaves
    for an empty row), a ridge that keeps one straight course on both sides
    is held to it across: its stretches more than a row off that course are
    drawn straight between the columns on it. Cells that are not
    finite (from NaN in the signal) count as empty, so a ridge bridges a gap.
    The maximum of each column is taken over the cells a ridge may use, so a
    later ridge follows a component however much quieter than the earlier
    ones it is. The logarithm is computed to within a few units in the last
    place of ``log`` (float32 ones for a complex64 spectrum).

    A ridge's frequency is finer than its row when the sample rate is known
    (``sample_rate``, or the transform's result given as ``spectrum``). Both
    transforms keep each component's phase in its cells, so the sum ``z[n]``
    of the cells within ``num_bins`` rows of the ridge (its mode before the
    real part is taken) turns by ``2*pi*f*hop/sample_rate`` per column for a
    component of ``f`` Hz. The frequency in column ``n`` is the angle of
    ``z[n+1]*conj(z[n]) + z[n]*conj(z[n-1])`` (one term at either end) over
    ``2*pi*hop/sample_rate``, the whole turns a hop may hold counted as the
    ridge row's frequency has them, and kept within the band of the mode's
    rows (half a row beyond its outer rows, within the axis). The rows alone
    place a component to within half a row, as the squeezing puts a tone into
    one row; the phase places a tone or a slowly gliding component to a
    small fraction of one. A column with no energy near the ridge keeps its
    row's frequency.

    Parameters
    ----------
    spectrum : array_like of complex, shape (R, N), or a TransformResult
        A spectrum from `fsst` or `wsst` (any time-frequency matrix with rows
        as frequencies works), or their result itself, which brings its own
        frequencies: ``ridges(result)`` is ``result.ridges()``, stacks
        included (an array must be one spectrum). A complex128 or
        complex64 array in Fortran order, as they return it, is read in
        place; a complex64 (or float32) one has its energies made in float32
        (the programme's sums stay in double), which gives the same rows as
        complex128 on clear components. A dask array,
        chunked along time (a spectrum too long to hold, read back from Zarr
        for example), gives lazy dask arrays with exactly the same rows:
        computing them reads the spectrum one chunk at a time, in order, once
        per ridge, and holds the programme's back-pointers only for the
        columns whose row is not yet settled.
    frequencies : array_like of float, shape (R,), optional
        The frequency axis returned with it, in Hz: at least one entry per row,
        ascending. Needed for an array; a result's own is used when left out
        (and checked against it when given).
    penalty : float, default 1.0
        The price of a jump, per squared row, in nepers of energy (one neper
        is a factor e, 4.3 dB); zero or positive. 0 takes each column's
        strongest row, which may hop between components of similar strength;
        about 1 keeps a ridge on its component (a jump of ``d`` rows must then
        gain ``d**2`` nepers over the columns it changes), 1 to 10 work
        alike on most recordings, larger values stiffen it, and anything
        above ``27.6 * N`` (``inf`` too) keeps it on one row.
    num_ridges : int, default 1
        How many ridges; at least 1, and no more than the rows allow:
        ``(num_ridges - 1) * (2 * num_bins + 1) + 1 <= R``.
    num_bins : int, default 4
        Rows on each side of a ridge that the ridges after it may not use
        (the same ``num_bins`` given to `ifsst_modes` or `iwsst_modes`
        rebuilds each component from those rows); zero or positive. Four rows
        hold what a component spreads over in either transform yet keep
        components a dozen rows apart separate.
    workers : int, default 1
        Threads, as in ``scipy.fft``: 1 starts no thread, ``-1`` uses every
        core. Each ridge's programme runs on one thread; the others prepare
        the energies it reads. The result is the same for any value.
    band : (float, float), optional
        ``(fmin, fmax)`` in Hz: the ridges are searched only among the rows
        with ``fmin <= f <= fmax`` (both ends included), as if the spectrum
        held those rows alone (each column's maximum is theirs, and
        ``num_ridges`` must fit in them); the rows returned are those of the
        whole axis, ready for the mode functions.
    sample_rate : float, optional
        The signal's sample rate in Hz, for frequencies finer than a row.
        Taken from ``spectrum`` when it is a transform's result (a different
        value is refused). Without it the frequencies are the rows' own.
    hop : int, optional
        Samples between columns, as the spectrum was made (default 1); only
        with ``sample_rate``, and taken from a result as ``sample_rate`` is.

    Returns
    -------
    Ridges
        A named tuple ``(rows, frequencies)``:

        rows : ndarray of int64, shape (num_ridges, N)
            ``rows[j, n]`` is the row of ridge ``j`` in column ``n``; ridge 0
            is the one the strongest path follows longest. For a dask
            spectrum, a dask array chunked along time as the spectrum (and so
            is ``frequencies``).
        frequencies : ndarray of float64, shape (num_ridges, N)
            The same ridges in Hz: finer than a row with a sample rate, else
            ``frequencies[rows]`` of the axis given.

    Raises
    ------
    ValueError
        If ``penalty`` is negative or NaN, ``num_ridges`` is below 1 or more
        than the rows allow, ``num_bins`` is negative, ``frequencies`` has
        fewer entries than ``spectrum`` has rows or is not ascending (or is
        not a result's own axis), ``band`` holds no row or has ``fmin >
        fmax``, ``workers`` is 0 or below minus the number of cores, or a
        dask spectrum has unknown chunk sizes; if ``sample_rate`` is not
        finite and positive, ``hop`` is below 1, or either differs from the
        result's.
    TypeError
        If an argument cannot be converted (a float ``num_ridges``, say), the
        spectrum does not hold numbers (strings, objects), the frequencies
        are complex, an array is given without its frequencies, or ``hop``
        is given without ``sample_rate`` for a spectrum that is not a result.
    MemoryError
        If the programme's table (one entry per cell: 1 byte up to 256 rows,
        2 up to 65536, 4 beyond) cannot be allocated.
    KeyboardInterrupt
        On Ctrl-C while it runs (the interpreter lock is released).

    See Also
    --------
    ifsst_modes, iwsst_modes : Rebuild each ridge's component.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> t = np.arange(4000) / fs
    >>> chirp = np.cos(2 * np.pi * (20 * t + 3.75 * t**2))   # 20 Hz rising to 50 Hz
    >>> tone = np.cos(2 * np.pi * 80 * t)
    >>> window = quelm.windows.hann(256)
    >>> spectrum, frequencies, _ = quelm.fsst(chirp + tone, fs, window)
    >>> rows, ridge_hz = quelm.ridges(spectrum, frequencies, penalty=1.0, num_ridges=2)
    >>> rows.shape, sorted(ridge_hz[:, 2000].round().tolist())     # rows 3.9 Hz apart
    ((2, 4000), [35.0, 78.0])
    >>> ridge_hz = quelm.ridges(spectrum, frequencies, 1.0, 2, sample_rate=fs).frequencies
    >>> sorted(ridge_hz[:, 2000].round(1).tolist())
    [35.0, 80.0]
    >>> result = quelm.fsst(chirp + tone, fs, window)
    >>> rows, ridge_hz = quelm.ridges(result, penalty=1.0, band=(60, 100))
    >>> ridge_hz[:, 2000].round(1).tolist()
    [80.0]
    """

def ifsst_modes(
    spectrum: npt.ArrayLike,
    window: npt.ArrayLike,
    ridge_rows: npt.ArrayLike,
    num_bins: SupportsIndex = 4,
    workers: SupportsIndex = 1,
    *,
    fft_size: SupportsIndex | None = None,
) -> npt.NDArray[np.floating[Any]]:
    """Rebuild each component of a Fourier synchrosqueezed spectrum along its ridge.

    Mode ``j`` is `ifsst` restricted, in each column ``n``, to the rows
    ``ridge_rows[j, n] - num_bins`` to ``ridge_rows[j, n] + num_bins``
    (clipped to the spectrum), with the same row weights as `ifsst`. Modes of
    ridges closer than ``2 * num_bins + 1`` rows share those cells.

    Parameters
    ----------
    spectrum : array_like of complex, shape (R, N)
        Synchrosqueezed spectrum from `fsst` (read in place when complex128
        or complex64 in Fortran order; a complex64 or float32 one is summed
        in float32), or the result of `fsst` or `stft` itself, whose
        window and ``fft_size`` are then checked against those given.
    window : array_like of float, shape (L,) or (L, 1)
        The analysis window given to `fsst` (``R == L//2 + 1``, not zero at
        sample ``L//2``).
    ridge_rows : array_like of int, shape (num_ridges, N) or (N,)
        Rows of the ridges, as `ridges` returns them; a one-dimensional array
        is one ridge. Integers from 0 to ``R - 1``.
    num_bins : int, default 4
        Rows taken on each side of the ridge; zero or positive.
    workers : int, default 1
        Threads, as in `ridges`; the result is the same for any value.
    fft_size : int, optional
        The ``fft_size`` given to `fsst`, as in `ifsst` (``R == fft_size//2 + 1``).

    Returns
    -------
    ndarray of float64 or float32, shape of ``ridge_rows``
        One signal per ridge (C order: each mode's samples are contiguous);
        float32 for a complex64 or float32 spectrum, as the inverse gives.
        For a dask spectrum, a lazy dask array of that dtype chunked along
        time as the spectrum.

    Raises
    ------
    ValueError
        As `ifsst`; if ``ridge_rows`` does not have one column per column of
        ``spectrum``, holds a row outside 0 to ``R - 1`` (the message names
        the first one and where it is), or has more than two dimensions; if
        ``num_bins`` is negative or ``workers`` invalid.
    TypeError
        If ``ridge_rows`` does not hold integers, the spectrum does not hold
        numbers (strings, objects), or another argument cannot be converted.
    MemoryError
        If the result cannot be allocated.

    See Also
    --------
    ridges : Find the ridges.
    ifsst : The whole or band inverse.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> t = np.arange(4000) / fs
    >>> chirp = np.cos(2 * np.pi * (20 * t + 3.75 * t**2))
    >>> tone = np.cos(2 * np.pi * 80 * t)
    >>> window = quelm.windows.hann(256)
    >>> spectrum, frequencies, _ = quelm.fsst(chirp + tone, fs, window)
    >>> rows, _ = quelm.ridges(spectrum, frequencies, penalty=1.0, num_ridges=2)
    >>> modes = quelm.ifsst_modes(spectrum, window, rows)
    >>> chirp_mode = modes[np.argmin(rows[:, 2000])]
    >>> bool(np.abs(chirp_mode - chirp)[256:-256].max() < 0.1)
    True
    """

def iwsst_modes(
    spectrum: npt.ArrayLike,
    frequencies: npt.ArrayLike,
    ridge_rows: npt.ArrayLike,
    num_bins: SupportsIndex = 4,
    workers: SupportsIndex = 1,
    *,
    scaling: _Scaling = "coefficients",
) -> npt.NDArray[np.floating[Any]]:
    """Rebuild each component of a wavelet synchrosqueezed spectrum along its ridge.

    Mode ``j`` is `iwsst` restricted, in each column ``n``, to the rows
    ``ridge_rows[j, n] - num_bins`` to ``ridge_rows[j, n] + num_bins``
    (clipped to the spectrum), with the same row weights as `iwsst` for the
    same ``scaling`` (the gradient taken over the whole axis; a one-row
    spectrum gives its real part).

    Parameters
    ----------
    spectrum : array_like of complex, shape (J, N)
        Synchrosqueezed spectrum from `wsst` (read in place when complex128
        or complex64 in Fortran order; a complex64 or float32 one is summed
        in float32), or the result of `wsst` or `cwt` itself, whose
        frequencies and ``scaling`` are then checked against those given.
    frequencies : array_like of float, shape (J,)
        The frequency axis from `wsst`, in Hz: at least one entry per row,
        ascending.
    ridge_rows : array_like of int, shape (num_ridges, N) or (N,)
        Rows of the ridges, as `ridges` returns them; a one-dimensional array
        is one ridge. Integers from 0 to ``J - 1``.
    num_bins : int, default 4
        Rows taken on each side of the ridge; zero or positive.
    workers : int, default 1
        Threads, as in `ridges`; the result is the same for any value.
    scaling : {'coefficients', 'amplitude'}, default 'coefficients'
        The ``scaling`` `wsst` used (another one rebuilds wrong modes).

    Returns
    -------
    ndarray of float64 or float32, shape of ``ridge_rows``
        One signal per ridge (C order: each mode's samples are contiguous);
        float32 for a complex64 or float32 spectrum, as the inverse gives.
        For a dask spectrum, a lazy dask array of that dtype chunked along
        time as the spectrum.

    Raises
    ------
    ValueError
        As `iwsst`; if ``ridge_rows`` does not have one column per column of
        ``spectrum``, holds a row outside 0 to ``J - 1``, or has more than two
        dimensions; if ``num_bins`` is negative or ``workers`` invalid; for an
        unknown ``scaling``.
    TypeError
        If ``ridge_rows`` does not hold integers, the spectrum does not hold
        numbers (strings, objects) or the frequencies are complex, or another
        argument cannot be converted.
    MemoryError
        If the result cannot be allocated.

    See Also
    --------
    ridges : Find the ridges.
    iwsst : The whole or band inverse.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> fs = 1000.0
    >>> t = np.arange(4000) / fs
    >>> chirp = np.cos(2 * np.pi * (20 * t + 3.75 * t**2))
    >>> tone = np.cos(2 * np.pi * 80 * t)
    >>> spectrum, frequencies, _ = quelm.wsst(chirp + tone, fs)
    >>> rows, _ = quelm.ridges(spectrum, frequencies, penalty=1.0, num_ridges=2)
    >>> modes = quelm.iwsst_modes(spectrum, frequencies, rows)
    >>> error = (modes[np.argmax(rows[:, 2000])] - tone)[256:-256]
    >>> bool(np.sum(tone[256:-256] ** 2) > 100 * np.sum(error**2))   # better than 20 dB
    True
    """

def show_config(
    mode: Literal["stdout", "dicts"] = "stdout",
) -> dict[str, dict[str, Any]] | None:
    """Print what this build of quelm is made of, as `numpy.show_config` does.

    The version of quelm and the compiler it was built with; the FFTW it runs
    on, in double and single precision, and the library files the process
    loaded (inside the wheel's ``quelm.libs`` for a wheel from PyPI); the SIMD
    instructions the build may use (baseline) and those this CPU offers
    (found; FFTW picks among its own kernels at run time); the Python and
    NumPy the module was built with and those it runs on (a build in an
    isolated environment has no NumPy: none is needed to build, the module
    reaches NumPy's C API when imported); and the number of workers
    ``workers=-1`` stands for (the cores this process may run on). Attach it
    to a bug report.

    Parameters
    ----------
    mode : {'stdout', 'dicts'}, default 'stdout'
        ``'stdout'`` prints the report; ``'dicts'`` returns it instead, as a
        dict of sections (``'quelm'``, ``'FFTW'``, ``'SIMD'``, ``'Python'``,
        ``'NumPy'``, ``'workers'``), each a dict of entries.

    Returns
    -------
    None or dict
        Nothing when printing; the report with ``mode='dicts'``.

    Raises
    ------
    ValueError
        For another ``mode``.
    TypeError
        If ``mode`` is not a string.

    Examples
    --------
    >>> import quelm
    >>> config = quelm.show_config(mode="dicts")
    >>> config["quelm"]["version"] == quelm.__version__
    True
    >>> config["FFTW"]["double"].startswith("fftw-3")
    True
    """
