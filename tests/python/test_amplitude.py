"""Transforms that read true at every scale: wsst's amplitude scaling against a direct NumPy
rendering and on tones, a voice-like signal and two components; the threshold relative to the
signal's peak; the bump wavelet."""

import re

import numpy as np
import pytest

import quelm
import wsst_reference as ref

BUMP_AMPLITUDE = 2.400570917230897  # its reconstruction constant over the Morlet's


def snr_db(reference, estimate):
    return 10 * np.log10(np.sum(reference**2) / np.sum((reference - estimate) ** 2))


def morlet_shape(u):
    return np.where(u > 0, np.pi**-0.25 * np.exp(-0.5 * (u - 6.0) ** 2), 0.0)


def bump_shape(u):
    z = (np.asarray(u, dtype=float) - 5.0) / 0.6
    inside = np.abs(z) < 1
    safe = np.where(inside, 1 - z * z, 1.0)
    return np.where(inside, BUMP_AMPLITUDE * np.exp(1 - 1 / safe), 0.0)


WAVELETS = {"amor": (6.0, morlet_shape), "bump": (5.0, bump_shape)}


# --------------------------------------------------------------------------------------------
# Against a direct rendering: each coefficient weighted by dlog(s) / sqrt(s dt) and by
# 2 / max(R, R_floor) at its estimate, R(f) = sum_j dlog(s) psi(s_j omega), summed exactly.


def amplitude_reference(x, fs, wavelet, voices, threshold):
    centre, shape = WAVELETS[wavelet]
    n = len(x)
    s_min, s_max = centre / np.pi, n * centre / (4 * np.pi)
    count = max(int(np.ceil(voices * np.log2(s_max / s_min))), 2)
    scales = s_min * (s_max / s_min) ** (np.arange(count) / (count - 1))
    step = np.log(s_max / s_min) / (count - 1)
    omega = ref.angular_grid(n)
    psi = np.sqrt(scales[:, None] / fs) * shape(scales[:, None] * omega[None, :])
    psi[:, omega <= 0] = 0.0
    spectrum = ref.dft_matrix(n, -1) @ x
    back = ref.dft_matrix(n, +1) / n
    w = (spectrum * psi) @ back
    dw = (spectrum * 1j * omega * fs * psi) @ back
    f = fs * centre / (2 * np.pi * scales)
    e = ref.estimate(w, dw, f, threshold)

    def response(hz):
        u = scales[None, :] * (2 * np.pi * np.atleast_1d(hz)[:, None] / fs)
        return step * shape(u).sum(axis=1)

    floor = response(np.minimum(f, fs / 2)).min()
    calibration = 2 / np.maximum(response(np.minimum(e.ravel(), fs / 2)), floor)
    weighted = w * (step / np.sqrt(scales / fs))[:, None] * calibration.reshape(e.shape)
    grid = f[::-1]
    out = np.zeros((count, n), dtype=complex)
    bins = ref.nearest_bins(e, grid)
    for r, k in zip(*np.nonzero(np.abs(w) > threshold)):
        out[bins[r, k], k] += weighted[r, k]
    return out, grid, ref.ambiguous(w, e, grid, threshold)


@pytest.mark.parametrize("wavelet", ["amor", "bump"])
@pytest.mark.parametrize("n, voices", [(200, 16), (131, 32)])
def test_amplitude_rows_match_the_direct_rendering(wavelet, n, voices):
    fs = 300.0
    x = np.random.default_rng(n).standard_normal(n)
    want, grid, ambiguous = amplitude_reference(x, fs, wavelet, voices, 1e-6)
    assert ambiguous == 0
    got, frequencies, _ = quelm.wsst(x, fs, wavelet, voices, 1e-6, scaling="amplitude")
    np.testing.assert_allclose(frequencies, grid, rtol=1e-12)
    # The calibration is read from a table, linear in log frequency: 1e-3 of a column's peak.
    error = np.abs(got - want).max(axis=0) / np.abs(want).max(axis=0)
    assert error.max() < 1e-3
    np.testing.assert_allclose(quelm.iwsst(got, frequencies, scaling="amplitude"),
                               np.real(got.sum(axis=0)), rtol=0, atol=1e-12 * np.abs(got).max())


# --------------------------------------------------------------------------------------------
# Physics: tones, a voice-like signal, two components


