"""Long recordings and stacks of channels: peak memory and time of the options made for them.

Every case runs in a process of its own, so that its peak resident memory (ru_maxrss) is its own;
the interpreter's baseline (NumPy and quelm imported, the signal made) is printed beside it.

1. Thirty minutes of a synthetic ECG at 360 Hz (648,000 samples: beats of a P wave, a QRS
   complex and a T wave at 60 to 80 beats per minute, baseline wander and noise):
     wsst(x, 360, freqrange=(0.5, 60), hop=8, dtype=complex64)   goal: peak < 1.5 GB
     fsst(x, 360, hann(256), hop=32)                              goal: peak < 0.5 GB
   and, for scale, what the same calls cost without those options where that fits.
2. A stack of 64 channels of 100,000 samples, fsst and wsst with workers=1 and workers=2: the
   channels are spread over the workers (goal: >= 1.7x on a quiet 2-core machine). The load
   average before the runs is printed, as a measure of how quiet the machine was.

    python bench/bench_long_recordings.py [--only "64 ch"] [--with-whole-wsst] [--repeats 3]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

ECG_RATE = 360.0
ECG_SAMPLES = 648_000


def synthetic_ecg(count: int = ECG_SAMPLES, rate: float = ECG_RATE, seed: int = 0) -> np.ndarray:
    """Millivolts: Gaussian P, Q, R, S and T waves at a heart rate wandering from 60 to 80 bpm,
    with 0.3 Hz baseline wander and white noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(count) / rate
    x = 0.15 * np.sin(2 * np.pi * 0.3 * t) + 0.02 * rng.standard_normal(count)
    waves = [(-0.2, 0.025, 0.12), (-0.03, 0.01, -0.1), (0.0, 0.012, 1.2), (0.03, 0.01, -0.25),
             (0.25, 0.04, 0.3)]  # (offset s, width s, height mV)
    beat = 0.5
    while beat < t[-1]:
        lo, hi = np.searchsorted(t, [beat - 0.4, beat + 0.5])
        for offset, width, height in waves:
            x[lo:hi] += height * np.exp(-0.5 * ((t[lo:hi] - beat - offset) / width) ** 2)
        beat += 60.0 / (70.0 + 10.0 * np.sin(2 * np.pi * beat / 300.0))
    return x


def channel_stack(channels: int = 64, count: int = 100_000, seed: int = 1) -> np.ndarray:
    rng = np.random.default_rng(seed)
    t = np.arange(count) / 1000.0
    return np.array([np.cos(2 * np.pi * (40 + 5 * c) * t + 0.1 * t**2)
                     + 0.1 * rng.standard_normal(count) for c in range(channels)])


CASES = {
    # name: (signal, call, repeats?)
    "ecg wsst freqrange+hop 8+complex64": (
        "ecg", "quelm.wsst(x, 360.0, freqrange=(0.5, 60.0), hop=8, dtype=np.complex64)"),
    "ecg fsst hop 32": ("ecg", "quelm.fsst(x, 360.0, quelm.windows.hann(256), hop=32)"),
    "ecg wsst (no options)": ("ecg", "quelm.wsst(x, 360.0)"),
    "ecg fsst (no options)": ("ecg", "quelm.fsst(x, 360.0, quelm.windows.hann(256))"),
    "64 ch fsst hop 16, workers=1": (
        "stack", "quelm.fsst(x, 1000.0, quelm.windows.hann(256), hop=16, workers=1)"),
    "64 ch fsst hop 16, workers=2": (
        "stack", "quelm.fsst(x, 1000.0, quelm.windows.hann(256), hop=16, workers=2)"),
    "64 ch wsst 8 voices hop 16, workers=1": (
        "stack", "quelm.wsst(x, 1000.0, num_voices=8, hop=16, workers=1)"),
    "64 ch wsst 8 voices hop 16, workers=2": (
        "stack", "quelm.wsst(x, 1000.0, num_voices=8, hop=16, workers=2)"),
}
# About 6 GB of result alone: only on request.
WHOLE = {"ecg wsst (no options)"}


def peak_bytes() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def run_case(name: str, repeats: int) -> dict:
    """In a fresh process: the baseline, then the call `repeats` times."""
    import quelm  # noqa: F401 - the call's namespace

    kind, call = CASES[name]
    x = synthetic_ecg() if kind == "ecg" else channel_stack()
    baseline = peak_bytes()
    seconds, cpu = [], []
    result = None
    for _ in range(repeats):
        result = None  # the previous result is freed before the next call
        start, start_cpu = time.perf_counter(), time.process_time()
        result = eval(call, {"quelm": quelm, "np": np, "x": x})
        seconds.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return {"baseline": baseline, "peak": peak_bytes(), "seconds": statistics.median(seconds),
            "cpu": statistics.median(cpu), "result": int(result[0].nbytes),
            "shape": list(result[0].shape)}


def measure(name: str, repeats: int) -> dict:
    completed = subprocess.run([sys.executable, __file__, "--case", name, "--repeats",
                                str(repeats)], capture_output=True, text=True, check=True)
    return json.loads(completed.stdout)


def gigabytes(value: float) -> str:
    return f"{value / 1e9:6.2f} GB"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", help=argparse.SUPPRESS)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    parser.add_argument("--with-whole-wsst", action="store_true",
                        help="also the ECG wsst without options (a 5.7 GB result)")
    args = parser.parse_args()
    if args.case:
        print(json.dumps(run_case(args.case, args.repeats)))
        return

    print(f"load average before the runs: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    print(f"{'case':40s} {'shape':>20s} {'result':>9s} {'peak RSS':>9s} {'baseline':>9s} "
          f"{'time':>8s} {'CPU':>8s}")
    figures = {}
    for name in CASES:
        if name in WHOLE and not args.with_whole_wsst:
            continue
        if args.only and args.only not in name:
            continue
        # The memory figures need one call; the timings the median of a few.
        repeats = args.repeats if name.startswith("64 ch") else 1
        figures[name] = m = measure(name, repeats)
        print(f"{name:40s} {str(tuple(m['shape'])):>20s} {gigabytes(m['result'])} "
              f"{gigabytes(m['peak'])} {gigabytes(m['baseline'])} {m['seconds']:7.2f}s "
              f"{m['cpu']:7.2f}s",
              flush=True)

    print()
    goals = [("ecg wsst freqrange+hop 8+complex64", 1.5e9), ("ecg fsst hop 32", 0.5e9)]
    for name, limit in goals:
        if name not in figures:
            continue
        peak = figures[name]["peak"]
        print(f"{name}: peak {peak / 1e9:.2f} GB, goal < {limit / 1e9:.1f} GB: "
              f"{'met' if peak < limit else 'NOT met'}")
    for transform in ("fsst hop 16", "wsst 8 voices hop 16"):
        if f"64 ch {transform}, workers=1" not in figures or f"64 ch {transform}, workers=2" not in figures:
            continue
        one = figures[f"64 ch {transform}, workers=1"]["seconds"]
        two = figures[f"64 ch {transform}, workers=2"]["seconds"]
        print(f"64 channels {transform}: workers=2 is {one / two:.2f}x faster than workers=1 "
              f"(goal >= 1.7x); CPU time {figures[f'64 ch {transform}, workers=2']['cpu']:.2f} s "
              f"against {figures[f'64 ch {transform}, workers=1']['cpu']:.2f} s")
    print(f"load average after the runs: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
