"""
Edges and padding
=================

The wavelet transforms compute one FFT of the whole recording, so they take it as periodic: its
end meets its beginning. Where the two ends differ, that jump shows as a bright column at both
edges, the brighter and wider the lower the row (longer wavelets). ``padding="reflect"`` extends
the signal by its mirror image inside the call and cuts the padding off again, so the grid and
the columns stay those of the recording.

ObsPy's example seismograms are tapered to zero at both ends; cut in the middle of the east
component's coda, 20 s of it start and end far apart, as a recording cut out of a longer one
does.
"""

import matplotlib.pyplot as plt
import numpy as np
import obspy

import quelm

trace = obspy.read()[2]  # BW.RJOB..EHE
x = trace.data[500:2500].astype(float)
fs = trace.stats.sampling_rate
print(f"first sample {x[0]:.0f}, last sample {x[-1]:.0f} counts")

fig, axes = plt.subplots(2, 1, figsize=(8, 6), sharex=True, layout="constrained")
for ax, padding in zip(axes, ("periodic", "reflect")):
    result = quelm.wsst(x, fs, scaling="amplitude", padding=padding, freqrange=(0.2, 30))
    result.plot(ax)
    ax.set_title(f'wsst, padding="{padding}"')
plt.show()

# %%
# `fsst` takes the signal as zero beyond its ends by default: a frame that reaches past an end
# sees a jump to zero. Padding changes only the first and last half window of columns.

window = quelm.windows.hann(256)
zero = quelm.fsst(x, fs, window, freqrange=(0, 30))
mirrored = quelm.fsst(x, fs, window, freqrange=(0, 30), padding="reflect")
changed = np.flatnonzero(np.any(zero.spectrum != mirrored.spectrum, axis=0))
columns = zero.spectrum.shape[1]
print(f"of {columns} columns, the first {np.sum(changed < columns // 2)} and the last "
      f"{np.sum(changed >= columns // 2)} differ (half a window is 128)")
