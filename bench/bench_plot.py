"""The time `TransformResult.plot` takes to draw a long spectrum with the Agg backend, beside the
ways it was drawn before.

    python bench/bench_plot.py                 # 513 x 100,000 and 513 x 30,000 cells
    python bench/bench_plot.py --skip-old      # without the old picture (minutes at 100,000)

Each picture is drawn on a new figure of matplotlib's default size (6.4 x 4.8 inches, 100 dpi)
and rendered (`canvas.draw()`); the time counts the call and the rendering, best of three (one
run for the old picture). Shown: wall time and the process's CPU time (on a loaded machine the
wall time includes waiting for a core). Nothing is asserted here: the tests hold what a picture
must show.

- "plot": `result.plot(ax, colorbar=True)`, today's (no more cells than the axes' pixels).
- "old plot": what `plot` did before: one pcolormesh quad per cell of the spectrum.
- "imshow": `ax.imshow(abs(spectrum), extent=result.extent)`, the usual workaround.
"""

import argparse
import time

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

import quelm

FS = 16000.0


def old_plot(result, ax, dynamic_range=60.0):
    """The picture `plot` drew before (quelm 0.1.0): every cell a pcolormesh quad."""
    magnitude = np.abs(result.spectrum)
    peak = float(magnitude.max())
    floor = peak * 10.0 ** (-dynamic_range / 20.0)
    values = 20.0 * np.log10(np.maximum(magnitude, floor) / peak)
    mesh = ax.pcolormesh(result.times, result.frequencies, values, cmap="magma",
                         vmin=-dynamic_range, vmax=0.0, shading="nearest", rasterized=True)
    if result.kind in ("wsst", "cwt"):
        ax.set_yscale("log")
    return mesh


def imshow(result, ax):
    return ax.imshow(np.abs(result.spectrum), origin="lower", aspect="auto",
                     extent=result.extent, cmap="magma")


def timed(draw, result, repeats):
    best_wall = best_cpu = float("inf")
    for _ in range(repeats):
        figure = Figure()
        FigureCanvasAgg(figure)
        ax = figure.subplots()
        wall, cpu = time.perf_counter(), time.process_time()
        draw(result, ax)
        figure.canvas.draw()
        best_wall = min(best_wall, time.perf_counter() - wall)
        best_cpu = min(best_cpu, time.process_time() - cpu)
    return best_wall, best_cpu


def speech_like(n):
    """A glide with harmonics and a quiet tone: a thin ridge 40 dB down must stay visible."""
    t = np.arange(n) / FS
    phase = 2 * np.pi * (150 * t + 20 * np.sin(2 * np.pi * 0.5 * t))
    x = sum(np.cos(k * phase) / k for k in range(1, 8))
    return x + 0.01 * np.cos(2 * np.pi * 5000 * t)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--skip-old", action="store_true", help="leave out the old picture")
    parser.add_argument("--columns", type=int, nargs="*", default=[100_000, 30_000])
    args = parser.parse_args()

    window = quelm.windows.hann(1024)
    print(f"fsst, hann(1024), fs {FS:g} Hz: figure 6.4 x 4.8 in at 100 dpi, Agg; "
          f"wall / CPU seconds")
    for columns in args.columns:
        result = quelm.fsst(speech_like(columns), FS, window)
        rows = result.spectrum.shape[0]
        print(f"  {rows} x {columns:,} cells")
        ways = [("plot", lambda r, ax: r.plot(ax, colorbar=True), 3),
                ("imshow of result.extent", imshow, 1)]
        if not args.skip_old:
            ways.append(("old plot (a quad per cell)", old_plot, 1))
        for name, draw, repeats in ways:
            wall, cpu = timed(draw, result, repeats)
            print(f"    {name:28s} {wall:7.2f} s wall {cpu:7.2f} s CPU")

    # A wavelet picture: pcolormesh on a log axis, of the blocks only.
    n = 1 << 17
    result = quelm.wsst(speech_like(n), FS, num_voices=32)
    print(f"wsst, amor, 32 voices: {result.spectrum.shape[0]} x {n:,} cells")
    wall, cpu = timed(lambda r, ax: r.plot(ax, colorbar=True), result, 3)
    print(f"    {'plot':28s} {wall:7.2f} s wall {cpu:7.2f} s CPU")


if __name__ == "__main__":
    main()
