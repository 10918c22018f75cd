"""Streams: ridges of a spectrum too long to hold, and the live FSST.

1. Ridges of a 2^22-column spectrum held as a dask array (fsst with hann(256) of 70 minutes at
   1 kHz, rows up to 100 Hz, chunks of 2^16 columns computed on demand from the samples they
   need), against quelm.ridges on the same spectrum held whole in NumPy: the rows must be equal;
   beside them each one's peak memory (a fresh process each, ru_maxrss) and CPU seconds. The
   streamed ridges take one pass over the spectrum per ridge: measured for 1, 2 and 3 ridges.
2. The live FSST: columns per CPU second of FsstStream fed blocks of 64, 1024 and 65536 samples,
   against fsst of the whole signal (2^20 samples, hann(256)), interleaved, median of repeats.

    python bench/bench_streams.py [--columns 22] [--repeats 3]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import quelm

FS = 1000.0
WINDOW_LENGTH = 256
BAND = (0.0, 100.0)
CHUNK = 1 << 16
PENALTY = 1.0


def samples(first: int, last: int) -> np.ndarray:
    """Samples first .. last - 1 of the recording: two crossing chirps and a tone in
    pseudo-random noise, each sample a function of its index alone."""
    n = np.arange(first, last, dtype=np.float64)
    t = n / FS
    period = 600.0  # the chirps sweep 20 -> 80 Hz and back every ten minutes
    phase = 2 * np.pi * (50 * t - 30 * period / (2 * np.pi) * np.cos(2 * np.pi * t / period))
    noise = np.modf(np.sin(n * 12.9898) * 43758.5453)[0]
    return (np.cos(phase) + 0.8 * np.cos(2 * np.pi * 50 * t) + 0.5 * noise)


def chunk_of_spectrum(start: int, width: int, total: int) -> np.ndarray:
    """Columns start .. start + width - 1 of fsst of the whole recording: a column reads only
    the window's samples around it, zeros beyond the ends."""
    window = quelm.windows.hann(WINDOW_LENGTH)
    half = WINDOW_LENGTH // 2
    first, last = max(0, start - half), min(total, start + width + WINDOW_LENGTH - half)
    spectrum = quelm.fsst(samples(first, last), FS, window, 1e-6, freqrange=BAND)[0]
    # Columns of the piece near its cut ends (not the recording's) are dropped.
    return spectrum[:, start - first:start - first + width]


def dask_spectrum(columns: int):
    import dask
    import dask.array as da

    parts = []
    for start in range(0, columns, CHUNK):
        width = min(CHUNK, columns - start)
        block = dask.delayed(chunk_of_spectrum)(start, width, columns)
        parts.append(da.from_delayed(block, shape=(ROWS, width), dtype=np.complex128))
    return da.concatenate(parts, axis=1)


_, FREQUENCIES, _ = quelm.fsst(np.zeros(WINDOW_LENGTH), FS, quelm.windows.hann(WINDOW_LENGTH),
                               freqrange=BAND)
ROWS = FREQUENCIES.size


def run_ridges(mode: str, columns: int, num_ridges: int, out: str) -> dict:
    """In this fresh process: the ridges, their CPU seconds and the peak memory."""
    import dask

    start = time.process_time()
    if mode == "memory":
        # The whole spectrum, made chunk by chunk straight into one array.
        whole = np.empty((ROWS, columns), dtype=np.complex128, order="F")
        for first in range(0, columns, CHUNK):
            width = min(CHUNK, columns - first)
            whole[:, first:first + width] = chunk_of_spectrum(first, width, columns)
        held = time.process_time()
        before = resident_mb()
        rows = quelm.ridges(whole, FREQUENCIES, PENALTY, num_ridges)[0]
        spectrum_seconds = held - start
    else:
        spectrum = dask_spectrum(columns)
        before = resident_mb()
        with dask.config.set(scheduler="threads", num_workers=2):
            rows = quelm.ridges(spectrum, FREQUENCIES, PENALTY, num_ridges)[0].compute()
        spectrum_seconds = float("nan")
    cpu = time.process_time() - start
    np.save(out, rows)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    return {"cpu": cpu, "spectrum_cpu": spectrum_seconds, "peak_mb": peak,
            "programme_mb": peak - before}


