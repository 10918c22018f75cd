"""Recordings longer than memory: pipelines on Dask against the in-memory ones.

A signal of 2^24 samples (4.7 hours at 1 kHz: a chirp sweeping 30 to 230 Hz and back every
minute, a 55 Hz hum and white noise) is generated chunk by chunk, never whole in memory, and run
through
    fsst(hann(256)) -> band ifsst (50-60 Hz)          goal: peak RSS <= 2 GB
    wsst(freqrange=(20, 200)) -> band iwsst (50-60 Hz) goal: peak RSS <= 3 GB
on Dask's threaded scheduler with 2 threads, the signal in chunks of 2^20 samples (one chunk a
thread, as the README suggests) and Dask's own array.chunk-size (128 MiB unless set: pass
--chunk-size to change it), which sizes the spectrum's chunks; its spectra alone would take 34 GB
and 28 GB. Each is put beside the same pipeline in memory on 2^20 samples: the CPU seconds of the
chunked run against 16 times the in-memory ones (goals: within 1.3x for fsst, 1.5x for wsst).

Every run is a process of its own, so that its peak resident memory (ru_maxrss) is its own; the
CPU seconds are the process's user + system time after the imports. The runs of a pipeline are
interleaved (in memory, Dask, in memory, ...) so that a change in the machine's load touches
both alike.

    python bench/bench_dask.py [--only fsst|wsst] [--repeats 2] [--log2-samples 24]
                               [--log2-chunk 20] [--chunk-size 128MiB]
"""

from __future__ import annotations

import argparse
import json
import resource
import statistics
import subprocess
import sys

RATE = 1000.0
THRESHOLD = 1e-6  # the default for a signal of peak about 1, given so both runs use it


def chunk_of(start: int, count: int):
    """Samples start .. start + count - 1 of the test recording."""
    import numpy as np

    t = (start + np.arange(count)) / RATE
    phase = 2 * np.pi * (130 * t - 100 * 60 / (2 * np.pi) * np.cos(2 * np.pi * t / 60))
    noise = np.random.default_rng(start).standard_normal(count)
    return np.cos(phase) + 0.3 * np.cos(2 * np.pi * 55 * t) + 0.05 * noise


def run(kind: str, pipeline: str, count: int, chunk: int, chunk_size: str | None) -> dict:
    """Runs in a fresh process (see main)."""
    import time

    import numpy as np

    import dask
    import dask.array as da
    import quelm

    def cpu() -> float:
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return usage.ru_utime + usage.ru_stime

    before = cpu()
    wall = time.perf_counter()
    window = quelm.windows.hann(256)
    if kind == "memory":
        x = chunk_of(0, count)
        if pipeline == "fsst":
            spectrum, frequencies, _ = quelm.fsst(x, RATE, window, THRESHOLD)
            band = quelm.ifsst(spectrum, window, frequencies, (50, 60))
        else:
            spectrum, frequencies, _ = quelm.wsst(x, RATE, threshold=THRESHOLD,
                                                  freqrange=(20, 200))
            band = quelm.iwsst(spectrum, frequencies, (50, 60))
        energy = float(np.sum(band**2))
    else:
        starts = da.arange(0, count, chunk, chunks=1)
        x = starts.map_blocks(lambda s: chunk_of(int(s[0]), min(chunk, count - int(s[0]))),
                              chunks=(tuple(min(chunk, count - s) for s in range(0, count, chunk)),),
                              dtype=np.float64)
        if chunk_size is not None:
            dask.config.set({"array.chunk-size": chunk_size})
        if pipeline == "fsst":
            spectrum, frequencies, _ = quelm.fsst(x, RATE, window, THRESHOLD)
            band = quelm.ifsst(spectrum, window, frequencies, (50, 60))
        else:
            spectrum, frequencies, _ = quelm.wsst(x, RATE, threshold=THRESHOLD,
                                                  freqrange=(20, 200))
            band = quelm.iwsst(spectrum, frequencies, (50, 60))
        with dask.config.set(scheduler="threads", num_workers=2):
            energy = float((band**2).sum().compute())
        spectrum_bytes = spectrum.nbytes
        spectrum_chunk_bytes = max(spectrum.chunks[-1]) * spectrum.nbytes // spectrum.shape[-1]
        spectrum_chunks = spectrum.numblocks[-1]
        used_chunk_size = dask.config.get("array.chunk-size")
    result = {"cpu_s": cpu() - before, "wall_s": time.perf_counter() - wall,
              "peak_rss_gb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20,
              "band_energy_per_sample": energy / count}
    if kind == "dask":
        result.update(spectrum_gb=spectrum_bytes / 1e9, spectrum_chunks=spectrum_chunks,
                      spectrum_chunk_mb=spectrum_chunk_bytes / 2**20,
                      chunk_size=str(used_chunk_size))
    return result


