"""quelm.wsst and quelm.iwsst: against a direct NumPy chain, on known signals, at the boundary."""

import math
import re

import numpy as np
import pytest

import quelm
import wsst_reference as ref

EPS = np.finfo(float).eps


def random_signal(n, seed):
    return np.random.default_rng(seed).standard_normal(n)


def unlimited_memory_bytes():
    """RAM and swap in bytes from /proc/meminfo, or None where unknown."""
    try:
        with open("/proc/meminfo") as f:
            fields = dict(line.split(":", 1) for line in f)
        return sum(int(fields[k].split()[0]) * 1024 for k in ("MemTotal", "SwapTotal"))
    except (OSError, KeyError, ValueError):
        return None


# --------------------------------------------------------------------------------------------
# Against the NumPy chain


@pytest.mark.parametrize(
    "n, voices, count",
    [(1024, 32, 256), (1000, 32, 255), (5, 32, 11), (4, 32, 32), (3, 32, 32), (2, 32, 32),
     (1, 32, 32), (16, 1, 2), (16, 2, 4), (4096, 32, 320)],
)
def test_frequency_grid(n, voices, count):
    fs = 1000.0
    _, f, _ = quelm.wsst(np.zeros(n), fs, num_voices=voices)
    want = ref.scale_frequencies(ref.scale_grid(n, voices), fs)[::-1]
    assert f.shape == (count,)
    np.testing.assert_allclose(f, want, rtol=32 * EPS, atol=0)
    # Highest bin at Nyquist; lowest at two cycles per signal, or one octave below Nyquist.
    assert f[-1] == pytest.approx(fs / 2, rel=4 * EPS)
    assert f[0] == pytest.approx(2 * fs / n if n > 4 else fs / 4, rel=16 * EPS)


def test_listed_scales():
    fs = 1000.0
    scales = lambda f: fs * 6.0 / (2 * np.pi * f)  # noqa: E731
    _, f, _ = quelm.wsst(np.zeros(1024), fs)
    assert scales(f[-1]) == pytest.approx(1.909859317102744, rel=1e-15)
    assert scales(f[0]) == pytest.approx(488.92398517830, rel=1e-13)
    assert f[0] == pytest.approx(1.953125, rel=1e-14)
    _, f1, _ = quelm.wsst(np.zeros(16), fs, num_voices=1)
    np.testing.assert_allclose(scales(f1[::-1]), [1.909859317102744, 7.639437268410975], rtol=1e-15)
    np.testing.assert_allclose(f1[::-1], [500.0, 125.0], rtol=1e-15)
    _, f2, _ = quelm.wsst(np.zeros(16), fs, num_voices=2)
    np.testing.assert_allclose(scales(f2[::-1]), [1.9099, 3.0317, 4.8125, 7.6394], atol=1e-4)
    np.testing.assert_allclose(f2[:-1] / f2[1:], 1 / 4 ** (1 / 3), rtol=1e-14)


@pytest.mark.parametrize(
    "n, fs, voices, threshold",
    [(64, 1000.0, 8, 1e-6), (63, 1.0, 4, 1e-6), (64, 100.0, 32, 0.05), (37, 48000.0, 12, 1e-6),
     (5, 10.0, 32, 1e-6), (2, 10.0, 32, 1e-6), (1, 10.0, 32, 1e-6)],
)
def test_wsst_matches_direct_chain(n, fs, voices, threshold):
    x = random_signal(n, seed=n)
    spectrum, f, times = quelm.wsst(x, fs, "amor", voices, threshold)
    want, grid, want_times, w, e = ref.wsst(x, fs, voices, threshold)
    # Bin choices that rounding could flip would make the comparison meaningless.
    assert ref.ambiguous(w, e, grid, threshold) == 0
    np.testing.assert_allclose(f, grid, rtol=32 * EPS, atol=0)
    np.testing.assert_allclose(times, want_times, rtol=4 * EPS, atol=0)
    # Each entry is a sum of at most J coefficients, each a sum of N rounded terms.
    scale = max(np.abs(w).max(), 1.0)
    np.testing.assert_allclose(spectrum, want, rtol=0, atol=EPS * n * len(grid) * scale)
    assert np.count_nonzero(want) > 0 or n == 1


