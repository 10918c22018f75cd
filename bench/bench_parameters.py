"""The trade-offs of each setting, measured on one signal: sharpness, round trip and time.

On a linear chirp from 100 to 2100 Hz plus a 1 kHz tone at half its amplitude, in white noise
40 dB below, 2^15 samples at 8 kHz (4.1 s), for each setting of `fsst` and `wsst` the
documentation's guide to choosing parameters discusses:

- sharpness: the Renyi entropy of order 3 of each column's |T|^2 over its rows, in bits, the
  median over the columns (lower is sharper: 2 to that power is about the number of rows a
  column's energy spreads over; with `fft_size` the rows are finer, so the same number of rows
  is a narrower band);
- round trip: the whole inverse against the signal (at the columns' samples for a `hop`), in dB;
- time: CPU seconds of the transform (the process's, so other load counts less), median of
  `--repeats` runs, every setting's runs interleaved; and the cells of the result.

    python bench/bench_parameters.py [--repeats 5]
"""

from __future__ import annotations

import argparse
import statistics
import time

import numpy as np

import quelm

FS = 8000.0
N = 2**15


def signal() -> np.ndarray:
    t = np.arange(N) / FS
    duration = N / FS
    chirp = np.cos(2 * np.pi * (100 * t + 0.5 * (2000 / duration) * t**2))
    tone = 0.5 * np.cos(2 * np.pi * 1000 * t)
    return chirp + tone + 0.01 * np.random.default_rng(0).standard_normal(N)


def renyi3(spectrum: np.ndarray) -> float:
    p = np.abs(spectrum.astype(np.complex128)) ** 2
    p = p[:, p.sum(axis=0) > 0]
    p /= p.sum(axis=0)
    return float(np.median(-0.5 * np.log2(np.sum(p**3, axis=0))))


def snr_db(reference: np.ndarray, estimate: np.ndarray) -> float:
    return float(10 * np.log10(np.sum(reference**2) / np.sum((reference - estimate) ** 2)))


def settings():
    hann = quelm.windows.hann
    return {
        "fsst hann(128)": lambda x: quelm.fsst(x, FS, hann(128)),
        "fsst hann(256)": lambda x: quelm.fsst(x, FS, hann(256)),
        "fsst hann(512)": lambda x: quelm.fsst(x, FS, hann(512)),
        "fsst hann(256) fft_size=1024": lambda x: quelm.fsst(x, FS, hann(256), fft_size=1024),
        "fsst hann(256) hop=8": lambda x: quelm.fsst(x, FS, hann(256), hop=8),
        "fsst hann(256) order=2": lambda x: quelm.fsst(x, FS, hann(256), order=2),
        "fsst hann(256) complex64": lambda x: quelm.fsst(x, FS, hann(256), dtype=np.complex64),
        "wsst amor 32 voices": lambda x: quelm.wsst(x, FS),
        "wsst amor 16 voices": lambda x: quelm.wsst(x, FS, num_voices=16),
        "wsst amor 64 voices": lambda x: quelm.wsst(x, FS, num_voices=64),
        "wsst amor scaling=amplitude": lambda x: quelm.wsst(x, FS, scaling="amplitude"),
        "wsst bump": lambda x: quelm.wsst(x, FS, "bump"),
        "wsst morse (3, 60)": lambda x: quelm.wsst(x, FS, ("morse", 3, 60)),
        "wsst amor order=2": lambda x: quelm.wsst(x, FS, order=2),
        "wsst amor padding=reflect": lambda x: quelm.wsst(x, FS, padding="reflect"),
        "wsst amor freqrange=(20, 500)": lambda x: quelm.wsst(x, FS, freqrange=(20, 500)),
        "wsst amor hop=8": lambda x: quelm.wsst(x, FS, hop=8),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    x = signal()
    cases = settings()
    seconds: dict[str, list[float]] = {name: [] for name in cases}
    for _ in range(args.repeats):
        for name, run in cases.items():
            started = time.process_time()
            run(x)
            seconds[name].append(time.process_time() - started)
    print(f"{N} samples at {FS:g} Hz; CPU seconds: median of {args.repeats}, interleaved")
    print(f"{'setting':32s} {'Renyi-3 bits':>12s} {'round trip dB':>13s} {'CPU s':>7s} "
          f"{'cells':>9s}")
    for name, run in cases.items():
        result = run(x)
        rebuilt = result.invert()
        print(f"{name:32s} {renyi3(result.spectrum):12.2f} "
              f"{snr_db(x[::result.hop], rebuilt):13.1f} {statistics.median(seconds[name]):7.3f} "
              f"{result.spectrum.size / 1e6:8.2f}M")


if __name__ == "__main__":
    main()
