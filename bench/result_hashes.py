"""A hash of every result, to show that a change to how the library is organised changed no bit:
each forward transform over a table of options, in both precisions, and each inverse, band
inverse, ridge and mode function of what it made. Run it with two builds and compare the lines.

    python bench/result_hashes.py > new.txt   (and the same with the other build > old.txt)
    diff old.txt new.txt

Only the public functions are called, with keywords every build since the options were
added takes.
"""

from __future__ import annotations

import hashlib
import itertools

import numpy as np

import quelm

FS = 1000.0


def digest(*arrays) -> str:
    hasher = hashlib.sha1()
    for array in arrays:
        array = np.ascontiguousarray(array)
        hasher.update(str((array.dtype, array.shape)).encode())
        hasher.update(array.tobytes())
    return hasher.hexdigest()[:16]


def signals():
    n = np.arange(1500)
    rng = np.random.default_rng(3)
    chirp = np.cos(2 * np.pi * (40 * n / FS + 90 * (n / FS) ** 2))
    tone = 0.5 * np.cos(2 * np.pi * 310 * n / FS + 0.3)
    one = chirp + tone + 0.05 * rng.standard_normal(n.size)
    stack = np.stack([one, 2 * tone, chirp + 1.0])
    return one, stack


FOURIER_OPTIONS = [
    {},
    {"hop": 3},
    {"fft_size": 160},
    {"padding": "reflect"},
    {"padding": "symmetric", "hop": 2},
    {"padding": "periodic"},
    {"freqrange": (60.0, 350.0)},
    {"threshold": 0.0},
    {"order": 2},
    {"order": 2, "fft_size": 129, "padding": "reflect"},
    {"workers": 2},
]
WAVELET_OPTIONS = [
    {},
    {"hop": 4},
    {"padding": "reflect"},
    {"padding": "zero", "freqrange": (30.0, 300.0)},
    {"scaling": "amplitude"},
    {"threshold": 0.0},
    {"order": 2},
    {"wavelet": "bump"},
    {"wavelet": ("morse", 3, 40)},
    {"num_voices": 12, "workers": 2},
]


def main() -> None:
    one, stack = signals()
    window = quelm.windows.hann(96)
    for (signal_name, signal), dtype, options in itertools.product(
            (("one", one), ("stack", stack)), (None, "complex64"), FOURIER_OPTIONS):
        for kind in ("fsst", "stft"):
            chosen = dict(options)
            if kind == "stft":
                chosen.pop("threshold", None), chosen.pop("order", None)
            threshold = chosen.pop("threshold", None)
            args = (signal, FS, window) + ((threshold,) if kind == "fsst" else ())
            result = getattr(quelm, kind)(*args, dtype=dtype, **chosen)
            label = f"{kind} {signal_name} {dtype} {options}"
            print(label, digest(*result))
            fft_size = chosen.get("fft_size")
            if chosen.get("freqrange") is None:
                print(label, "ifsst", digest(quelm.ifsst(result[0], window, fft_size=fft_size)))
            print(label, "band", digest(quelm.ifsst(result[0], window, result[1], (100, 320),
                                                    fft_size=fft_size)))
            if signal_name == "one" and chosen.get("freqrange") is None:
                rows, hz = quelm.ridges(result[0], result[1], 1.0, 2)
                modes = quelm.ifsst_modes(result[0], window, rows, fft_size=fft_size)
                print(label, "ridges modes", digest(rows, hz, modes))
    for (signal_name, signal), dtype, options in itertools.product(
            (("one", one), ("stack", stack)), (None, "complex64"), WAVELET_OPTIONS):
        for kind in ("wsst", "cwt"):
            chosen = dict(options)
            wavelet = chosen.pop("wavelet", "amor")
            num_voices = chosen.pop("num_voices", 16)
            if kind == "cwt":
                for name in ("threshold", "order", "scaling"):
                    chosen.pop(name, None)
            threshold = chosen.pop("threshold", None)
            args = (signal, FS, wavelet, num_voices) + ((threshold,) if kind == "wsst" else ())
            result = getattr(quelm, kind)(*args, dtype=dtype, **chosen)
            label = f"{kind} {signal_name} {dtype} {options}"
            print(label, digest(*result))
            scaling = chosen.get("scaling", "coefficients")
            print(label, "iwsst", digest(quelm.iwsst(result[0], result[1], scaling=scaling)))
            print(label, "band", digest(quelm.iwsst(result[0], result[1], (100, 320),
                                                    scaling=scaling)))
            if signal_name == "one":
                rows, hz = quelm.ridges(result[0], result[1], 1.0, 2)
                modes = quelm.iwsst_modes(result[0], result[1], rows, scaling=scaling)
                print(label, "ridges modes", digest(rows, hz, modes))


if __name__ == "__main__":
    main()
