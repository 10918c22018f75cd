"""Ridges and modes from Python: the ridge is the best path (against a search over every path and a
NumPy programme), components are followed without swapping and rebuilt along their ridges, the
results do not depend on layout or threads, and bad input is refused by name."""

import functools
import itertools
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import quelm


def energies(spectrum, removed=None):
    """ln(|T|^2 over its column's largest usable |T|^2), floored at 1e-12 and shifted by it;
    cells that are not finite or `removed` count as empty (0)."""
    e = np.abs(np.asarray(spectrum, complex)) ** 2
    usable = np.isfinite(e) if removed is None else np.isfinite(e) & ~removed
    e = np.where(usable, e, 0.0)
    largest = e.max(axis=0, keepdims=True)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.where(largest > 0, e / largest, 0.0)
    return np.where(ratio > 1e-12, np.log(np.maximum(ratio, 1e-12) / 1e-12), 0.0)


def objective(e, path, penalty):
    gain = e[path, np.arange(e.shape[1])].sum()
    steps = np.diff(path).astype(float)
    return gain - penalty * np.sum(steps[steps != 0] ** 2) if penalty else gain


def best_by_search(e, penalty):
    rows, cols = e.shape
    return max(
        objective(e, np.array(path), penalty)
        for path in itertools.product(range(rows), repeat=cols)
    )


def best_by_programme(e, penalty):
    """The plain programme: every cell tries every predecessor."""
    rows = np.arange(e.shape[0])
    cost = penalty * (rows[:, None] - rows[None, :]) ** 2.0
    value = e[:, 0].copy()
    for t in range(1, e.shape[1]):
        value = e[:, t] + np.max(value[None, :] - cost, axis=1)
    return value.max()


def random_spectrum(rows, cols, seed):
    rng = np.random.default_rng(seed)
    shape = (rows, cols)
    return np.asfortranarray(rng.standard_normal(shape) + 1j * rng.standard_normal(shape))


@pytest.mark.parametrize("rows, cols", [(1, 6), (2, 8), (3, 7), (4, 6), (6, 4)])
@pytest.mark.parametrize("penalty", [0.0, 0.02, 0.4, 3.0, 1e9])
def test_ridge_is_the_best_of_every_path(rows, cols, penalty):
    spectrum = random_spectrum(rows, cols, seed=rows * 100 + cols)
    ridge_rows, ridge_hz = quelm.ridges(spectrum, np.arange(rows) * 10.0, penalty)
    assert ridge_rows.shape == ridge_hz.shape == (1, cols) and ridge_rows.dtype == np.int64
    np.testing.assert_array_equal(ridge_hz, ridge_rows * 10.0)
    e = energies(spectrum)
    best = best_by_search(e, penalty)
    assert objective(e, ridge_rows[0], penalty) == pytest.approx(best, abs=1e-12 * cols)


@pytest.mark.parametrize("penalty", [1e-3, 0.05, 1.0])
def test_later_ridges_are_the_best_paths_once_earlier_ones_are_removed(penalty):
    spectrum = random_spectrum(50, 400, seed=3)
    # The programme's ridges, one pass each; ridges returns them given back their components.
    ridge_rows = np.empty((3, 400), dtype=np.int64)
    for j in range(3):
        tracker = quelm._core._RidgeTracker(50, 400, penalty, 2)
        ridge_rows[j] = np.concatenate([tracker.push(spectrum, ridge_rows[:j]), tracker.finish()])
    linked, _ = quelm.ridges(spectrum, np.arange(50.0), penalty, num_ridges=3, num_bins=2)
    np.testing.assert_array_equal(linked, quelm._core._link_ridges(ridge_rows, 2))
    removed = np.zeros(spectrum.shape, bool)
    columns = np.arange(400)
    for j in range(3):
        e = energies(spectrum, removed)
        best = best_by_programme(e, penalty)
        assert objective(e, ridge_rows[j], penalty) == pytest.approx(best, abs=1e-9)
        for offset in range(-2, 3):
            rows = ridge_rows[j] + offset
            keep = (rows >= 0) & (rows < 50)
            removed[rows[keep], columns[keep]] = True