@pytest.mark.parametrize("wavelet", ["amor", "bump"])
@pytest.mark.parametrize("relative", [0.01, 0.05, 0.125, 0.25, 0.375, 0.45])
def test_tone_reads_its_amplitude_and_comes_back(wavelet, relative):
    # Measured (4096 samples, 32 voices, interior): gain within 1 +- 4.3e-4 and |T| on the row
    # within [0.9990, 1.0011] for both wavelets; the default scaling gives 0.71 at 0.45 fs.
    fs, n, a, phi = 1000.0, 4096, 0.8, 0.3
    t = np.arange(n) / fs
    f = relative * fs
    x = a * np.cos(2 * np.pi * f * t + phi)
    spectrum, frequencies, _ = quelm.wsst(x, fs, wavelet, scaling="amplitude")
    inner = slice(n // 4, 3 * n // 4)
    row = np.argmin(np.abs(frequencies - f))
    assert np.all(np.abs(np.abs(spectrum[row, inner]) / a - 1) < 0.01)
    phase = np.angle(spectrum[row, inner] * np.exp(-1j * (2 * np.pi * f * t[inner] + phi)))
    assert np.abs(phase).max() < 0.01
    back = quelm.iwsst(spectrum, frequencies, scaling="amplitude")
    gain = np.dot(back[inner], x[inner]) / np.dot(x[inner], x[inner])
    assert abs(gain - 1) < 0.005


@pytest.mark.parametrize("wavelet", ["amor", "bump"])
@pytest.mark.parametrize("cycles", [2, 3, 10, 1843, 2040])
def test_periodic_tone_is_exact_from_the_lowest_row_to_nyquist(wavelet, cycles):
    # Tones periodic in the signal have no circular edge: measured |T| = 1 +- 2e-5 on the row and
    # round trips of 88-122 dB from 2 cycles per signal (the lowest row) to 0.4985 fs.
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    f = cycles * fs / n
    x = np.cos(2 * np.pi * f * t + 0.3)
    spectrum, frequencies, _ = quelm.wsst(x, fs, wavelet, scaling="amplitude")
    row = np.argmin(np.abs(frequencies - f))
    assert np.abs(np.abs(spectrum[row]) - 1).max() < 1e-3
    assert snr_db(x, quelm.iwsst(spectrum, frequencies, scaling="amplitude")) > 70.0


def voice_like(seed=7):
    """A 120 Hz fundamental with +-20 Hz vibrato at 5 Hz and its harmonics up to the 12th at
    amplitude 1/k, 1 s at 8 kHz, with noise at 1e-3."""
    fs, n = 8000.0, 8000
    t = np.arange(n) / fs
    phase = 2 * np.pi * (120 * t - 20 / (2 * np.pi * 5.0) * np.cos(2 * np.pi * 5.0 * t))
    x = sum(np.cos(k * phase) / k for k in range(1, 13))
    return x + 1e-3 * np.random.default_rng(seed).standard_normal(n), fs


# Measured round trips: amor 60.9 dB (39.4 with the default scaling), bump 57.6 dB (47.7).
@pytest.mark.parametrize("wavelet, floor_db", [("amor", 55.0), ("bump", 52.0)])
def test_voice_like_signal_round_trips(wavelet, floor_db):
    x, fs = voice_like()
    spectrum, frequencies, _ = quelm.wsst(x, fs, wavelet, scaling="amplitude")
    assert snr_db(x, quelm.iwsst(spectrum, frequencies, scaling="amplitude")) >= floor_db
    plain, plain_frequencies, _ = quelm.wsst(x, fs, wavelet)
    assert snr_db(x, quelm.iwsst(plain, plain_frequencies)) < floor_db


# The demo's chirp (50-115 Hz) and 200 Hz tone. Measured per band (chirp, tone), interior:
# amor 30.1 and 30.4 dB (31.6 and 29.9 with the default scaling), bump 55.1 and 89.4 dB.
@pytest.mark.parametrize("wavelet, floor_db", [("amor", 28.0), ("bump", 50.0)])
def test_two_components_come_apart_by_band(wavelet, floor_db):
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    chirp = np.cos(2 * np.pi * (50 * t + 0.5 * (65 / (n / fs)) * t**2))
    tone = np.cos(2 * np.pi * 200 * t)
    spectrum, frequencies, _ = quelm.wsst(chirp + tone, fs, wavelet, scaling="amplitude")
    inner = slice(256, n - 256)
    for part, band in ((chirp, (30.0, 140.0)), (tone, (150.0, 250.0))):
        got = quelm.iwsst(spectrum, frequencies, band, scaling="amplitude")
        assert snr_db(part[inner], got[inner]) >= floor_db, band


def test_modes_follow_the_scaling():
    # The ridge of a tone on the amplitude rows, rebuilt with the same scaling, is the tone.
    fs, n = 1000.0, 2048
    t = np.arange(n) / fs
    tone = 0.6 * np.cos(2 * np.pi * 80 * t)
    chirp = np.cos(2 * np.pi * (150 * t + 20 * t**2))
    spectrum, frequencies, _ = quelm.wsst(tone + chirp, fs, scaling="amplitude")
    rows, _ = quelm.ridges(spectrum, frequencies, penalty=1.0, num_ridges=2)
    modes = quelm.iwsst_modes(spectrum, frequencies, rows, scaling="amplitude")
    mode = modes[np.argmin(rows[:, n // 2])]
    inner = slice(256, n - 256)
    assert snr_db(tone[inner], mode[inner]) > 25.0
    # Every row taken, the modes are the band inverse of the same scaling.
    whole = quelm.iwsst_modes(spectrum, frequencies, np.full(n, len(frequencies) // 2),
                              num_bins=len(frequencies), scaling="amplitude")
    np.testing.assert_allclose(whole, quelm.iwsst(spectrum, frequencies, scaling="amplitude"),
                               atol=1e-12 * np.abs(spectrum).max())


def test_unknown_scaling_and_keyword_only():
    x = np.random.default_rng(1).standard_normal(64)
    spectrum, frequencies, _ = quelm.wsst(x, 100.0)
    message = "Unknown scaling: Amplitude. Supported: 'coefficients', 'amplitude'"
    for call in (lambda: quelm.wsst(x, 100.0, scaling="Amplitude"),
                 lambda: quelm.iwsst(spectrum, frequencies, scaling="Amplitude"),
                 lambda: quelm.iwsst(spectrum, frequencies, (1, 9), scaling="Amplitude"),
                 lambda: quelm.iwsst_modes(spectrum, frequencies, np.zeros(64, int),
                                           scaling="Amplitude")):
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            call()
    with pytest.raises(TypeError):
        quelm.wsst(x, 100.0, "amor", 32, None, "amplitude")
    # The default is today's transform.
    for a, b in zip(quelm.wsst(x, 100.0), quelm.wsst(x, 100.0, scaling="coefficients")):
        np.testing.assert_array_equal(a, b)


# --------------------------------------------------------------------------------------------
# The default threshold: 1e-6 times the largest absolute sample


def test_default_threshold_commutes_with_the_signals_scale():
    fs, n = 1000.0, 1024
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * 60 * t) + 0.01 * np.cos(2 * np.pi * 230 * t + 1)
    window = quelm.windows.hann(128)

    def transforms(signal):
        fourier, fourier_f, _ = quelm.fsst(signal, fs, window)
        wavelet, wavelet_f, _ = quelm.wsst(signal, fs)
        amplitude, amplitude_f, _ = quelm.wsst(signal, fs, scaling="amplitude")
        return [fourier, quelm.ifsst(fourier, window), quelm.ifsst(fourier, window, fourier_f,
                                                                   (40, 80)),
                wavelet, quelm.iwsst(wavelet, wavelet_f), quelm.iwsst(wavelet, wavelet_f, (40, 80)),
                amplitude, quelm.iwsst(amplitude, amplitude_f, scaling="amplitude")]

    unit = transforms(x)
    for scale in (1e-9, 1e9):
        for got, want in zip(transforms(x * scale), unit, strict=True):
            np.testing.assert_allclose(got / scale, want, rtol=0,
                                       atol=1e-12 * np.abs(want).max())
    # A peak of 1 gives exactly the absolute 1e-6 (wsst: over sqrt(fs), so 1e-6 itself at fs = 1).
    peak_one = x / np.abs(x).max()
    for default, explicit in ((quelm.fsst(peak_one, fs, window), quelm.fsst(peak_one, fs, window,
                                                                             1e-6)),
                              (quelm.wsst(peak_one, fs),
                               quelm.wsst(peak_one, fs, threshold=1e-6 / np.sqrt(fs))),
                              (quelm.wsst(peak_one, 1.0),
                               quelm.wsst(peak_one, 1.0, threshold=1e-6))):
        np.testing.assert_array_equal(default[0], explicit[0])


@pytest.mark.parametrize("wavelet", ["amor", "bump"])
@pytest.mark.parametrize("scaling", ["coefficients", "amplitude"])
def test_default_wsst_threshold_keeps_the_same_cells_at_any_sample_rate(wavelet, scaling):
    # The same samples at another rate: the coefficients shrink as 1 / sqrt(fs), and so does the
    # default threshold. (1e-6 of the peak at every rate kept 81 % of these cells at 1e9.)
    n = 2048
    x = np.cos(2 * np.pi * 0.1 * np.arange(n)) + 0.3 * np.random.default_rng(6).standard_normal(n)
    base, base_f, _ = quelm.wsst(x, 1.0, wavelet, scaling=scaling)
    rebuilt = quelm.iwsst(base, base_f, scaling=scaling)
    for fs in (1e-3, 48000.0, 1e9, 1e10):
        got, got_f, _ = quelm.wsst(x, fs, wavelet, scaling=scaling)
        np.testing.assert_array_equal(got != 0, base != 0, err_msg=f"fs = {fs}")
        factor = np.sqrt(fs) if scaling == "coefficients" else 1.0
        np.testing.assert_allclose(got * factor, base, rtol=0, atol=1e-13 * np.abs(base).max())
        np.testing.assert_allclose(quelm.iwsst(got, got_f, scaling=scaling), rebuilt, rtol=0,
                                   atol=1e-13 * np.abs(rebuilt).max())


def test_quiet_recording_keeps_its_cells():
    # A seismogram-like velocity trace (two wave trains in noise) with a peak of 1e-6 m/s: the
    # absolute 1e-6 keeps none of its cells; the default keeps what the same trace keeps at a
    # peak of 1 (measured: 52.4 % of the cells, round trip 33.5 dB at both peaks).
    fs, n = 100.0, 6000
    t = np.arange(n) / fs
    rng = np.random.default_rng(5)
    trace = (np.exp(-(((t - 20) / 3) ** 2)) * np.sin(2 * np.pi * 1.5 * t)
             + 0.6 * np.exp(-(((t - 35) / 6) ** 2)) * np.sin(2 * np.pi * 0.7 * t + 1)
             + 0.02 * rng.standard_normal(n))
    trace /= np.abs(trace).max()
    loud, loud_f, _ = quelm.wsst(trace, fs)
    quiet, quiet_f, _ = quelm.wsst(trace * 1e-6, fs)
    assert np.count_nonzero(quiet) == np.count_nonzero(loud) > 0.3 * loud.size
    back = quelm.iwsst(quiet, quiet_f) / 1e-6
    np.testing.assert_allclose(back, quelm.iwsst(loud, loud_f), atol=1e-9)
    assert snr_db(trace, back) > 30.0
    absolute, _, _ = quelm.wsst(trace * 1e-6, fs, threshold=1e-6)
    assert np.count_nonzero(absolute) == 0


# --------------------------------------------------------------------------------------------
# The bump wavelet


def test_bump_tone_lands_on_its_row_and_round_trips():
    # Tones periodic in the signal: the bump's narrow band makes it long in time (some 0.7 s at
    # 12 Hz), so the circular ends of a tone that is not reach far in. Measured round trips with
    # the default scaling: these tones 52.9-70.1 dB, the voice-like signal 47.7 dB, white noise
    # 23.6 dB (the Morlet: 16.7 dB).
    fs, n = 1000.0, 2048
    t = np.arange(n) / fs
    for k in (25, 199, 617):
        f = k * fs / n
        x = np.cos(2 * np.pi * f * t + 0.5)
        spectrum, frequencies, _ = quelm.wsst(x, fs, "bump")
        rows = np.abs(spectrum).argmax(axis=0)
        np.testing.assert_array_equal(rows, np.argmin(np.abs(frequencies - f)))
        assert snr_db(x, quelm.iwsst(spectrum, frequencies)) > 48.0
    voice, fs = voice_like()
    spectrum, frequencies, _ = quelm.wsst(voice, fs, "bump")
    assert snr_db(voice, quelm.iwsst(spectrum, frequencies)) > 44.0


@pytest.mark.parametrize("voices, ratio", [(64, 1.06), (32, 1.10)])
def test_bump_separates_tones_the_morlet_blurs(voices, ratio):
    # Two equal tones, 6 % apart at 64 voices and 10 % apart at 32. Time-averaged |T| between
    # the two tone rows, over the smaller peak: measured bump 0.49 and 0.19, Morlet 1 (one
    # blurred peak, no dip). At 32 voices tones 6 % apart are blurred by both.
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    low, high = 100.0, 100.0 * ratio
    x = np.cos(2 * np.pi * low * t) + np.cos(2 * np.pi * high * t)
    inner = slice(512, n - 512)
    dips = {}
    for wavelet in ("amor", "bump"):
        spectrum, frequencies, _ = quelm.wsst(x, fs, wavelet, voices)
        profile = np.abs(spectrum[:, inner]).mean(axis=1)
        r1, r2 = np.argmin(np.abs(frequencies - low)), np.argmin(np.abs(frequencies - high))
        peaks = min(profile[r1 - 1:r1 + 2].max(), profile[r2 - 1:r2 + 2].max())
        dips[wavelet] = profile[r1 + 1:r2].min() / peaks
    assert dips["bump"] < 0.7
    assert dips["amor"] > 0.95
