"""Dask arrays in, Dask arrays out: the transforms, inverses and mode functions on recordings
chunked along time.

A forward transform becomes one task or more per chunk of the signal, each making a run of that
chunk's columns of about dask's ``array.chunk-size`` bytes: the task reads the samples of its
columns plus the halo its window or its longest wavelet needs (from the neighbouring chunks, or
from the other end of the signal for periodic padding) and computes exactly those columns of the
whole transform (``quelm._core._*_part``). The inverses and the mode functions work column by
column, so they map over the spectrum's chunks of columns. Nothing is computed until the caller
asks; each task holds one chunk of columns, so the memory is bounded by array.chunk-size x
workers, whatever the signal's chunks.
"""

import functools
import math
import warnings

import numpy as np

import dask
import dask.array as da

from . import _core, _dask_ridges


def is_dask_array(value):
    return isinstance(value, da.Array)


# ---------------------------------------------------------------------------------------------
# Checks and layout


def _time_chunks(array, name):
    chunks = array.chunks[-1]
    if any(math.isnan(c) for c in chunks):
        raise ValueError(
            f"{name} has unknown chunk sizes along time; call {name}.compute_chunk_sizes() first"
        )
    return chunks


def _signal(signal):
    if signal.ndim not in (1, 2):
        raise TypeError(
            f"signal must be one-dimensional or a (channels, samples) stack, got a dask array "
            f"of shape {signal.shape}"
        )
    if np.issubdtype(signal.dtype, np.complexfloating) or not (
        np.issubdtype(signal.dtype, np.floating) or np.issubdtype(signal.dtype, np.integer)
    ):
        raise TypeError(f"signal must hold real numbers, got a dask array of dtype {signal.dtype}")
    _time_chunks(signal, "signal")
    signal = signal.astype(np.float64)
    if signal.ndim == 2 and signal.numblocks[0] > 1:
        # Every task reads all the channels of its columns.
        signal = signal.rechunk({0: -1})
    return signal


def _fit_halo(signal, halo, name):
    """Chunks shorter than the halo are merged: a task then reads at most its two neighbours."""
    chunks = _time_chunks(signal, "signal")
    if len(chunks) > 1 and min(chunks[:-1]) < halo:
        size = max(halo, max(chunks))
        warnings.warn(
            f"quelm.{name}: chunks of fewer than the halo of {halo} samples are rechunked to "
            f"{size} samples along time",
            stacklevel=3,
        )
        signal = signal.rechunk({signal.ndim - 1: size})
    return signal


