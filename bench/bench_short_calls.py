"""What one short call costs beyond its work: one call on a 128-sample signal (window hann(32)
for the Fourier transforms) against each channel of one call on a stack of 400 such signals.
The stack's call pays its set-up once for 400 channels, so the difference is what a call pays
on its own (conversions, checks, plans, the result's array) on top of its channel's work.

Both are timed side by side, interleaved (a batch of single calls, then a stack call, repeated),
in CPU seconds of the process; each figure is the median over the batches. The package's and the
object's single calls are also set against the core's of the same batch ("over core": what the
Python layer adds to a call, steadier than the excess on a busy machine). Each transform is
timed through the package's free function (quelm.fsst), through its transform object (made once
with quelm.FSST and called on every signal) and through the compiled core (quelm._core.fsst).

Other builds of the package can be timed in the same run: another virtual environment's
interpreter (--python), or this interpreter with another build's package directory first on its
path (--pythonpath). Each build measures in a child process, the children take turns round by
round, and the table shows every build's figures of each round's median.

    python bench/bench_short_calls.py [--rounds 5] [--batches 15] [--calls 200]
                                      [--python OTHER_VENV/bin/python ...]
                                      [--pythonpath OTHER_BUILD/pkg ...]

Measured (--rounds 3, this build against the one before its result arrays were made as NumPy
arrays directly and its free functions found their transform by their arguments' identity, on 2
cores shared with other work, so a figure moves by a few microseconds from run to run): the
excess of one call over a stack's channel, in microseconds.

    call            package  before   object  before   core  before
    fsst                8.9    14.1      4.9    13.1    5.6    11.4
    fsst float32        8.2    16.9      2.5    11.9    5.2     6.0
    stft                5.4    18.1      2.5    12.5    2.0     4.9
    wsst               -2.8     5.0    -11.9     1.3   -6.6     4.7
    cwt                 6.7    11.4      5.4     6.0   -0.1     7.2

(A stack's channel of wsst costs more than one call: its spectra, together, outgrow the cache.)
Two later runs on a busier machine (every call some 1.5 times slower) read the package's excess
at 12 to 23 microseconds and the object's at 3 to 9, the build before at 15 to 30 and 11 to 22:
a single run's figure is only as steady as the machine.
Counted in instructions under callgrind, which the load does not move, one call's excess over a
stack's channel fell from 39 to 28 thousand for fsst (the core's part from 17.5 to 8.6, the
object's Python layer from 11 to 8.7; the free function's own part, the cached lookup of its
transform, stays at 11) and from 41 to 27 thousand for cwt.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

LENGTH = 128
CHANNELS = 400
WINDOW = 32


def cases():
    import numpy as np

    import quelm
    from quelm import _core

    fs = 1000.0
    rng = np.random.default_rng(7)
    t = np.arange(LENGTH) / fs
    x = np.cos(2 * np.pi * 100 * t) + 0.1 * rng.standard_normal(LENGTH)
    stack = np.cos(2 * np.pi * 100 * t) + 0.1 * rng.standard_normal((CHANNELS, LENGTH))
    g = quelm.windows.hann(WINDOW)
    c64 = np.dtype(np.complex64)
    # Each case: the free function, the transform object (made once, called on every signal)
    # and the compiled core.
    fsst = quelm.FSST(g, fs)
    fsst32 = quelm.FSST(g, fs, dtype="complex64")
    stft = quelm.STFT(g, fs)
    wsst = quelm.WSST("amor", fs, num_voices=8)
    cwt = quelm.CWT("amor", fs, num_voices=8)
    return {
        "fsst": (lambda s: quelm.fsst(s, fs, g), fsst,
                 core(_core.fsst, fsst._arguments,
                      dict(sample_rate=fs, window=g))),
        "fsst float32": (lambda s: quelm.fsst(s, fs, g, dtype="complex64"), fsst32,
                         core(_core.fsst, fsst32._arguments,
                              dict(sample_rate=fs, window=g, dtype=c64))),
        "stft": (lambda s: quelm.stft(s, fs, g), stft,
                 core(_core.stft, stft._arguments,
                      dict(sample_rate=fs, window=g))),
        "wsst": (lambda s: quelm.wsst(s, fs, num_voices=8), wsst,
                 core(_core.wsst, wsst._arguments, dict(sample_rate=fs, wavelet="amor",
                                                     num_voices=8))),
        "cwt": (lambda s: quelm.cwt(s, fs, num_voices=8), cwt,
                core(_core.cwt, cwt._arguments,
                     dict(sample_rate=fs, wavelet="amor", num_voices=8))),
    }, x, stack


def core(function, arguments, keywords):
    """The compiled core's call as the package makes it: the transform object's arguments by
    position (`arguments`), then progress and out. A build whose core takes its options by name
    and has their defaults (as builds before this one did) is called with the keywords."""
    try:
        function(__import__("numpy").zeros(8), *arguments, None, None)
        return lambda signal: function(signal, *arguments, None, None)
    except TypeError:
        return lambda signal: function(signal, **keywords)


def per_call(function, argument, calls: int) -> float:
    start = time.process_time()
    for _ in range(calls):
        function(argument)
    return (time.process_time() - start) / calls


def measure(batches: int, calls: int) -> dict:
    """Median per-call and per-channel CPU seconds of every case, in this interpreter; and what
    one call costs over the core's one call, its layers timed in turn within each batch."""
    table, x, stack = cases()
    figures = {}
    for name, functions in table.items():
        layers = dict(zip(("package", "object", "core"), functions))
        for function in layers.values():
            function(x), function(stack)  # warm-up: imports, plans, page faults
        single = {layer: [] for layer in layers}
        channel = {layer: [] for layer in layers}
        for _ in range(batches):
            for layer, function in layers.items():
                single[layer].append(per_call(function, x, calls))
                # As many stack calls as give about the same time as the single calls.
                channel[layer].append(per_call(function, stack, max(1, calls // CHANNELS)) /
                                      CHANNELS)
        for layer in layers:
            figures[f"{name} {layer}"] = {
                "single": statistics.median(single[layer]),
                "channel": statistics.median(channel[layer]),
                "excess": statistics.median(s - c for s, c in zip(single[layer],
                                                                  channel[layer])),
                "over core": statistics.median(s - c for s, c in zip(single[layer],
                                                                     single["core"])),
            }
    return figures


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--batches", type=int, default=15)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--python", action="append", default=[],
                        help="another interpreter to time in turn (its own quelm)")
    parser.add_argument("--pythonpath", action="append", default=[],
                        help="another build's package directory, timed with this interpreter")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        json.dump(measure(args.batches, args.calls), sys.stdout)
        return

    # Each build: its interpreter, and the directory put first on its path (None: as it is).
    builds = ([(sys.executable, None)] + [(python, None) for python in args.python] +
              [(sys.executable, os.path.abspath(path)) for path in args.pythonpath])
    rounds = {build: [] for build in builds}
    for r in range(args.rounds):
        # Alternate the order, so that neither build always runs first.
        for build in (builds if r % 2 == 0 else builds[::-1]):
            python, path = build
            environment = dict(os.environ)
            if path is not None:
                environment["PYTHONPATH"] = os.pathsep.join(
                    [path] + [p for p in [os.environ.get("PYTHONPATH")] if p])
            child = subprocess.run(
                [python, os.path.abspath(__file__), "--child", "--batches", str(args.batches),
                 "--calls", str(args.calls)],
                capture_output=True, text=True, check=True, cwd=os.path.dirname(__file__),
                env=environment)
            rounds[build].append(json.loads(child.stdout))

    names = list(rounds[builds[0]][0])
    print(f"{LENGTH} samples, hann({WINDOW}); a stack of {CHANNELS}; median of {args.rounds} "
          f"rounds (each the median of {args.batches} batches)")
    for index, build in enumerate(builds):
        python, path = build
        print(f"\n[{index}] {python}" + ("" if path is None else f" with {path}"))
        print(f"{'call':24} {'one call':>10} {'per channel':>12} {'excess':>10} "
              f"{'over core':>10}")
        for name in names:
            row = {key: statistics.median(f[name][key] for f in rounds[build])
                   for key in ("single", "channel", "excess", "over core")}
            print(f"{name:24} {row['single'] * 1e6:8.1f}us {row['channel'] * 1e6:10.1f}us "
                  f"{row['excess'] * 1e6:8.1f}us {row['over core'] * 1e6:8.1f}us")
    if len(builds) > 1:
        print(f"\nexcess of each build against [0]'s, per round's median")
        for index, build in enumerate(builds[1:], start=1):
            for name in names:
                ratios = [o[name]["excess"] / max(b[name]["excess"], 1e-9)
                          for b, o in zip(rounds[builds[0]], rounds[build])]
                print(f"[{index}] {name:24} x{statistics.median(ratios):6.2f}")


if __name__ == "__main__":
    main()
