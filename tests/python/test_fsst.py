"""fsst and ifsst: against direct NumPy formulas, physics, round trips, errors and the Python
boundary (threads: test_threads.py)."""

import math

import numpy as np
import pytest

import fsst_reference as ref
import quelm

windows = quelm.windows

# A threshold whose square overflows: every cell is strong, its estimate correction is 0 (the
# denominator floor is infinite), so each cell stays in its own row and fsst returns the plain
# short-time transform.
KEEP_EVERY_CELL = -1e200


def rng(seed):
    return np.random.default_rng(seed)


def positive_window(length, seed):
    return np.abs(rng(seed).standard_normal(length)) + 0.25


def snr_db(reference, estimate):
    return 10 * np.log10(np.sum(reference**2) / np.sum((reference - estimate) ** 2))


def two_components(fs=1000.0, n=4096):
    """A linear chirp from 50 to 115 Hz and a 200 Hz tone."""
    t = np.arange(n) / fs
    duration = n / fs
    chirp = np.cos(2 * np.pi * (50 * t + 0.5 * (65 / duration) * t**2))
    tone = np.cos(2 * np.pi * 200 * t)
    return chirp, tone


SMALL_CASES = [
    (length, n, fs)
    for length, n in [(4, 23), (5, 23), (8, 37), (9, 37), (8, 5)]
    for fs in (1.0, 1000.0)
]


# --------------------------------------------------------------------------------------------
# Against the direct formulas


