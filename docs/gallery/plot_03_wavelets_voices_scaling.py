"""
Wavelets, voices and scaling
============================

An electrocardiogram: PyWavelets ships 1024 samples of one at 360 Hz (``pywt.data.ecg()``). The
wavelet transforms lay their rows on a logarithmic grid, ``num_voices`` rows per octave from two
cycles per recording up to Nyquist. Two settings make the picture readable:

- ``scaling="amplitude"`` weights each coefficient so that a tone ``a cos(2 pi f t)`` shows as
  ``a`` on its row at any frequency. By default (``"coefficients"``) a row holds the plain sum of
  coefficients, whose size follows the wavelet's normalisation and grows towards low
  frequencies: the slow rows stand out against the QRS complexes.
- ``freqrange`` keeps only the band of interest, and computes only the scales that reach it.
"""

import matplotlib.pyplot as plt
import pywt

import quelm

ecg = pywt.data.ecg() / 1000.0  # millivolts
fs = 360.0

fig, axes = plt.subplots(3, 1, figsize=(8, 9), sharex=True, layout="constrained")
quelm.wsst(ecg, fs).plot(axes[0])
axes[0].set_title('wsst(ecg, 360): scaling="coefficients", every row')
quelm.wsst(ecg, fs, scaling="amplitude").plot(axes[1])
axes[1].set_title('scaling="amplitude"')
quelm.wsst(ecg, fs, scaling="amplitude", freqrange=(0.5, 60)).plot(axes[2])
axes[2].set_title('scaling="amplitude", freqrange=(0.5, 60)')
plt.show()

# %%
# The wavelet and the number of voices
# ------------------------------------
#
# The Morlet wavelet (the default) follows the QRS complexes sharply in time; the bump wavelet's
# narrower band separates closer frequencies and is longer in time; the Morse wavelet
# ``("morse", 3, 60)`` lies between. More voices make a finer grid, at the cost of more rows.

fig, axes = plt.subplots(2, 2, figsize=(10, 7), sharex=True, sharey=True, layout="constrained")
for ax, (wavelet, voices) in zip(axes.flat, [("amor", 32), ("bump", 32), (("morse", 3, 60), 32),
                                             ("amor", 8)]):
    result = quelm.wsst(ecg, fs, wavelet, voices, scaling="amplitude", freqrange=(0.5, 60))
    result.plot(ax)
    ax.set_title(f"wavelet={wavelet!r}, num_voices={voices}: {len(result.frequencies)} rows",
                 fontsize=9)
plt.show()