def resident_mb() -> float:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def fresh(mode: str, columns: int, num_ridges: int, out: str) -> dict:
    command = [sys.executable, __file__, "--child", mode, str(columns), str(num_ridges), out]
    run = subprocess.run(command, capture_output=True, text=True, check=True)
    return json.loads(run.stdout.splitlines()[-1])


def bench_ridges(columns: int) -> None:
    spectrum_mb = ROWS * columns * 16 / 2**20
    print(f"ridges of a {ROWS} x {columns} spectrum ({spectrum_mb:.0f} MB held whole), "
          f"chunks of {CHUNK} columns, penalty {PENALTY}")
    with tempfile.TemporaryDirectory() as folder:
        for num_ridges in (1, 2, 3):
            memory = fresh("memory", columns, num_ridges, f"{folder}/memory.npy")
            streamed = fresh("dask", columns, num_ridges, f"{folder}/dask.npy")
            same = np.array_equal(np.load(f"{folder}/memory.npy"), np.load(f"{folder}/dask.npy"))
            passes = num_ridges
            print(f"  {num_ridges} ridge(s): equal rows {same}\n"
                  f"    in memory: peak {memory['peak_mb']:.0f} MB, of which the programme "
                  f"{memory['programme_mb']:.0f} MB above the spectrum held; CPU "
                  f"{memory['cpu']:.1f} s ({memory['spectrum_cpu']:.1f} s making the spectrum)\n"
                  f"    streamed, {passes} passes: peak {streamed['peak_mb']:.0f} MB "
                  f"({streamed['programme_mb']:.0f} MB above the process at rest); CPU "
                  f"{streamed['cpu']:.1f} s, the spectrum made {passes} times")


def bench_live(repeats: int) -> None:
    x = samples(0, 1 << 20)
    window = quelm.windows.hann(WINDOW_LENGTH)

    def whole():
        return quelm.fsst(x, FS, window, 1e-6)[0].shape[1]

    def live(block):
        def run():
            stream = quelm.FsstStream(FS, window, 1e-6)
            count = 0
            for start in range(0, x.size, block):
                count += stream.push(x[start:start + block]).shape[1]
            return count + stream.flush().shape[1]
        return run

    cases = {"fsst, whole signal": whole, **{f"FsstStream, blocks of {b}": live(b)
                                             for b in (64, 1024, 65536)}}
    seconds: dict[str, list[float]] = {name: [] for name in cases}
    for _ in range(repeats):
        for name, run in cases.items():  # interleaved
            start = time.process_time()
            columns = run()
            seconds[name].append(time.process_time() - start)
    print(f"live FSST of {x.size} samples, hann({WINDOW_LENGTH}), one thread "
          f"(columns per CPU second, median of {repeats}):")
    reference = statistics.median(seconds["fsst, whole signal"])
    for name, values in seconds.items():
        median = statistics.median(values)
        print(f"  {name:28s} {columns / median / 1e6:6.3f} M/s  ({median / reference:.2f}x "
              f"the whole-signal time)")


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        mode, columns, num_ridges, out = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
        print(json.dumps(run_ridges(mode, columns, num_ridges, out)))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--columns", type=int, default=22, help="log2 of the spectrum's columns")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--only", choices=["ridges", "live"])
    args = parser.parse_args()
    print(f"quelm {quelm.__version__}, {os.cpu_count()} cores")
    if args.only != "live":
        bench_ridges(1 << args.columns)
    if args.only != "ridges":
        bench_live(args.repeats)


if __name__ == "__main__":
    main()