@pytest.mark.parametrize(
    "f, band, rows",
    [
        ((1.0, 2.0), None, [0, 1]),
        ((1.0, 2.0, 4.0), None, [0, 1, 2]),
        ((1.0, 2.0, 4.0), (1.5, 3.0), [1]),
        ((1.0, 2.0, 4.0), (2.0, 4.0), [1, 2]),
        ((1.0, 2.0, 4.0), (0.5, 1.0), [0]),
        ((1.0, 2.0, 4.0), (0.0, 0.5), []),
        ((1.0, 2.0, 4.0), (5.0, 9.0), []),
        ((1.0, 2.0, 4.0), (3.0, 2.0), []),
        ((1.0, 2.0, 4.0), (0.0, 10.0), [0, 1, 2]),
        ((3.0,), None, [0]),
        ((3.0,), (3.0, 3.0), [0]),
        ((3.0,), (3.5, 9.0), []),
        ((0.5, 0.7, 2.0, 3.5, 9.0), (0.6, 3.5), [1, 2, 3]),
    ],
)
def test_iwsst_matches_weighted_sum(f, band, rows):
    rng = np.random.default_rng(len(f))
    spectrum = rng.standard_normal((len(f), 11)) + 1j * rng.standard_normal((len(f), 11))
    def inverse(s):
        return quelm.iwsst(s, np.array(f)) if band is None else quelm.iwsst(s, np.array(f), band)

    got = inverse(spectrum)
    want = ref.iwsst(spectrum, f, band)
    # A few eps of the sum of the terms' magnitudes.
    tolerance = 4 * EPS * len(f) * ref.iwsst(np.abs(spectrum), f, band).max(initial=1.0)
    np.testing.assert_allclose(got, want, rtol=0, atol=tolerance)
    # Only the listed rows take part: changing any other row changes nothing.
    others = [i for i in range(len(f)) if i not in rows]
    changed = spectrum.copy()
    changed[others] += 100.0
    np.testing.assert_array_equal(inverse(changed), got)
    if len(f) == 3 and rows == [1]:
        # Row 1 alone, with the step 1.5 taken across its neighbours.
        np.testing.assert_allclose(got, ref.RECONSTRUCTION * 1.5 * spectrum[1].real / np.sqrt(2.0),
                                   rtol=1e-15, atol=1e-15)


# --------------------------------------------------------------------------------------------
# Physics


def test_cosine_on_a_bin_lands_in_the_nearest_row():
    n, k0, fs = 1024, 100, 1000.0
    f0 = k0 * fs / n
    x = np.cos(2 * np.pi * k0 * np.arange(n) / n)
    spectrum, f, _ = quelm.wsst(x, fs)
    row = np.argmin(np.abs(f - f0))
    energy = np.abs(spectrum) ** 2
    assert energy[row].sum() >= (1 - 1e-12) * energy.sum()
    # The row rebuilds the cosine; its modulus is the same at every sample.
    np.testing.assert_allclose(np.abs(spectrum[row]), np.abs(spectrum[row]).mean(), rtol=1e-12)


@pytest.fixture(scope="module")
def two_components():
    """A chirp from 50 to 115 Hz and a 200 Hz tone, 4096 samples at 1000 Hz, and their WSST."""
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    duration = n / fs
    chirp = np.cos(2 * np.pi * (50 * t + (115 - 50) / (2 * duration) * t**2))
    tone = np.cos(2 * np.pi * 200 * t)
    spectrum, f, _ = quelm.wsst(chirp + tone, fs, num_voices=32)
    return chirp, tone, spectrum, f


# The transform is circular: the ends of the signal wrap around, so they are left out.
INTERIOR = slice(200, -200)


def snr_db(reference, rebuilt):
    r, e = reference[INTERIOR], rebuilt[INTERIOR] - reference[INTERIOR]
    return 10 * np.log10(np.sum(r**2) / np.sum(e**2))