def fresh(kind: str, pipeline: str, count: int, chunk: int = 0, chunk_size: str = "") -> dict:
    out = subprocess.run([sys.executable, __file__, "--child", kind, pipeline, str(count),
                          str(chunk), chunk_size], capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", choices=["fsst", "wsst"])
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--log2-samples", type=int, default=24)
    parser.add_argument("--log2-chunk", type=int, default=20)
    parser.add_argument("--chunk-size", default="", help="dask's array.chunk-size (its own "
                        "setting when not given)")
    parser.add_argument("--child", nargs=5)
    args = parser.parse_args()
    if args.child:
        kind, pipeline, count, chunk, chunk_size = args.child
        print(json.dumps(run(kind, pipeline, int(count), int(chunk), chunk_size or None)))
        return
    chunk = 1 << args.log2_chunk
    long_count = 1 << args.log2_samples
    short_count = long_count >> 4
    goals = {"fsst": (2.0, 1.3), "wsst": (3.0, 1.5)}
    for pipeline in ["fsst", "wsst"] if args.only is None else [args.only]:
        memory_runs, dask_runs = [], []
        for _ in range(args.repeats):
            memory_runs.append(fresh("memory", pipeline, short_count))
            dask_runs.append(fresh("dask", pipeline, long_count, chunk, args.chunk_size))
        memory_cpu = statistics.median(r["cpu_s"] for r in memory_runs)
        dask_cpu = statistics.median(r["cpu_s"] for r in dask_runs)
        peak = max(r["peak_rss_gb"] for r in dask_runs)
        ratio = dask_cpu / (16 * memory_cpu)
        peak_goal, ratio_goal = goals[pipeline]
        print(f"{pipeline}: in memory, 2^{args.log2_samples - 4} samples: "
              f"CPU {memory_cpu:.1f} s, peak {max(r['peak_rss_gb'] for r in memory_runs):.2f} GB")
        print(f"{pipeline}: Dask, 2^{args.log2_samples} samples in chunks of 2^{args.log2_chunk}, "
              f"array.chunk-size {dask_runs[0]['chunk_size']} (spectrum "
              f"{dask_runs[0]['spectrum_gb']:.1f} GB in {dask_runs[0]['spectrum_chunks']} chunks "
              f"of {dask_runs[0]['spectrum_chunk_mb']:.0f} MiB at most): CPU {dask_cpu:.1f} s, "
              f"wall {statistics.median(r['wall_s'] for r in dask_runs):.1f} s, peak {peak:.2f} GB "
              f"(goal <= {peak_goal} GB)")
        print(f"{pipeline}: CPU ratio Dask / (16 x in memory) = {ratio:.2f} (goal <= {ratio_goal})")
        print(f"{pipeline}: band energy per sample, in memory {memory_runs[0]['band_energy_per_sample']:.6f}, "
              f"Dask {dask_runs[0]['band_energy_per_sample']:.6f}")


if __name__ == "__main__":
    main()