@pytest.mark.parametrize("length,n,fs", SMALL_CASES)
def test_plain_transform_matches_direct_sum(length, n, fs):
    x = rng(n).standard_normal(n)
    g = positive_window(length, length)
    spectrum, frequencies, times = quelm.fsst(x, fs, g, KEEP_EVERY_CELL)
    expected, _ = ref.stft(x, g)
    tol = 1e-14 * length * np.abs(x).max() * g.max()
    np.testing.assert_allclose(spectrum, expected, rtol=0, atol=tol)
    np.testing.assert_allclose(frequencies, ref.bin_frequencies(length, fs), rtol=1e-15, atol=0)
    np.testing.assert_allclose(times, np.arange(n) / fs, rtol=1e-15, atol=0)
    assert times[0] == 0.0
    if length % 2 == 0:
        assert frequencies[-1] == fs / 2
    else:
        assert frequencies[-1] < fs / 2
    # The frame's phase refers to its centre sample, so every sample comes back.
    np.testing.assert_allclose(quelm.ifsst(spectrum, g), x, rtol=0, atol=tol / g[length // 2])


@pytest.mark.parametrize("threshold", [1e-6, 0.5])
@pytest.mark.parametrize("length,n,fs", SMALL_CASES)
def test_squeezed_spectrum_matches_reference_chain(length, n, fs, threshold):
    x = rng(100 + n).standard_normal(n)
    g = positive_window(length, 7 * length)
    expected, frequencies, times, margin = ref.fsst(x, fs, g, threshold)
    # The comparison needs every strong cell clear of a rounding boundary between two rows.
    assert margin > 1e-8
    spectrum, got_frequencies, got_times = quelm.fsst(x, fs, g, threshold)
    tol = 1e-14 * length * (length // 2 + 1) * np.abs(x).max() * g.max()
    np.testing.assert_allclose(spectrum, expected, rtol=0, atol=tol)
    np.testing.assert_allclose(got_frequencies, frequencies, rtol=1e-15, atol=0)
    np.testing.assert_allclose(got_times, times, rtol=1e-15, atol=0)
    # Both inverses of the squeezed spectrum, against their formulas.
    scale = tol / g[length // 2]
    np.testing.assert_allclose(quelm.ifsst(spectrum, g), ref.ifsst(expected, g), rtol=0, atol=scale)
    band = (got_frequencies[1], got_frequencies[-2])
    np.testing.assert_allclose(
        quelm.ifsst(spectrum, g, got_frequencies, band),
        ref.ifsst(expected, g, got_frequencies, band),
        rtol=0,
        atol=scale,
    )


@pytest.mark.parametrize("length", [4, 5, 8, 9])
def test_inverse_matches_direct_formula(length):
    rows, n = length // 2 + 1, 19
    generator = rng(length)
    spectrum = generator.standard_normal((rows, n)) + 1j * generator.standard_normal((rows, n))
    g = positive_window(length, 3)
    f = np.arange(rows) * 10.0
    tol = 1e-15 * 4 * rows * np.abs(spectrum).max() / (length * g[length // 2])
    np.testing.assert_allclose(quelm.ifsst(spectrum, g), ref.ifsst(spectrum, g), rtol=0, atol=tol)
    for band in [(0, 0), (5, 25), (10, 10 * (rows - 1)), (-5, -1), (1e9, 2e9), (30, 10)]:
        np.testing.assert_allclose(
            quelm.ifsst(spectrum, g, f, band), ref.ifsst(spectrum, g, f, band), rtol=0, atol=tol
        )


def test_threshold_above_every_magnitude_gives_zeros():
    x = rng(1).standard_normal(30)
    spectrum, _, _ = quelm.fsst(x, 1000.0, windows.hann(8), 1e6)
    assert spectrum.shape == (5, 30)
    assert not spectrum.any()


# --------------------------------------------------------------------------------------------
# Physics


@pytest.mark.parametrize("fs", [1000.0, 1.0])
def test_tone_lands_in_nearest_row(fs):
    n, length = 2048, 256
    f0 = 123.4 * fs / 1000  # between two rows (spacing fs/256)
    x = np.cos(2 * np.pi * f0 * np.arange(n) / fs + 0.3)
    spectrum, frequencies, _ = quelm.fsst(x, fs, windows.hann(length))
    nearest = int(np.argmin(np.abs(frequencies - f0)))
    energy = np.abs(spectrum[:, length : n - length]) ** 2
    # Beyond its main lobe a Hann window holds well under 0.1 % of its energy.
    assert (np.argmax(energy, axis=0) == nearest).all()
    assert (energy[nearest] / energy.sum(axis=0)).min() > 0.999
    # The plain transform spreads the tone over its main lobe instead.
    plain, _, _ = quelm.fsst(x, fs, windows.hann(length), KEEP_EVERY_CELL)
    plain_energy = np.abs(plain[:, length : n - length]) ** 2
    assert (plain_energy[nearest] / plain_energy.sum(axis=0)).max() < 0.9


def test_chirp_ridge_follows_instantaneous_frequency():
    fs, n, length = 1000.0, 4096, 256
    chirp, _ = two_components(fs, n)
    spectrum, frequencies, times = quelm.fsst(chirp, fs, windows.hann(length))
    instantaneous = 50 + (65 / (n / fs)) * times
    ridge = frequencies[np.argmax(np.abs(spectrum), axis=0)]
    spacing = frequencies[1]
    interior = slice(length, n - length)
    assert np.abs(ridge[interior] - instantaneous[interior]).max() <= spacing


# --------------------------------------------------------------------------------------------
# Round trips

ROUND_TRIP_WINDOWS = [
    # (name, window, least SNR in dB of the band forms over the interior)
    ("hann256", windows.hann(256), 60.0),
    ("kaiser256", windows.kaiser(256), 60.0),
    ("hann65", windows.hann(65), 40.0),
    ("kaiser64", windows.kaiser(64), 40.0),
    ("hamming128", windows.hamming(128), 40.0),
    ("hamming255", windows.hamming(255), 40.0),
    ("gaussian129", windows.gaussian(129), 40.0),
    ("gaussian512", windows.gaussian(512), 40.0),
]


@pytest.mark.parametrize(
    "window,band_db", [c[1:] for c in ROUND_TRIP_WINDOWS], ids=[c[0] for c in ROUND_TRIP_WINDOWS]
)
def test_round_trips(window, band_db):
    fs, n = 1000.0, 4096
    chirp, tone = two_components(fs, n)
    x = chirp + tone
    spectrum, frequencies, _ = quelm.fsst(x, fs, window)
    # Moving a cell within its column keeps the sum the inverse reads (folded about 0 Hz and
    # Nyquist): only the cells below the threshold are lost.
    assert snr_db(x, quelm.ifsst(spectrum, window)) >= 60.0
    # Frames at the signal's edges are cut off, which smears energy across bands; the band forms
    # are measured over the interior, L samples in from each end.
    length = window.size
    inner = slice(length, n - length)
    tone_back = quelm.ifsst(spectrum, window, frequencies, (150.0, 250.0))
    chirp_back = quelm.ifsst(spectrum, window, frequencies, (30.0, 140.0))
    assert snr_db(tone[inner], tone_back[inner]) >= band_db
    assert snr_db(chirp[inner], chirp_back[inner]) >= band_db
    # The bands split the signal: what one keeps, the other leaves.
    everything = quelm.ifsst(spectrum, window, frequencies, (0.0, fs / 2))
    np.testing.assert_array_equal(everything, quelm.ifsst(spectrum, window))


# The signals whose cells the squeeze moves onto or across 0 Hz and Nyquist (fs 1000, 4096 samples,
# bins of fs / 256 Hz): the one-sided spectrum is the two-sided one folded, so every cell that
# reaches row 0 or the Nyquist row from another row brings its mirror image, and a cell whose
# estimate lies beyond either end goes, conjugated, to the mirrored row.
def _edge_signals():
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    return {
        "constant": np.full(n, 3.7),
        "offset pulses": 483.0 + 40.0 * np.exp(-0.5 * ((t % 0.8 - 0.3) / 0.03) ** 2),
        "0.2 bin above 0 Hz": np.cos(2 * np.pi * 0.2 * fs / 256 * t + 0.4),
        "0.3 bin below Nyquist": np.cos(2 * np.pi * (fs / 2 - 0.3 * fs / 256) * t + 1.1),
        "white noise": rng(3).standard_normal(n),
    }


EDGE_SIGNALS = _edge_signals()
# Even and odd FFT lengths (an odd one has no Nyquist row), and a hop.
EDGE_LAYOUTS = {
    "hann256": (windows.hann(256), {}),
    "hann255": (windows.hann(255), {}),
    "fft_size301": (windows.hann(256), {"fft_size": 301}),
    "hop3": (windows.hann(256), {"hop": 3}),
}


@pytest.mark.parametrize("layout", list(EDGE_LAYOUTS))
@pytest.mark.parametrize("name", list(EDGE_SIGNALS))
def test_round_trip_is_exact_at_0_hz_and_nyquist(name, layout):
    fs = 1000.0
    x = EDGE_SIGNALS[name]
    window, options = EDGE_LAYOUTS[layout]
    spectrum, frequencies, _ = quelm.fsst(x, fs, window, threshold=0, **options)
    size = {"fft_size": options["fft_size"]} if "fft_size" in options else {}
    assert snr_db(x[:: options.get("hop", 1)], quelm.ifsst(spectrum, window, **size)) >= 100.0
    # The real rows hold real values.
    assert np.all(spectrum[0].imag == 0.0)
    if (window.size if not size else size["fft_size"]) % 2 == 0:
        assert np.all(spectrum[-1].imag == 0.0)


def test_tone_at_an_edge_comes_back_from_its_band_and_its_mode():
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    low = EDGE_SIGNALS["0.2 bin above 0 Hz"]
    x = low + np.cos(2 * np.pi * 100.0 * t)
    window = windows.hann(256)
    spectrum, frequencies, _ = quelm.fsst(x, fs, window, threshold=0)
    inner = slice(256, n - 256)
    band = quelm.ifsst(spectrum, window, frequencies, (0.0, 4 * fs / 256))
    assert snr_db(low[inner], band[inner]) >= 60.0
    # Along row 0 the mode is the band inverse of rows 0 .. 4.
    mode = quelm.ifsst_modes(spectrum, window, np.zeros(n, dtype=np.int64), num_bins=4)
    np.testing.assert_allclose(mode, band, rtol=0, atol=1e-12)


# --------------------------------------------------------------------------------------------
# Second order


@pytest.mark.parametrize("length, fft_size", [(16, None), (17, None), (16, 40)])
@pytest.mark.parametrize("rate", [0.0, 3000.0, -9000.0])
def test_second_order_matches_numpy_rendering_on_chirps(length, fft_size, rate):
    import options_reference as oref

    fs, n = 1000.0, 96
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * (120 * t + 0.5 * rate * t**2)) * np.hanning(n + 2)[1:-1]
    g = windows.hann(length)
    want, frequencies, _, margin = oref.fsst(x, fs, g, 1e-6, fft_size, 1, "zero", 2)
    assert margin > 1e-8
    spectrum, got_frequencies, _ = quelm.fsst(x, fs, g, fft_size=fft_size, order=2)
    rows = (fft_size or length) // 2 + 1
    tol = 16 * np.finfo(float).eps * length * rows * g.max()
    np.testing.assert_allclose(spectrum, want, rtol=0, atol=tol)
    np.testing.assert_array_equal(got_frequencies, frequencies)


def test_second_order_sharpens_a_chirp_and_keeps_the_round_trip():
    fs, n = 1000.0, 4000
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * (50 * t + 0.5 * 100 * t**2))  # 50 to 450 Hz over 4 s
    g = windows.hann(256)

    def renyi3(spectrum):
        p = np.abs(spectrum) ** 2
        p /= p.sum()
        return -0.5 * np.log2(np.sum(p**3))

    first, frequencies, _ = quelm.fsst(x, fs, g)
    second, _, _ = quelm.fsst(x, fs, g, order=2)
    assert renyi3(second) <= renyi3(first) - 1.0
    # The mode along the ridge, from its own row and from the default 4 rows either side.
    inner = slice(256, n - 256)
    for num_bins, gain in [(0, 15.0), (4, 10.0)]:
        modes = [quelm.ifsst_modes(s, g, quelm.ridges(s, frequencies)[0][0], num_bins=num_bins)
                 for s in (first, second)]
        assert snr_db(x[inner], modes[1][inner]) >= snr_db(x[inner], modes[0][inner]) + gain
    assert snr_db(x, quelm.ifsst(second, g)) >= 100.0
    # Each column's sum is kept: the round trip is as exact as at first order.
    np.testing.assert_allclose(quelm.ifsst(second, g), quelm.ifsst(first, g), rtol=0, atol=1e-9)
    with pytest.raises(ValueError, match="order must be 1 or 2, got 0"):
        quelm.fsst(x, fs, g, order=0)


def test_second_order_leaves_a_real_tone_where_first_order_puts_it():
    # A tone's first-order estimate is exact; at second order its weak cells, whose rates come
    # from the leakage of its mirror image, must not wander off its row.
    fs, n = 1000.0, 4000
    x = np.cos(2 * np.pi * 100.0 * np.arange(n) / fs + 0.3)
    g = windows.hann(256)
    inner = slice(256, n - 256)
    for num_bins in (0, 4):
        modes = []
        for order in (1, 2):
            spectrum, frequencies, _ = quelm.fsst(x, fs, g, order=order)
            rows = quelm.ridges(spectrum, frequencies)[0][0]
            modes.append(quelm.ifsst_modes(spectrum, g, rows, num_bins=num_bins))
        assert snr_db(x[inner], modes[1][inner]) >= snr_db(x[inner], modes[0][inner]) - 1.0


# --------------------------------------------------------------------------------------------
# Bad input

X = np.random.default_rng(0).standard_normal(40)
G = windows.hann(8)
S5 = np.ones((5, 40), dtype=complex)
F5 = np.arange(5.0)


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: quelm.fsst(X, 1000.0, np.ones(1)), "got 1"),
        (lambda: quelm.fsst(X, 1000.0, np.ones(0)), "got 0"),
        (lambda: quelm.fsst(X, 0.0, G), "got 0"),
        (lambda: quelm.fsst(X, -1.0, G), "got -1"),
        (lambda: quelm.fsst(X, math.nan, G), "got nan"),
        (lambda: quelm.fsst(X, math.inf, G), "got inf"),
        (lambda: quelm.ifsst(np.ones((1, 40), dtype=complex), np.ones(1)), "got 1"),
        (lambda: quelm.ifsst(np.ones((1, 40), dtype=complex), np.ones(1), [0.0], (0, 1)), "got 1"),
        (lambda: quelm.ifsst(S5, windows.hann(10)), "5 rows"),
        (lambda: quelm.ifsst(S5, windows.hann(12)), "pass its frequencies and a band"),
        (lambda: quelm.ifsst(S5, G, fft_size=10), "6 are needed for a window of 8 samples and "
                                                  "fft_size 10"),
        # Fewer rows than the window gives: rows of a frequency range, placed by their
        # frequencies on the window's FFT grid, where these do not fit.
        (lambda: quelm.ifsst(S5, windows.hann(12), F5 + 3, (0, 1)), "5 rows from 3 Hz"),
        (lambda: quelm.ifsst(S5, windows.hann(12), F5 + 0.5, (0, 1)), "5 rows from 0.5 Hz"),
        (lambda: quelm.ifsst(S5[:1], windows.hann(12), [2.0], (0, 1)), "one row at 2 Hz"),
        (lambda: quelm.ifsst(S5, windows.hann(12), 0 * F5, (0, 1)), "evenly spaced"),
        (lambda: quelm.ifsst(S5, windows.hann(8), F5 + 1, (0, 1)), "first row is at 1 Hz"),
        # hann(9) has its peak, not a zero, at its centre sample 4; this window does not.
        (lambda: quelm.ifsst(S5, np.array([1, 1, 1, 1, 0, 1, 1, 1, 1.0])), "centre sample 4"),
        (lambda: quelm.ifsst(S5, G, F5[:4], (0, 1)), "4 entries"),
        (lambda: quelm.ifsst(S5, G, np.array([0, 1, 3, 2, 4.0]), (0, 1)), "frequencies[3]"),
        (lambda: quelm.ifsst(S5, G, np.array([0, 1, np.nan, 3, 4.0]), (0, 1)), "frequencies[2]"),
    ],
)
def test_bad_arguments_raise_value_error(call, message):
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]")):
        call()


