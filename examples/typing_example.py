"""Every function of quelm with the types a checker sees (mypy --strict accepts this file).

Run it to see the same facts hold at run time: python examples/typing_example.py
"""

from typing import Any, assert_type

import numpy as np
import numpy.typing as npt

import quelm

Real = npt.NDArray[np.float64]
# What an inverse returns: float64, or float32 for a complex64 spectrum.
Rebuilt = npt.NDArray[np.floating[Any]]
# complex128 by default, complex64 when asked for with dtype.
Complex = npt.NDArray[np.complexfloating[Any, Any]]


def two_tones(sample_rate: float, count: int) -> Real:
    t = np.arange(count) / sample_rate
    return np.cos(2 * np.pi * 100.0 * t) + 0.5 * np.cos(2 * np.pi * 300.0 * t)


def main() -> None:
    fs = 1000.0
    signal = two_tones(fs, 1024)

    # The four windows; lengths are integers (NumPy integers too), shape parameters floats.
    windows: list[Real] = [
        quelm.windows.kaiser(128),
        quelm.windows.kaiser(128, beta=5.0),
        quelm.windows.hamming(np.int64(128)),
        quelm.windows.hann(128),
        quelm.windows.gaussian(128),
        quelm.windows.gaussian(length=128, sigma=20.0),
    ]
    window = windows[3]
    assert_type(window, Real)

    # fsst: a spectrum (rows are frequencies, columns samples), its axes in Hz and seconds.
    spectrum, frequencies, times = quelm.fsst(signal, fs, window)
    assert_type(spectrum, Complex)
    assert_type(frequencies, Real)
    assert_type(times, Real)
    quelm.fsst(signal.tolist(), 1000, window, threshold=1e-9)

    # ifsst: the whole signal, or one band (fmin, fmax) in Hz given as a tuple, list or array.
    whole = quelm.ifsst(spectrum, window)
    low = quelm.ifsst(spectrum, window, frequencies, (50.0, 150.0))
    high = quelm.ifsst(spectrum, window, frequencies=frequencies, freqrange=[200, 400])
    assert_type(whole, Rebuilt)
    assert_type(low, Rebuilt)

    # The options: a hop, a finer FFT grid, mirrored edges, a band of rows, single precision,
    # threads; a stack of channels gives one spectrum per channel.
    hopped, hopped_frequencies, hopped_times = quelm.fsst(
        signal, fs, window, hop=4, fft_size=512, padding="reflect", freqrange=(50.0, 400.0),
        dtype=np.complex64, workers=2)
    assert hopped.dtype == np.complex64 and hopped.shape == (hopped_frequencies.size, 256)
    stack, _, _ = quelm.fsst(np.stack([signal, -signal]), fs, window, workers=-1)
    assert stack.shape == (2, 65, 1024)
    assert_type(quelm.ifsst(stack, window, workers=2), Rebuilt)
    assert_type(quelm.ifsst(hopped, window, hopped_frequencies, (50, 150), fft_size=512), Rebuilt)

    # stft: the same grid before squeezing.
    short_time, st_frequencies, st_times = quelm.stft(signal, fs, window, hop=8)
    assert_type(short_time, Complex)
    assert short_time.shape == (st_frequencies.size, st_times.size)

    # wsst: logarithmic grid, num_voices per octave; the wavelet by name.
    w_spectrum, w_frequencies, w_times = quelm.wsst(signal, fs)
    quelm.wsst(signal, fs, "morlet", 16, 1e-6)
    quelm.wsst(signal, sample_rate=fs, wavelet=b"bump", num_voices=np.int32(8))
    # Rows that read as amplitudes; the inverse must be told the same scaling.
    a_spectrum, a_frequencies, _ = quelm.wsst(signal, fs, threshold=None, scaling="amplitude")
    quelm.iwsst(a_spectrum, a_frequencies, scaling="amplitude")
    quelm.iwsst(a_spectrum, a_frequencies, (50.0, 150.0), scaling="amplitude")
    assert_type(w_spectrum, Complex)
    assert_type(w_frequencies, Real)

    quelm.wsst(signal, fs, hop=2, padding="symmetric", freqrange=[20, 200], workers=1)

    # cwt: the wavelet coefficients on the same grid, with their scales.
    coefficients, c_frequencies, c_times, scales = quelm.cwt(signal, fs, num_voices=16)
    assert_type(coefficients, Complex)
    assert_type(scales, Real)
    assert coefficients.shape == (c_frequencies.size, c_times.size) == (scales.size, 1024)

    # iwsst: the whole signal, or one band.
    w_whole = quelm.iwsst(w_spectrum, w_frequencies)
    w_high = quelm.iwsst(w_spectrum, w_frequencies, np.array([200.0, 400.0]))
    assert_type(w_whole, Rebuilt)
    assert_type(w_high, Rebuilt)

    # ridges: the row and frequency of each ridge in each column, strongest first; the modes
    # rebuild each ridge's component from the rows around it.
    ridge_rows, ridge_frequencies = quelm.ridges(spectrum, frequencies, penalty=1.0, num_ridges=2)
    w_rows, _ = quelm.ridges(w_spectrum, w_frequencies, 0.5, 1, np.int64(3), workers=2)
    assert_type(ridge_rows, npt.NDArray[np.int64])
    assert_type(ridge_frequencies, Real)
    modes = quelm.ifsst_modes(spectrum, window, ridge_rows)
    w_modes = quelm.iwsst_modes(w_spectrum, w_frequencies, w_rows[0].tolist(), num_bins=6)
    assert_type(modes, Rebuilt)  # float32 for a complex64 spectrum
    assert_type(w_modes, Rebuilt)
    assert ridge_rows.shape == ridge_frequencies.shape == modes.shape == (2, 1024)
    assert w_modes.shape == (1024,)

    # The result itself: it unpacks as above and knows how it was made.
    made = quelm.fsst(signal, fs, window, fft_size=256)
    assert_type(made, quelm.TransformResult)
    assert made.kind == "fsst" and made.fft_size == 256 and made.sample_rate == fs
    assert_type(made.invert(), Rebuilt)
    assert_type(made.band((50.0, 150.0)), Rebuilt)  # a band is (fmin, fmax) everywhere
    assert_type(made.band(50.0, 150.0), Rebuilt)  # and two numbers still work
    made_rows, made_hz = made.ridges(penalty=1.0, num_ridges=2)
    assert_type(made.ridges(penalty=1.0, band=(50.0, 150.0)), quelm.Ridges)  # in the band only
    assert_type(quelm.ridges(made, penalty=1.0), quelm.Ridges)
    assert_type(made.modes(made_rows, 2), Rebuilt)
    assert_type(quelm.ifsst(made, window), Rebuilt)  # checked against the result's own window
    left, right, bottom, top = made.extent
    assert left < 0 < right and bottom < 0 < fs / 2 < top
    # A stack with time along axis 0, as soundfile reads a stereo recording: (N, 2).
    stereo = quelm.wsst(np.stack([signal, -signal], axis=1), fs, num_voices=8, axis=0)
    assert stereo.spectrum.shape == (stereo.frequencies.size, 1024, 2)
    assert quelm.iwsst(stereo.spectrum, stereo.frequencies, axis=0).shape == (1024, 2)
    # What this build is made of, as a dict of sections (mode="stdout" prints it instead).
    config = quelm.show_config(mode="dicts")
    assert config is not None and config["FFTW"]["double"].startswith("fftw-3")

    for result in (whole, low, high, w_whole, w_high, *windows):
        assert result.dtype == np.float64 and result.ndim == 1
    assert spectrum.dtype == np.complex128 and spectrum.flags.f_contiguous
    assert w_spectrum.dtype == np.complex128 and w_spectrum.shape == (w_frequencies.size, 1024)
    assert times.shape == w_times.shape == signal.shape
    print(f"fsst {spectrum.shape}, wsst {w_spectrum.shape}, "
          f"largest error of ifsst {np.abs(whole - signal).max():.1e}")


if __name__ == "__main__":
    main()
