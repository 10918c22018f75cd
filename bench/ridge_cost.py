"""How well ridges follow components whose loudness varies along time.

Synthetic recordings, each with the true frequency of its components:

- fade: a chirp from 20 to 50 Hz fading from 0 to -60 dB while an 80 Hz tone rises from -60 to
  0 dB (fs 1 kHz, 4096 samples), over white noise 100 dB (and 60 dB) below the peak, two ridges;
- seismic: 20 s of noise, then a dispersive wave train whose frequency falls from 6 to 1.5 Hz
  over 35 s and whose envelope decays by 40 dB into the noise (fs 100 Hz, 60 s), one ridge in the
  band 0.5 to 12 Hz, scored where the wave train is 10 dB or more above the noise;
- speech: three voiced syllables at 0, -30 and -10 dB with pauses of noise between them, a
  fundamental of 140 +- 30 Hz and five harmonics (fs 8 kHz, 2 s), one ridge in 60 to 400 Hz,
  scored in the voiced parts.

Each figure is the percentage of the scored samples within 2 rows of every component (of some
ridge), for `fsst` (hann(256), hann(1024) for speech) and `wsst` (32 voices), over a range of
penalties.

    python bench/ridge_cost.py
"""

from __future__ import annotations

import numpy as np

import quelm

PENALTIES = [1e-3, 1e-2, 0.1, 1.0, 10.0, 100.0]


def rows_of(freqs, hz):
    return np.abs(freqs[:, None] - hz[None, :]).argmin(axis=0)


def fade_case(transform, noise=1e-5, seed=1):
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    T = n / fs
    chirp = 10 ** (-3 * t / T) * np.cos(2 * np.pi * (20 * t + 0.5 * 7.5 * t**2))
    tone = 10 ** (-3 * (1 - t / T)) * np.cos(2 * np.pi * 80 * t)
    x = chirp + tone + noise * np.random.default_rng(seed).standard_normal(n)
    S, f, _ = spectrum(transform, x, fs)
    truth = [20 + 7.5 * t, np.full(n, 80.0)]
    inner = np.zeros(n, bool)
    inner[256:n - 256] = True
    return S, f, truth, [inner, inner], 2, 0


def seismic_case(transform, seed=2):
    fs, n = 100.0, 6000
    t = np.arange(n) / fs
    rng = np.random.default_rng(seed)
    t0 = 20.0
    tau = np.clip(t - t0, 0, None)
    env = np.where(t >= t0, (1 - np.exp(-tau / 0.5)) * np.exp(-tau / 8.0), 0.0)
    f_inst = 6.0 - 4.5 * np.clip(tau / 35.0, 0, 1)
    phase = 2 * np.pi * np.cumsum(f_inst) / fs
    x = env * np.cos(phase) + 1e-3 * rng.standard_normal(n)
    # a weak microseism at 0.3 Hz-ish outside band? keep simple
    S, f, _ = spectrum(transform, x, fs)
    lo, hi = np.searchsorted(f, [0.5, 12.0])
    inner = (env > 30e-3) & (t > t0 + 1.0) & (t < 60 - 2.6)
    return S[lo:hi], f[lo:hi], [f_inst], [inner], 1, lo


def speech_case(transform, seed=3):
    fs, n = 8000.0, 16000
    t = np.arange(n) / fs
    rng = np.random.default_rng(seed)
    f0 = 140 + 30 * np.sin(2 * np.pi * 1.5 * t)
    phase = 2 * np.pi * np.cumsum(f0) / fs
    env = np.zeros(n)
    inner = np.zeros(n, bool)
    for (a, b, amp) in [(0.1, 0.6, 1.0), (0.8, 1.3, 0.03), (1.5, 1.9, 0.3)]:
        seg = (t >= a) & (t < b)
        ramp = np.minimum(np.minimum(t - a, b - t) / 0.02, 1.0)
        env[seg] = amp * ramp[seg]
        inner |= (t >= a + 0.07) & (t < b - 0.07)
    x = sum(env * np.cos(h * phase) / h for h in range(1, 7)) + 1e-4 * rng.standard_normal(n)
    S, f, _ = spectrum(transform, x, fs)
    lo, hi = np.searchsorted(f, [60.0, 400.0])
    return S[lo:hi], f[lo:hi], [f0], [inner], 1, lo


def spectrum(transform, x, fs):
    if transform == "fsst":
        L = {1000.0: 256, 100.0: 256, 8000.0: 1024}[fs]
        return quelm.fsst(x, fs, quelm.windows.hann(L))
    return quelm.wsst(x, fs, num_voices=32)


def score(S, f, truth, inner, num, penalty):
    rows, _ = quelm.ridges(S, f, penalty, num_ridges=num)
    fracs = []
    for hz, mask in zip(truth, inner):
        r = rows_of(f, hz)
        near = np.min(np.abs(rows - r[None, :]), axis=0) <= 2
        fracs.append(near[mask].mean())
    return min(fracs)


def noisy_case(transform, seed=2024):
    fs, n = 1000.0, 4000
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * (20 * t + 0.5 * 7.5 * t**2)) + np.cos(2 * np.pi * 80 * t) + 0.2 * np.random.default_rng(seed).standard_normal(n)
    S, f, _ = spectrum(transform, x, fs)
    inner = np.zeros(n, bool)
    inner[256:n - 256] = True
    return S, f, [20 + 7.5 * t, np.full(n, 80.0)], [inner, inner], 2, 0


def seismic_hard(transform, seed=2):
    S, f, truth, inner, num, lo = seismic_case(transform, seed)
    fs, n = 100.0, 6000
    t = np.arange(n) / fs
    tau = np.clip(t - 20.0, 0, None)
    env = np.where(t >= 20.0, (1 - np.exp(-tau / 0.5)) * np.exp(-tau / 8.0), 0.0)
    inner = [(env > 3e-3) & (t > 21.0) & (t < 60 - 2.6)]
    return S, f, truth, inner, num, lo


def main() -> None:
    cases = {
        "fade, noise -100 dB": lambda tr: fade_case(tr, noise=1e-5),
        "fade, noise -60 dB": lambda tr: fade_case(tr, noise=1e-3),
        "seismic": seismic_hard,
        "speech": speech_case,
        "chirp + tone, noise 0.2": noisy_case,
    }
    print("penalty" + " " * 27 + "".join(f"{p:>8g}" for p in PENALTIES))
    for name, make in cases.items():
        for transform in ("fsst", "wsst"):
            spectrum, frequencies, truth, inner, count, _ = make(transform)
            scores = [score(spectrum, frequencies, truth, inner, count, p) for p in PENALTIES]
            print(f"{name:26s} {transform}  " + "".join(f"{100 * s:8.1f}" for s in scores))


if __name__ == "__main__":
    main()
