"""
Channels and ``axis``
=====================

ObsPy's example stream holds three components of one station (vertical, north, east) of 3000
samples each. Stacked as ``(3, 3000)``, they are three channels with time along the last axis,
and one call transforms all three: the spectrum is ``(3, rows, columns)``, and ``workers``
spreads the channels over threads. The same samples as ``(3000, 3)``, time first as a sound
file's channels come, take ``axis=0``: the rows then lie at axis 0 and the columns just after.
"""

import matplotlib.pyplot as plt
import numpy as np
import obspy

import quelm

stream = obspy.read()
stack = np.stack([trace.data.astype(float) for trace in stream])  # (3, 3000)
fs = stream[0].stats.sampling_rate

result = quelm.fsst(stack, fs, quelm.windows.hann(128), freqrange=(0, 25), workers=2)
print("channels first:", stack.shape, "->", result.spectrum.shape)

fig, axes = plt.subplots(3, 1, figsize=(8, 8), sharex=True, sharey=True, layout="constrained")
for channel, (ax, trace) in enumerate(zip(axes, stream)):
    result.plot(ax, channel=channel)
    ax.set_title(trace.id, fontsize=9)
plt.show()

# %%
# Time first, with ``axis=0``: the same cells, laid out with the rows at axis 0.

columns_last = quelm.fsst(stack.T, fs, quelm.windows.hann(128), freqrange=(0, 25), axis=0)
print("time first:", stack.T.shape, "->", columns_last.spectrum.shape)
same = np.array_equal(np.moveaxis(columns_last.spectrum, 2, 0), result.spectrum)
print("the same cells:", same)

# %%
# The inverses take the same ``axis`` and give back the stack's shape (a spectrum made with a
# ``freqrange`` is inverted with its frequencies and a band):

rebuilt = quelm.ifsst(columns_last, quelm.windows.hann(128), columns_last.frequencies, (0, 25),
                      axis=0)
print("rebuilt:", rebuilt.shape)
