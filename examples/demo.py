"""The quelm demo: a time-frequency picture and the extraction of each component by its band.

With no argument it analyses a built-in recording of two components, a linear chirp from 50 to
115 Hz and a 200 Hz tone, sampled at 1000 Hz. With a recording in any format libsndfile reads
(WAV, FLAC, OGG, AIFF, ...) it analyses that recording (first channel). It writes a PNG with the
short-time Fourier transform, the FSST and the WSST side by side, with the ridges of the
strongest components drawn over the FSST; it rebuilds each component with the band forms of
ifsst and iwsst and along its ridge (ifsst_modes, iwsst_modes), and prints how well they match
(for the built-in signal, against the true components).

    python examples/demo.py [recording] [--output out/demo.png]
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

import quelm

WINDOW_LENGTH = 256
# Ridges: how many, and the price of a jump per squared row (in units of the strongest cell).
NUM_RIDGES = 2
RIDGE_PENALTY = 1.0


def built_in_signal(sample_rate: float = 1000.0, count: int = 4096):
    """Returns the signal and its components with their bands in Hz."""
    t = np.arange(count) / sample_rate
    duration = count / sample_rate
    chirp = np.cos(2 * np.pi * (50 * t + 0.5 * (65 / duration) * t**2))
    tone = np.cos(2 * np.pi * 200 * t)
    components = {"chirp 50-115 Hz": (chirp, (30.0, 140.0)), "tone 200 Hz": (tone, (150.0, 250.0))}
    return chirp + tone, sample_rate, components


def read_recording(path: Path):
    """First channel of any recording libsndfile reads (WAV, FLAC, OGG, AIFF, ...) as float64,
    integer samples scaled to [-1, 1), with its sample rate."""
    import soundfile

    samples, rate = soundfile.read(str(path), dtype="float64", always_2d=True)
    return np.ascontiguousarray(samples[:, 0]), float(rate)


def snr_db(reference: np.ndarray, estimate: np.ndarray) -> float:
    error = np.sum((reference - estimate) ** 2)
    return float("inf") if error == 0 else 10 * np.log10(np.sum(reference**2) / error)


def save_picture(path: Path, short_time, fsst_result, wsst_result, ridges=None) -> None:
    """The three transforms side by side, each drawn by its result's plot (magnitude in dB below
    its peak; the wavelet grid on a logarithmic axis), the ridges over the FSST."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(1, 3, figsize=(15, 4.5), constrained_layout=True)
    short_time.plot(axes[0])
    fsst_result.plot(axes[1], ridges=ridges)
    wsst_result.plot(axes[2])
    for axis, title in zip(axes, ["Short-time Fourier transform (stft)",
                                  "Fourier synchrosqueezed (fsst) and its ridges",
                                  "Wavelet synchrosqueezed (wsst)"]):
        axis.set_title(title)
    if ridges is not None:
        axes[1].legend(loc="upper right", fontsize="small")
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=90)
    plt.close(figure)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("recording", nargs="?", type=Path,
                        help="a recording in any format libsndfile reads (first channel)")
    parser.add_argument("--output", type=Path, default=Path("out/demo.png"), help="PNG to write")
    parser.add_argument("--band", nargs=2, type=float, action="append", metavar=("FMIN", "FMAX"),
                        help="a band to rebuild from a recording (Hz); may repeat")
    args = parser.parse_args(argv)

    if args.recording is None:
        signal, sample_rate, components = built_in_signal()
        print("built-in signal: chirp 50-115 Hz + tone 200 Hz, 4096 samples at 1000 Hz")
    else:
        signal, sample_rate = read_recording(args.recording)
        bands = args.band or [(0.0, sample_rate / 8), (sample_rate / 8, sample_rate / 2)]
        components = {f"band {lo:g}-{hi:g} Hz": (None, (lo, hi)) for lo, hi in bands}
        print(f"{args.recording}: {len(signal)} samples at {sample_rate:g} Hz")

    window = quelm.windows.hann(WINDOW_LENGTH)
    # Each result knows how it was made: its methods invert it, cut a band out of it, follow its
    # ridges and draw it, with no window or frequencies to pass again.
    fsst_result = quelm.fsst(signal, sample_rate, window)
    wsst_result = quelm.wsst(signal, sample_rate)
    ridges = fsst_result.ridges(RIDGE_PENALTY, NUM_RIDGES)
    save_picture(args.output, quelm.stft(signal, sample_rate, window), fsst_result, wsst_result,
                 ridges)
    print(f"picture: {args.output}")

    # Frames near the ends reach past the signal (FSST) or wrap around it (WSST): the interior
    # figures leave one window length out at each end.
    interior = slice(WINDOW_LENGTH, len(signal) - WINDOW_LENGTH)
    print(f"whole signal    ifsst {snr_db(signal, fsst_result.invert()):6.1f} dB"
          f"   iwsst {snr_db(signal[interior], wsst_result.invert()[interior]):6.1f} dB (interior)")
    for name, (truth, band) in components.items():
        f_part = fsst_result.band(band)
        w_part = wsst_result.band(band)
        if truth is None:
            print(f"{name:15s} energy {np.sum(f_part**2):.4g} (fsst), {np.sum(w_part**2):.4g} (wsst)")
            continue
        print(f"{name:15s} ifsst {snr_db(truth[interior], f_part[interior]):6.1f} dB"
              f"   iwsst {snr_db(truth[interior], w_part[interior]):6.1f} dB (interior, against the true component)")
    print_ridge_modes(fsst_result, wsst_result, ridges, components, interior)
    return 0


def print_ridge_modes(fsst_result, wsst_result, ridges, components, interior):
    """Rebuilds the component along each ridge (ridges of the WSST found on its own spectrum) and
    prints its agreement with the true component whose band holds the ridge's median frequency."""
    ridge_rows, ridge_hz = ridges
    f_modes = fsst_result.modes(ridge_rows)
    w_rows, w_hz = wsst_result.ridges(RIDGE_PENALTY, len(ridge_rows))
    w_modes = wsst_result.modes(w_rows)
    w_by_median = dict(zip(np.median(w_hz, axis=1), w_modes))
    for j, (hz, f_mode) in enumerate(zip(ridge_hz, f_modes)):
        centre = float(np.median(hz))
        w_mode = w_by_median[min(w_by_median, key=lambda m: abs(m - centre))]
        truth = next((t for t, (lo, hi) in components.values() if lo <= centre <= hi), None)
        label = f"ridge {j} {centre:.0f} Hz"
        if truth is None:
            print(f"{label:15s} energy {np.sum(f_mode**2):.4g} (fsst), {np.sum(w_mode**2):.4g} (wsst)")
            continue
        print(f"{label:15s} ifsst_modes {snr_db(truth[interior], f_mode[interior]):6.1f} dB"
              f"   iwsst_modes {snr_db(truth[interior], w_mode[interior]):6.1f} dB (interior, along the ridge)")


if __name__ == "__main__":
    sys.exit(main())
