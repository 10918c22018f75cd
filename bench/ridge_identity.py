"""Do several ridges each keep their component?

Two components, fs 1 kHz, 2^14 samples, over white noise (`fsst` with hann(512), `wsst` with 32
voices), two ridges:

- fade: an 80 Hz tone fading by 60 dB while a chirp from 150 to 300 Hz rises by 60 dB (noise
  100 dB below the peak); the components' loudness crosses in the middle;
- cross: a chirp from 100 to 400 Hz and one, 6 dB weaker, from 350 to 150 Hz (noise 60 dB below),
  crossing in frequency in the middle; "cross, equal" with both at the same amplitude;
- cross up/up: 100 to 400 Hz and 200 to 300 Hz (6 dB weaker), both rising at different rates.
  The wavelet transform does not separate them for much of the time (even the rows of the true
  components rebuild the weaker one to about 0 dB), so its figure says more about the transform
  than about the ridges.

For each ridge: the percentage of the interior samples (half a window from either end, and more
than 5 % of the duration from the crossing) where it lies within 2 rows of the component it
follows most (and, in brackets, of those where the spectrum shows that component: where the
band inverse along its true rows holds it to 10 dB over 256 samples), and the SNR of the mode rebuilt along it (`ifsst_modes` / `iwsst_modes`, num_bins
4) against that component over the same samples, beside the SNR of the mode rebuilt along the
true component's rows (the band known). "greedy" is the ridges found one after the other (the
rows of the streaming tracker's passes, which `ridges` returned before linking), "ridges" what
`quelm.ridges` returns now. The wavelet fade case is also made with threshold=0: the wavelet
rows hold nothing of the chirp under the tone (60 dB louder at first) until it has risen to about
-46 dB, with or without the threshold (24.8 % of the interior is not shown), and no ridge can
follow it there. It is made again with the Morse wavelet (3, 60), whose band is narrower: its rows
show the chirp from the start, and with the zero or the reflect padding the second ridge follows
it throughout. With the periodic padding the loud tone at the start meets the quiet end of the
signal, and that step fills the lowest rows for the first fifth of the signal more strongly than
the chirp fills its own; the second ridge takes it there (78.2 % on the chirp).

    python bench/ridge_identity.py [penalties, default 0.1,1,10]

Measured (penalty 1; "ridges" / "greedy"): fade, fsst 100/100 % on, modes at the band's SNR (95.1,
93.0 dB) / 50/50 %, 0 dB; fade, wsst 100/78 % (100/100 % where the spectrum shows the chirp),
52.4/40.2 dB against 52.4/40.6 / 50/50 %, at either threshold; fade, wsst with the Morse (3, 60),
zero or reflect padding, 100/100 %, 47.4/50.4 dB, the band's SNR (periodic: 100/78.2 %); cross,
fsst 100/100 %, at the band's SNR, as greedy; cross, wsst 100/100 %, 14.2/8.2 dB against 14.3/7.9 /
100/93.1 %; cross equal, fsst 100/100 % at the band's SNR; cross equal, wsst 100/100 %, 10.4/10.7
dB against 10.8/10.9 / 49/49 %, 0.7 dB; cross up/up, fsst 100/100 % at the band's SNR, wsst
100/99.1 % (0.2 dB against 0.3: the band known does not rebuild the weaker either) / 100/68 %. At
penalties 3 and 10 the crossing cases are also 100/100 % (wsst cross 100/97.7 % at 10, up/up wsst
99.9, 94.8 %) and within 3 dB of the band's SNR; at 0.3 too but wsst cross (100/92.5 %) and up/up
fsst (98.4 %, 19.6/12.4 dB against 49.8/23.9); the wavelet fade case is 78.4, 74.7 and 70.8 % on
the chirp (100, 99.2 and 94.2 % where shown). Without a penalty the ridges stay as found. Linking
takes a few ms of CPU here.
"""

from __future__ import annotations

import sys
import time

import numpy as np

import quelm
from quelm import _core

FS = 1000.0
N = 2 ** 14
BINS = 4


def fade_case(noise=1e-5, seed=1):
    t = np.arange(N) / FS
    T = N / FS
    tone = 10 ** (-3 * t / T) * np.cos(2 * np.pi * 80 * t)
    chirp = 10 ** (-3 * (1 - t / T)) * np.cos(2 * np.pi * (150 * t + 0.5 * (150 / T) * t ** 2))
    x = tone + chirp + noise * np.random.default_rng(seed).standard_normal(N)
    return x, [tone, chirp], [np.full(N, 80.0), 150 + 150 * t / T], N // 2


def crossing_case(f_a=(100, 400), f_b=(350, 150), amp_b=0.5, noise=1e-3, seed=2):
    t = np.arange(N) / FS
    T = N / FS
    comps, truth = [], []
    for (f0, f1), amp in ((f_a, 1.0), (f_b, amp_b)):
        rate = (f1 - f0) / T
        comps.append(amp * np.cos(2 * np.pi * (f0 * t + 0.5 * rate * t ** 2)))
        truth.append(f0 + rate * t)
    cross = int(np.argmin(np.abs(truth[0] - truth[1])))
    x = comps[0] + comps[1] + noise * np.random.default_rng(seed).standard_normal(N)
    return x, comps, truth, cross