def test_inverse_rebuilds_the_signal(two_components):
    chirp, tone, spectrum, f = two_components
    x = chirp + tone
    rebuilt = quelm.iwsst(spectrum, f)
    assert snr_db(x, rebuilt) >= 40.0
    gain = np.dot(rebuilt[INTERIOR], x[INTERIOR]) / np.dot(x[INTERIOR], x[INTERIOR])
    assert gain == pytest.approx(1.0, abs=0.005)


@pytest.mark.parametrize("band, component", [((150.0, 250.0), "tone"), ((30.0, 140.0), "chirp")])
def test_band_inverse_extracts_one_component(two_components, band, component):
    chirp, tone, spectrum, f = two_components
    wanted = {"tone": tone, "chirp": chirp}[component]
    assert snr_db(wanted, quelm.iwsst(spectrum, f, band)) >= 20.0


# --------------------------------------------------------------------------------------------
# Python boundary


def test_wavelet_names_select_morlet_or_bump():
    x = random_signal(256, 1)
    amor, morlet, bump = (quelm.wsst(x, 500.0, name) for name in ("amor", "morlet", b"bump"))
    for a, b in zip(amor, morlet):
        np.testing.assert_array_equal(a, b)
    # The bump's grid spans the same frequencies from its own centre; its rows differ.
    np.testing.assert_allclose(bump[1], amor[1], rtol=1e-12)
    np.testing.assert_array_equal(bump[2], amor[2])
    assert np.abs(bump[0] - amor[0]).max() > 0.1 * np.abs(amor[0]).max()


@pytest.mark.parametrize("name", ["Morlet", "AMOR", "bump ", "", "morl"])
def test_unknown_wavelet_name(name):
    message = f"Unknown wavelet type: {name}. Supported: 'amor', 'morlet', 'bump', 'morse'"
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        quelm.wsst(np.ones(16), 100.0, name)


def test_defaults_shapes_and_layout():
    x = random_signal(300, 2)
    result = quelm.wsst(x, 250.0)
    assert isinstance(result, tuple) and len(result) == 3
    spectrum, f, times = result
    count = int(np.ceil(32 * np.log2(300 / 4)))
    assert spectrum.shape == (count, 300)
    assert spectrum.dtype == np.complex128 and spectrum.flags.f_contiguous
    assert f.shape == (count,) and f.dtype == np.float64
    assert times.shape == (300,) and times.dtype == np.float64
    assert times[-1] == 299 / 250.0
    explicit = quelm.wsst(signal=x, sample_rate=250.0, wavelet="amor", num_voices=32,
                          threshold=1e-6 * np.abs(x).max() / np.sqrt(250.0),
                          scaling="coefficients")
    for a, b in zip(result, explicit):
        np.testing.assert_array_equal(a, b)
    # The default threshold is 1e-6 times the peak over sqrt(fs), not 0: the far tails of a
    # tone's coefficients lie below it and are dropped.
    tone = 1e-9 * np.cos(2 * np.pi * 30 * np.arange(300) / 300)
    assert not np.array_equal(quelm.wsst(tone, 250.0)[0],
                              quelm.wsst(tone, 250.0, threshold=0.0)[0])
    np.testing.assert_array_equal(quelm.wsst(tone, 250.0)[0],
                                  quelm.wsst(tone, 250.0, threshold=1e-15 / np.sqrt(250.0))[0])


def test_iwsst_overloads():
    spectrum, f, _ = quelm.wsst(random_signal(200, 3), 100.0, num_voices=8)
    whole = quelm.iwsst(spectrum, f)
    assert whole.shape == (200,) and whole.dtype == np.float64
    np.testing.assert_array_equal(quelm.iwsst(spectrum=spectrum, frequencies=f), whole)
    band = quelm.iwsst(spectrum, f, (10.0, 30.0))
    assert band.shape == (200,) and not np.array_equal(band, whole)
    np.testing.assert_array_equal(quelm.iwsst(spectrum, f, freqrange=[10.0, 30.0]), band)
    np.testing.assert_array_equal(quelm.iwsst(spectrum, f, (0.0, 1e9)), whole)
    # Row order in memory does not matter.
    np.testing.assert_array_equal(quelm.iwsst(np.ascontiguousarray(spectrum), f), whole)


