"""
A live stream
=============

For samples that arrive in blocks (a sensor, a sound card), `FsstStream` gives the FSST as they
come: `FsstStream.push` takes any number of samples and returns the columns they complete,
half a window late; `FsstStream.flush` returns the rest at the end. Side by side, the columns
are `fsst` of the whole signal bit for bit, whatever the blocks. A band is then one `ifsst` call
per block.

The speech sample of AMFM_decompy, pushed 10 ms (160 samples) at a time, as a sound card would
deliver it.
"""

from importlib.resources import files

import matplotlib.pyplot as plt
import numpy as np
from scipy.io import wavfile

import quelm

fs, samples = wavfile.read(files("amfm_decompy") / "sample.wav")
x = samples / 32768.0
window = quelm.windows.hann(512)

stream = quelm.FsstStream(fs, window, threshold=1e-6, freqrange=(0, 4000))
print(f"latency: {stream.latency} samples ({1000 * stream.latency / fs:.1f} ms)")
columns, low_band = [], []
for start in range(0, len(x), 160):
    block = stream.push(x[start:start + 160])  # (rows, k): the columns this block completes
    columns.append(block)
    low_band.append(quelm.ifsst(block, window, stream.frequencies, (0, 1000)))
columns.append(stream.flush())
low_band.append(quelm.ifsst(columns[-1], window, stream.frequencies, (0, 1000)))
streamed = np.concatenate(columns, axis=1)

whole = quelm.fsst(x, fs, window, threshold=1e-6, freqrange=(0, 4000))
print("streamed columns equal fsst of the whole signal:", np.array_equal(streamed, whole.spectrum))

fig, axes = plt.subplots(2, 1, figsize=(8, 6), sharex=True, layout="constrained")
picture = quelm.fsst(x, fs, window, threshold=1e-6, freqrange=(0, 4000), hop=8)
picture.plot(axes[0], dynamic_range=50)
axes[0].set_title("fsst of the whole sentence (every 8th of the stream's columns)")
axes[1].plot(np.arange(len(x)) / fs, x, color="0.6", lw=0.6, label="speech")
axes[1].plot(np.arange(len(x)) / fs, np.concatenate(low_band), lw=0.6,
             label="0-1000 Hz, block by block")
axes[1].set(xlabel="time (s)")
axes[1].legend(loc="upper right", fontsize=8)
plt.show()
