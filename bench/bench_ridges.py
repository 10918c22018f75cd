"""Timings of quelm.ridges and the modes on the spectra users track components in.

Two spectra: the FSST of 2^18 samples with hann(256) (129 rows) and the WSST of 2^16 samples with
32 voices (448 rows), of a chirp plus a tone in white noise. Each figure is the median of several
runs, in wall-clock and CPU seconds (CPU summed over the threads; on a busy machine it is the
steadier figure). Beside them, what a user would otherwise run:

- the plain dynamic programme in NumPy, every cell trying every predecessor (O(rows^2) per
  column, vectorised over the rows), timed on the first columns and scaled to all of them;
- when ssqueezepy is installed, its greedy forward-backward tracker `extract_ridges` (penalty on
  the squared change of frequency, not of row; numba, its own threads), timed on the first columns
  and scaled to all of them.

Then the peak resident memory of ridges and of the modes on the complex64 FSST (2^18, hann(256)),
each in a fresh process that loads the spectrum from a file (so its peak before the call is the
spectrum): the growth of VmHWM over the spectrum's size. A complex64 spectrum read where it lies
adds only the programme's table (1 byte a cell) and the modes; converting it to complex128 would
add twice the spectrum.

First, one ridge's CPU time beside the fsst that made its spectrum (2^18 samples, hann(256)),
interleaved over several repetitions, with their ratio.

    python bench/bench_ridges.py [--repeats 3] [--slice 4096] [--memory-only] [--ratio-only]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

import quelm


def median_seconds(function, repeats: int) -> tuple[float, float]:
    """Median wall-clock and CPU seconds (CPU of every thread of the process) of a call."""
    function()  # warm-up: page faults, JIT of the comparison
    wall, cpu = [], []
    for _ in range(repeats):
        start, start_cpu = time.perf_counter(), time.process_time()
        function()
        wall.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return statistics.median(wall), statistics.median(cpu)


def test_signal(count: int, sample_rate: float) -> np.ndarray:
    t = np.arange(count) / sample_rate
    sweep = np.cos(2 * np.pi * (20 * t + 0.5 * (30 / t[-1]) * t**2))
    tone = np.cos(2 * np.pi * 80 * t)
    return sweep + tone + 0.2 * np.random.default_rng(0).standard_normal(count)


def ridge_against_transform(repeats: int) -> None:
    """One ridge (penalty 1, and 0) beside the fsst that made its spectrum (2^18 samples,
    hann(256)), one thread each, interleaved: CPU seconds of each call and their ratio, per
    repetition, then the medians (on a busy machine the ratio of a pair is the steadier
    figure)."""
    fs = 1000.0
    x = test_signal(1 << 18, fs)
    window = quelm.windows.hann(256)
    spectrum, frequencies, _ = quelm.fsst(x, fs, window)
    print("one ridge against the fsst that made it (2^18 samples, hann(256), 129 rows), "
          "CPU seconds")
    print(f"{'rep':>4} {'fsst':>8} {'ridge p=1':>10} {'ratio':>7} {'ridge p=0':>10} {'ratio':>7}")
    ratios: dict[float, list[float]] = {1.0: [], 0.0: []}
    for rep in range(repeats):
        start = time.process_time()
        quelm.fsst(x, fs, window)
        transform = time.process_time() - start
        row = [f"{rep:>4}", f"{transform:>8.3f}"]
        for penalty in (1.0, 0.0):
            start = time.process_time()
            quelm.ridges(spectrum, frequencies, penalty)
            ridge = time.process_time() - start
            ratios[penalty].append(ridge / transform)
            row += [f"{ridge:>10.3f}", f"{ridge / transform:>7.3f}"]
        print(" ".join(row))
    print(f"median ratio: penalty 1 {statistics.median(ratios[1.0]):.3f}, penalty 0 "
          f"{statistics.median(ratios[0.0]):.3f}; load average {os.getloadavg()[0]:.2f}")


def plain_programme(spectrum: np.ndarray, penalty: float) -> np.ndarray:
    """The O(rows^2) programme a user writes by hand, with its way back."""
    # ln of |T|^2 over its column's largest, floored 120 dB below it: the cost quelm.ridges uses.
    energy = np.abs(spectrum) ** 2
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = energy / energy.max(axis=0, keepdims=True)
    energy = np.where(ratio > 1e-12, np.log(np.maximum(ratio, 1e-12) / 1e-12), 0.0)
    rows, cols = energy.shape
    index = np.arange(rows)
    cost = penalty * (index[:, None] - index[None, :]) ** 2.0
    back = np.empty((rows, cols), np.int64)
    value = energy[:, 0].copy()
    for t in range(1, cols):
        candidates = value[None, :] - cost
        back[:, t] = np.argmax(candidates, axis=1)
        value = energy[:, t] + candidates[index, back[:, t]]
    path = np.empty(cols, np.int64)
    path[-1] = np.argmax(value)
    for t in range(cols - 1, 0, -1):
        path[t - 1] = back[path[t], t]
    return path


PEAK_CHILD = textwrap.dedent("""
    import json, sys
    import numpy as np
    import quelm
    def peak():
        with open("/proc/self/status") as f:
            return int(next(l for l in f if l.startswith("VmHWM:")).split()[1]) * 1024
    spectrum = np.load(sys.argv[1])
    frequencies = np.load(sys.argv[2])
    before = peak()
    if sys.argv[3] == "ridges":
        out = quelm.ridges(spectrum, frequencies, 1.0, 2)[0]
    else:
        rows = np.load(sys.argv[4])
        out = quelm.ifsst_modes(spectrum, quelm.windows.hann(256), rows)
    print(json.dumps({"growth": peak() - before, "spectrum": spectrum.nbytes,
                      "dtype": str(out.dtype)}))