def test_inputs_are_never_written():
    x = random_signal(128, 4)
    kept = x.copy()
    x.flags.writeable = False
    spectrum, f, _ = quelm.wsst(x, 100.0)
    np.testing.assert_array_equal(x, kept)
    spectrum_kept, f_kept = spectrum.copy(), f.copy()
    spectrum.flags.writeable = False
    f.flags.writeable = False
    quelm.iwsst(spectrum, f)
    quelm.iwsst(spectrum, f, (5.0, 20.0))
    np.testing.assert_array_equal(spectrum, spectrum_kept)
    np.testing.assert_array_equal(f, f_kept)
    # A strided view is read as its values.
    wide = random_signal(256, 5)
    for a, b in zip(quelm.wsst(wide[::2], 100.0), quelm.wsst(wide[::2].copy(), 100.0)):
        np.testing.assert_array_equal(a, b)


# --------------------------------------------------------------------------------------------
# Bad input


@pytest.mark.parametrize("fs", [0.0, -1.0, np.inf, -np.inf, np.nan])
def test_sample_rate_must_be_finite_and_positive(fs):
    with pytest.raises(ValueError, match="sample_rate"):
        quelm.wsst(np.ones(32), fs)
    with pytest.raises(ValueError, match="sample_rate"):
        quelm.wsst(np.ones(0), fs)


@pytest.mark.parametrize("voices", [0, -1, -(2**31)])
def test_voices_at_or_below_zero_give_two_rows(voices):
    spectrum, f, _ = quelm.wsst(random_signal(64, 6), 100.0, num_voices=voices)
    assert spectrum.shape == (2, 64)
    np.testing.assert_allclose(f, [100.0 * 2 / 64, 50.0], rtol=16 * EPS)


def test_empty_signal_gives_empty_columns():
    spectrum, f, times = quelm.wsst(np.zeros(0), 1000.0)
    assert spectrum.shape == (32, 0) and spectrum.dtype == np.complex128
    np.testing.assert_allclose(f, ref.scale_frequencies(ref.scale_grid(0, 32), 1000.0)[::-1],
                               rtol=32 * EPS)
    assert times.shape == (0,)
    assert quelm.iwsst(spectrum, f).shape == (0,)
    assert quelm.iwsst(spectrum, f, (0.0, 1e3)).shape == (0,)


def test_nan_in_signal_shows_as_nan():
    # One NaN sample reaches every coefficient through the signal's FFT: the whole spectrum and
    # the rebuilt signal must say so rather than come back as zeros.
    x = np.cos(2 * np.pi * 50 * np.arange(256) / 1000.0)
    x[100] = np.nan
    spectrum, frequencies, _ = quelm.wsst(x, 1000.0)
    assert np.isnan(spectrum).any(axis=0).all()
    assert np.isnan(quelm.iwsst(spectrum, frequencies)).all()


def test_unholdable_voice_count_raises_memory_error():
    # About 1.7e10 scales for 1024 samples: 137 GB for the grid alone.
    with pytest.raises(MemoryError):
        quelm.wsst(random_signal(1024, 7), 1000.0, num_voices=2**31 - 1)
    memory = unlimited_memory_bytes()
    if memory is not None and memory < 24 * (2**31 - 1):
        # 2**31 - 1 scales already for the shortest signals: 17 GB for the grid.
        for n in (0, 4):
            with pytest.raises(MemoryError):
                quelm.wsst(np.ones(n), 1000.0, num_voices=2**31 - 1)
    with pytest.raises(TypeError):
        quelm.wsst(np.ones(16), 1000.0, num_voices=2**31)


