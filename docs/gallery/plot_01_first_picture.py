"""
A first picture: a seismogram
=============================

ObsPy ships three components of a local earthquake recorded at station RJOB (100 Hz, 30 s);
``obspy.read()`` with no argument returns them. Here is the vertical one, its FSST, and the same
picture as a plain STFT beside it: squeezing moves each cell to the frequency it really holds,
so the energy that the STFT smears over a band of rows gathers into a few.
"""

import matplotlib.pyplot as plt
import obspy

import quelm

trace = obspy.read()[0]  # BW.RJOB..EHZ: vertical velocity, in counts
x = trace.data.astype(float)
fs = trace.stats.sampling_rate
window = quelm.windows.hann(128)  # 1.28 s: rows 0.78 Hz apart

squeezed = quelm.fsst(x, fs, window, freqrange=(0, 25))
plain = quelm.stft(x, fs, window, freqrange=(0, 25))

fig, axes = plt.subplots(3, 1, figsize=(8, 8), sharex=True, layout="constrained")
axes[0].plot(trace.times(), x, lw=0.6)
axes[0].set(ylabel="counts", title=trace.id)
plain.plot(axes[1], dynamic_range=40)
axes[1].set_title("STFT, hann(128)")
squeezed.plot(axes[2], dynamic_range=40)
axes[2].set_title("FSST, hann(128)")
plt.show()
