"""The engine's figures in one run: fused transforms against their plain composition, against
an FFT floor, on one and two workers, and their peak memory over the result's bytes.

Every measurement runs in a process of its own (bench_engine, built from bench/ with the library),
the variants interleaved and repeated; the table shows medians. CPU seconds (all threads) are
the steadier figure on a shared machine; wall seconds show what workers buy. The load average is
printed before and after, since other work on the machine skews both: where the kernel groups
threads by session (autogroup), a process's threads share one slice of a busy machine, and two
workers then gain no wall time at all. "cpu w2/w1" still shows what the second worker costs.

    python bench/bench_engine.py                      # fsst 2^18, wsst 2^16 and 2^18, 3 repeats
    python bench/bench_engine.py --sizes fsst:2^16 wsst:2^14 --repeats 5
    python bench/bench_engine.py --huge               # also wsst of 2^20 samples and its band
                                                      # inverse (some 10 GB)
    python bench/bench_engine.py --compare-binary OTHER/bench_engine --compare-name before

--compare-binary adds the `fused` variant of another build of the same program (for example one
built against an earlier library with -DQUELM_BENCH_WITHOUT_OPTIONS=ON) as one more column.
Where ssqueezepy is importable by --python (default: this interpreter), its ssq_stft and ssq_cwt
run on the same signal in processes of their own, with the settings noted in the table.

Variants: fused (fsst/wsst with workers 1 and 2), plain (the stage functions composed, one
thread), floor (N real FFTs of L plus one write of the R x N result for fsst; 2J complex FFTs of
N plus one write of the J x N result for wsst), empty (the process with its signal only: the
baseline that peak memory is measured from).
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SAMPLE_RATE = 1000.0


def parse_size(text: str) -> tuple[str, int]:
    transform, _, size = text.partition(":")
    if transform not in ("fsst", "wsst") or not size:
        raise argparse.ArgumentTypeError(f"expected fsst:N or wsst:N, got {text!r}")
    if size.startswith("2^"):
        return transform, 2 ** int(size[2:])
    return transform, int(size)


def build_program(build_dir: Path) -> Path:
    program = build_dir / "bench" / "bench_engine"
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    if not (build_dir / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DQUELM_BUILD_BENCH=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "bench_engine"], check=True,
                   stdout=subprocess.DEVNULL)
    return program


def run_json(command: list[str], env: dict[str, str] | None = None) -> dict:
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if not lines:
        return {"error": (done.stderr.strip().splitlines() or [f"exit {done.returncode}"])[-1]}
    return json.loads(lines[-1])


def load() -> str:
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} cores"


# --- ssqueezepy, in a child process of its own -----------------------------------------------

def test_signal(n: int):
    """The signal bench_engine.cpp makes: a 50-400 Hz chirp, a 120 Hz tone, splitmix64 noise."""
    import numpy as np

    index = np.arange(n, dtype=np.uint64)
    with np.errstate(over="ignore"):
        z = (index + np.uint64(1)) * np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z ^= z >> np.uint64(31)
    uniform = (z >> np.uint64(11)).astype(np.float64) * 2.0**-53
    t = np.arange(n) / SAMPLE_RATE
    duration = n / SAMPLE_RATE
    return (np.cos(2 * np.pi * (50 * t + 175 * t * t / duration))
            + 0.5 * np.cos(2 * np.pi * 120 * t) + 0.1 * (uniform - 0.5))


def peak_rss_bytes() -> int:
    """This process's peak resident set (VmHWM: ru_maxrss would include the forking parent's)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def ssqueezepy_child(transform: str, n: int, window_length: int, voices: int,
                     precision: str) -> None:
    import numpy as np
    import scipy.signal
    import ssqueezepy

    window = scipy.signal.get_window("hann", window_length, fftbins=False)
    dtype = "float64" if precision == "64" else None  # None: its configured default, float32

    def transform_of(x):
        if transform == "fsst":
            return ssqueezepy.ssq_stft(x, window=window, n_fft=window_length,
                                       win_len=window_length, hop_len=1, fs=SAMPLE_RATE,
                                       dtype=dtype)[0]
        wavelet = ("morlet", {"dtype": dtype}) if dtype else "morlet"
        return ssqueezepy.ssq_cwt(x, wavelet=wavelet, nv=voices, fs=SAMPLE_RATE)[0]

    transform_of(test_signal(1024))  # Numba compiles on the first call: not what is measured
    x = test_signal(n)
    before_rss = peak_rss_bytes()
    cpu, wall = time.process_time(), time.perf_counter()
    result = transform_of(x)
    cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
    peak = peak_rss_bytes()
    print(json.dumps({"transform": transform, "variant": "ssqueezepy", "n": n,
                      "rows": int(result.shape[0]), "dtype": str(result.dtype),
                      "cpu_s": cpu, "wall_s": wall, "rss_before_bytes": before_rss,
                      "rss_peak_bytes": peak, "result_bytes": int(result.nbytes)}))


