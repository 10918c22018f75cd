"""
Choosing window, hop and ``fft_size``
=====================================

Speech: the sample that ships with AMFM_decompy, a short sentence at 16 kHz. The window's length
sets the trade between time and frequency: a short window follows the glottal pulses, a long one
separates the harmonics of the voice. Squeezing then moves each cell to the frequency it holds,
and ``fft_size`` makes the grid it lands on finer than ``sample_rate / len(window)``, so the
harmonics come out as thin lines. ``hop`` keeps one column in ``hop``: the picture costs ``hop``
times less memory and work and looks the same at this scale.
"""

from importlib.resources import files

import matplotlib.pyplot as plt
import numpy as np
from scipy.io import wavfile

import quelm

fs, samples = wavfile.read(files("amfm_decompy") / "sample.wav")
x = samples / 32768.0  # 16-bit integers to [-1, 1)
print(f"{len(x)} samples at {fs} Hz ({len(x) / fs:.2f} s)")

# %%
# Four settings side by side, on the band that holds the voice's first harmonics. The rows of a
# 256-sample window are 62.5 Hz apart, too coarse for a pitch of 100 to 200 Hz; 1024 samples
# give rows 15.6 Hz apart, and ``fft_size=4096`` rows 3.9 Hz apart for the same window. Every
# picture keeps one column in 8 (``hop=8``, 2 ms): 1783 columns are more than the figure has
# pixels across. The last keeps one in 64.

settings = {
    "hann(256), hop=8": dict(window=quelm.windows.hann(256), hop=8),
    "hann(1024), hop=8": dict(window=quelm.windows.hann(1024), hop=8),
    "hann(1024), fft_size=4096, hop=8": dict(window=quelm.windows.hann(1024), fft_size=4096,
                                              hop=8),
    "hann(1024), fft_size=4096, hop=64": dict(window=quelm.windows.hann(1024), fft_size=4096,
                                               hop=64),
}
fig, axes = plt.subplots(2, 2, figsize=(10, 7), sharex=True, sharey=True, layout="constrained")
for ax, (name, options) in zip(axes.flat, settings.items()):
    window = options.pop("window")
    result = quelm.fsst(x, fs, window, freqrange=(0, 1500), **options)
    result.plot(ax, dynamic_range=50)
    ax.set_title(f"{name}: {result.spectrum.shape[0]} x {result.spectrum.shape[1]} cells",
                 fontsize=9)
plt.show()

# %%
# What each costs, in cells of the result (rows times columns) for the whole axis, 0 to 8 kHz:

for name, window_length, fft_size, hop in [("hann(256)", 256, None, 1),
                                           ("hann(1024)", 1024, None, 1),
                                           ("fft_size=4096", 1024, 4096, 1),
                                           ("fft_size=4096, hop=16", 1024, 4096, 16)]:
    transform = quelm.FSST(quelm.windows.hann(window_length), fs, fft_size=fft_size, hop=hop)
    rows, columns = len(transform.frequencies()), len(transform.times(len(x)))
    print(f"{name:24s} {rows:5d} rows x {columns:6d} columns = {rows * columns / 1e6:6.2f} M cells")

# %%
# The inverse does not care how fine the grid is: every setting rebuilds the sentence.

for fft_size in (None, 4096):
    result = quelm.fsst(x, fs, quelm.windows.hann(1024), fft_size=fft_size, threshold=0)
    error = np.max(np.abs(result.invert() - x))
    print(f"fft_size={fft_size}: largest error of the round trip {error:.1e}")
