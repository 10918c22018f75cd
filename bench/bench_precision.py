"""Single precision against double, peak memory of complex64 results, and the peers' float32.

Every figure comes from separate processes (one call each after a warm-up call), run
interleaved (double, float, double, float, ...) so that a busy machine slows both alike; CPU time
of the process (time.process_time), one worker, the median over the repeats.

1. float32 / float64 CPU time: fsst 2^18 hann(256), wsst 2^16 at 32 voices, stft and cwt at
   160,000 samples.
2. Peak resident memory of a complex64 fsst 2^18 against its result, and of an 8-channel
   complex64 stack of 2^17 against the stack (in a fresh process, the growth of VmHWM).
3. Per output cell at N = 10,000 and 160,000, hann(256), 32 voices, with each peer's own grid:
   quelm's complex64 fsst, wsst, stft and cwt against ssqueezepy's float32 ssq_stft, ssq_cwt and
   stft, and fCWT's cwt (one FFT per scale), when they are installed (they are not dependencies
   of quelm: `python -m pip install ssqueezepy fcwt` for this benchmark only). Three figures
   each: the first call in a fresh process (a script that computes one picture; it includes
   making the FFT plans), the call after it, and the median of the seven calls after that
   (`r = f(x)` in a loop, as a user working through recordings runs it). The last two differ
   where a result fits under glibc's largest mmap threshold (32 MiB, so at 10,000 samples): a
   call finds its result in heap memory the process has already touched only once an earlier
   call has freed a block that large there. Results of 4 MiB and more ask for huge pages, as
   NumPy's own arrays (and so fCWT's results) do: where the system grants them (transparent huge
   pages in "madvise" mode), a fresh 28 MiB result takes some 600 page faults instead of 7,000;
   on a virtual machine the first huge pages a process takes may cost more to clear, so that a
   first call of either library may now and then take several times as long.

    python bench/bench_precision.py [--repeats 5] [--skip-peers | --only {ratios,memory,peers}]
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import textwrap

SETUP = textwrap.dedent("""
    import os, time, json
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    import numpy as np
    import quelm
    def signal(n):
        t = np.arange(n) / 1000.0
        rng = np.random.default_rng(3)
        return (np.cos(2 * np.pi * (50 * t + 10 * t ** 2)) + np.cos(2 * np.pi * 200 * t)
                + 0.1 * rng.standard_normal(n))
    def peak():
        with open("/proc/self/status") as f:
            return int(next(l for l in f if l.startswith("VmHWM:")).split()[1]) * 1024