def test_iwsst_rejects_frequencies_that_do_not_fit():
    spectrum = np.ones((3, 5), dtype=complex)
    for call in (lambda f: quelm.iwsst(spectrum, f),
                 lambda f: quelm.iwsst(spectrum, f, (0.0, 9.0))):
        with pytest.raises(ValueError, match=r"2 entries.*3 rows"):
            call(np.array([1.0, 2.0]))
        with pytest.raises(ValueError, match=re.escape("frequencies[2]")):
            call(np.array([1.0, 3.0, 2.0]))
        with pytest.raises(ValueError, match=re.escape("frequencies[1]")):
            call(np.array([1.0, np.nan, 2.0]))
    with pytest.raises(ValueError, match="0 entries"):
        quelm.iwsst(np.ones((1, 5), dtype=complex), np.zeros(0), (0.0, 9.0))


@pytest.mark.parametrize("wavelet", ["morlet", "bump"])
@pytest.mark.parametrize("fs,n", [(1000.0, 4096), (16000.0, 4096), (16000.0, 48000),
                                  (44100.0, 10000), (1.0, 1001), (3.0, 77), (8000.0, 5)])
def test_top_row_is_nyquist_at_most(fs, n, wavelet):
    _, frequencies, _ = quelm.wsst(np.zeros(n), fs, wavelet=wavelet)
    assert frequencies[-1] <= fs / 2
    assert frequencies[-1] == pytest.approx(fs / 2, rel=1e-15)
    assert np.all(quelm.cwt(np.zeros(n), fs, wavelet=wavelet)[1] <= fs / 2)


@pytest.mark.parametrize("n, voices, rate", [(64, 8, 0.0), (96, 10, 900.0), (81, 12, -1500.0)])
def test_second_order_matches_numpy_rendering_on_chirps(n, voices, rate):
    fs = 1000.0
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * (150 * t + 0.5 * rate * t**2))
    floor = 1e-6 / np.sqrt(fs)  # the default threshold: the peak is 1
    want, grid, _, w, e = ref.wsst(x, fs, voices, floor, order=2)
    assert ref.ambiguous(w, e, grid, floor) == 0
    got, frequencies, _ = quelm.wsst(x, fs, num_voices=voices, order=2)
    np.testing.assert_allclose(frequencies, grid, rtol=1e-13)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-11 * np.abs(want).max())


def test_second_order_sharpens_a_chirp_and_keeps_the_round_trip():
    fs, n = 1000.0, 4000
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * (20 * t + 0.5 * 45 * t**2))  # 20 to 200 Hz over 4 s

    def renyi3(spectrum):
        p = np.abs(spectrum) ** 2
        p /= p.sum()
        return -0.5 * np.log2(np.sum(p**3))

    def snr_db(reference, estimate):
        return 10 * np.log10(np.sum(reference**2) / np.sum((reference - estimate) ** 2))

    first, frequencies, _ = quelm.wsst(x, fs)
    second, _, _ = quelm.wsst(x, fs, order=2)
    # Measured 11.62 and 11.25 bits.
    assert renyi3(second) <= renyi3(first) - 0.25
    # The squeeze only moves coefficients within a column: the round trip is as good as at
    # first order.
    inner = slice(500, n - 500)
    assert snr_db(x[inner], quelm.iwsst(second, frequencies)[inner]) >= (
        snr_db(x[inner], quelm.iwsst(first, frequencies)[inner]) - 0.5)
    amplitude, _, _ = quelm.wsst(x, fs, order=2, scaling="amplitude", padding="reflect",
                                 freqrange=(10, 300), hop=2, workers=2)
    serial, _, _ = quelm.wsst(x, fs, order=2, scaling="amplitude", padding="reflect",
                              freqrange=(10, 300), hop=2)
    np.testing.assert_array_equal(amplitude, serial)
    with pytest.raises(ValueError, match="order must be 1 or 2, got 3"):
        quelm.wsst(x, fs, order=3)


# ---------------------------------------------------------------------------------------------
# The Morse wavelet

@pytest.mark.parametrize("wavelet, gamma, beta", [
    ("morse", 3.0, 20.0), (("morse", 3, 60), 3.0, 60.0), (("morse", 2.0, 5.0), 2.0, 5.0),
    (("morse", 1.5, 40.0), 1.5, 40.0), (("morse", 8.0, 4.0), 8.0, 4.0)])