def transform(kind, x, threshold=None, wavelet="amor", padding="periodic"):
    if kind == "fsst":
        window = quelm.windows.hann(512)
        S, f, _ = quelm.fsst(x, FS, window, threshold)
        return S, f, lambda rows: quelm.ifsst_modes(S, window, rows, BINS)
    S, f, _ = quelm.wsst(x, FS, wavelet, threshold=threshold, padding=padding)
    return S, f, lambda rows: quelm.iwsst_modes(S, f, rows, BINS)


def greedy(S, penalty, count):
    """The ridges one after the other: the tracker's passes over the whole spectrum."""
    found = np.empty((count, S.shape[1]), dtype=np.int64)
    for j in range(count):
        tracker = _core._RidgeTracker(S.shape[0], S.shape[1], penalty, BINS)
        settled = tracker.push(S, found[:j])
        rest = tracker.finish()
        found[j] = np.concatenate([settled, rest])
    return found


def interior(cross):
    mask = np.zeros(N, bool)
    mask[256:N - 256] = True
    mask[max(0, cross - N // 20):cross + N // 20] = False
    return mask


def snr(ref, est, mask):
    return 10 * np.log10(np.sum(ref[mask] ** 2) / np.sum((ref[mask] - est[mask]) ** 2))


def seen(comp, band, width=256):
    """Where the band inverse along the true rows holds the component to 10 dB (over `width`
    samples): where the spectrum shows it at all."""
    box = np.ones(width) / width
    return np.convolve(comp ** 2, box, "same") >= 10 * np.convolve((comp - band) ** 2, box, "same")


def score(rows, true_rows, comps, modes, reference, mask):
    """Per ridge: (fraction on its component, component, SNR, SNR with the band known, fraction
    on it where the spectrum shows it)."""
    out = []
    built = modes(rows)
    for j in range(rows.shape[0]):
        near = [np.abs(rows[j] - r) <= 2 for r in true_rows]
        on = [np.mean(n[mask]) for n in near]
        c = int(np.argmax(on))
        shown = mask & seen(comps[c], reference[c])
        out.append((on[c], c, snr(comps[c], built[j], mask), snr(comps[c], reference[c], mask),
                    np.mean(near[c][shown])))
    return out


def main() -> None:
    penalties = [float(v) for v in sys.argv[1].split(",")] if len(sys.argv) > 1 else [0.1, 1, 10]
    # Each case: its name, its signal, and the threshold, wavelet and padding of its wsst (the
    # fsst is made once per signal, with its defaults).
    cases = [
        ("fade", fade_case(), None),
        ("fade, threshold 0", fade_case(), 0.0),
        ("fade, morse", fade_case(), (None, ("morse", 3, 60), "periodic")),
        ("fade, morse, zero", fade_case(), (None, ("morse", 3, 60), "zero")),
        ("fade, morse, reflect", fade_case(), (None, ("morse", 3, 60), "reflect")),
        ("cross", crossing_case(), None),
        ("cross, equal", crossing_case(amp_b=1.0), None),
        ("cross up/up", crossing_case(f_b=(200, 300)), None),
    ]
    print("on: % of interior samples on its component, per ridge; SNR dB of its mode / along "
          "the true rows")
    for name, (x, comps, truth, cross), threshold in cases:
        made = threshold if type(threshold) is tuple else (threshold, "amor", "periodic")
        for kind in ("fsst", "wsst"):
            if made != (None, "amor", "periodic") and kind == "fsst":
                continue
            S, f, modes = transform(kind, x, *made)
            true_rows = np.array([np.abs(f[:, None] - h[None, :]).argmin(axis=0) for h in truth])
            reference = modes(true_rows)
            mask = interior(cross)
            for penalty in penalties:
                start = time.process_time()
                before = greedy(S, penalty, 2)
                middle = time.process_time()
                now, _ = quelm.ridges(S, f, penalty, 2, BINS)
                end = time.process_time()
                for label, rows in (("greedy", before), ("ridges", now)):
                    res = score(rows, true_rows, comps, modes, reference, mask)
                    ok = min(r[0] for r in res) >= 0.95 and len({r[1] for r in res}) == 2 and all(
                        r[2] >= r[3] - 3 for r in res)
                    print(f"{name:18s} {kind} p={penalty:<4g} {label:7s} on="
                          + " ".join(f"{100 * r[0]:5.1f}" for r in res)
                          + " (shown " + " ".join(f"{100 * r[4]:5.1f}" for r in res) + ")"
                          + " snr=" + " ".join(f"{r[2]:5.1f}/{r[3]:5.1f}" for r in res)
                          + ("  goal met" if ok else ""), flush=True)
                print(f"{'':18s} {kind} p={penalty:<4g} cpu s: greedy passes {middle - start:.2f},"
                      f" ridges {end - middle:.2f}")


if __name__ == "__main__":
    main()
