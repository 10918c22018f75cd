"""
A recording longer than memory: Dask and Zarr
=============================================

Give any transform a ``dask.array.Array`` chunked along time and it returns lazy Dask arrays
chunked along time; nothing is computed until asked, and a pipeline's memory is set by Dask's
``array.chunk-size`` and the number of threads, whatever the recording's length. Here a PPG
recording of HeartPy's (68,476 samples) stands in for a long one: it is written to a Zarr store
in chunks, read back lazily, and its pulse band is computed chunk by chunk and written to another
store without the spectrum ever existing whole.

`fsst` of a Dask signal equals the in-memory transform bit for bit: each task reads its chunk and
half a window from its neighbours.
"""

import importlib.util
import tempfile
from pathlib import Path

import dask
import dask.array as da
import matplotlib.pyplot as plt
import numpy as np

import quelm

data = Path(importlib.util.find_spec("heartpy").submodule_search_locations[0]) / "data"
ppg = np.genfromtxt(data / "data3.csv", delimiter=",", names=True, usecols=("hr",))["hr"]
fs = 100.0  # HeartPy's example 3 is sampled at 100 Hz
store = Path(tempfile.mkdtemp())
da.from_array(ppg - ppg.mean(), chunks=2**14).to_zarr(store / "ppg.zarr")

# %%
# The lazy pipeline: the signal from Zarr, its FSST, the band of the pulse, written to Zarr.
# Small chunks of spectrum (2 MiB) stand in for the memory of a large recording's.

x = da.from_zarr(store / "ppg.zarr")
window = quelm.windows.hann(512)
with dask.config.set({"array.chunk-size": "2MiB"}):
    S, freqs, times = quelm.fsst(x, fs, window, freqrange=(0, 10))
print(f"signal: {x.numblocks[0]} chunks; spectrum {S.shape}: {S.numblocks[1]} chunks of columns")
pulse = quelm.ifsst(S, window, freqs, (0.7, 3.5))
pulse.rechunk(2**14).to_zarr(store / "pulse.zarr")  # runs now, chunk by chunk

# %%
# Ridges of a spectrum that does not fit: computed a chunk at a time, in order, they are exactly
# the rows of the in-memory call.

rows, ridge_hz = quelm.ridges(S, freqs, penalty=1.0)
ridge_hz = ridge_hz.compute()

in_memory = quelm.fsst(np.asarray(x), fs, window, freqrange=(0, 10))
print("Dask spectrum equals the in-memory one:", np.array_equal(S.compute(), in_memory.spectrum))

band = da.from_zarr(store / "pulse.zarr")
fig, axes = plt.subplots(2, 1, figsize=(9, 6), layout="constrained")
t = np.arange(len(ppg)) / fs
axes[0].plot(t, ppg - ppg.mean(), color="0.6", lw=0.6, label="PPG")
axes[0].plot(t, band, lw=0.8, label="pulse band from Zarr")
axes[0].set(xlim=(100, 130), xlabel="time (s)")
axes[0].legend(loc="upper right", fontsize=8)
axes[1].plot(times, 60 * ridge_hz[0], lw=0.8)
axes[1].set(xlabel="time (s)", ylabel="beats per minute", title="the pulse's ridge")
plt.show()