def test_morse_coefficients_match_the_direct_formula(wavelet, gamma, beta):
    # psi_s[k] = A sqrt(s / fs) u**beta exp(-u**gamma), u = s w_k, on the positive bins, with
    # A = 2 sqrt(2 pi) / C * gamma / Gamma((beta + 1/2) / gamma); the grid is the Morlet's with
    # omega0 replaced by the peak (beta/gamma)**(1/gamma).
    n, fs, voices = 72, 50.0, 6
    x = random_signal(n, 41)
    coefficients, frequencies, _, scales = quelm.cwt(x, fs, wavelet, voices)
    amplitude = (2 * np.sqrt(2 * np.pi) / ref.RECONSTRUCTION * gamma
                 / math.gamma((beta + 0.5) / gamma))
    peak = (beta / gamma) ** (1.0 / gamma)
    s_min, s_max = peak / np.pi, n * peak / (4 * np.pi)
    count = int(np.ceil(voices * np.log2(s_max / s_min)))
    np.testing.assert_allclose(np.sort(scales),
                               s_min * (s_max / s_min) ** (np.arange(count) / (count - 1)),
                               rtol=1e-12)
    np.testing.assert_allclose(frequencies, np.sort(fs * peak / (2 * np.pi * scales)), rtol=1e-12)
    omega = ref.angular_grid(n)
    spectrum = ref.dft_matrix(n, -1) @ x
    back = ref.dft_matrix(n, +1) / n
    for row, s in enumerate(scales):
        u = np.where(omega > 0, s * omega, 0.0)
        with np.errstate(divide="ignore"):
            psi = np.where(omega > 0, amplitude * np.sqrt(s / fs)
                           * np.exp(beta * np.log(u) - u**gamma), 0.0)
        want = (spectrum * psi) @ back
        np.testing.assert_allclose(coefficients[row], want, rtol=0,
                                   atol=1e-12 * np.abs(spectrum).max() * np.sqrt(s / fs))