def test_nan_in_signal_shows_as_nan():
    length, n, bad = 8, 40, 17
    g = windows.hamming(length)
    x = rng(3).standard_normal(n)
    clean = x.copy()
    x[bad] = np.nan
    spectrum, _, _ = quelm.fsst(x, 1000.0, g)
    back = quelm.ifsst(spectrum, g)
    covered = (np.arange(n) - length // 2 <= bad) & (bad < np.arange(n) - length // 2 + length)
    np.testing.assert_array_equal(np.isnan(spectrum).any(axis=0), covered)
    np.testing.assert_array_equal(np.isnan(back), covered)
    expected, _, _ = quelm.fsst(clean, 1000.0, g)
    np.testing.assert_array_equal(spectrum[:, ~covered], expected[:, ~covered])


def test_empty_signal():
    spectrum, frequencies, times = quelm.fsst(np.zeros(0), 1000.0, windows.hann(8))
    assert spectrum.shape == (5, 0)
    assert frequencies.shape == (5,)
    assert times.shape == (0,)
    assert quelm.ifsst(spectrum, windows.hann(8)).shape == (0,)
    assert quelm.ifsst(spectrum, windows.hann(8), frequencies, (0, 500)).shape == (0,)


# --------------------------------------------------------------------------------------------
# The Python boundary


def test_result_shapes_dtypes_and_order():
    x = rng(4).standard_normal(300)
    result = quelm.fsst(x, 1000.0, windows.hann(256))
    assert isinstance(result, tuple) and len(result) == 3
    spectrum, frequencies, times = result
    assert spectrum.dtype == np.complex128 and spectrum.shape == (129, 300)
    assert spectrum.flags.f_contiguous
    assert frequencies.dtype == np.float64 and frequencies.shape == (129,)
    assert times.dtype == np.float64 and times.shape == (300,)
    back = quelm.ifsst(spectrum, windows.hann(256))
    assert back.dtype == np.float64 and back.shape == (300,)
    # The threshold defaults to 1e-6.
    np.testing.assert_array_equal(quelm.fsst(x, 1000.0, windows.hann(256), 1e-6)[0], spectrum)


def test_ifsst_overloads():
    x = rng(5).standard_normal(200)
    g = windows.hann(32)
    spectrum, frequencies, _ = quelm.fsst(x, 1000.0, g)
    whole = quelm.ifsst(spectrum, g)
    np.testing.assert_array_equal(quelm.ifsst(spectrum=spectrum, window=g), whole)
    band = quelm.ifsst(spectrum, g, frequencies, (100.0, 300.0))
    assert np.abs(band - whole).max() > 0.01  # the band form really ran
    for freqrange in [(100.0, 300.0), [100, 300], np.array([100.0, 300.0])]:
        np.testing.assert_array_equal(quelm.ifsst(spectrum, g, frequencies, freqrange), band)
        np.testing.assert_array_equal(
            quelm.ifsst(spectrum, g, frequencies=frequencies, freqrange=freqrange), band
        )
    np.testing.assert_array_equal(quelm.ifsst(spectrum, g, frequencies, (0.0, 500.0)), whole)


def test_inputs_of_any_layout_are_read_and_never_written():
    generator = rng(6)
    base = generator.standard_normal(400)
    x = base[::2]  # a strided view
    g = windows.kaiser(16)[::-1]  # a reversed view
    saved_x, saved_g = x.copy(), g.copy()
    spectrum, frequencies, _ = quelm.fsst(x, 1000.0, g)
    np.testing.assert_array_equal(x, saved_x)
    np.testing.assert_array_equal(g, saved_g)
    np.testing.assert_array_equal(spectrum, quelm.fsst(saved_x, 1000.0, saved_g.copy())[0])

    layouts = {
        "C order": np.ascontiguousarray(spectrum),
        "column view": np.asfortranarray(np.repeat(spectrum, 2, axis=1))[:, ::2],
        "row view": np.asfortranarray(np.repeat(spectrum, 2, axis=0))[::2],
    }
    whole = quelm.ifsst(np.asfortranarray(spectrum), g)
    band = quelm.ifsst(np.asfortranarray(spectrum), g, frequencies, (50.0, 250.0))
    for name, view in layouts.items():
        saved = view.copy()
        saved_f = frequencies.copy()
        np.testing.assert_array_equal(quelm.ifsst(view, g), whole, err_msg=name)
        np.testing.assert_array_equal(
            quelm.ifsst(view, g, frequencies, (50.0, 250.0)), band, err_msg=name
        )
        np.testing.assert_array_equal(view, saved, err_msg=name)
        np.testing.assert_array_equal(frequencies, saved_f, err_msg=name)


def test_results_do_not_share_memory():
    x = rng(7).standard_normal(64)
    g = windows.hann(16)
    first = quelm.fsst(x, 1000.0, g)
    second = quelm.fsst(x, 1000.0, g)
    arrays = [*first, *second, x, g, quelm.ifsst(first[0], g)]
    for i, a in enumerate(arrays):
        for b in arrays[i + 1 :]:
            assert not np.shares_memory(a, b)
    # Writing into one result leaves the others as they were.
    kept = [a.copy() for a in second]
    for a in first:
        a[...] = 0
    for a, b in zip(second, kept):
        np.testing.assert_array_equal(a, b)
