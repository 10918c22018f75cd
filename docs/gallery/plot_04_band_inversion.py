"""
Inverting a band, and checking it
=================================

A photoplethysmogram (PPG) from HeartPy's example data: 25 s of a finger's blood volume at
100 Hz. The pulse lies between 0.7 and 3.5 Hz (42 to 210 beats a minute); breathing and drift
lie below. The band form of the inverse rebuilds the signal from the rows of one band only.

Two checks: the bands add up to the whole signal (the inverse is linear, and the rows of
adjacent bands split the spectrum), and the pulse band agrees with a zero-phase band-pass filter.
"""

import importlib.util
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
from scipy import signal

import quelm

# HeartPy's example recording, read from its data folder (``heartpy.load_exampledata(0)`` reads
# the same file).
data = Path(importlib.util.find_spec("heartpy").submodule_search_locations[0]) / "data"
ppg = np.loadtxt(data / "data.csv")
fs = 100.0
t = np.arange(len(ppg)) / fs

result = quelm.wsst(ppg - ppg.mean(), fs, scaling="amplitude", padding="reflect", threshold=0)
pulse = result.band(0.7, 3.5)
# The bands below and above end on the rows next to it, so that the three share no row and miss
# none (a band keeps the rows with fmin <= f <= fmax).
freqs = result.frequencies
slow = quelm.iwsst(result, freqs, (0, freqs[freqs < 0.7][-1]), scaling="amplitude")
fast = quelm.iwsst(result, freqs, (freqs[freqs > 3.5][0], fs / 2), scaling="amplitude")

fig, axes = plt.subplots(3, 1, figsize=(9, 8), layout="constrained")
result.plot(axes[0])
axes[0].set_title("wsst, scaling='amplitude'")
axes[0].axhspan(0.7, 3.5, color="white", alpha=0.15)
axes[1].plot(t, ppg - ppg.mean(), color="0.6", lw=0.8, label="PPG")
axes[1].plot(t, pulse, lw=1, label="band 0.7-3.5 Hz")
axes[1].plot(t, slow, lw=1, label="below 0.7 Hz")
axes[1].legend(loc="upper right", fontsize=8)
axes[1].set(xlabel="time (s)")

# %%
# The band against a Butterworth band-pass filter run forwards and backwards:

b, a = signal.butter(4, [0.7, 3.5], btype="band", fs=fs)
filtered = signal.filtfilt(b, a, ppg - ppg.mean())
inner = slice(200, -200)  # away from the ends, where both are less reliable
agreement = np.corrcoef(pulse[inner], filtered[inner])[0, 1]
print(f"correlation of the band with the filtered signal: {agreement:.3f}")
axes[2].plot(t, filtered, lw=1, label="filtfilt band-pass")
axes[2].plot(t, pulse, lw=1, ls="--", label="iwsst band")
axes[2].set(xlim=(5, 15), xlabel="time (s)")
axes[2].legend(loc="upper right", fontsize=8)
plt.show()

# %%
# The three bands add up to what the whole inverse rebuilds:

whole = result.invert()
print(f"largest difference: {np.max(np.abs(slow + pulse + fast - whole)):.1e}")