def ssqueezepy_available(python: str) -> str | None:
    done = subprocess.run([python, "-c", "import ssqueezepy; print(ssqueezepy.__version__)"],
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


# --- the table --------------------------------------------------------------------------------

def median(runs: list[dict], key: str) -> float:
    values = [run[key] for run in runs if key in run and "error" not in run]
    return statistics.median(values) if values else float("nan")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=parse_size, nargs="+",
                        default=[("fsst", 2**18), ("wsst", 2**16), ("wsst", 2**18)],
                        help="transform:N, N a number or 2^k (default fsst:2^18 wsst:2^16 "
                             "wsst:2^18)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--window-length", type=int, default=256)
    parser.add_argument("--voices", type=int, default=32)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--no-plain", action="store_true", help="leave out the plain composition")
    parser.add_argument("--huge", action="store_true",
                        help="also wsst of 2^20 samples and its band inverse (about 10 GB)")
    parser.add_argument("--huge-workers", type=int, default=2)
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build" / "bench")
    parser.add_argument("--binary", type=Path, help="a built bench_engine (default: build it)")
    parser.add_argument("--compare-binary", type=Path,
                        help="bench_engine built against another library: its fused variant "
                             "becomes one more column")
    parser.add_argument("--compare-name", default="other")
    parser.add_argument("--python", default=sys.executable,
                        help="interpreter for ssqueezepy (skipped where it is not importable)")
    parser.add_argument("--no-ssqueezepy", action="store_true")
    parser.add_argument("--ssqueezepy-sizes", type=parse_size, nargs="*",
                        default=[("fsst", 2**18), ("wsst", 2**16)],
                        help="the sizes ssqueezepy runs on, when they are among --sizes "
                             "(default fsst:2^18 wsst:2^16; its ssq_cwt is slow beyond)")
    parser.add_argument("--json", type=Path,
                        help="also append every run to this file as it ends, one JSON line each")
    parser.add_argument("--child-ssqueezepy", nargs=5, metavar=("TRANSFORM", "N", "L", "V", "P"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child_ssqueezepy:
        transform, n, length, voices, precision = args.child_ssqueezepy
        ssqueezepy_child(transform, int(n), int(length), int(voices), precision)
        return

    program = args.binary or build_program(args.build_dir)
    ssq_version = None if args.no_ssqueezepy else ssqueezepy_available(args.python)

    # Every job of one repeat: (label, command, environment).
    jobs = []
    for transform, n in args.sizes:
        common = [str(program), "--transform", transform, "--n", str(n),
                  "--window", str(args.window_length), "--voices", str(args.voices)]
        jobs.append(((transform, n, "empty"), [*common, "--variant", "empty"], None))
        for workers in args.workers:
            jobs.append(((transform, n, f"fused w{workers}"),
                         [*common, "--variant", "fused", "--workers", str(workers)], None))
            jobs.append(((transform, n, f"floor w{workers}"),
                         [*common, "--variant", "floor", "--workers", str(workers)], None))
        if not args.no_plain:
            jobs.append(((transform, n, "plain"), [*common, "--variant", "plain"], None))
        if args.compare_binary:
            other = [str(args.compare_binary), *common[1:], "--variant", "fused"]
            jobs.append(((transform, n, args.compare_name), other, None))
        if ssq_version and (transform, n) in args.ssqueezepy_sizes:
            for precision in ("32", "64"):
                child = [args.python, str(Path(__file__).resolve()), "--child-ssqueezepy",
                         transform, str(n), str(args.window_length), str(args.voices), precision]
                for workers in args.workers:
                    # ssqueezepy runs Numba and its FFTs on every core unless SSQ_PARALLEL=0.
                    env = dict(os.environ, NUMBA_NUM_THREADS=str(workers),
                               SSQ_PARALLEL="1" if workers > 1 else "0")
                    jobs.append(((transform, n, f"ssq f{precision} w{workers}"), child, env))

    print(f"bench_engine: {program}")
    print(f"start: {load()}")
    runs: dict[tuple, list[dict]] = {}

    def measure(label: tuple, command: list[str], env: dict[str, str] | None = None) -> None:
        run = run_json(command, env)
        run["label"], run["load1"] = " ".join(map(str, label)), os.getloadavg()[0]
        runs.setdefault(label, []).append(run)
        if args.json:
            with args.json.open("a") as out:
                out.write(json.dumps(run) + "\n")

    for repeat in range(args.repeats):
        # Interleaved: each repeat runs every job once, in an order rotated by the repeat.
        shift = repeat % len(jobs)
        for label, command, env in jobs[shift:] + jobs[:shift]:
            measure(label, command, env)
        print(f"repeat {repeat + 1}/{args.repeats} done: {load()}", flush=True)

    if args.huge:
        n = 2**20
        command = [str(program), "--transform", "wsst", "--n", str(n), "--voices",
                   str(args.voices)]
        measure(("wsst", n, "empty"), [*command, "--variant", "empty"])
        measure(("wsst", n, f"fused w{args.huge_workers}"),
                [*command, "--variant", "fused", "--workers", str(args.huge_workers),
                 "--band-inverse", "100", "150"])
    print(f"end: {load()}\n")

    header = (f"{'transform':>9} {'N':>8} {'variant':>15} {'cpu s':>8} {'wall s':>8} "
              f"{'peak MB':>9} {'result MB':>9} {'peak-base':>9} {'cpu/fused1':>10} "
              f"{'runs':>4}")
    print("medians; peak-base = (peak RSS - empty process's peak RSS) / result bytes (for")
    print("ssqueezepy: - its own process's peak before the call);")
    print("cpu/fused1 = this row's CPU seconds over the fused transform's on one worker\n")
    print(header)
    print("-" * len(header))
    for transform, n in list(dict.fromkeys((k[0], k[1]) for k in runs)):
        baseline = median(runs.get((transform, n, "empty"), []), "rss_peak_bytes")
        fused_cpu = median(runs.get((transform, n, "fused w1"), []), "cpu_s")
        for (t, size, variant), group in runs.items():
            if (t, size) != (transform, n) or variant == "empty":
                continue
            errors = [run["error"] for run in group if "error" in run]
            if len(errors) == len(group):
                print(f"{transform:>9} {n:>8} {variant:>15}  failed: {errors[0]}")
                continue
            cpu, wall = median(group, "cpu_s"), median(group, "wall_s")
            peak, result = median(group, "rss_peak_bytes"), median(group, "result_bytes")
            # ssqueezepy's interpreter and imports are its baseline, measured before its call.
            base = median(group, "rss_before_bytes") if variant.startswith("ssq") else baseline
            over = (peak - base) / result if result > 0 else float("nan")
            print(f"{transform:>9} {n:>8} {variant:>15} {cpu:>8.3f} {wall:>8.3f} "
                  f"{peak / 1e6:>9.1f} {result / 1e6:>9.1f} {over:>9.3f} "
                  f"{cpu / fused_cpu:>10.2f} {len(group) - len(errors):>4}")
            if group[0].get("inverse_wall_s", -1) >= 0:
                print(f"{'':>9} {'':>8} {'band inverse':>15} "
                      f"{median(group, 'inverse_cpu_s'):>8.3f} "
                      f"{median(group, 'inverse_wall_s'):>8.3f}   (100-150 Hz)")
        print(f"{'':>9} {'':>8} {'empty process':>15} {'':>8} {'':>8} {baseline / 1e6:>9.1f}")

    print("\nratios of medians:")
    for transform, n in list(dict.fromkeys((k[0], k[1]) for k in runs)):
        get = lambda variant, key: median(runs.get((transform, n, variant), []), key)  # noqa: E731
        parts = []
        if (transform, n, "plain") in runs:
            parts.append(f"plain/fused cpu {get('plain', 'cpu_s') / get('fused w1', 'cpu_s'):.2f}")
        if (transform, n, args.compare_name) in runs:
            parts.append(f"{args.compare_name}/fused cpu "
                         f"{get(args.compare_name, 'cpu_s') / get('fused w1', 'cpu_s'):.2f}")
        if (transform, n, "floor w1") in runs:
            ratio = get("fused w1", "cpu_s") / get("floor w1", "cpu_s")
            parts.append(f"fused/floor cpu {ratio:.2f}")
        if (transform, n, "fused w2") in runs and (transform, n, "fused w1") in runs:
            ratio = get("fused w1", "wall_s") / get("fused w2", "wall_s")
            parts.append(f"fused wall w1/w2 {ratio:.2f} (cpu w2/w1 "
                         f"{get('fused w2', 'cpu_s') / get('fused w1', 'cpu_s'):.2f})")
        for workers in args.workers:
            for precision in ("32", "64"):
                label = f"ssq f{precision} w{workers}"
                if (transform, n, label) in runs:
                    parts.append(f"{label}/fused w{workers} wall "
                                 f"{get(label, 'wall_s') / get(f'fused w{workers}', 'wall_s'):.2f}")
        if parts:
            print(f"  {transform} N={n}: " + ", ".join(parts))
    if ssq_version:
        print(f"\nssqueezepy {ssq_version} (after a warm-up call that compiles its Numba code):"
              " ssq_stft(window=hann(L), n_fft=L, win_len=L, hop_len=1) and"
              " ssq_cwt('morlet', nv=V), otherwise its defaults: reflect padding, its own"
              " scale grid and wavelet parameters; f32 = its default single precision"
              " (complex64 results, half the bytes), f64 = dtype float64; w1 = SSQ_PARALLEL=0")


if __name__ == "__main__":
    main()
