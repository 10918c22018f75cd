"""TransformResult.plot: a spectrum drawn with no more cells than the axes have pixels.

Each drawn cell is the largest magnitude of a block of the spectrum's cells (whole columns, and
whole rows where rows outnumber the pixels), so a component one cell wide stays visible however
many columns share a pixel. The blocks are read a few million cells at a time, so a spectrum of
any length is drawn without a second copy of it.

Fourier rows are evenly spaced: the cells are one image (`imshow`). Wavelet rows are evenly spaced
in log frequency, which an image on a logarithmic axis cannot show: they are one `pcolormesh` of
the blocks, each drawn over the span of the cells it holds.

Matplotlib is imported here, when a picture is drawn, never with the package.
"""

from __future__ import annotations

import math

from ._result import FOURIER, WAVELET

# The constant C of the wavelet inverse x = C sum_i Re T[i] g_i / sqrt(f_i) (src/wavelets.hpp).
RECONSTRUCTION_CONSTANT = 6.443113462726379

# Cells read at once: about 16 MB of float64 magnitudes.
_CELLS_PER_READ = 1 << 21


def block_size(count, pixels):
    """The cells per block along an axis of `count` cells drawn on `pixels` pixels."""
    return max(1, -(-count // max(1, pixels)))


def column_peaks(block, column_block):
    """The largest magnitude of each `column_block` columns of a (rows, columns) block (the last
    may hold fewer), as float64 (blocks, rows). NaN cells are left out of their block's maximum
    (a block of NaN alone is NaN)."""
    import numpy as np

    rows, columns = block.shape
    # The magnitudes (columns, rows) in C order, so that each block's maximum is an
    # element-wise maximum of whole rows of them.
    magnitude = np.abs(np.asarray(block).T)
    whole = columns // column_block
    out = np.empty((-(-columns // column_block), rows))
    if whole:
        out[:whole] = np.fmax.reduce(
            magnitude[:whole * column_block].reshape(whole, column_block, rows), axis=1)
    if whole < out.shape[0]:  # the last, partial block
        out[whole] = np.fmax.reduce(magnitude[whole * column_block:], axis=0)
    return out


def peaks(spectrum, first, last, column_block, row_block, row_weights=None):
    """The largest magnitude of each block of `column_block` columns by `row_block` rows of
    spectrum[first:last + 1] (the last block of each axis may hold fewer), times `row_weights`
    (one per row of that range) when given, as float64 (rows, columns) ordered as drawn."""
    import numpy as np

    rows = last - first + 1
    columns = spectrum.shape[-1]
    drawn = -(-columns // column_block)
    # Whole blocks of columns per read.
    per_read = max(1, _CELLS_PER_READ // max(1, rows * column_block))
    if _is_dask(spectrum):
        # Each chunk computed once: chunks of whole blocks, each task its blocks' maxima.
        lazy = spectrum[first:last + 1].rechunk({0: -1, 1: per_read * column_block})
        out = lazy.map_blocks(
            lambda block: column_peaks(block, column_block).T, dtype=np.float64,
            chunks=((rows,), tuple(-(-c // column_block) for c in lazy.chunks[1]))
        ).compute().T
    else:
        out = np.empty((drawn, rows))
        for start in range(0, drawn, per_read):
            stop = min(drawn, start + per_read)
            left, right = start * column_block, min(columns, stop * column_block)
            out[start:stop] = column_peaks(spectrum[first:last + 1, left:right], column_block)
    if row_weights is not None:
        out *= row_weights
    if row_block > 1:
        whole = rows // row_block
        parts = [np.fmax.reduce(out[:, :whole * row_block].reshape(drawn, whole, row_block),
                                axis=2)] if whole else []
        if whole * row_block < rows:
            parts.append(np.fmax.reduce(out[:, whole * row_block:], axis=1)[:, None])
        out = np.concatenate(parts, axis=1) if len(parts) > 1 else parts[0]
    return out.T


def _is_dask(array):
    import sys

    module = sys.modules.get("dask.array")
    return module is not None and isinstance(array, module.Array)


def amplitude_weights(frequencies):
    """The factor that turns each row of a coefficient-scaled wavelet spectrum into amplitude:
    the wavelet inverse's row weight C g_i / sqrt(f_i), g the gradient of the frequencies (a
    tone a cos(2 pi f t) on row i reads about a / weight_i there: x = sum_i weight_i Re T[i])."""
    import numpy as np

    frequencies = np.asarray(frequencies, dtype=np.float64)
    if frequencies.size < 2:
        return np.ones(frequencies.size)
    return RECONSTRUCTION_CONSTANT * np.gradient(frequencies) / np.sqrt(frequencies)


def row_edges(result):
    """The edges of the rows' cells in Hz, one more than the rows: halfway between neighbouring
    rows (in log frequency for the wavelet grids) and half a row beyond the ends."""
    import numpy as np

    frequencies = np.asarray(result.frequencies, dtype=np.float64)
    count = frequencies.size
    if result.kind in WAVELET:
        if count >= 2:
            logs = np.log(frequencies)
            half = (logs[-1] - logs[0]) / (count - 1) / 2
        else:
            logs = np.log(frequencies)
            half = math.log(2.0) / (2 * (result.num_voices or 1))
        inner = (logs[1:] + logs[:-1]) / 2
        return np.exp(np.concatenate([[logs[0] - half], inner, [logs[-1] + half]]))
    if count >= 2:
        half = (frequencies[-1] - frequencies[0]) / (count - 1) / 2
    else:
        half = result.sample_rate / (result.fft_size or 2) / 2
    inner = (frequencies[1:] + frequencies[:-1]) / 2
    return np.concatenate([[frequencies[0] - half], inner, [frequencies[-1] + half]])


def _hertz(value):
    for unit, size in (("MHz", 1e6), ("kHz", 1e3)):
        if abs(value) >= size:
            return f"{value / size:.4g} {unit}"
    return f"{value:.4g} Hz"


def _window_name(window):
    """hann(512) for a window of the package's own, else '512-sample window'."""
    import numpy as np

    from . import windows

    length = len(window)
    for name in ("hann", "hamming", "kaiser", "gaussian"):
        if np.array_equal(getattr(windows, name)(length), window):
            return f"{name}({length})"
    return f"{length}-sample window"


def title(result):
    """What made the result, short: 'fsst, hann(512), fs 16 kHz'."""
    parts = [result.kind]
    if result.kind in FOURIER:
        parts.append(_window_name(result.window))
        if result.fft_size is not None and result.fft_size != len(result.window):
            parts.append(f"fft {result.fft_size}")
    else:
        wavelet = result.wavelet
        if isinstance(wavelet, tuple):
            wavelet = f"{wavelet[0]}({', '.join(f'{v:g}' for v in wavelet[1:])})"
        parts.append(f"{wavelet}, {result.num_voices} voices")
    parts.append(f"fs {_hertz(result.sample_rate)}")
    if result.hop not in (None, 1):
        parts.append(f"hop {result.hop}")
    if result.order not in (None, 1):
        parts.append(f"order {result.order}")
    if result.kind == "wsst" and result.scaling == "amplitude":
        parts.append("amplitude scaling")
    return ", ".join(parts)


def _pixels(ax, max_cells):
    """(columns, rows) of cells drawn at most: `max_cells`, else the axes' size in pixels."""
    if max_cells is not None:
        try:
            columns, rows = max_cells
            columns, rows = int(columns), int(rows)
        except (TypeError, ValueError):
            raise TypeError(f"max_cells must be a pair (columns, rows) of integers, got "
                            f"{max_cells!r}") from None
        if columns < 1 or rows < 1:
            raise ValueError(f"max_cells must be at least (1, 1), got {max_cells!r}")
        return columns, rows
    box = ax.get_window_extent()
    return max(1, math.ceil(box.width)), max(1, math.ceil(box.height))


def draw(result, spectrum, ax, *, scale, dynamic_range, fmin, fmax, colorbar, title_text,
         amplitudes, max_cells, ridges, channel, cmap, kwargs):
    import numpy as np

    if scale not in ("db", "linear"):
        raise ValueError(f"scale must be 'db' or 'linear', got {scale!r}")
    dynamic_range = float(dynamic_range)
    if scale == "db" and not dynamic_range > 0:
        raise ValueError(f"dynamic_range must be positive (dB), got {dynamic_range!r}")
    rows, columns = spectrum.shape[-2:]
    if rows == 0 or columns == 0:
        raise ValueError(f"there is nothing to draw: the spectrum of shape {spectrum.shape} has "
                         f"no {'rows' if rows == 0 else 'columns'}")
    frequencies = np.asarray(result.frequencies, dtype=np.float64)
    low = -math.inf if fmin is None else float(fmin)
    high = math.inf if fmax is None else float(fmax)
    if not low <= high:
        raise ValueError(f"fmin must not be above fmax, got fmin={fmin!r}, fmax={fmax!r}")
    inside = np.flatnonzero((frequencies[:rows] >= low) & (frequencies[:rows] <= high))
    if inside.size == 0:
        raise ValueError(f"no row lies between fmin={fmin!r} and fmax={fmax!r} Hz (the rows "
                         f"span {frequencies[0]:g} to {frequencies[rows - 1]:g} Hz)")
    first, last = int(inside[0]), int(inside[-1])

    if ax is None:
        import matplotlib.pyplot as plt

        ax = plt.gca()
    wavelet = result.kind in WAVELET
    weighted = wavelet and amplitudes and result.scaling != "amplitude"
    weights = amplitude_weights(frequencies[:rows])[first:last + 1] if weighted else None

    most_columns, most_rows = _pixels(ax, max_cells)
    column_block = block_size(columns, most_columns)
    row_block = block_size(last - first + 1, most_rows)
    values = peaks(spectrum, first, last, column_block, row_block, weights)

    if scale == "db":
        with np.errstate(invalid="ignore"):
            peak = float(np.nanmax(values)) if not np.isnan(values).all() else 0.0
        if peak > 0 and math.isfinite(peak):
            floor = peak * 10.0 ** (-dynamic_range / 20.0)
            with np.errstate(divide="ignore", invalid="ignore"):
                values = 20.0 * np.log10(np.fmax(values, floor) / peak)
        else:
            values = np.full(values.shape, -dynamic_range)
        kwargs.setdefault("vmin", -dynamic_range)
        kwargs.setdefault("vmax", 0.0)

    # The cells' edges: the columns' and rows' of the whole spectrum, every block's own.
    step = result.hop / result.sample_rate
    times = result.times
    left = float(times[0]) - step / 2
    right = float(times[columns - 1]) + step / 2
    edges = row_edges(result)
    bottom, top = float(edges[first]), float(edges[last + 1])
    if wavelet:
        drawn_columns = values.shape[1]
        x = left + np.arange(drawn_columns + 1) * (column_block * step)
        x[-1] = right
        y = np.append(edges[first:last + 1:row_block], top)
        kwargs.setdefault("rasterized", True)
        picture = ax.pcolormesh(x, y, values, cmap=cmap, shading="flat", **kwargs)
        ax.set_yscale("log")
        # Hz as numbers (200, 500, 1000), not powers of ten.
        from matplotlib.ticker import LogFormatter

        ax.yaxis.set_major_formatter(LogFormatter())
        ax.yaxis.set_minor_formatter(LogFormatter(minor_thresholds=(2, 0.5)))
    else:
        # Blocks of equal size: the image spans them whole, and the limits cut the last ones
        # to the spectrum's edges.
        width = values.shape[1] * column_block * step
        height = values.shape[0] * row_block * (edges[1] - edges[0] if edges.size > 1 else 1.0)
        kwargs.setdefault("interpolation", "nearest")
        kwargs.setdefault("aspect", "auto")
        picture = ax.imshow(values, origin="lower", extent=(left, left + width, bottom,
                                                            bottom + height),
                            cmap=cmap, **kwargs)
    ax.set_xlabel("time (s)")
    ax.set_ylabel("frequency (Hz)")
    ax.set_title(title(result) if title_text is None else title_text)
    if ridges is not None:
        _draw_ridges(ax, result, ridges, channel, frequencies)
    ax.set_xlim(left, right)
    ax.set_ylim(bottom, top)
    if colorbar:
        if scale == "db":
            label = "dB below the peak"
        elif wavelet and (weighted or result.scaling == "amplitude"):
            label = "amplitude"
        else:
            label = "magnitude"
        ax.figure.colorbar(picture, ax=ax, label=label)
    return picture


def _draw_ridges(ax, result, ridges, channel, frequencies):
    import numpy as np

    from ._result import ridge_rows_of

    rows = ridge_rows_of(ridges)
    # Ridges as `ridges` returns them are drawn at their own frequencies (finer than a row);
    # rows alone at their rows'.
    hertz = None if rows is ridges else np.asarray(ridges[1])
    rows = np.asarray(rows)
    if rows.ndim > 2:
        index = (channel,) if isinstance(channel, int) else tuple(channel or ())
        rows = rows[index]
        hertz = None if hertz is None else hertz[index]
    times = result.times
    rows = np.atleast_2d(rows)
    hertz = frequencies[rows] if hertz is None else np.atleast_2d(hertz)
    for j, ridge_hz in enumerate(hertz):
        ax.plot(times, ridge_hz, color="cyan", lw=0.8, ls="--", alpha=0.8, label=f"ridge {j}")
