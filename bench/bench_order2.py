"""Second-order synchrosqueezing against first order: sharpness, modes, round trips and time.

On a linear chirp from 50 to 450 Hz over 4 s at fs 1 kHz (the transforms' own test case):

- the Renyi entropy of order 3 of |T|^2 (bits; lower is sharper), and its floor: the entropy of
  the spectrum whose every column holds its sum in one cell, the sharpest a squeeze can make;
- the mode rebuilt along the ridge (penalty 1) from the rows within `num_bins` 0, 1, 2 and 4 (the
  default) of it, against the chirp over the interior, in dB;
- the round trip `ifsst` / `iwsst` of the whole spectrum, in dB;
- CPU seconds of the transform on 2^16 samples, order 2 over order 1, the two runs interleaved,
  median of several repetitions (CPU of the process, so other load counts less).

    python bench/bench_order2.py [--repeats 5]
"""

from __future__ import annotations

import argparse
import statistics
import time

import numpy as np

import quelm

FS = 1000.0


def renyi3(spectrum: np.ndarray) -> float:
    p = np.abs(spectrum) ** 2
    p /= p.sum()
    return float(-0.5 * np.log2(np.sum(p**3)))


def snr_db(reference: np.ndarray, estimate: np.ndarray) -> float:
    return float(10 * np.log10(np.sum(reference**2) / np.sum((reference - estimate) ** 2)))


def chirp(n: int) -> np.ndarray:
    t = np.arange(n) / FS
    duration = n / FS
    return np.cos(2 * np.pi * (50 * t + 0.5 * (400 / duration) * t**2))


def transforms():
    window = quelm.windows.hann(256)
    forward = {
        "fsst": lambda x, order: quelm.fsst(x, FS, window, order=order),
        "wsst": lambda x, order: quelm.wsst(x, FS, order=order),
    }
    inverse = {
        "fsst": lambda s, f: quelm.ifsst(s, window),
        "wsst": lambda s, f: quelm.iwsst(s, f),
    }
    modes = {
        "fsst": lambda s, f, rows, b: quelm.ifsst_modes(s, window, rows, num_bins=b),
        "wsst": lambda s, f, rows, b: quelm.iwsst_modes(s, f, rows, num_bins=b),
    }
    return forward, inverse, modes


def cpu_seconds(function) -> float:
    start = time.process_time()
    function()
    return time.process_time() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    forward, inverse, modes = transforms()
    x = chirp(4000)
    inner = slice(256, x.size - 256)
    long_signal = chirp(1 << 16)
    for name in forward:
        try:
            forward[name](x[:64], 2)
        except (TypeError, ValueError):
            print(f"{name}: no order 2")
            continue
        print(f"{name}:")
        for order in (1, 2):
            spectrum, frequencies, _ = forward[name](x, order)
            rows, _ = quelm.ridges(spectrum, frequencies, penalty=1.0)
            mode_db = [snr_db(x[inner], modes[name](spectrum, frequencies, rows[0], b)[inner])
                       for b in (0, 1, 2, 4)]
            if order == 1:
                # No squeeze goes below this: every column's sum in one cell.
                print(f"  floor: Renyi-3 {renyi3(spectrum.sum(axis=0)):6.2f} bits")
            print(f"  order {order}: Renyi-3 {renyi3(spectrum):6.2f} bits, mode (num_bins 0, 1, "
                  f"2, 4) {' '.join(f'{v:5.1f}' for v in mode_db)} dB, round trip "
                  f"{snr_db(x, inverse[name](spectrum, frequencies)):6.1f} dB")
        times = {1: [], 2: []}
        for _ in range(args.repeats):
            for order in (1, 2):
                times[order].append(cpu_seconds(lambda: forward[name](long_signal, order)))
        one, two = statistics.median(times[1]), statistics.median(times[2])
        print(f"  CPU on 2^16 samples: order 1 {one:.3f} s, order 2 {two:.3f} s, "
              f"ratio {two / one:.2f}")


if __name__ == "__main__":
    main()