def test_no_penalty_takes_each_columns_strongest_row_and_a_huge_one_a_single_row():
    spectrum = random_spectrum(40, 300, seed=5)
    free, _ = quelm.ridges(spectrum, np.arange(40.0), 0.0)
    np.testing.assert_array_equal(free[0], np.argmax(np.abs(spectrum), axis=0))
    for penalty in (300 * np.log(1e12) * 1.001, 1e30, np.inf):
        fixed, _ = quelm.ridges(spectrum, np.arange(40.0), penalty)
        assert (fixed == np.argmax(np.sum(energies(spectrum), axis=1))).all()


# ---------------------------------------------------------------------------------------------
# Components of real signals: a chirp and a tone in noise, a voice with vibrato.

FS = 1000.0
N = 4000
T = np.arange(N) / FS
CHIRP = np.cos(2 * np.pi * (20 * T + 0.5 * 7.5 * T**2))  # 20 Hz rising to 50 Hz over 4 s
TONE = np.cos(2 * np.pi * 80 * T)
CHIRP_HZ = 20 + 7.5 * T
TONE_HZ = np.full(N, 80.0)
INTERIOR = slice(256, N - 256)
WINDOW = quelm.windows.hann(256)


def nearest_rows(frequencies, hz):
    return np.abs(frequencies[:, None] - hz[None, :]).argmin(axis=0)


def snr_db(reference, estimate):
    return 10 * np.log10(np.sum(reference**2) / np.sum((reference - estimate) ** 2))


@pytest.fixture(scope="module")
def chirp_and_tone():
    noisy = CHIRP + TONE + 0.2 * np.random.default_rng(2024).standard_normal(N)
    fourier, fourier_hz, _ = quelm.fsst(noisy, FS, WINDOW)
    wavelet, wavelet_hz, _ = quelm.wsst(noisy, FS, num_voices=32)
    return {
        "fsst": (fourier, fourier_hz, lambda rows: quelm.ifsst_modes(fourier, WINDOW, rows)),
        "wsst": (wavelet, wavelet_hz, lambda rows: quelm.iwsst_modes(wavelet, wavelet_hz, rows)),
    }