""")

QUELM = {
    "fsst": "lambda x, d: quelm.fsst(x, 1000.0, quelm.windows.hann(256), dtype=d)[0]",
    "wsst": "lambda x, d: quelm.wsst(x, 1000.0, num_voices=32, dtype=d)[0]",
    "stft": "lambda x, d: quelm.stft(x, 1000.0, quelm.windows.hann(256), dtype=d)[0]",
    "cwt": "lambda x, d: quelm.cwt(x, 1000.0, num_voices=32, dtype=d)[0]",
}

PEERS = {
    "ssq_stft": ("import ssqueezepy as ssq; os.environ['SSQ_PARALLEL'] = '0'",
                 "lambda x: ssq.ssq_stft(x.astype(np.float32), window=np.hanning(256)"
                 ".astype(np.float32), n_fft=256, dtype='float32')[0]"),
    "ssq_cwt": ("import ssqueezepy as ssq; os.environ['SSQ_PARALLEL'] = '0'",
                "lambda x: ssq.ssq_cwt(x.astype(np.float32), nv=32)[0]"),
    "ssq stft": ("import ssqueezepy as ssq; os.environ['SSQ_PARALLEL'] = '0'",
                 "lambda x: ssq.stft(x.astype(np.float32), window=np.hanning(256)"
                 ".astype(np.float32), n_fft=256, dtype='float32')"),
    "fCWT": ("import fcwt",
             "lambda x: fcwt.cwt(x.astype(np.float32), 1000, 1, 500, "
             "int(32 * np.log2(len(x) / 2)), nthreads=1, scaling='log')[1]"),
}


def run(code: str) -> dict:
    out = subprocess.run([sys.executable, "-c", SETUP + code], capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def timed(call: str, n: int, calls: int = 1) -> dict:
    """CPU seconds of the warm-up call ("cold"), of the first call after it ("seconds") and the
    median of the `calls - 1` calls after that ("steady"), each result kept until the next call
    returns."""
    return run(textwrap.dedent(f"""
        import statistics
        x = signal({n})
        f = {call}
        start = time.process_time()
        r = f(x)
        cold = time.process_time() - start
        seconds = []
        for _ in range({calls}):
            start = time.process_time()
            r = f(x)
            seconds.append(time.process_time() - start)
        steady = statistics.median(seconds[1:]) if len(seconds) > 1 else seconds[0]
        print(json.dumps({{"cold": cold, "seconds": seconds[0], "steady": steady,
                          "cells": int(np.asarray(r).size)}}))
    """))


def precision_ratios(repeats: int) -> None:
    print("float32 / float64 CPU time, one worker (median of interleaved separate processes)")
    for name, n in [("fsst", 2 ** 18), ("wsst", 2 ** 16), ("stft", 160_000), ("cwt", 160_000)]:
        double, single = [], []
        for _ in range(repeats):
            double.append(timed(f"lambda x: ({QUELM[name]})(x, None)", n)["seconds"])
            single.append(timed(f"lambda x: ({QUELM[name]})(x, np.complex64)", n)["seconds"])
        d, s = statistics.median(double), statistics.median(single)
        print(f"  {name:5} N={n:>7}: double {d:7.3f} s, float {s:7.3f} s, ratio {s / d:5.3f}")


def peak_memory() -> None:
    print("peak resident memory of complex64 results (fresh process)")
    one = run(textwrap.dedent("""
        x = signal(2 ** 18)
        before = peak()
        r = quelm.fsst(x, 1000.0, quelm.windows.hann(256), dtype=np.complex64)[0]
        print(json.dumps({"growth": peak() - before, "result": r.nbytes}))
    """))
    print(f"  fsst 2^18: peak growth {one['growth'] / one['result']:.3f} x the result "
          f"({one['result'] / 2 ** 20:.0f} MiB)")
    stack = run(textwrap.dedent("""
        x = np.stack([signal(2 ** 17) * (c + 1) for c in range(8)])
        before = peak()
        r = quelm.fsst(x, 1000.0, quelm.windows.hann(256), dtype=np.complex64, workers=2)[0]
        print(json.dumps({"growth": peak() - before, "result": r.nbytes}))
    """))
    print(f"  8 x 2^17 stack: peak growth {stack['growth'] / stack['result']:.3f} x the stack "
          f"({stack['result'] / 2 ** 20:.0f} MiB)")


def peers(repeats: int) -> None:
    print("per output cell, float32, one thread (ns per cell; ratio = peer / quelm): the first "
          "call in a fresh process | the call after it | the median of the next seven")
    pairs = [("fsst", "ssq_stft"), ("wsst", "ssq_cwt"), ("stft", "ssq stft"), ("cwt", "fCWT")]
    for n in (10_000, 160_000):
        for ours, theirs in pairs:
            setup, call = PEERS[theirs]
            try:
                run(setup + "\nprint('{}')")
            except subprocess.CalledProcessError:
                print(f"  {theirs} is not installed: skipped")
                continue
            figures = {"cold": ([], []), "seconds": ([], []), "steady": ([], [])}
            for _ in range(repeats):
                for side, code in enumerate([f"lambda x: ({QUELM[ours]})(x, np.complex64)",
                                             f"(exec({setup!r}, globals()), {call})[1]"]):
                    r = timed(code, n, calls=8)
                    for key, pair in figures.items():
                        pair[side].append(1e9 * r[key] / r["cells"])
            line = f"  N={n:>7} {ours:5} vs {theirs:9}"
            for key, (mine, peer) in figures.items():
                m, p = statistics.median(mine), statistics.median(peer)
                line += f" | {m:6.2f} ns vs {p:6.2f} ns, ratio {p / m:5.2f}"
            print(line)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--skip-peers", action="store_true")
    parser.add_argument("--only", choices=["ratios", "memory", "peers"])
    args = parser.parse_args()
    if args.only in (None, "ratios"):
        precision_ratios(args.repeats)
    if args.only in (None, "memory"):
        peak_memory()
    if args.only == "peers" or (args.only is None and not args.skip_peers):
        peers(args.repeats)


if __name__ == "__main__":
    main()