def _column_bounds(chunks, hop):
    """The columns each chunk of samples holds: column j belongs to sample j * hop."""
    bounds = []
    start = 0
    for size in chunks:
        stop = start + size
        bounds.append(((start + hop - 1) // hop, (stop + hop - 1) // hop))
        start = stop
    return bounds


def _samples(signal, begin, end, total, periodic, mirrored):
    """Positions begin .. end - 1 of the signal as a dask array: wrapped from the other end for
    periodic padding, else clipped to the signal (the core derives the padding from what it
    gets; mirrored paddings need the mirror images of the positions beyond the ends)."""
    if periodic:
        pieces = []
        position = begin
        while position < end:
            base = position // total * total
            stop = min(end, base + total)
            pieces.append(signal[..., position - base : stop - base])
            position = stop
        return (pieces[0] if len(pieces) == 1 else da.concatenate(pieces, axis=-1)), begin
    if mirrored:
        if begin < 0:
            end = max(end, 1 - begin)
        if end > total:
            begin = min(begin, total - 1 - (end - total))
    begin = max(begin, 0)
    end = min(end, total)
    return signal[..., begin:end], begin


# ---------------------------------------------------------------------------------------------
# Forward transforms
#
# The task functions are functions of the module (or partials of them), never closures, so that
# the arrays, and the results holding them, pickle.


def _run_part(compute, samples, part, thresholds, dtype):
    """One task: every channel's columns of the part."""
    samples = np.asarray(samples, dtype=np.float64)
    floors = np.broadcast_to(np.nan if thresholds is None else thresholds, samples.shape[:-1])
    if samples.ndim == 1:
        return compute(samples, part, float(floors))
    spectra = [compute(samples[c], part, float(floors[c])) for c in range(samples.shape[0])]
    return np.stack(spectra) if spectra else np.zeros((0, 0, part[3]), dtype=dtype)


def _part_columns(samples, part, floor, transform):
    return transform._part(samples, part, floor)


def _columns_per_task(bytes_per_column, halo, hop):
    """The most columns a task makes: about dask's array.chunk-size of spectrum (the setting
    Dask users bound their memory with), but never fewer than span the halo, which every task
    reads and transforms again."""
    if bytes_per_column == 0:
        return None
    budget = dask.utils.parse_bytes(dask.config.get("array.chunk-size"))
    return max(1, int(budget) // bytes_per_column, -(-halo // hop))


def _runs(first, end, most):
    """Columns first .. end - 1 as nearly equal runs of at most `most` columns."""
    count = 1 if most is None else -(-(end - first) // most)
    bounds = [first + (end - first) * i // count for i in range(count + 1)]
    return list(zip(bounds[:-1], bounds[1:]))


def _chunked_transform(signal, name, compute, rows, dtype, hop, halo_before, halo_after,
                       periodic, mirrored, thresholds, single=False):
    total = signal.shape[-1]
    if single:
        if signal.numblocks[-1] > 1:
            warnings.warn(
                f"quelm.{name}: the longest wavelet spans the signal, so it is computed as one "
                f"chunk of {total} samples",
                stacklevel=3,
            )
        signal = signal.rechunk({signal.ndim - 1: -1})
    else:
        signal = _fit_halo(signal, max(halo_before, halo_after), name)
    chunks = _time_chunks(signal, "signal")
    lead = signal.shape[:-1]
    # A chunk of the signal may give several chunks of columns. Not when the longest wavelet
    # spans the signal: each task would transform the whole signal again.
    channels = math.prod(lead)
    most = None if single else _columns_per_task(channels * rows * dtype.itemsize,
                                                 halo_before + halo_after, hop)
    blocks = []
    for chunk_first, chunk_end in _column_bounds(chunks, hop):
        if chunk_end == chunk_first:
            continue
        for first, end in _runs(chunk_first, chunk_end, most):
            columns = end - first
            begin = first * hop - halo_before
            stop = (end - 1) * hop + halo_after + 1
            if single:
                begin, stop = 0, total
            samples, offset = _samples(signal, begin, stop, total, periodic, mirrored)
            part = (offset, total, first, columns)
            task = dask.delayed(_run_part)(compute, samples, part, thresholds, dtype)
            blocks.append(da.from_delayed(task, shape=lead + (rows, columns), dtype=dtype))
    if not blocks:
        return da.zeros(lead + (rows, 0), dtype=dtype)
    return blocks[0] if len(blocks) == 1 else da.concatenate(blocks, axis=-1)


def _thresholds(signal, threshold, divisor):
    """The threshold given, else the default: 1e-6 of each channel's largest finite absolute
    sample over `divisor` (sqrt(sample_rate) for wsst, 1 for fsst), as the core's; None for a
    plain transform (divisor None)."""
    if divisor is None:
        return None
    if threshold is not None:
        return threshold
    magnitude = da.fabs(signal)
    peaks = 1e-6 * da.where(da.isfinite(magnitude), magnitude, 0.0).max(axis=-1) / divisor
    # One node that every task reads, rather than the reduction's graph in each task.
    return dask.delayed(np.asarray, pure=True)(peaks)


def transform(transform, signal):
    """The lazy spectrum of `transform` (a quelm.FSST, STFT, WSST or CWT) of a Dask signal, with
    its frequencies and times (and a CWT's scales): the object gives the grid, the halo and
    each part's columns."""
    signal = _signal(signal)
    total = signal.shape[-1]
    # The grid, and every value checked, before anything is computed.
    frequencies = transform.frequencies(total)
    before, after, single = transform._halo(total)
    dtype = np.dtype(transform.dtype or np.complex128)
    thresholds = _thresholds(signal, getattr(transform, "threshold", None),
                             transform._default_threshold_divisor())
    compute = functools.partial(_part_columns, transform=transform)
    padding = transform.padding
    spectrum = _chunked_transform(signal, transform.kind, compute, len(frequencies), dtype,
                                  transform.hop, before, after, padding == "periodic",
                                  padding in ("reflect", "symmetric"), thresholds, single)
    arrays = (spectrum, frequencies, transform.times(total))
    return arrays + (transform.scales(total),) if transform.kind == "cwt" else arrays


# ---------------------------------------------------------------------------------------------
# Inverses and modes: column by column, one task per chunk of columns


def _spectrum(spectrum):
    if spectrum.ndim not in (2, 3):
        raise TypeError(
            f"spectrum must be (rows, columns) or (channels, rows, columns), got a dask array of "
            f"shape {spectrum.shape}"
        )
    _time_chunks(spectrum, "spectrum")
    # A task reads whole columns: every row (and channel) of its chunk of columns. (A rechunk
    # that changes nothing would still copy every block.)
    split = {axis: -1 for axis in range(spectrum.ndim - 1) if spectrum.numblocks[axis] > 1}
    return spectrum.rechunk(split) if split else spectrum


def _single(block):
    """The one block along an axis a task reads whole (blockwise hands it over in a list)."""
    while isinstance(block, list):
        (block,) = block
    return block


def _signal_dtype(spectrum):
    """The dtype of what is rebuilt from `spectrum` (a signal, a mode): float32 for a complex64
    or float32 spectrum, as in memory, else float64."""
    single = spectrum.dtype in (np.complex64, np.float32)
    return np.dtype(np.float32 if single else np.float64)


def _invert_block(block, function, args, kwargs):
    """One task of an inverse: the core's `function` of a chunk of columns."""
    return getattr(_core, function)(_single(block), *args, **kwargs)


def _invert(spectrum, function, args, kwargs):
    spectrum = _spectrum(spectrum)
    dtype = _signal_dtype(spectrum)
    run = functools.partial(_invert_block, function=function, args=args, kwargs=kwargs)
    # Blocks are handed over as they are: a concatenation of the single block along the rows
    # (what map_blocks with drop_axis does) would copy every block.
    if spectrum.ndim == 2:
        return da.blockwise(run, "j", spectrum, "ij", concatenate=False, dtype=dtype,
                            meta=np.zeros(0, dtype))
    return da.blockwise(run, "cj", spectrum, "cij", concatenate=False, dtype=dtype,
                        meta=np.zeros((0, 0), dtype))


def ifsst(spectrum, window, *band, fft_size, workers):
    # The core's whole or band form (`band`: frequencies and freqrange), every argument by
    # position; they are checked on an empty spectrum of the same rows before anything runs.
    function = "ifsst_band" if band else "ifsst"
    arguments = (window, *band, fft_size, workers, None)
    rows = spectrum.shape[-2]
    getattr(_core, function)(np.zeros((rows, 0), dtype=np.complex128), *arguments)
    return _invert(spectrum, function, arguments, {})


def iwsst(spectrum, frequencies, *band, scaling, workers):
    function = "iwsst_band" if band else "iwsst"
    arguments = (frequencies, *band, scaling, workers, None)
    rows = spectrum.shape[-2]
    getattr(_core, function)(np.zeros((rows, 0), dtype=np.complex128), *arguments)
    return _invert(spectrum, function, arguments, {})


def _mode_block(block, ridge, function, made_with, args, kwargs):
    """One task of a mode function: the core's `function` (its name; or a function of the
    package's own) of a chunk of columns and the ridges' rows there (what the spectrum was made
    with, its window or frequencies, comes between)."""
    if isinstance(function, str):
        function = getattr(_core, function)
    return function(_single(block), made_with, _single(ridge), *args, **kwargs)


def _modes(spectrum, ridge_rows, function, made_with, args, kwargs):
    spectrum = _spectrum(spectrum)
    if spectrum.ndim != 2:
        raise TypeError(
            f"spectrum must be (rows, columns) for the modes, got a dask array of shape "
            f"{spectrum.shape}"
        )
    chunks = spectrum.chunks[-1]
    if is_dask_array(ridge_rows):
        _time_chunks(ridge_rows, "ridge_rows")
        rows = ridge_rows
    else:
        rows = np.asarray(ridge_rows)
    if rows.ndim not in (1, 2) or rows.shape[-1] != spectrum.shape[-1]:
        raise ValueError(
            f"ridge_rows of shape {rows.shape} must have one column per column of the spectrum's "
            f"{spectrum.shape[-1]}"
        )
    if is_dask_array(rows):
        rows = rows.rechunk({**({0: -1} if rows.ndim == 2 else {}), rows.ndim - 1: chunks})
    else:
        rows = da.from_array(rows, chunks=rows.shape[:-1] + (chunks,))
    run = functools.partial(_mode_block, function=function, made_with=made_with, args=args,
                            kwargs=kwargs)
    dtype = _signal_dtype(spectrum)
    if rows.ndim == 1:
        return da.blockwise(run, "j", spectrum, "ij", rows, "j", concatenate=False,
                            dtype=dtype, meta=np.zeros(0, dtype))
    return da.blockwise(run, "kj", spectrum, "ij", rows, "kj", concatenate=False,
                        dtype=dtype, meta=np.zeros((0, 0), dtype))


def ifsst_modes(spectrum, window, ridge_rows, num_bins, workers, *, fft_size):
    return _modes(spectrum, ridge_rows, "ifsst_modes", window, (num_bins, workers, fft_size), {})


def iwsst_modes(spectrum, frequencies, ridge_rows, num_bins, workers, *, scaling):
    return _modes(spectrum, ridge_rows, "iwsst_modes", frequencies,
                  (num_bins, workers, scaling), {})


def ridges(spectrum, frequencies, penalty=1.0, num_ridges=1, num_bins=4, workers=1,
           sample_rate=None, hop=1):
    # Followed a chunk of columns at a time, in order.
    return _dask_ridges.ridges(spectrum, frequencies, penalty, num_ridges, num_bins, workers,
                               sample_rate, hop)
