"""Side-by-side timings of quelm's transforms, as ratios measured in one run.

Each figure is the median of several runs. The baselines are what a user would otherwise write:
a plain NumPy short-time Fourier transform with the same window and a hop of one sample (the
first step of fsst, without the derivative window, the estimate or the squeezing), and, when it
is installed, ssqueezepy's ssq_stft / ssq_cwt on the same signal.

    python bench/bench_transforms.py [--sizes 4096 65536] [--repeats 5]
"""

from __future__ import annotations

import argparse
import statistics
import time

import numpy as np

import quelm


def median_seconds(function, repeats: int) -> float:
    function()  # warm-up: plans, page faults
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def numpy_stft(signal: np.ndarray, window: np.ndarray) -> np.ndarray:
    length, half = len(window), len(window) // 2
    padded = np.concatenate([np.zeros(half), signal, np.zeros(length)])
    frames = np.lib.stride_tricks.sliding_window_view(padded, length)[: len(signal)] * window
    return np.fft.rfft(np.roll(frames, -half, axis=1), axis=1).T


def test_signal(count: int, sample_rate: float) -> np.ndarray:
    t = np.arange(count) / sample_rate
    return np.cos(2 * np.pi * (50 * t + 10 * t**2)) + np.cos(2 * np.pi * 200 * t)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[4096, 32768])
    parser.add_argument("--window-length", type=int, default=256)
    parser.add_argument("--voices", type=int, default=32)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    try:
        import ssqueezepy  # noqa: F401
    except ImportError:
        ssqueezepy = None

    fs = 1000.0
    window = quelm.windows.hann(args.window_length)
    print(f"{'N':>8} {'transform':>10} {'quelm s':>10} {'baseline':>22} {'base s':>10} {'ratio':>7}")
    for count in args.sizes:
        x = test_signal(count, fs)
        rows = []
        t_fsst = median_seconds(lambda: quelm.fsst(x, fs, window), args.repeats)
        rows.append(("fsst", t_fsst, "numpy stft", median_seconds(lambda: numpy_stft(x, window), args.repeats)))
        spectrum, freqs, _ = quelm.fsst(x, fs, window)
        rows.append(("ifsst", median_seconds(lambda: quelm.ifsst(spectrum, window), args.repeats), "-", float("nan")))
        t_wsst = median_seconds(lambda: quelm.wsst(x, fs, num_voices=args.voices), args.repeats)
        rows.append(("wsst", t_wsst, "-", float("nan")))
        if ssqueezepy is not None:
            rows.append(("fsst", t_fsst, "ssqueezepy ssq_stft",
                         median_seconds(lambda: ssqueezepy.ssq_stft(x, window=window, n_fft=len(window), hop_len=1, fs=fs), args.repeats)))
            rows.append(("wsst", t_wsst, "ssqueezepy ssq_cwt",
                         median_seconds(lambda: ssqueezepy.ssq_cwt(x, "morlet", nv=args.voices, fs=fs), args.repeats)))
        for name, ours, base_name, base in rows:
            ratio = ours / base if base == base else float("nan")
            print(f"{count:>8} {name:>10} {ours:>10.4f} {base_name:>22} {base:>10.4f} {ratio:>7.2f}")


if __name__ == "__main__":
    main()
