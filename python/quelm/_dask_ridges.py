"""Ridges of a spectrum held as a dask array, followed a block of columns at a time.

The spectrum is read in order, one chunk of columns at a time, by a single task: the programme of
`quelm.ridges` settles the columns its survivor paths agree on and keeps back-pointers only for the
others, so memory stays at two chunks of the spectrum (the next one is computed meanwhile) plus
the unsettled columns. Each ridge takes one pass, since ridge j keeps off the rows around ridges
0 .. j-1 (a column's energies depend on that column alone); the ridges are then given back their
components from their rows alone, as in memory.
"""

import functools

import numpy as np

import dask
import dask.array as da

from . import _core


class _Opaque:
    """Hides the spectrum from dask.delayed, which would otherwise compute it whole as an
    argument of the task: the task reads it a chunk at a time instead."""

    __slots__ = ("array",)

    def __init__(self, array):
        self.array = array


def _blocks(spectrum):
    """(first column, block) for each chunk of columns, in order, as NumPy arrays of the
    spectrum's dtype (a complex64 block is read as it is, in float32); the next chunk is computed
    while the caller works on this one (two chunks in memory at most)."""
    starts = np.cumsum((0,) + spectrum.chunks[1][:-1])
    slices = [spectrum[:, start:start + width] for start, width in zip(starts, spectrum.chunks[1])]
    if not slices:
        return
    try:
        from distributed import get_worker, worker_client

        get_worker()
    except (ImportError, ValueError):
        # The local schedulers: a helper thread computes ahead.
        from concurrent.futures import ThreadPoolExecutor

        with ThreadPoolExecutor(1) as ahead:
            def start(part):
                return ahead.submit(part.compute)

            yield from _in_order(starts, slices, start)
        return
    # Inside a task on a dask.distributed worker: the worker's thread is handed back while
    # waiting, and the cluster computes ahead.
    with worker_client() as client:
        yield from _in_order(starts, slices, client.compute)


def _in_order(starts, slices, start):
    pending = start(slices[0])
    for i, first in enumerate(starts):
        block = pending.result()
        if i + 1 < len(slices):
            pending = start(slices[i + 1])
        yield int(first), np.asarray(block)


def _follow(source, penalty, num_ridges, num_bins):
    spectrum = source.array
    rows, columns = spectrum.shape
    found = np.empty((num_ridges, columns), dtype=np.int64)
    for j in range(num_ridges):
        tracker = _core._RidgeTracker(rows, columns, penalty, num_bins)
        done = 0
        for start, block in _blocks(spectrum):
            settled = tracker.push(block, found[:j, start:start + block.shape[1]])
            found[j, done:done + settled.size] = settled
            done += settled.size
        settled = tracker.finish()
        found[j, done:done + settled.size] = settled
    if num_ridges > 1 and penalty > 0:
        # As quelm.ridges: each ridge given back its component where the strongest changes.
        found = np.ascontiguousarray(_core._link_ridges(found, num_bins), dtype=np.int64)
    return found


def _frequency_block(block, ridge, frequencies, sample_rate, num_bins, hop):
    """The ridges' frequencies over a chunk of columns and its neighbours' nearest columns."""
    return _core.ridge_frequencies(np.asarray(block), frequencies, np.asarray(ridge), sample_rate,
                                   num_bins, 1, hop)


def ridges(spectrum, frequencies, penalty, num_ridges, num_bins, workers, sample_rate=None,
           hop=1):
    """quelm.ridges of a dask array: lazy (rows, frequencies), chunked along time as the
    spectrum."""
    if spectrum.ndim != 2:
        raise ValueError(f"spectrum must have two dimensions (rows, columns), got {spectrum.ndim}")
    if any(np.isnan(size) for sizes in spectrum.chunks for size in sizes):
        raise ValueError("spectrum has unknown chunk sizes: call spectrum.compute_chunk_sizes() "
                         "first")
    if isinstance(frequencies, da.Array):
        frequencies = frequencies.compute()
    frequencies = np.asarray(frequencies, dtype=np.float64)
    rows, columns = spectrum.shape
    # The arguments are checked now, as the in-memory call checks them, on no columns at all.
    empty = np.zeros((rows, 0), dtype=np.complex128)
    _core.ridges(empty, frequencies, penalty, num_ridges, num_bins, workers)
    if sample_rate is not None:
        _core.ridge_frequencies(empty, frequencies, np.zeros((num_ridges, 0), dtype=np.int64),
                                sample_rate, num_bins, workers, hop)
    penalty, num_ridges, num_bins = float(penalty), int(num_ridges), int(num_bins)
    task = dask.delayed(_follow, pure=True)(_Opaque(spectrum), penalty, num_ridges, num_bins,
                                            dask_key_name=f"quelm-ridges-{spectrum.name}-"
                                            f"{dask.base.tokenize(penalty, num_ridges, num_bins)}")
    found = da.from_delayed(task, shape=(num_ridges, columns), dtype=np.int64)
    found = found.rechunk((num_ridges, spectrum.chunks[1]))
    axis = frequencies[:rows]
    if sample_rate is None or columns == 0:
        # A function of the module, not a closure, so that the arrays pickle.
        hertz = found.map_blocks(functools.partial(np.take, axis), dtype=np.float64)
        return found, hertz
    # Finer than a row: each column's frequency reads its neighbours too, so each chunk of
    # columns is given one column of the chunks beside it, and gives back its own columns (the
    # same values as on the whole spectrum).
    depth, edges = {0: 0, 1: 1}, {0: "none", 1: "none"}
    wide = da.overlap.overlap(spectrum.rechunk({0: -1}), depth=depth, boundary=edges)
    wide_rows = da.overlap.overlap(found, depth=depth, boundary=edges)
    run = functools.partial(_frequency_block, frequencies=frequencies, sample_rate=sample_rate,
                            num_bins=num_bins, hop=hop)
    hertz = da.map_blocks(run, wide, wide_rows, dtype=np.float64, chunks=wide_rows.chunks,
                          meta=np.zeros((0, 0), np.float64))
    return found, da.overlap.trim_internal(hertz, depth, boundary=edges)
