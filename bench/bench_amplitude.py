"""Figures of wsst's two scalings, the relative threshold and the bump wavelet, in one run.

    python bench/bench_amplitude.py

Prints: unit tones from 0.01 to 0.48 of the sample rate (gain over the interior, |T| on the
tone's row, round trip); a voice-like signal; the demo's two components per band; tones 6 % and
10 % apart; white noise; a quiet seismogram-like trace at several peaks; and the CPU time of the
amplitude scaling over the default one. Nothing is asserted here (the tests hold the floors).
"""

import time

import numpy as np

import quelm

PI = np.pi


def snr_db(reference, estimate):
    return 10 * np.log10(np.sum(reference**2) / np.sum((reference - estimate) ** 2))


def tones():
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    inner = slice(n // 4, 3 * n // 4)
    print("unit tones, 4096 samples at 1 kHz, 32 voices (interior: the middle half)")
    for wavelet in ("amor", "bump"):
        for scaling in ("coefficients", "amplitude"):
            print(f"  {wavelet} {scaling}")
            for relative in (0.01, 0.05, 0.125, 0.25, 0.375, 0.45, 0.48):
                f = relative * fs
                x = np.cos(2 * PI * f * t + 0.3)
                spectrum, frequencies, _ = quelm.wsst(x, fs, wavelet, scaling=scaling)
                back = quelm.iwsst(spectrum, frequencies, scaling=scaling)
                gain = np.dot(back[inner], x[inner]) / np.dot(x[inner], x[inner])
                row = np.abs(spectrum[np.argmin(np.abs(frequencies - f)), inner])
                inner_db, whole_db = snr_db(x[inner], back[inner]), snr_db(x, back)
                print(f"    {relative:5.3f} fs: gain {gain:.6f}  |T| {row.mean():.5f} "
                      f"[{row.min():.5f}, {row.max():.5f}]  round trip {inner_db:6.1f} dB "
                      f"interior, {whole_db:6.1f} dB whole")


def voice_like():
    fs, n = 8000.0, 8000
    t = np.arange(n) / fs
    phase = 2 * PI * (120 * t - 20 / (2 * PI * 5.0) * np.cos(2 * PI * 5.0 * t))
    x = sum(np.cos(k * phase) / k for k in range(1, 13))
    x = x + 1e-3 * np.random.default_rng(7).standard_normal(n)
    print("voice-like: 120 Hz +- 20 Hz vibrato, harmonics 1..12 at 1/k, 8 kHz, noise 1e-3")
    for wavelet in ("amor", "bump"):
        for scaling in ("coefficients", "amplitude"):
            spectrum, frequencies, _ = quelm.wsst(x, fs, wavelet, scaling=scaling)
            back = quelm.iwsst(spectrum, frequencies, scaling=scaling)
            print(f"  {wavelet} {scaling}: {snr_db(x, back):.1f} dB")


def two_components():
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    chirp = np.cos(2 * PI * (50 * t + 0.5 * (65 / (n / fs)) * t**2))
    tone = np.cos(2 * PI * 200 * t)
    inner = slice(256, n - 256)
    print("demo: chirp 50-115 Hz (band 30-140) + tone 200 Hz (band 150-250), interior")
    for wavelet in ("amor", "bump"):
        for scaling in ("coefficients", "amplitude"):
            spectrum, frequencies, _ = quelm.wsst(chirp + tone, fs, wavelet, scaling=scaling)
            parts = [quelm.iwsst(spectrum, frequencies, band, scaling=scaling)
                     for band in ((30, 140), (150, 250))]
            whole = quelm.iwsst(spectrum, frequencies, scaling=scaling)
            whole_db = snr_db((chirp + tone)[inner], whole[inner])
            print(f"  {wavelet} {scaling}: whole {whole_db:.1f} dB, "
                  f"chirp {snr_db(chirp[inner], parts[0][inner]):.1f} dB, "
                  f"tone {snr_db(tone[inner], parts[1][inner]):.1f} dB")


def close_tones():
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    inner = slice(512, n - 512)
    print("two equal tones at 100 Hz and 100 r Hz: dip of the mean |T| between them / smaller peak")
    for voices, ratio in ((32, 1.06), (48, 1.06), (64, 1.06), (32, 1.10)):
        x = np.cos(2 * PI * 100 * t) + np.cos(2 * PI * 100 * ratio * t)
        line = []
        for wavelet in ("amor", "bump"):
            spectrum, frequencies, _ = quelm.wsst(x, fs, wavelet, voices)
            profile = np.abs(spectrum[:, inner]).mean(axis=1)
            r1 = np.argmin(np.abs(frequencies - 100))
            r2 = np.argmin(np.abs(frequencies - 100 * ratio))
            peak = min(profile[r1 - 1:r1 + 2].max(), profile[r2 - 1:r2 + 2].max())
            line.append(f"{wavelet} {profile[r1 + 1:r2].min() / peak:.2f}")
        print(f"  {voices} voices, r = {ratio}: " + ", ".join(line))


def noise():
    x = np.random.default_rng(3).standard_normal(4096)
    print("white noise, 4096 samples, round trip")
    for wavelet in ("amor", "bump"):
        for scaling in ("coefficients", "amplitude"):
            spectrum, frequencies, _ = quelm.wsst(x, 1000.0, wavelet, scaling=scaling)
            back = quelm.iwsst(spectrum, frequencies, scaling=scaling)
            print(f"  {wavelet} {scaling}: {snr_db(x, back):.1f} dB")


def quiet_trace():
    fs, n = 100.0, 6000
    t = np.arange(n) / fs
    rng = np.random.default_rng(5)
    trace = (np.exp(-(((t - 20) / 3) ** 2)) * np.sin(2 * PI * 1.5 * t)
             + 0.6 * np.exp(-(((t - 35) / 6) ** 2)) * np.sin(2 * PI * 0.7 * t + 1)
             + 0.02 * rng.standard_normal(n))
    trace /= np.abs(trace).max()
    print("seismogram-like trace: cells kept and round trip, default against the absolute 1e-6")
    for peak in (1e-6, 1e-4, 1.0):
        x = trace * peak
        for label, threshold in (("default", None), ("1e-6", 1e-6)):
            spectrum, frequencies, _ = quelm.wsst(x, fs, threshold=threshold)
            back = quelm.iwsst(spectrum, frequencies)
            kept = np.count_nonzero(spectrum) / spectrum.size
            quality = snr_db(x, back) if np.any(back) else float("-inf")
            print(f"  peak {peak:g}, {label}: {100 * kept:.1f} % kept, {quality:.1f} dB")


def cost():
    rng = np.random.default_rng(1)
    print("CPU seconds, best of 3, workers=1: amplitude over coefficients")
    for n in (1024, 2**14, 2**16):
        x = rng.standard_normal(n)
        for wavelet in ("amor", "bump"):
            best = {}
            for scaling in ("coefficients", "amplitude"):
                times = []
                for _ in range(3):
                    start = time.process_time()
                    quelm.wsst(x, 1000.0, wavelet, scaling=scaling)
                    times.append(time.process_time() - start)
                best[scaling] = min(times)
            print(f"  N={n} {wavelet}: {best['coefficients']:.4f} s, {best['amplitude']:.4f} s "
                  f"({best['amplitude'] / best['coefficients']:.2f}x)")


if __name__ == "__main__":
    tones()
    voice_like()
    two_components()
    close_tones()
    noise()
    quiet_trace()
    cost()
