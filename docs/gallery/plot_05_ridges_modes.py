"""
Ridges and the modes along them: a signal whose truth is known
==============================================================

A synthetic case, so that what comes out can be compared with what went in: a chirp from 20 to
50 Hz and an 80 Hz tone whose amplitude rises and falls, in white noise, 4 s at 1 kHz. `ridges`
finds the best path of each component through the squeezed spectrum (the exact optimum of its
cost, not a greedy track), and the modes rebuild each component along its path.

``penalty`` is the price of a jump, per squared row: 0 takes each column's strongest row, which
hops between components as the noise makes one or the other stronger; about 1 keeps each ridge
on its component.
"""

import matplotlib.pyplot as plt
import numpy as np

import quelm

fs, n = 1000.0, 4000
t = np.arange(n) / fs
chirp = np.cos(2 * np.pi * (20 * t + 0.5 * (30 / 4) * t**2))  # 20 -> 50 Hz
tone = (0.6 + 0.4 * np.sin(2 * np.pi * 0.25 * t)) * np.cos(2 * np.pi * 80 * t)
rng = np.random.default_rng(1)
x = chirp + tone + 0.2 * rng.standard_normal(n)

result = quelm.fsst(x, fs, quelm.windows.hann(256))
rows, ridge_hz = result.ridges(penalty=1.0, num_ridges=2)
modes = result.modes(rows)

fig, ax = plt.subplots(figsize=(8, 4), layout="constrained")
result.plot(ax, ridges=rows, dynamic_range=40)
ax.set(ylim=(0, 120), title="fsst with two ridges (penalty=1)")
plt.show()

# %%
# Each mode against the true component, away from the ends (half a window at each), as a
# signal-to-error ratio. The ridges come out strongest first; the chirp is the stronger here.

inner = slice(128, -128)


def snr_db(truth, estimate):
    return 10 * np.log10(np.sum(truth**2) / np.sum((truth - estimate) ** 2))


true_hz = {"chirp": 20 + (30 / 4) * t, "tone": np.full(n, 80.0)}
for name, truth in (("chirp", chirp), ("tone", tone)):
    # The ridge that lies nearer this component's true frequency is its own.
    k = int(np.argmin([np.mean(np.abs(ridge_hz[j][inner] - true_hz[name][inner]))
                       for j in range(2)]))
    off = np.max(np.abs(ridge_hz[k][inner] - true_hz[name][inner]))
    print(f"{name}: ridge {k}, within {off:.1f} Hz of the true frequency, "
          f"mode at {snr_db(truth[inner], modes[k][inner]):.1f} dB")

fig, axes = plt.subplots(2, 1, figsize=(8, 5), sharex=True, layout="constrained")
for ax, k, truth, name in ((axes[0], 0, chirp, "chirp"), (axes[1], 1, tone, "tone")):
    ax.plot(t, truth, color="0.6", lw=2, label=f"true {name}")
    ax.plot(t, modes[k], lw=0.8, label=f"mode {k}")
    ax.set(xlim=(1.0, 1.5))
    ax.legend(loc="upper right", fontsize=8)
axes[1].set_xlabel("time (s)")
plt.show()

# %%
# The same with the free functions, on a wavelet spectrum: `quelm.ridges` takes the spectrum and
# its frequencies, and `quelm.iwsst_modes` rebuilds along the rows it found.

W, wfreqs, _ = quelm.wsst(x, fs, scaling="amplitude", freqrange=(10, 150))
wrows, whz = quelm.ridges(W, wfreqs, penalty=1.0, num_ridges=2)
wmodes = quelm.iwsst_modes(W, wfreqs, wrows, scaling="amplitude")
print("wsst ridges' median frequencies:", np.round(np.median(whz, axis=1), 1), "Hz")
