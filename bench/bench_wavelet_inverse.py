"""Round trips iwsst(wsst(x)) on recordings, beside ssqueezepy's issq_cwt(ssq_cwt(x)).

    PYTHONPATH=build/pkg python bench/bench_wavelet_inverse.py [--peer /work/bench-venv/bin/python]
                                                              [--wavelet NAME ...]

quelm runs in this process; ssqueezepy (and ObsPy, which gives the seismograms) run in the peer
Python, a second process that writes its recordings and round trips as .npy files into a
temporary folder. Both transform exactly the same float64 samples.

Recordings:
- seismograms: the three traces ObsPy's `obspy.read()` gives with no argument (3000 samples at
  100 Hz, a local earthquake on the three components), as they come (their offset included);
- speech: a sentence spoken by espeak-ng (when it is installed) at 22.05 kHz, resampled to
  16 kHz (scipy's resample_poly), low-passed at 7 kHz (8th-order Butterworth, forwards and
  backwards) as a recorder's anti-alias filter would, its mean removed, 2^15 samples;
- voiced: a synthetic voiced signal for machines without espeak-ng, 2^15 samples at 16 kHz:
  a glottal pulse train (Rosenberg pulses, pitch gliding 110 -> 150 Hz with 1 % jitter) through
  three formant resonators (700, 1200, 2600 Hz), with 40 dB-down noise, low-passed at 7 kHz.

Every figure is the SNR in dB of the round trip over the whole signal, 10 log10(|x|^2 / |x - y|^2).
ssqueezepy runs with its defaults (the generalized Morse wavelet, 'reflect' padding, its own
grid) and with padtype 'zero', and with its Morlet wavelet ("morl") in both paddings; quelm with its default wavelet (or those given with --wavelet, e.g.
--wavelet amor --wavelet morse,3,60) and grid, periodic (its default) and reflect padding, both
scalings, and with octaves_below=0, 1, 2.

Measured (SNR dB, ssqueezepy 0.6.6; reflect / zero padding, then its Morlet in both): speech
36.72 / 39.09, Morlet 36.76 / 39.34; seismograms EHE 27.09 / 30.11, 27.31 / 30.36; EHN 30.99 /
32.75, 31.05 / 32.90; EHZ 24.74 / 30.84, 24.89 / 31.02; voiced 61.06 / 64.50, 61.16 / 64.62.
quelm with the Morlet, amplitude scaling, one octave below, periodic / reflect: speech 46.42 /
36.74, and two octaves below 46.44 / 46.43; EHE 40.46 / 25.95, 39.60 / 40.11; EHN 37.38 /
33.56, 37.19 / 37.35; EHZ 34.88 / 23.91, 35.62 / 35.07; voiced 56.70 / 57.18, 56.68 / 57.88.
The coefficients scaling with the Morlet stays at its floor near 33 dB on speech and the voiced
signal (docs/maths.md explains why); with the Morse (3, 60) it reaches 41.6 dB on speech with
two octaves below.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import textwrap

import numpy as np

import quelm

PEER_SCRIPT = textwrap.dedent(r'''
    import os, shutil, subprocess, sys, warnings
    import numpy as np
    warnings.filterwarnings("ignore")
    folder = sys.argv[1]
    from scipy.io import wavfile
    from scipy.signal import butter, resample_poly, sosfiltfilt, lfilter

    recordings = {}
    import obspy
    for trace in obspy.read():
        recordings[f"seismogram-{trace.stats.channel}"] = (trace.data.astype(np.float64),
                                                           float(trace.stats.sampling_rate))

    lowpass = butter(8, 7000, fs=16000, output="sos")
    if shutil.which("espeak-ng"):
        wav = os.path.join(folder, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", wav,
                        "The quick brown fox jumps over the lazy dog, while seven wise men "
                        "whisper softly."], check=True)
        rate, samples = wavfile.read(wav)
        common = np.gcd(16000, int(rate))
        x = resample_poly(samples.astype(np.float64) / 32768, 16000 // common, int(rate) // common)
        x = sosfiltfilt(lowpass, x)[12000:12000 + 2**15]
        recordings["speech"] = (x - x.mean(), 16000.0)

    rng = np.random.default_rng(7)
    fs, n = 16000.0, 2**15
    t = np.arange(n) / fs
    pitch = 110 + 40 * t / t[-1]
    pulses, position = np.zeros(n), 0
    while position < n:
        period = fs / pitch[position] * (1 + 0.01 * rng.standard_normal())
        opening, closing = int(0.4 * period), int(0.16 * period)
        shape = np.concatenate([0.5 * (1 - np.cos(np.pi * np.arange(opening) / opening)),
                                np.cos(0.5 * np.pi * np.arange(closing) / closing)])
        end = min(n, position + shape.size)
        pulses[position:end] += shape[:end - position]
        position += int(round(period))
    source = np.diff(pulses, prepend=0.0)
    voiced = source
    for formant, bandwidth in ((700, 90), (1200, 110), (2600, 170)):
        r = np.exp(-np.pi * bandwidth / fs)
        theta = 2 * np.pi * formant / fs
        voiced = lfilter([1 - r], [1, -2 * r * np.cos(theta), r * r], voiced)
    voiced = voiced / np.abs(voiced).max()
    voiced = voiced + 0.01 * rng.standard_normal(n)
    voiced = sosfiltfilt(lowpass, voiced)
    recordings["voiced"] = (voiced - voiced.mean(), fs)

    from ssqueezepy import issq_cwt, ssq_cwt
    for name, (x, rate) in recordings.items():
        np.save(os.path.join(folder, f"{name}.npy"), x)
        np.save(os.path.join(folder, f"{name}.rate.npy"), np.array(rate))
        for pad in ("reflect", "zero"):
            spectrum = ssq_cwt(x, fs=rate, padtype=pad)[0]
            np.save(os.path.join(folder, f"{name}.ssq-{pad}.npy"), issq_cwt(spectrum, "gmw"))
            spectrum = ssq_cwt(x, "morlet", fs=rate, padtype=pad)[0]
            np.save(os.path.join(folder, f"{name}.ssq-morlet-{pad}.npy"),
                    issq_cwt(spectrum, "morlet"))
''')


def snr(x, y):
    return 10 * np.log10(np.sum(x * x) / np.sum((x - y) ** 2))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer", default="/work/bench-venv/bin/python",
                        help="a Python with ssqueezepy, ObsPy and SciPy")
    parser.add_argument("--wavelet", action="append",
                        help="quelm's wavelet, a name or morse,GAMMA,BETA (repeatable; default amor)")
    args = parser.parse_args()
    wavelets = [tuple([w.split(",")[0]] + [float(v) for v in w.split(",")[1:]]) if "," in w else w
                for w in (args.wavelet or ["amor"])]
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "peer.py")
        with open(script, "w") as file:
            file.write(PEER_SCRIPT)
        subprocess.run([args.peer, script, folder], check=True)
        names = sorted(f[:-len(".rate.npy")] for f in os.listdir(folder)
                       if f.endswith(".rate.npy"))
        header = (f"{'recording':24s} {'wavelet':>12s} {'ssq refl':>8s} {'ssq zero':>8s} "
                  f"{'morl refl':>9s} {'morl zero':>9s}   "
                  + " ".join(f"{p[:4]}/{s[:4]}/{o}".rjust(14)
                             for p in ("periodic", "reflect") for s in ("coefficients",
                                                                          "amplitude")
                             for o in (0, 1, 2)))
        print(header)
        for name in names:
            x = np.load(os.path.join(folder, f"{name}.npy"))
            rate = float(np.load(os.path.join(folder, f"{name}.rate.npy")))
            peer = [snr(x, np.load(os.path.join(folder, f"{name}.ssq-{kind}{pad}.npy")))
                    for kind in ("", "morlet-") for pad in ("reflect", "zero")]
            for wavelet in wavelets:
                ours = []
                for padding in ("periodic", "reflect"):
                    for scaling in ("coefficients", "amplitude"):
                        for octaves in (0, 1, 2):
                            result = quelm.wsst(x, rate, wavelet=wavelet, padding=padding,
                                                scaling=scaling, octaves_below=octaves)
                            ours.append(snr(x, result.invert()))
                label = wavelet if isinstance(wavelet, str) else ",".join(
                    f"{v:g}" if not isinstance(v, str) else v for v in wavelet)
                print(f"{name:24s} {label:>12s} {peer[0]:8.2f} {peer[1]:8.2f} "
                      f"{peer[2]:9.2f} {peer[3]:9.2f}   "
                      + " ".join(f"{v:14.2f}" for v in ours), flush=True)


if __name__ == "__main__":
    sys.exit(main())