""")


def peak_memory() -> None:
    """Peak growth of ridges and the modes on a complex64 spectrum, in fresh processes."""
    fs = 1000.0
    spectrum, frequencies, _ = quelm.fsst(test_signal(1 << 18, fs), fs, quelm.windows.hann(256),
                                          dtype=np.complex64)
    rows, _ = quelm.ridges(spectrum, frequencies, 1.0, 2)
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, name) for name in ("s.npy", "f.npy", "r.npy")]
        for path, array in zip(paths, (spectrum, frequencies, rows)):
            np.save(path, array)
        del spectrum
        print("peak resident memory on the complex64 fsst 2^18, hann(256) (fresh process each)")
        for what in ("ridges", "modes"):
            out = subprocess.run([sys.executable, "-c", PEAK_CHILD, paths[0], paths[1], what,
                                  paths[2]], capture_output=True, text=True, check=True)
            figures = json.loads(out.stdout.strip().splitlines()[-1])
            print(f"  {what:>6} (2 ridges): peak growth {figures['growth'] / 2 ** 20:7.1f} MiB = "
                  f"{figures['growth'] / figures['spectrum']:.3f} x the spectrum "
                  f"({figures['spectrum'] / 2 ** 20:.0f} MiB); result {figures['dtype']}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--slice", type=int, default=4096,
                        help="columns the comparisons are timed on (then scaled to all)")
    parser.add_argument("--memory-only", action="store_true",
                        help="only the peak memory on a complex64 spectrum")
    parser.add_argument("--ratio-only", action="store_true",
                        help="only one ridge's CPU time against the fsst's")
    args = parser.parse_args()
    if args.memory_only:
        peak_memory()
        return
    ridge_against_transform(max(args.repeats, 5))
    if args.ratio_only:
        return
    try:
        from ssqueezepy.ridge_extraction import extract_ridges
    except ImportError:
        extract_ridges = None

    fs = 1000.0
    cases = []
    x = test_signal(1 << 18, fs)
    window = quelm.windows.hann(256)
    spectrum, frequencies, _ = quelm.fsst(x, fs, window)
    cases.append(("fsst 2^18, hann(256)", spectrum, frequencies,
                  lambda rows, w: quelm.ifsst_modes(spectrum, window, rows, workers=w), "stft"))
    # The same spectrum in complex64: its energies and modes in float32.
    single = spectrum.astype(np.complex64, order="F")
    cases.append(("fsst 2^18 complex64", single, frequencies,
                  lambda rows, w: quelm.ifsst_modes(single, window, rows, workers=w), "stft"))
    x = test_signal(1 << 16, fs)
    w_spectrum, w_frequencies, _ = quelm.wsst(x, fs, num_voices=32)
    cases.append(("wsst 2^16, 32 voices", w_spectrum, w_frequencies,
                  lambda rows, w: quelm.iwsst_modes(w_spectrum, w_frequencies, rows, workers=w),
                  "cwt"))

    print(f"{os.cpu_count()} cores; load average {os.getloadavg()[0]:.2f} at the start")
    print(f"{'spectrum':>22} {'rows x cols':>12} {'what':>34} {'wall s':>9} {'cpu s':>9}")
    for name, spec, freqs, modes, kind in cases:
        shape = f"{spec.shape[0]} x {spec.shape[1]}"
        rows = []
        for penalty in (0.0, 1.0):
            for workers in (1, 2):
                seconds = median_seconds(
                    lambda: quelm.ridges(spec, freqs, penalty, workers=workers), args.repeats)
                rows.append((f"ridges penalty {penalty:g}, workers {workers}", seconds))
        for workers in (1, 2):
            seconds = median_seconds(
                lambda: quelm.ridges(spec, freqs, 1.0, 3, workers=workers), args.repeats)
            rows.append((f"3 ridges penalty 1, workers {workers}", seconds))
        found, _ = quelm.ridges(spec, freqs, 1.0, 3)
        for workers in (1, 2):
            rows.append((f"modes of 3 ridges, workers {workers}",
                         median_seconds(lambda: modes(found, workers), args.repeats)))
        part = np.asfortranarray(spec[:, : args.slice])
        scale = spec.shape[1] / part.shape[1]
        # The plain programme must agree with ours on the slice, or its timing would mean nothing.
        ours, _ = quelm.ridges(part, freqs, 1.0)
        same = np.array_equal(plain_programme(part, 1.0), ours[0])
        wall, cpu = median_seconds(lambda: plain_programme(part, 1.0), 1)
        rows.append((f"plain O(rows^2) NumPy (same: {same})", (wall * scale, cpu * scale)))
        if extract_ridges is not None:
            # A quarter of the slice: the greedy tracker is slow.
            small = np.asfortranarray(part[:, : part.shape[1] // 4])
            wall, cpu = median_seconds(
                lambda: extract_ridges(small, freqs, penalty=1.0, n_ridges=1, bw=4,
                                       transform=kind), 1)
            small_scale = spec.shape[1] / small.shape[1]
            rows.append(("ssqueezepy extract_ridges", (wall * small_scale, cpu * small_scale)))
        for what, (wall, cpu) in rows:
            print(f"{name:>22} {shape:>12} {what:>34} {wall:>9.3f} {cpu:>9.3f}")
    print(f"load average {os.getloadavg()[0]:.2f} at the end; comparison rows are scaled from "
          f"{args.slice} columns")
    peak_memory()


if __name__ == "__main__":
    main()