@pytest.mark.parametrize("frequency", [3.0, 40.0, 200.0, 430.0])
def test_morse_tones_land_on_their_rows_and_come_back_as_the_morlets_do(frequency):
    fs, n = 1000.0, 4096
    x = np.cos(2 * np.pi * frequency * np.arange(n) / fs + 0.3)
    inner = slice(n // 8, n - n // 8)
    found = {}
    for wavelet in ("morlet", "morse"):
        spectrum, frequencies, _ = quelm.wsst(x, fs, wavelet)
        strongest = np.argmax(np.abs(spectrum[:, n // 2]))
        assert abs(np.log(frequencies[strongest] / frequency)) <= np.log(2) / 32
        gain = np.std(quelm.iwsst(spectrum, frequencies)[inner]) / np.std(x[inner])
        calibrated, _, _ = quelm.wsst(x, fs, wavelet, scaling="amplitude")
        row_error = abs(np.abs(calibrated[:, n // 2].sum()) - 1.0)
        back = quelm.iwsst(calibrated, frequencies, scaling="amplitude")
        found[wavelet] = gain, row_error, np.abs(back[inner] - x[inner]).max()
    gain, row_error, error = found["morse"]
    morlet_gain, morlet_row_error, morlet_error = found["morlet"]
    # The inverse's constant is folded into the Morse's amplitude: its gain is the Morlet's
    # (near Nyquist, where the grid cuts both off, the narrower Morse keeps more).
    if frequency < 400:
        assert gain == pytest.approx(morlet_gain, rel=2e-3)
    else:
        assert morlet_gain < gain < 1.0
    # Calibrated, it reads the tone's amplitude on its rows as well as the Morlet does.
    assert row_error <= morlet_row_error + 1e-3
    assert error <= 1.2 * morlet_error


@pytest.mark.parametrize("gamma, beta", [(3, 60), (2, 8), (1.5, 40)])
def test_other_morse_tones_land_on_their_rows_and_come_back(gamma, beta):
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * 40 * t + 0.3) + 0.5 * np.cos(2 * np.pi * 200 * t)
    inner = slice(n // 8, n - n // 8)
    for order in (1, 2):
        spectrum, frequencies, _ = quelm.wsst(x, fs, ("morse", gamma, beta), order=order)
        column = np.abs(spectrum[:, n // 2])
        for tone in (40.0, 200.0):
            near = np.abs(np.log(frequencies / tone)) < np.log(2) / 4
            strongest = frequencies[near][np.argmax(column[near])]
            assert abs(np.log(strongest / tone)) <= np.log(2) / 32
        back = quelm.iwsst(spectrum, frequencies)
        assert np.abs(back[inner] - x[inner]).max() < 0.05
    calibrated, frequencies, _ = quelm.wsst(x, fs, ("morse", gamma, beta), scaling="amplitude")
    back = quelm.iwsst(calibrated, frequencies, scaling="amplitude")
    assert np.abs(back[inner] - x[inner]).max() < 0.05


def test_morse_parameters_default_to_the_named_one():
    x = random_signal(500, 7)
    named, _, _ = quelm.wsst(x, 100.0, "morse", order=2)
    np.testing.assert_array_equal(quelm.wsst(x, 100.0, ("morse", 3, 20.0), order=2)[0], named)


@pytest.mark.parametrize("error, wavelet, message", [
    (ValueError, ("morse", 0, 20), "morse gamma must be finite and positive, got 0"),
    (ValueError, ("morse", -1.5, 20), "morse gamma must be finite and positive, got -1.5"),
    (ValueError, ("morse", 3, float("nan")), "morse beta must be finite and positive, got nan"),
    (ValueError, ("morse", 3, float("inf")), "morse beta must be finite and positive, got inf"),
    (ValueError, ("morse", 1, 101), "morse beta / gamma must be at most 100, got 101"),
    (ValueError, ("bump", 3, 20), "wavelet must be 'amor', 'morlet', 'bump', 'morse' or "
                                  "('morse', gamma, beta), got ('bump', 3, 20)"),
    (ValueError, ("morse", 3), "wavelet must be 'amor', 'morlet', 'bump', 'morse' or "
                               "('morse', gamma, beta), got ('morse', 3)"),
    (TypeError, ("morse", 3, "x"), "morse beta must be a number, got 'x'"),
    (TypeError, ("morse", True, 60), "morse gamma must be a number, got True"),
    (TypeError, ("morse", 3, np.True_), "morse beta must be a number, got np.True_"),
    (ValueError, ("morse", 3, 1e-300),
     "morse beta must be at least 0.05 (below, its kernel's reach leaves a double), got 1e-300"),
    (ValueError, ("morse", 0.005, 0.4),
     "morse gamma must be at least 0.01 (below, its peak or amplitude leaves a double), "
     "got 0.005"),
    (TypeError, 3, "wavelet must be a name or ('morse', gamma, beta), got 3 (int)"),
])
def test_morse_parameters_are_refused_by_name(error, wavelet, message):
    for call in (lambda: quelm.wsst(np.ones(64), 100.0, wavelet),
                 lambda: quelm.cwt(np.ones(64), 100.0, wavelet)):
        with pytest.raises(error) as caught:
            call()
        assert str(caught.value) == message


@pytest.mark.parametrize("gamma, beta", [(0.01, 1.0), (0.01, 0.05), (3, 0.05), (200, 0.05)])
def test_morse_at_its_smallest_parameters_gives_a_finite_transform(gamma, beta):
    x = np.cos(0.7 * np.arange(256))
    coefficients, frequencies = quelm.cwt(x, 100.0, ("morse", gamma, beta), num_voices=8)[:2]
    assert np.isfinite(coefficients).all() and np.abs(coefficients).max() > 0
    assert np.isfinite(frequencies).all() and (frequencies > 0).all()


def test_morse_takes_every_option_and_the_second_order():
    fs, n = 1000.0, 2000
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * (30 * t + 0.5 * 60 * t**2))
    base, frequencies, _ = quelm.wsst(x, fs, "morse", freqrange=(20, 200), padding="reflect",
                                      hop=2, order=2)
    threaded, _, _ = quelm.wsst(x, fs, "morse", freqrange=(20, 200), padding="reflect", hop=2,
                                order=2, workers=2)
    np.testing.assert_array_equal(threaded, base)
    assert base.shape == (frequencies.size, n // 2)
    assert frequencies.min() >= 20 and frequencies.max() <= 200


# --------------------------------------------------------------------------------------------
# Rows below the default grid


@pytest.mark.parametrize("n, fs, voices, octaves", [(64, 1000.0, 8, 1), (63, 1.0, 4, 2),
                                                     (37, 48000.0, 12, 3), (5, 10.0, 32, 1)])
def test_octaves_below_match_direct_chain(n, fs, voices, octaves):
    x = random_signal(n, seed=n + octaves)
    threshold = 1e-6
    result = quelm.wsst(x, fs, "amor", voices, threshold, octaves_below=octaves)
    want, grid, _, w, e = ref.wsst(x, fs, voices, threshold, octaves_below=octaves)
    assert ref.ambiguous(w, e, grid, threshold) == 0
    # The grid of a signal 2**octaves times longer, down to 2 / 2**octaves cycles per signal.
    np.testing.assert_allclose(result.frequencies, grid, rtol=32 * EPS, atol=0)
    if n > 4:
        assert result.frequencies[0] == pytest.approx(2 * fs / (n * 2**octaves), rel=16 * EPS)
    scale = max(np.abs(w).max(), 1.0)
    np.testing.assert_allclose(result.spectrum, want, rtol=0, atol=EPS * n * len(grid) * scale)
    assert result.octaves_below == octaves
    # The scalogram has the same rows.
    np.testing.assert_allclose(quelm.cwt(x, fs, "amor", voices, octaves_below=octaves).frequencies,
                               grid, rtol=32 * EPS, atol=0)


def slow_and_broadband(n, seed):
    """A swell of one cycle per signal (below the default grid's lowest row, two cycles) under
    a broadband signal: noise smoothed over a few samples, of unit power."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    noise = np.convolve(rng.standard_normal(n + 8), np.hanning(9), mode="valid")
    noise /= noise.std()
    return 3.0 * np.cos(2 * np.pi * t / n + 0.4) + noise


def snr_db(x, y):
    return 10 * np.log10(np.sum(x * x) / np.sum((x - y) ** 2))


@pytest.mark.parametrize("padding, octaves, floor_db", [("periodic", 1, 35), ("periodic", 2, 50),
                                                      ("reflect", 3, 44)])
def test_octaves_below_rebuild_what_lies_below_the_grid(padding, octaves, floor_db):
    n = 2048
    x = slow_and_broadband(n, seed=5)
    x -= x.mean()  # no wavelet has a response at zero frequency

    def round_trip(octaves_below):
        result = quelm.wsst(x, 1.0, padding=padding, scaling="amplitude",
                            octaves_below=octaves_below)
        return snr_db(x, result.invert())

    # The swell holds 82 % of the power; the default grid's lowest row, at two cycles per signal,
    # passes one cycle per signal at exp(-4.5) of its peak, so nearly all of it is lost.
    assert round_trip(0) < 3
    # With rows below, the amplitude scaling rebuilds it. A padded signal is longer than the grid's
    # N, and the reflection's kinks at the ends reach lower still: it needs more octaves. Measured
    # 41 and 58 dB (periodic, 1 and 2 octaves) and 51 dB (reflect, 3 octaves).
    assert round_trip(octaves) > floor_db


@pytest.mark.parametrize("error, octaves, message", [
    (ValueError, -1, "octaves_below must be 0 to 16, got -1"),
    (ValueError, 17, "octaves_below must be 0 to 16, got 17"),
    (TypeError, 1.0, "octaves_below"),
    (TypeError, True, "octaves_below"),
])
def test_octaves_below_are_refused_by_name(error, octaves, message):
    for call in (lambda: quelm.wsst(np.ones(64), 1.0, octaves_below=octaves),
                 lambda: quelm.cwt(np.ones(64), 1.0, octaves_below=octaves),
                 lambda: quelm.WSST("amor", 1.0, octaves_below=octaves)):
        with pytest.raises(error, match=re.escape(message)):
            call()
