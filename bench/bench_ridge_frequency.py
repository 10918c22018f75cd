"""How close a ridge's frequency comes to the truth, finer than a row.

Two cases, each with its true frequency track:

- a tone with sinusoidal frequency modulation (150 +- 10 Hz at 0.5 Hz, fs 1 kHz, 2^13 samples):
  the RMS error of the ridge frequency in rows (the row spacing at the truth), over the interior,
  for `fsst` (hann(256)) and `wsst` (32 voices), hop 1 and 8, against the ridge rows' own
  frequencies;
- a synthetic voiced signal with a known pitch track (fs 16 kHz, 3 s: three syllables whose
  fundamental glides between 95 and 230 Hz with a 5 Hz vibrato, 20 harmonics falling 6 dB per
  octave, pauses of noise between them, white noise 40 dB below the voice): the pitch ridge of
  `fsst` with hann(512) (rows 31.25 Hz apart) and hop 16, scored in the voiced frames as the
  median relative error and the share of frames within 5 %; beside it, when ssqueezepy is
  installed, its `ssq_stft` with the same window and grid and its `extract_ridges` (same
  penalty scale, bw 4) read on its rows, and quelm with fft_size 4096 (rows 3.9 Hz apart).

No speech recording ships with a package this project can install, so the voice is synthetic.

    python bench/bench_ridge_frequency.py
"""

from __future__ import annotations

import numpy as np

import quelm


def fm_case() -> None:
    fs, n = 1000.0, 1 << 13
    t = np.arange(n) / fs
    truth = 150 + 10 * np.sin(2 * np.pi * 0.5 * t)
    x = np.cos(2 * np.pi * np.cumsum(truth) / fs)
    print("FM tone 150 +- 10 Hz: RMS error of the ridge frequency in rows (interior)")
    print(f"{'transform':>10} {'hop':>4} {'finer':>8} {'rows':>8}")
    for kind in ("fsst", "wsst"):
        for hop in (1, 8):
            if kind == "fsst":
                result = quelm.fsst(x, fs, quelm.windows.hann(256), hop=hop)
            else:
                result = quelm.wsst(x, fs, num_voices=32, hop=hop)
            rows, hertz = result.ridges(penalty=1.0)
            axis = result.frequencies
            want = truth[::hop]
            k = np.clip(np.searchsorted(axis, want), 1, len(axis) - 1)
            spacing = axis[k] - axis[k - 1]
            inside = slice(512 // hop, -512 // hop)
            finer = ((hertz[0] - want) / spacing)[inside]
            snapped = ((axis[rows[0]] - want) / spacing)[inside]
            print(f"{kind:>10} {hop:>4} {np.sqrt(np.mean(finer**2)):>8.4f} "
                  f"{np.sqrt(np.mean(snapped**2)):>8.4f}")


def voice(fs: float, seed: int = 3):
    """A voiced signal and its pitch (Hz, 0 where unvoiced)."""
    n = int(3.0 * fs)
    t = np.arange(n) / fs
    pitch = np.zeros(n)
    loudness = np.zeros(n)
    for start, stop, low, high in ((0.1, 0.9, 110, 180), (1.1, 1.9, 230, 140),
                                   (2.1, 2.9, 95, 150)):
        inside = (t >= start) & (t < stop)
        u = (t[inside] - start) / (stop - start)
        pitch[inside] = low + (high - low) * u + 4 * np.sin(2 * np.pi * 5 * t[inside])
        loudness[inside] = np.sin(np.pi * u) ** 0.5
    phase = 2 * np.pi * np.cumsum(pitch) / fs
    x = np.zeros(n)
    for k in range(1, 21):
        below = k * pitch < fs / 2
        x += below * np.cos(k * phase) / k
    x *= loudness
    x += 0.01 * np.random.default_rng(seed).standard_normal(n)
    return x, pitch


def score(track: np.ndarray, pitch: np.ndarray) -> tuple[float, float]:
    voiced = pitch > 0
    error = np.abs(track[voiced] - pitch[voiced]) / pitch[voiced]
    return float(np.median(error)), float(np.mean(error <= 0.05))


def voice_case() -> None:
    fs, hop = 16000.0, 16
    x, pitch = voice(fs)
    # Scored away from each syllable's edges, where the pitch starts and stops.
    frames = pitch[::hop].copy()
    onset = np.convolve(frames > 0, np.ones(41), "same") < 41
    frames[onset] = 0
    band = (60.0, 400.0)
    window = quelm.windows.hann(512)
    print("\nsynthetic voice, pitch ridge: median relative error, share of frames within 5 %")
    for fft_size in (512, 4096):
        result = quelm.fsst(x, fs, window, hop=hop, fft_size=fft_size, freqrange=band)
        rows, hertz = result.ridges(penalty=1.0)
        axis = result.frequencies
        for what, track in (("finer", hertz[0]), ("rows", axis[rows[0]])):
            median, within = score(track, frames)
            print(f"  quelm fsst fft_size {fft_size:>4} {what:>6}: {100 * median:5.2f} % "
                  f"median, {100 * within:5.1f} % within 5 %")
    try:
        from ssqueezepy import ssq_stft
        from ssqueezepy.ridge_extraction import extract_ridges
    except ImportError:
        print("  (ssqueezepy is not installed)")
        return
    tx, _, ssq_hz, *_ = ssq_stft(x, window=np.asarray(window), n_fft=512, win_len=512,
                                 hop_len=hop, fs=fs, astensor=False)
    keep = (ssq_hz >= band[0]) & (ssq_hz <= band[1])
    rows = extract_ridges(np.asarray(tx)[keep], ssq_hz[keep], penalty=1.0, n_ridges=1, bw=4,
                          transform="stft")
    track = ssq_hz[keep][np.asarray(rows)[:, 0]]
    median, within = score(track[: frames.size], frames)
    print(f"  ssqueezepy ssq_stft n_fft  512   rows: {100 * median:5.2f} % median, "
          f"{100 * within:5.1f} % within 5 %")


if __name__ == "__main__":
    fm_case()
    voice_case()
