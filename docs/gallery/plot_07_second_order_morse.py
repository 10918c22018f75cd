"""
Second order, and the Morse wavelet, against first order
========================================================

The first-order estimate gives each cell the frequency of a tone; where the frequency moves fast
against the window, a chirp spreads over several rows. ``order=2`` corrects each cell's estimate
by the chirp rate, and squeezes such components more tightly, for 1.8 times the CPU time. The
inverses, `ridges` and the modes are unchanged.

On speech (AMFM_decompy's sample, 16 kHz) the harmonics glide with the pitch; the higher the
harmonic, the faster it moves. The pictures keep one column in 8 (``hop=8``, half a
millisecond).
"""

from importlib.resources import files

import matplotlib.pyplot as plt
import numpy as np
from scipy.io import wavfile

import quelm

fs, samples = wavfile.read(files("amfm_decompy") / "sample.wav")
x = samples / 32768.0
window = quelm.windows.hann(512)

fig, axes = plt.subplots(2, 2, figsize=(10, 7), sharex=True, layout="constrained")
for column, order in enumerate((1, 2)):
    quelm.fsst(x, fs, window, fft_size=2048, freqrange=(0, 2000), order=order, hop=8).plot(
        axes[0, column], dynamic_range=50)
    axes[0, column].set_title(f"fsst, hann(512), order={order}", fontsize=9)
    quelm.wsst(x, fs, ("morse", 3, 60), scaling="amplitude", freqrange=(60, 2000),
               order=order, hop=8).plot(axes[1, column], dynamic_range=50)
    axes[1, column].set_title(f"wsst, Morse (3, 60), order={order}", fontsize=9)
plt.show()

# %%
# How concentrated each picture is: the Rényi entropy of order 3 of each column's energy over its
# rows, in bits, the median over the columns (lower is sharper; two to that power is about the
# number of rows a column's energy spreads over), for the Morlet and the Morse wavelet at both
# orders:


def renyi3(spectrum):
    p = np.abs(spectrum) ** 2
    p = p[:, p.sum(axis=0) > 0]
    p /= p.sum(axis=0)
    return np.median(-0.5 * np.log2(np.sum(p**3, axis=0)))


for label, make in [
    ("fsst", lambda order: quelm.fsst(x, fs, window, fft_size=2048, freqrange=(0, 2000),
                                      order=order, hop=8)),
    ("wsst amor", lambda order: quelm.wsst(x, fs, "amor", freqrange=(60, 2000), order=order,
                                           hop=8)),
    ("wsst morse(3, 60)", lambda order: quelm.wsst(x, fs, ("morse", 3, 60), freqrange=(60, 2000),
                                                   order=order, hop=8)),
]:
    first, second = (renyi3(make(order).spectrum) for order in (1, 2))
    print(f"{label:18s} order 1: {first:5.2f} bits, order 2: {second:5.2f} bits")