@pytest.mark.parametrize("transform", ["fsst", "wsst"])
def test_two_ridges_follow_a_chirp_and_a_tone_in_noise_and_rebuild_them(chirp_and_tone, transform):
    spectrum, frequencies, modes_of = chirp_and_tone[transform]
    ridge_rows, ridge_hz = quelm.ridges(spectrum, frequencies, penalty=1.0, num_ridges=2)
    modes = modes_of(ridge_rows)
    truths = [nearest_rows(frequencies, CHIRP_HZ), nearest_rows(frequencies, TONE_HZ)]
    # The chirp lies below the tone all along, so the lower ridge must be the chirp's throughout.
    chirp_ridge = int(np.argmin(ridge_hz[:, N // 2]))
    report = []
    for component, (signal_, truth, ridge) in enumerate(
        [(CHIRP, truths[0], chirp_ridge), (TONE, truths[1], 1 - chirp_ridge)]
    ):
        distance = np.abs(ridge_rows[ridge] - truth)[INTERIOR]
        to_other = np.abs(ridge_rows[ridge] - truths[1 - component])[INTERIOR]
        assert np.mean(distance <= 2) >= 0.99
        assert (distance < to_other).all(), "the ridge swapped components"
        db = snr_db(signal_[INTERIOR], modes[ridge][INTERIOR])
        assert db >= 15.0
        report.append(f"{np.mean(distance <= 2):.4f} within 2 rows, mode {db:.1f} dB")
    print(f"{transform}: chirp {report[0]}; tone {report[1]}")


@pytest.mark.parametrize("transform", ["fsst", "wsst"])
def test_one_ridge_tracks_a_voice_with_vibrato(transform):
    fs = 8000.0
    t = np.arange(16000) / fs
    fundamental = 120 + 20 * np.sin(2 * np.pi * 5 * t)
    phase = 2 * np.pi * np.cumsum(fundamental) / fs
    voice = sum(np.cos(k * phase) / k for k in range(1, 13))
    voice += 0.05 * np.random.default_rng(7).standard_normal(t.size)
    if transform == "fsst":
        spectrum, frequencies, _ = quelm.fsst(voice, fs, quelm.windows.hann(1024))
    else:
        spectrum, frequencies, _ = quelm.wsst(voice, fs)
    ridge_rows, _ = quelm.ridges(spectrum, frequencies, penalty=1.0)
    distance = np.abs(ridge_rows[0] - nearest_rows(frequencies, fundamental))[1024:-1024]
    assert np.mean(distance <= 2) >= 0.99
    print(f"{transform}: {np.mean(distance <= 2):.4f} within 2 rows, "
          f"at most {distance.max()} rows off")


def faded_chirp_and_tone(transform):
    """A chirp fading from 0 to -60 dB while a tone rises from -60 to 0 dB, over white noise 100 dB
    below the peak: where each is quiet, the other is a thousand times louder."""
    fade = 10 ** (-3 * T / T[-1])
    x = fade * CHIRP + fade[::-1] * TONE + 1e-5 * np.random.default_rng(5).standard_normal(N)
    if transform == "fsst":
        spectrum, frequencies, _ = quelm.fsst(x, FS, WINDOW)
    else:
        spectrum, frequencies, _ = quelm.wsst(x, FS, num_voices=32)
    return spectrum, frequencies


def assert_each_ridge_keeps_one_component(rows, truths, interior, within=0.95):
    """Ridge j is on component j's rows (within 2) in `within` of the interior samples, and
    nearer to it than to any other component in all but 1 - within of them (a ridge that swapped
    would be nearer another in about half of them)."""
    for j, truth in enumerate(truths):
        distance = np.abs(rows[j] - truth)[interior]
        on = np.mean(distance <= 2)
        assert on >= within, f"ridge {j} on its component in {on:.3f} of the samples"
        for other in truths[:j] + truths[j + 1:]:
            swapped = np.mean(np.abs(rows[j] - other)[interior] < distance)
            assert swapped <= 1 - within, f"ridge {j} nearer another component in {swapped:.3f}"


@pytest.mark.parametrize("transform", ["fsst", "wsst"])
def test_two_ridges_follow_components_whose_loudness_crosses_over_60_db(transform):
    # The cost is the log-energy over each column's largest, so the quiet end of each component
    # weighs as much as its loud end, and penalty 1 holds each ridge on a component throughout.
    # Found one after the other, the first ridge follows whichever is louder; each is then given
    # back its own component, so that neither swaps where the loudness crosses.
    spectrum, frequencies = faded_chirp_and_tone(transform)
    rows, _ = quelm.ridges(spectrum, frequencies, penalty=1.0, num_ridges=2)
    truths = [nearest_rows(frequencies, hz) for hz in (CHIRP_HZ, TONE_HZ)]
    if abs(rows[0, N // 2] - truths[0][N // 2]) > abs(rows[0, N // 2] - truths[1][N // 2]):
        truths.reverse()
    assert_each_ridge_keeps_one_component(rows, truths, INTERIOR)
    # Each column's gain changes nothing.
    gains = 10.0 ** np.linspace(-150, 150, N)
    again, _ = quelm.ridges(spectrum * gains, frequencies, penalty=1.0, num_ridges=2)
    np.testing.assert_array_equal(again, rows)


@pytest.mark.parametrize("transform, weaker", [("fsst", 0.5), ("fsst", 1.0), ("wsst", 0.5),
                                               ("wsst", 1.0)])
def test_two_ridges_keep_chirps_that_cross_at_different_rates(transform, weaker):
    # One chirp rises from 100 to 400 Hz, the other falls from 350 to 150 Hz, crossing at 2 s:
    # each ridge goes on through the crossing with its own chirp, and its mode rebuilds it as
    # well as the rows of the true chirp do (outside the crossing, where the two share cells).
    # The wavelet transform blurs the two chirps for a few hundred samples on either side of the
    # crossing, where the second ridge leaves for an empty row and the first sits between them:
    # each ridge is held to its chirp's course there.
    rising_hz, falling_hz = 100 + 75 * T, 350 - 50 * T
    rising = np.cos(2 * np.pi * (100 * T + 0.5 * 75 * T**2))
    falling = weaker * np.cos(2 * np.pi * (350 * T - 0.5 * 50 * T**2))
    x = rising + falling + 1e-3 * np.random.default_rng(9).standard_normal(N)
    if transform == "fsst":
        spectrum, frequencies, _ = quelm.fsst(x, FS, WINDOW)
        modes_of = functools.partial(quelm.ifsst_modes, spectrum, WINDOW)
    else:
        spectrum, frequencies, _ = quelm.wsst(x, FS, num_voices=32)
        modes_of = functools.partial(quelm.iwsst_modes, spectrum, frequencies)
    rows, _ = quelm.ridges(spectrum, frequencies, penalty=1.0, num_ridges=2)
    truths = [nearest_rows(frequencies, hz) for hz in (rising_hz, falling_hz)]
    signals = [rising, falling]
    if abs(rows[0, 500] - truths[0][500]) > abs(rows[0, 500] - truths[1][500]):
        truths.reverse()
        signals.reverse()
    interior = np.zeros(N, bool)
    interior[256:N - 256] = True
    interior[2000 - 200:2000 + 200] = False
    assert_each_ridge_keeps_one_component(rows, truths, interior)
    modes, known = modes_of(rows), modes_of(np.array(truths))
    for mode, band, signal_ in zip(modes, known, signals):
        assert snr_db(signal_[interior], mode[interior]) >= \
            snr_db(signal_[interior], band[interior]) - 1.0


# ---------------------------------------------------------------------------------------------
# Frequencies finer than a row


def reference_frequencies(spectrum, frequencies, rows, sample_rate, hop, num_bins):
    """The phase advance of each ridge's mode, written out: z[n] sums the finite cells within
    num_bins rows of the ridge; q[n] = z[n+1] conj(z[n]) + z[n] conj(z[n-1]); the frequency is
    the ridge row's plus the angle of q[n] measured from that row's own advance, held within the
    mode's rows (half a row beyond them, the axis's ends at most)."""
    spectrum = np.where(np.isfinite(spectrum), spectrum, 0)
    count, cols = rows.shape
    size = spectrum.shape[0]
    edges = np.r_[frequencies[0], (frequencies[1:size] + frequencies[:size - 1]) / 2,
                  frequencies[size - 1]]
    out = np.empty((count, cols))
    for j in range(count):
        first = np.maximum(rows[j] - num_bins, 0)
        last = np.minimum(rows[j] + num_bins, size - 1)
        z = np.array([spectrum[a:b + 1, n].sum() for n, (a, b) in enumerate(zip(first, last))])
        q = np.zeros(cols, complex)
        q[:-1] += z[1:] * np.conj(z[:-1])
        q[1:] += z[1:] * np.conj(z[:-1])
        nominal = frequencies[rows[j]]
        radians = 2 * np.pi * hop / sample_rate
        turned = np.angle(q * np.exp(-1j * nominal * radians)) / radians
        hertz = np.where(q != 0, nominal + turned, nominal)
        out[j] = np.clip(hertz, edges[first], edges[last + 1])
    return out


@pytest.mark.parametrize("num_bins, hop", [(0, 1), (2, 3), (40, 1)])
def test_ridge_frequencies_are_the_phase_advance_of_each_mode(num_bins, hop):
    spectrum = random_spectrum(30, 200, seed=4)
    spectrum[:, 50:53] = 0  # a silent stretch keeps its rows' frequencies
    spectrum[7, 90] = np.nan
    frequencies = np.cumsum(np.random.default_rng(5).uniform(0.5, 2.0, 30))
    count = 2 if num_bins < 10 else 1
    rows, hertz = quelm.ridges(spectrum, frequencies, 0.3, count, num_bins, sample_rate=40.0,
                               hop=hop)
    want = reference_frequencies(spectrum, frequencies, rows, 40.0, hop, num_bins)
    np.testing.assert_allclose(hertz, want, rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(hertz[:, 51], frequencies[rows[:, 51]])
    single = quelm.ridges(spectrum.astype(np.complex64), frequencies, 0.3, count, num_bins,
                          sample_rate=40.0, hop=hop)
    assert single.frequencies.dtype == np.float64
    for workers in (2, -1):
        again = quelm.ridges(spectrum, frequencies, 0.3, count, num_bins, workers,
                             sample_rate=40.0, hop=hop)
        np.testing.assert_array_equal(again.frequencies, hertz)


@pytest.mark.parametrize("transform, hop", [("fsst", 1), ("fsst", 8), ("wsst", 1), ("wsst", 8)])
def test_ridge_frequency_follows_a_frequency_modulated_tone_to_a_small_part_of_a_row(transform,
                                                                                       hop):
    fs, n = 1000.0, 8192
    t = np.arange(n) / fs
    truth = 150 + 10 * np.sin(2 * np.pi * 0.5 * t)
    x = np.cos(2 * np.pi * np.cumsum(truth) / fs)
    if transform == "fsst":
        result = quelm.fsst(x, fs, quelm.windows.hann(256), hop=hop)
    else:
        result = quelm.wsst(x, fs, hop=hop)
    ridges = result.ridges(penalty=1.0)
    assert isinstance(ridges, quelm.Ridges)
    rows, hertz = ridges
    axis = result.frequencies
    want = truth[::hop]
    above = np.clip(np.searchsorted(axis, want), 1, axis.size - 1)
    spacing = axis[above] - axis[above - 1]
    inside = slice(512 // hop, -512 // hop)
    error = ((hertz[0] - want) / spacing)[inside]
    snapped = ((axis[rows[0]] - want) / spacing)[inside]
    # The rows alone are a quarter of a row off; the phase places it to a hundredth.
    assert np.sqrt(np.mean(error**2)) <= 0.02 < 0.2 <= np.sqrt(np.mean(snapped**2))
    # The free function takes the same from the result, or from the settings given.
    np.testing.assert_array_equal(quelm.ridges(result, axis, 1.0).frequencies, hertz)
    same = quelm.ridges(result.spectrum, axis, 1.0, sample_rate=fs, hop=hop)
    np.testing.assert_array_equal(same.frequencies, hertz)


def test_ridges_of_a_result_take_its_sample_rate_and_hop_and_refuse_others():
    result = quelm.fsst(np.stack([CHIRP, TONE]), FS, WINDOW, hop=4)
    stacked = result.ridges(1.0)
    assert isinstance(stacked, quelm.Ridges) and stacked.frequencies.shape == (2, 1, N // 4)
    one = quelm.fsst(CHIRP, FS, WINDOW, hop=4)
    np.testing.assert_array_equal(one.ridges(1.0).frequencies, stacked.frequencies[0])
    with pytest.raises(ValueError, match="sample_rate is 999.0, but the spectrum was made with"):
        quelm.ridges(one, one.frequencies, sample_rate=999.0)
    with pytest.raises(ValueError, match="hop is 1, but the spectrum was made with hop 4"):
        quelm.ridges(one, one.frequencies, hop=1)
    with pytest.raises(TypeError, match="hop was given without sample_rate"):
        quelm.ridges(one.spectrum, one.frequencies, hop=4)
    # Without a sample rate the frequencies are the rows'.
    rows, hertz = quelm.ridges(one.spectrum, one.frequencies, 1.0)
    np.testing.assert_array_equal(hertz, one.frequencies[rows])


# ---------------------------------------------------------------------------------------------
# The modes and the inverses


def test_a_mode_along_a_constant_ridge_is_the_band_inverse():
    spectrum, frequencies, _ = quelm.fsst(CHIRP + TONE, FS, WINDOW)
    row = 20
    band = (frequencies[row - 4], frequencies[row + 4])
    mode = quelm.ifsst_modes(spectrum, WINDOW, np.full(N, row))
    assert mode.shape == (N,)
    band_part = quelm.ifsst(spectrum, WINDOW, frequencies, band)
    np.testing.assert_allclose(mode, band_part, rtol=0, atol=1e-13)
    w_spectrum, w_frequencies, _ = quelm.wsst(CHIRP + TONE, FS)
    w_band = (w_frequencies[row - 4], w_frequencies[row + 4])
    w_mode = quelm.iwsst_modes(w_spectrum, w_frequencies, [[row] * N], num_bins=4)
    assert w_mode.shape == (1, N) and w_mode.flags.c_contiguous
    w_band_part = quelm.iwsst(w_spectrum, w_frequencies, w_band)
    np.testing.assert_allclose(w_mode[0], w_band_part, rtol=0, atol=1e-13)


def test_layouts_and_dtypes_give_the_same_results():
    spectrum = random_spectrum(30, 200, seed=9)
    rows, hz = quelm.ridges(spectrum, np.arange(30.0), 0.1, 2, 3)
    strided = np.asfortranarray(np.repeat(spectrum, 2, axis=0))[::2]
    for other in (np.ascontiguousarray(spectrum), strided, spectrum.tolist()):
        got_rows, got_hz = quelm.ridges(other, np.arange(30), 0.1, 2, 3)
        np.testing.assert_array_equal(got_rows, rows)
    window = quelm.windows.hann(58)
    want = quelm.ifsst_modes(spectrum, window, rows)
    others = (rows.astype(np.int32), rows.astype(np.uint16), np.asfortranarray(rows), rows.tolist())
    for ridge_rows in others:
        np.testing.assert_array_equal(quelm.ifsst_modes(spectrum, window, ridge_rows), want)
    np.testing.assert_array_equal(quelm.ifsst_modes(spectrum, window, rows[1]), want[1])


def test_same_results_for_any_number_of_workers_and_from_many_threads():
    spectrum = random_spectrum(60, 5000, seed=11)
    axis = np.linspace(1.0, 100.0, 60)
    rows, hz = quelm.ridges(spectrum, axis, 0.05, 3, 4)
    modes = quelm.iwsst_modes(spectrum, axis, rows)
    for workers in (2, -1):
        got_rows, got_hz = quelm.ridges(spectrum, axis, 0.05, 3, 4, workers=workers)
        np.testing.assert_array_equal(got_rows, rows)
        np.testing.assert_array_equal(got_hz, hz)
        got_modes = quelm.iwsst_modes(spectrum, axis, rows, workers=workers)
        np.testing.assert_array_equal(got_modes, modes)
    results = [None] * 4

    def run(i):
        got, _ = quelm.ridges(spectrum, axis, 0.05, 3, 4, workers=1 + i % 2)
        results[i] = (got, quelm.iwsst_modes(spectrum, axis, got))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for got, got_modes in results:
        np.testing.assert_array_equal(got, rows)
        np.testing.assert_array_equal(got_modes, modes)


def test_nan_cells_count_as_empty_and_ridges_bridge_them():
    signal_ = CHIRP + TONE
    signal_[2000] = np.nan
    spectrum, frequencies, _ = quelm.fsst(signal_, FS, WINDOW)
    assert np.isnan(spectrum[:, 2000]).all()
    rows, _ = quelm.ridges(spectrum, frequencies, penalty=1.0, num_ridges=2)
    chirp_ridge = int(np.argmin(rows[:, 1000]))
    # Across the gap of NaN columns each ridge keeps to its component.
    gap = slice(2000 - 128, 2000 + 128)
    assert (np.abs(rows[chirp_ridge, gap] - nearest_rows(frequencies, CHIRP_HZ)[gap]) <= 2).all()
    assert (np.abs(rows[1 - chirp_ridge, gap] - nearest_rows(frequencies, TONE_HZ)[gap]) <= 2).all()


# ---------------------------------------------------------------------------------------------
# Bad input


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s, f, w: quelm.ridges(s, f, -1.0), "penalty must be zero or positive, got -1"),
        (lambda s, f, w: quelm.ridges(s, f, np.nan), "penalty must be zero or positive, got nan"),
        (lambda s, f, w: quelm.ridges(s, f, num_ridges=0), "num_ridges must be at least 1, got 0"),
        (lambda s, f, w: quelm.ridges(s, f, num_ridges=3, num_bins=2),
         "num_ridges 3 with num_bins 2"),
        (lambda s, f, w: quelm.ridges(s, f, num_bins=-1),
         "num_bins must be zero or positive, got -1"),
        (lambda s, f, w: quelm.ridges(s, f[:8], 0.0), "8"),
        (lambda s, f, w: quelm.ridges(s, f, workers=0), "workers"),
        (lambda s, f, w: quelm.ridges(s, f, sample_rate=0.0), "sample_rate"),
        (lambda s, f, w: quelm.ridges(s, f, sample_rate=10.0, hop=0), "hop must be at least 1"),
        (lambda s, f, w: quelm.ifsst_modes(s, w, np.full((2, 30), 9)),
         "ridge_rows[0, 0] is 9, outside the spectrum's rows 0 to 8"),
        (lambda s, f, w: quelm.iwsst_modes(s, f + 1, np.full(30, -3)), "ridge_rows[0, 0] is -3"),
        (lambda s, f, w: quelm.ifsst_modes(s, w, np.zeros((2, 29), int)),
         "ridge_rows has 29 columns but the spectrum has 30"),
        (lambda s, f, w: quelm.ifsst_modes(s, w, np.zeros((1, 2, 30), int)),
         "ridge_rows must have one dimension"),
        (lambda s, f, w: quelm.iwsst_modes(s, f + 1, np.zeros(30, int), num_bins=-2),
         "num_bins must be zero or positive, got -2"),
        (lambda s, f, w: quelm.ifsst_modes(s, np.r_[w, w[:4]], np.zeros(30, int)), "rows"),
        # A uint64 row beyond int64 is named as it is, not as its wrapped value.
        (lambda s, f, w: quelm.ifsst_modes(s, w, np.r_[np.zeros(29, np.uint64), 2**63]),
         "ridge_rows[0, 29] is 9223372036854775808, outside the spectrum's rows 0 to 8"),
        (lambda s, f, w: quelm.iwsst_modes(s, f + 1, np.full((2, 30), 2**64 - 1, np.uint64)),
         "ridge_rows[0, 0] is 18446744073709551615, outside"),
    ],
)
def test_bad_input_raises_value_error_naming_it(call, message):
    spectrum = random_spectrum(9, 30, seed=1)
    with pytest.raises(ValueError) as error:
        call(spectrum, np.arange(9.0), quelm.windows.hann(16))
    assert message in str(error.value)


@pytest.mark.parametrize("function", ["ridges", "ifsst_modes", "iwsst_modes"])
@pytest.mark.parametrize("spectrum, frequencies, message", [
    (np.full((9, 30), "1"), np.arange(1.0, 10.0),
     "spectrum must be a two-dimensional array (rows, columns) of numbers, got an array of "
     "dtype <U1"),
    (np.ones((9, 30), dtype=object), np.arange(1.0, 10.0),
     "spectrum must be a two-dimensional array (rows, columns) of numbers, got an array of "
     "dtype object"),
    (None, np.arange(1.0, 10.0),
     "spectrum must be a two-dimensional array (rows, columns) of numbers, got None"),
    (np.ones((9, 30), complex), np.arange(1.0, 10.0) + 1j,
     "frequencies must be real, got an array of dtype complex128"),
])
def test_spectra_and_frequencies_that_are_not_numbers_are_refused(function, spectrum,
                                                                  frequencies, message):
    # As the inverses refuse them: the conversion would read the strings, and drop the
    # imaginary part of complex frequencies.
    calls = {
        "ridges": lambda: quelm.ridges(spectrum, frequencies),
        "ifsst_modes": lambda: quelm.ifsst_modes(spectrum, quelm.windows.hann(16),
                                                 np.zeros(30, int)),
        "iwsst_modes": lambda: quelm.iwsst_modes(spectrum, frequencies, np.zeros(30, int)),
    }
    if function == "ifsst_modes" and "frequencies" in message:
        pytest.skip("ifsst_modes takes no frequencies")
    with pytest.raises(TypeError) as error:
        calls[function]()
    assert str(error.value) == message


def test_unaligned_ridge_rows_give_the_modes_of_aligned_ones():
    spectrum = random_spectrum(9, 30, seed=1)
    rows = np.random.default_rng(2).integers(0, 9, (2, 30))
    raw = np.zeros(rows.nbytes + 1, dtype=np.uint8)[1:]
    unaligned = raw.view(np.int64).reshape(rows.shape)
    unaligned[...] = rows
    assert not unaligned.flags.aligned
    window, frequencies = quelm.windows.hann(16), np.arange(1.0, 10.0)
    np.testing.assert_array_equal(quelm.ifsst_modes(spectrum, window, unaligned),
                                  quelm.ifsst_modes(spectrum, window, rows))
    np.testing.assert_array_equal(quelm.iwsst_modes(spectrum, frequencies, unaligned),
                                  quelm.iwsst_modes(spectrum, frequencies, rows))


def test_ridge_rows_must_be_integers():
    spectrum = random_spectrum(9, 30, seed=1)
    with pytest.raises(TypeError, match="ridge_rows must hold integers"):
        quelm.ifsst_modes(spectrum, quelm.windows.hann(16), np.zeros(30))
    with pytest.raises(TypeError):
        quelm.ridges(spectrum, np.arange(9.0), num_ridges=1.0)


_CHILD = textwrap.dedent(
    """
    import signal
    import numpy as np, quelm
    # A shell's background job starts with SIGINT ignored, and Python then leaves it so.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    spectrum = np.ones((129, 1 << 18), complex, order="F")
    print("calling", flush=True)
    quelm.ridges(spectrum, np.arange(129.0), 1.0, num_ridges=14)
    print("finished", flush=True)
    """
)


def test_ctrl_c_stops_ridges():
    child = subprocess.Popen(
        [sys.executable, "-c", _CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout.readline().strip() == "calling"
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
        elapsed = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert "KeyboardInterrupt" in err and "finished" not in out, (out, err)
    assert elapsed < 5.0, elapsed
