"""What the package's Python layer costs per call: each public function against the compiled
core's function it wraps (quelm._core), on the same arguments, for a 1,000-sample signal; the
transform objects (quelm.FSST and the others, made once) likewise.

The layer checks the arguments, moves the time axis when asked and wraps the result; the core
computes. Both are timed side by side, interleaved (one batch of calls of the one, then one of
the other, repeated), in CPU seconds of the process; each figure is the median per call over
the batches. The difference is the layer's cost. On a busy machine the core's own time varies
by more than the layer costs, so the layer is also timed alone: the same calls with the core's
functions replaced by ones that return their precomputed results at once.

    python bench/bench_call_overhead.py [--batches 15] [--calls 200]
"""

from __future__ import annotations

import argparse
import statistics
import time

import numpy as np

import quelm
from quelm import _core


def cases():
    fs = 1000.0
    t = np.arange(1000) / fs
    x = np.cos(2 * np.pi * 100 * t) + 0.5 * np.cos(2 * np.pi * 300 * t)
    g = quelm.windows.hann(64)
    stereo = np.stack([x, x], axis=1)
    # The transform objects, made once and called on every signal. The core takes every
    # argument by position, as the package passes them: an object's own (its options as one
    # record), then progress and out.
    fsst, stft = quelm.FSST(g, fs), quelm.STFT(g, fs, hop=8)
    wsst, cwt = quelm.WSST("amor", fs, num_voices=8), quelm.CWT("amor", fs, num_voices=8)
    spectrum, frequencies, _ = _core.fsst(x, *fsst._arguments, None, None)
    w_spectrum, w_frequencies, _ = _core.wsst(x, *wsst._arguments, None, None)
    rows, _ = _core.ridges(spectrum, frequencies, 1.0, 1, 4, 1)
    return [
        ("fsst(x, fs, hann(64))", lambda: quelm.fsst(x, fs, g),
         lambda: _core.fsst(x, *fsst._arguments, None, None)),
        ("stft(x, fs, hann(64), hop=8)", lambda: quelm.stft(x, fs, g, hop=8),
         lambda: _core.stft(x, *stft._arguments, None, None)),
        ("wsst(x, fs, num_voices=8)", lambda: quelm.wsst(x, fs, num_voices=8),
         lambda: _core.wsst(x, *wsst._arguments, None, None)),
        ("cwt(x, fs, num_voices=8)", lambda: quelm.cwt(x, fs, num_voices=8),
         lambda: _core.cwt(x, *cwt._arguments, None, None)),
        ("FSST(hann(64), fs)(x)", lambda: fsst(x),
         lambda: _core.fsst(x, *fsst._arguments, None, None)),
        ("STFT(hann(64), fs, hop=8)(x)", lambda: stft(x),
         lambda: _core.stft(x, *stft._arguments, None, None)),
        ("WSST('amor', fs, num_voices=8)(x)", lambda: wsst(x),
         lambda: _core.wsst(x, *wsst._arguments, None, None)),
        ("CWT('amor', fs, num_voices=8)(x)", lambda: cwt(x),
         lambda: _core.cwt(x, *cwt._arguments, None, None)),
        ("ifsst(S, hann(64))", lambda: quelm.ifsst(spectrum, g),
         lambda: _core.ifsst(spectrum, g, None, 1, None)),
        ("ifsst band", lambda: quelm.ifsst(spectrum, g, frequencies, (50, 150)),
         lambda: _core.ifsst_band(spectrum, g, frequencies, (50, 150), None, 1, None)),
        ("iwsst(W, f)", lambda: quelm.iwsst(w_spectrum, w_frequencies),
         lambda: _core.iwsst(w_spectrum, w_frequencies, "coefficients", 1, None)),
        ("ridges(S, f)", lambda: quelm.ridges(spectrum, frequencies),
         lambda: _core.ridges(spectrum, frequencies, 1.0, 1, 4, 1)),
        ("ifsst_modes(S, g, rows)", lambda: quelm.ifsst_modes(spectrum, g, rows),
         lambda: _core.ifsst_modes(spectrum, g, rows, 4, 1, None)),
        ("windows.hann(64)", lambda: quelm.windows.hann(64), lambda: _core.windows.hann(64)),
        # Time along axis 0 of a (1000, 2) stack: the layer moves the axis, the core sees (2, N).
        ("fsst(stereo, axis=0)", lambda: quelm.fsst(stereo, fs, g, axis=0),
         lambda: _core.fsst(np.ascontiguousarray(stereo.T), *fsst._arguments, None, None)),
    ]


def per_call(function, calls: int) -> float:
    start = time.process_time()
    for _ in range(calls):
        function()
    return (time.process_time() - start) / calls


def layer_alone(calls: int, batches: int) -> None:
    """Each public call with the package's core replaced by ready answers."""
    from quelm import _api, _transforms

    answers = {}

    class Ready:
        def __getattr__(self, name):
            function = getattr(_core, name)

            def answer(*args, **kwargs):
                # Told apart by the first argument's shape (the cases differ there): a key of
                # every argument would cost more than some layers do.
                key = (name, len(args), getattr(args[0], "shape", None) if args else None,
                       repr(kwargs) if kwargs else None)
                if key not in answers:
                    answers[key] = function(*args, **kwargs)
                return answers[key]

            answer.__name__ = name
            return answer

    def ready_plan(name):
        """A core plan whose execute gives its ready answer (the objects' calls run on one)."""
        make = getattr(_core, name)

        class Plan:
            __slots__ = ("plan",)

            def __init__(self, *args):
                self.plan = make(*args)

            def execute(self, signal, progress, out):
                key = (name, getattr(signal, "shape", None))
                if key not in answers:
                    answers[key] = self.plan.execute(signal, progress, out)
                return answers[key]

        return Plan

    modules = (_api, _transforms)
    saved = _api._core
    ready = Ready()
    plans = {name: ready_plan(name) for name in ("_FsstPlan", "_StftPlan", "_WsstPlan",
                                                  "_CwtPlan")}
    # The free functions' transforms made before keep the core's own plans.
    _transforms._slot.cache_clear()
    try:
        print(f"\n{'layer alone (core answers at once)':40} {'per call':>10}")
        for name, package, _ in cases():
            if name.startswith("windows."):
                continue  # the windows module calls the core itself
            # Bind the ready functions once, so that the figure holds no lookup of ours.
            bound = type("Bound", (), {**{n: staticmethod(getattr(ready, n)) for n in (
                "fsst", "stft", "wsst", "cwt", "ifsst", "ifsst_band", "iwsst", "iwsst_band",
                "ridges", "ifsst_modes", "iwsst_modes")}, **plans})
            for module in modules:
                module._core = bound
            package()
            timings = [per_call(package, calls) for _ in range(batches)]
            print(f"{name:40} {statistics.median(timings) * 1e6:8.2f}us")
    finally:
        for module in modules:
            module._core = saved


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--batches", type=int, default=15)
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()
    print(f"{'call':36} {'package':>11} {'core':>11} {'layer':>10} {'share':>7}")
    for name, package, core in cases():
        package(), core()  # warm-up: plans, page faults
        timings = {"package": [], "core": []}
        for _ in range(args.batches):
            timings["package"].append(per_call(package, args.calls))
            timings["core"].append(per_call(core, args.calls))
        wrapped = statistics.median(timings["package"])
        plain = statistics.median(timings["core"])
        layer = statistics.median(p - c for p, c in zip(timings["package"], timings["core"]))
        print(f"{name:36} {wrapped * 1e6:9.1f}us {plain * 1e6:9.1f}us {layer * 1e6:8.2f}us "
              f"{layer / plain:7.1%}")
    layer_alone(args.calls * 10, args.batches)


if __name__ == "__main__":
    main()
