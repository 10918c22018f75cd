"""The options of the transforms (hop, FFT length, padding, frequency range, result dtype,
workers) and the plain transforms stft and cwt, each against an independent reference: direct
NumPy sums, the columns or rows of the default transform, or the transform of a padded signal."""

import numpy as np
import pytest

import fsst_reference as fref
import options_reference as ref
import quelm
from quelm import windows

EPS = np.finfo(float).eps
PADDINGS = ["zero", "periodic", "reflect", "symmetric"]


def rng(seed):
    return np.random.default_rng(seed)


def tone(fs, n, f, phase=0.3):
    return np.cos(2 * np.pi * f * np.arange(n) / fs + phase)


# ---------------------------------------------------------------------------------------------
# The plain transforms against direct sums.

STFT_CASES = [  # (N, L, fft_size, hop)
    (1, 4, None, 1), (2, 5, None, 1), (7, 8, 11, 3), (40, 8, None, 1), (41, 9, 16, 4),
    (64, 16, 33, 5), (13, 16, None, 2),
]


@pytest.mark.parametrize("padding", PADDINGS)
@pytest.mark.parametrize("n, length, fft_size, hop", STFT_CASES)
def test_stft_matches_direct_sum(n, length, fft_size, hop, padding):
    x = rng(n).standard_normal(n)
    g = windows.hann(length) + 0.1
    fs = 250.0
    spectrum, frequencies, times = quelm.stft(x, fs, g, hop=hop, fft_size=fft_size,
                                              padding=padding)
    want, _ = ref.stft(x, g, fft_size, hop, padding)
    m_size = fft_size or length
    tol = 8 * EPS * length * np.abs(x).max() * g.max()
    np.testing.assert_allclose(spectrum, want, rtol=0, atol=tol)
    np.testing.assert_allclose(frequencies, fref.bin_frequencies(m_size, fs), rtol=4 * EPS)
    np.testing.assert_allclose(times, np.arange(0, n, hop) / fs, rtol=4 * EPS)
    # Unsqueezed, every column comes back exactly from its own rows, for any FFT length; an odd
    # FFT length beyond the window must be named.
    named = fft_size if m_size % 2 else None
    np.testing.assert_allclose(quelm.ifsst(spectrum, g, fft_size=named), x[::hop], rtol=0,
                               atol=4 * tol / g[length // 2])


@pytest.mark.parametrize("padding", ["periodic", "zero", "reflect", "symmetric"])
@pytest.mark.parametrize("n, voices, hop", [(1, 4, 1), (6, 4, 1), (37, 6, 3), (64, 8, 1),
                                             (100, 5, 7)])
def test_cwt_matches_direct_sum(n, voices, hop, padding):
    x = rng(10 + n).standard_normal(n)
    fs = 100.0
    coefficients, frequencies, times, scales = quelm.cwt(x, fs, num_voices=voices, hop=hop,
                                                         padding=padding)
    want, _, want_scales = ref.cwt(x, fs, voices, hop, padding)
    np.testing.assert_allclose(scales, want_scales, rtol=32 * EPS)
    np.testing.assert_allclose(frequencies, fs * 6 / (2 * np.pi * scales), rtol=4 * EPS)
    assert np.all(np.diff(frequencies) > 0)
    np.testing.assert_allclose(times, np.arange(0, n, hop) / fs, rtol=4 * EPS)
    # Each coefficient is a sum of P rounded terms of the DFT, twice.
    length = ref.wavelet_extension(x, padding)[0].size
    np.testing.assert_allclose(coefficients, want, rtol=0,
                               atol=EPS * 8 * length * max(np.abs(want).max(), 1.0))


def test_cwt_rows_are_the_coefficients_wsst_squeezes():
    """With threshold 0 nothing is dropped, and a column of the squeezed spectrum sums to the
    column of the coefficients."""
    x = rng(5).standard_normal(300)
    for padding in PADDINGS:
        W, f, _, _ = quelm.cwt(x, 100.0, num_voices=8, padding=padding)
        T, g, _ = quelm.wsst(x, 100.0, num_voices=8, threshold=0, padding=padding)
        np.testing.assert_array_equal(f, g)
        np.testing.assert_allclose(T.sum(axis=0), W.sum(axis=0), rtol=0,
                                   atol=1e-12 * np.abs(W).sum(axis=0).max())


# ---------------------------------------------------------------------------------------------
# The synchrosqueezed transforms with the options, against the reference chains.


@pytest.mark.parametrize("order", [1, 2])
@pytest.mark.parametrize("padding", PADDINGS)
@pytest.mark.parametrize("n, length, fft_size, hop", [(40, 8, None, 3), (41, 9, 20, 1),
                                                      (33, 16, 32, 4)])
def test_fsst_options_match_reference_chain(n, length, fft_size, hop, padding, order):
    x = rng(200 + n).standard_normal(n)
    g = windows.hann(length) + 0.05
    fs = 1000.0
    want, frequencies, times, margin = ref.fsst(x, fs, g, 1e-6, fft_size, hop, padding, order)
    assert margin > 1e-8  # no strong cell within rounding of a boundary between rows
    spectrum, got_frequencies, got_times = quelm.fsst(x, fs, g, hop=hop, fft_size=fft_size,
                                                      padding=padding, order=order)
    m_size = fft_size or length
    tol = 8 * EPS * length * (m_size // 2 + 1) * np.abs(x).max() * g.max()
    np.testing.assert_allclose(spectrum, want, rtol=0, atol=tol)
    np.testing.assert_allclose(got_frequencies, frequencies, rtol=4 * EPS)
    np.testing.assert_allclose(got_times, times, rtol=4 * EPS)


@pytest.mark.parametrize("padding", PADDINGS)
@pytest.mark.parametrize("n, voices, hop", [(50, 4, 3), (64, 6, 1), (45, 5, 4)])
def test_wsst_options_match_reference_chain(n, voices, hop, padding):
    x = rng(300 + n).standard_normal(n)
    fs = 100.0
    want, grid, times, w, e = ref.wsst(x, fs, voices, 1e-6, hop, padding)
    assert ref.wref.ambiguous(w, e, grid, 1e-6) == 0
    spectrum, frequencies, got_times = quelm.wsst(x, fs, num_voices=voices, hop=hop,
                                                  padding=padding)
    np.testing.assert_allclose(frequencies, grid, rtol=32 * EPS)
    np.testing.assert_allclose(got_times, times, rtol=4 * EPS)
    length = ref.wavelet_extension(x, padding)[0].size
    scale = max(np.abs(w).max(), 1.0)
    np.testing.assert_allclose(spectrum, want, rtol=0, atol=EPS * length * len(grid) * scale)


# ---------------------------------------------------------------------------------------------
# Hop: the columns of the hop-1 transform.


@pytest.mark.parametrize("hop", [2, 7, 64, 1000])
def test_hop_keeps_every_hop_th_column(hop):
    fs, n = 1000.0, 1001
    x = tone(fs, n, 60) + 0.5 * tone(fs, n, 230, 1.0) + 0.1 * rng(hop).standard_normal(n)
    g = windows.hann(64)
    for transform, args in [(quelm.fsst, (x, fs, g)), (quelm.stft, (x, fs, g)),
                            (quelm.wsst, (x, fs)), (quelm.cwt, (x, fs))]:
        whole = transform(*args)
        hopped = transform(*args, hop=hop)
        # Each column is computed on its own, the same way whatever the hop.
        np.testing.assert_array_equal(hopped[0], whole[0][:, ::hop])
        np.testing.assert_array_equal(hopped[1], whole[1])
        np.testing.assert_allclose(hopped[2], whole[2][::hop], rtol=4 * EPS)
        assert hopped[0].shape[1] == -(-n // hop)
    # The inverses return the signal at the columns' samples.
    S, f, _ = quelm.fsst(x, fs, g, hop=hop)
    np.testing.assert_array_equal(quelm.ifsst(S, g), quelm.ifsst(quelm.fsst(x, fs, g)[0], g)[::hop])
    W, wf, _ = quelm.wsst(x, fs, hop=hop)
    np.testing.assert_array_equal(quelm.iwsst(W, wf, (40, 300)),
                                  quelm.iwsst(quelm.wsst(x, fs)[0], wf, (40, 300))[::hop])


# ---------------------------------------------------------------------------------------------
# Frequency range: the same rows as the whole transform.


def test_fsst_freqrange_rows_equal_the_whole_transforms_rows():
    fs, n = 8000.0, 3000
    x = tone(fs, n, 440) + 0.3 * tone(fs, n, 1250) + 0.05 * rng(1).standard_normal(n)
    g = windows.hann(256)
    whole, f, times = quelm.fsst(x, fs, g, fft_size=512)
    for band in [(300.0, 600.0), (0.0, 100.0), (1200.0, 4000.0), (440.0, 440.0)]:
        part, pf, pt = quelm.fsst(x, fs, g, fft_size=512, freqrange=band)
        keep = (f >= band[0]) & (f <= band[1])
        np.testing.assert_array_equal(pf, f[keep])
        np.testing.assert_array_equal(pt, times)
        # Every cell is squeezed as in the whole transform: cells estimated outside the band are
        # dropped and nothing is clamped onto its edge rows, so the rows are equal.
        np.testing.assert_array_equal(part, whole[keep])
        np.testing.assert_array_equal(quelm.stft(x, fs, g, fft_size=512, freqrange=band)[0],
                                      quelm.stft(x, fs, g, fft_size=512)[0][keep])


def test_wsst_freqrange_rows_agree_with_the_whole_transform():
    """Only the scales whose wavelets reach the band are computed. A scale left out responds to
    every frequency of the band with at most exp(-reach**2 / 2) = 1e-10 of its peak, so on a signal
    whose coefficients have their estimates near their scale's band, each coefficient it would
    have squeezed into the band is at most 1e-10 of the largest coefficient |W|max, and at most J
    of them land on one cell: the rows agree to J * 1e-10 * |W|max. (Transients, such as the
    circular wrap of a signal whose ends do not meet, have estimates unrelated to their scale;
    the signal here is periodic on its N samples and has none.)"""
    fs, n = 360.0, 2 ** 13
    t = np.arange(n) / fs

    def periodic(f):  # the nearest frequency with a whole number of cycles in the signal
        return round(f * n / fs) * fs / n

    x = (np.sin(2 * np.pi * periodic(1.2) * t) + 0.4 * np.cos(2 * np.pi * periodic(17) * t)
         + 0.2 * np.cos(2 * np.pi * periodic(95) * t + 0.3))
    whole, f, times = quelm.wsst(x, fs)
    coefficients = quelm.cwt(x, fs)[0]
    bound = len(f) * 1e-10 * np.abs(coefficients).max()
    for band in [(0.5, 60.0), (10.0, 20.0), (90.0, 180.0), (16.0, 18.0)]:
        part, pf, pt = quelm.wsst(x, fs, freqrange=band)
        keep = (f >= band[0]) & (f <= band[1])
        np.testing.assert_array_equal(pf, f[keep])
        np.testing.assert_array_equal(pt, times)
        np.testing.assert_allclose(part, whole[keep], rtol=0, atol=bound)
        # The band inverses work on the rows returned, as on the whole spectrum.
        # (inside the edge rows, whose frequency steps the part cannot know).
        inner = (pf[1], pf[-2])
        np.testing.assert_allclose(quelm.iwsst(part, pf, inner), quelm.iwsst(whole, f, inner),
                                   rtol=0, atol=len(f) * bound)
        np.testing.assert_array_equal(quelm.cwt(x, fs, freqrange=band)[0], coefficients[keep])


def test_ifsst_band_form_rebuilds_a_spectrum_made_with_a_frequency_range():
    fs, n = 1000.0, 2048
    low, high = tone(fs, n, 100), 0.5 * tone(fs, n, 300)
    g = windows.hann(128)
    for fft_size in [None, 128, 512, 513]:
        whole, f, _ = quelm.fsst(low + high, fs, g, fft_size=fft_size)
        part, pf, _ = quelm.fsst(low + high, fs, g, fft_size=fft_size, freqrange=(40, 200))
        for band in [(50.0, 150.0), (0.0, 1000.0), (300.0, 400.0)]:
            want = quelm.ifsst(whole, g, f, band, fft_size=fft_size)
            got = quelm.ifsst(part, g, pf, band, fft_size=fft_size)
            np.testing.assert_allclose(got, quelm.ifsst(whole, g, f, (max(band[0], 40), min(band[1], 200)),
                                                        fft_size=fft_size), rtol=0, atol=1e-12)
        np.testing.assert_allclose(got, 0 * got, atol=0)  # no row of the part lies in 300-400 Hz
        assert np.abs(want).max() > 0.4


# ---------------------------------------------------------------------------------------------
# FFT length.


def test_fft_size_refines_the_pitch_of_a_tone():
    fs, n, pitch = 8000.0, 4000, 220.0
    x = tone(fs, n, pitch)
    g = windows.hann(256)
    for fft_size, spacing in [(None, 31.25), (2048, 3.90625), (4096, 1.953125)]:
        spectrum, f, _ = quelm.fsst(x, fs, g, fft_size=fft_size)
        assert f[1] == spacing
        peak = f[np.abs(spectrum[:, 256:-256]).argmax(axis=0)]
        assert np.all(np.abs(peak - pitch) <= spacing / 2 + 1e-9)
        # Rebuilt from the finer grid (the even FFT length is learnt from the rows).
        back = quelm.ifsst(spectrum, g)
        assert np.abs(back - x)[256:-256].max() < 2e-3


def test_ifsst_fft_size_learnt_or_named():
    x = rng(4).standard_normal(50)
    for length, fft_size in [(10, 10), (10, 11), (10, 12), (10, 13), (10, 64), (9, 9), (9, 10),
                             (9, 31)]:
        g = windows.hann(length) + 0.1
        S, _, _ = quelm.stft(x, 1.0, g, fft_size=fft_size)
        np.testing.assert_allclose(quelm.ifsst(S, g, fft_size=fft_size), x, atol=1e-12)
        learnt = quelm.ifsst(S, g)
        # The even length 2 (R - 1) is taken unless it is shorter than the window (an odd window
        # with its own length); an odd length beyond the window reads as the even one below it.
        if fft_size % 2 == 0 or fft_size == length:
            np.testing.assert_allclose(learnt, x, atol=1e-12)
        else:
            assert np.abs(learnt - x).max() > 1e-3
    g = windows.hann(10)
    with pytest.raises(ValueError, match="fft_size 12 gives 7"):
        quelm.ifsst(quelm.stft(x, 1.0, g, fft_size=14)[0], g, fft_size=12)
    with pytest.raises(ValueError, match="fft_size 8 is smaller than the window's 10"):
        quelm.ifsst(quelm.stft(x, 1.0, g)[0], g, fft_size=8)


# ---------------------------------------------------------------------------------------------
# Padding.


@pytest.mark.parametrize("padding", PADDINGS)
def test_fsst_padding_is_the_transform_of_the_padded_signal_cut_back(padding):
    fs, n, length = 1000.0, 300, 64
    x = np.linspace(-1, 2, n) + tone(fs, n, 70) + 0.1 * rng(7).standard_normal(n)
    g = windows.hann(length)
    for transform in (quelm.fsst, quelm.stft):
        spectrum, f, times = transform(x, fs, g, padding=padding)
        padded, pf, _ = transform(ref.extend(x, length, length, padding), fs, g)
        np.testing.assert_array_equal(f, pf)
        np.testing.assert_array_equal(spectrum, padded[:, length:length + n])
        # Columns whose frames lie inside the signal are the same for every padding.
        inside = slice(length // 2, n - length // 2)
        np.testing.assert_array_equal(spectrum[:, inside],
                                      transform(x, fs, g)[0][:, inside])


def test_mirrored_padding_keeps_the_edges_frames_clean():
    """A tone on a ramp: its ends do not meet, and zeros beyond them make a jump. Mirrored, the
    edge frames hold the tone and the ramp's low rows, little else."""
    fs, n, f0 = 1000.0, 2000, 123.3
    t = np.arange(n) / fs
    x = 2 + t + np.cos(2 * np.pi * f0 * t + 0.7)
    g = windows.hann(256)
    leak = {}
    for padding in PADDINGS:
        spectrum, f, _ = quelm.fsst(x, fs, g, padding=padding)
        spacing = f[1] - f[0]
        clean = (np.abs(f - f0) <= 2 * spacing) | (f <= 2 * spacing)
        energy = np.abs(spectrum[:, np.r_[0:64, n - 64:n]]) ** 2
        leak[padding] = (energy[~clean].sum(axis=0) / energy.sum(axis=0)).mean()
    for mirrored in ("reflect", "symmetric"):
        assert leak[mirrored] < 0.2 * leak["zero"], leak
        assert leak[mirrored] < 0.5 * leak["periodic"], leak


def test_wsst_padding_mends_the_edges_and_keeps_the_interior():
    """A signal whose ends do not meet: circular padding brings the far end into each edge."""
    fs, n = 1000.0, 4000
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * (40 * t + 6 * t ** 2)) + 0.5 * t
    edge = np.r_[0:400, n - 400:n]
    interior = slice(1000, n - 1000)
    errors = {}
    rebuilt = {}
    for padding in PADDINGS:
        W, f, _ = quelm.wsst(x, fs, padding=padding)
        assert W.shape == (len(quelm.wsst(x, fs)[1]), n)  # the grid of the unpadded signal
        rebuilt[padding] = quelm.iwsst(W, f, (20, 500))
        reference = x - 0.5 * t - 0 * t
        errors[padding] = np.sqrt(np.mean((rebuilt[padding] - reference)[edge] ** 2))
    assert errors["reflect"] < 0.5 * errors["periodic"]
    assert errors["symmetric"] < 0.5 * errors["periodic"]
    for padding in ("reflect", "symmetric", "zero"):
        np.testing.assert_allclose(rebuilt[padding][interior], rebuilt["periodic"][interior],
                                   rtol=0, atol=0.01)


# ---------------------------------------------------------------------------------------------
# Result dtype and workers.


@pytest.mark.parametrize("options", [{"hop": 3},
                                     {"hop": 3, "freqrange": (20, 150), "padding": "reflect"}])
def test_complex64_results_are_computed_in_single_precision(options):
    """complex64 computes in float32: each cell within 1e-4 of its column's largest cell of the
    complex128 result (a squeezed cell within rounding of a row midpoint may move a row: such a
    column keeps its sum), the same axes, and the dtype given in any of its spellings."""
    fs = 500.0
    x = rng(8).standard_normal(700)
    g = windows.hann(50)
    for transform, args in [(quelm.fsst, (x, fs, g)), (quelm.stft, (x, fs, g)),
                            (quelm.wsst, (x, fs)), (quelm.cwt, (x, fs)),
                            (quelm.fsst, (np.stack([x, -x, 2 * x]), fs, g)),
                            (quelm.wsst, (np.stack([x, x[::-1]]), fs))]:
        double = transform(*args, **options)
        single = transform(*args, dtype=np.complex64, **options)
        assert double[0].dtype == np.complex128 and single[0].dtype == np.complex64
        squeezed = transform in (quelm.fsst, quelm.wsst)
        for d, s in zip(*(np.reshape(r[0], (-1,) + r[0].shape[-2:]) for r in (double, single))):
            error = np.abs(s - d).max(axis=0)
            scale = np.abs(d).max(axis=0)
            moved = error > 1e-4 * scale
            assert not moved.any() if not squeezed else moved.mean() < 0.02
            np.testing.assert_allclose(s.sum(axis=0)[moved], d.sum(axis=0)[moved], rtol=1e-4,
                                       atol=1e-4 * np.abs(d).sum(axis=0).max())
        assert all(s.flags.f_contiguous for s in (single[0] if single[0].ndim == 3 else [single[0]]))
        for a, b in zip(single[1:], double[1:]):
            np.testing.assert_array_equal(a, b)
        for name in ("complex64", "F", np.dtype(np.complex64)):
            np.testing.assert_array_equal(transform(*args, dtype=name, **options)[0], single[0])
    # The inverses rebuild a complex64 spectrum in float32, as its complex128 values to float
    # rounding.
    S, f, _ = quelm.fsst(x, fs, g, dtype=np.complex64)
    W, wf, _ = quelm.wsst(x, fs, dtype="complex64")
    for call in (lambda s: quelm.ifsst(s, g), lambda s: quelm.ifsst(s, g, f, (20, 90))):
        got, want = call(S), call(S.astype(complex))
        assert got.dtype == np.float32
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-5 * np.abs(want).max())
    for call in (lambda s: quelm.iwsst(s, wf), lambda s: quelm.iwsst(s, wf, (20, 90))):
        got, want = call(W), call(W.astype(complex))
        assert got.dtype == np.float32
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-5 * np.abs(want).max())


@pytest.mark.parametrize("amplitude", [1e-12, 1e12, 1e18, 1e30])
@pytest.mark.parametrize("threshold", [None, 1.0])
def test_complex64_squeezes_signals_far_from_unit_amplitude(amplitude, threshold):
    """Coefficients whose power or estimate overflows float (above some 1e16) are estimated in
    double: the rows stay those of complex128, as at unit amplitude."""
    fs = 500.0
    x = amplitude * (rng(8).standard_normal(700) + tone(fs, 700, 60))
    for transform, args in [(quelm.wsst, (x, fs)), (quelm.fsst, (x, fs, windows.hann(50)))]:
        d = transform(*args, threshold=threshold)[0]
        s = transform(*args, threshold=threshold, dtype=np.complex64)[0]
        moved = np.abs(s - d).max(axis=0) > 1e-4 * np.abs(d).max(axis=0)
        assert moved.mean() < 0.02, moved.mean()


@pytest.mark.parametrize("workers", [2, 3, -1])
def test_workers_give_bit_identical_results(workers):
    fs = 1000.0
    x = rng(9).standard_normal(5000)
    g = windows.hann(128)
    for transform, args in [(quelm.fsst, (x, fs, g)), (quelm.stft, (x, fs, g)),
                            (quelm.wsst, (x, fs)), (quelm.cwt, (x, fs))]:
        for options in [{}, {"hop": 5, "padding": "reflect", "freqrange": (30, 300)},
                        {"dtype": np.complex64}]:
            one = transform(*args, **options)
            many = transform(*args, workers=workers, **options)
            for a, b in zip(one, many):
                np.testing.assert_array_equal(a, b)
    S, f, _ = quelm.fsst(x, fs, g)
    np.testing.assert_array_equal(quelm.ifsst(S, g, workers=workers), quelm.ifsst(S, g))
    W, wf, _ = quelm.wsst(x, fs)
    np.testing.assert_array_equal(quelm.iwsst(W, wf, (50, 200), workers=workers),
                                  quelm.iwsst(W, wf, (50, 200)))


BAD_OPTIONS = [
    ({"hop": 0}, "hop must be at least 1, got 0"),
    ({"hop": -3}, "got -3"),
    ({"padding": "edge"}, "padding must be 'zero', 'periodic', 'reflect' or 'symmetric', got 'edge'"),
    # A NUL is shown, not taken for the end of the message.
    ({"padding": "zero\0edge"},
     r"padding must be 'zero', 'periodic', 'reflect' or 'symmetric', got 'zero\\x00edge'$"),
    ({"freqrange": (60.0, 0.5)}, r"fmin <= fmax, got \(60, 0.5\)"),
    ({"freqrange": (np.nan, 5.0)}, r"got \(nan, 5\)"),
    ({"dtype": np.float32}, "dtype must be complex128 or complex64, got float32"),
    ({"dtype": np.complex256}, "got complex256"),
    ({"workers": 0}, "0"),
    ({"workers": -100000}, "-100000"),
]


@pytest.mark.parametrize("options, message", BAD_OPTIONS)
def test_bad_options_raise_value_error_naming_the_value(options, message):
    x = np.ones(100)
    g = windows.hann(16)
    for call in (lambda: quelm.fsst(x, 100.0, g, **options), lambda: quelm.stft(x, 100.0, g, **options),
                 lambda: quelm.wsst(x, 100.0, **options), lambda: quelm.cwt(x, 100.0, **options)):
        with pytest.raises(ValueError, match=message):
            call()


def test_bad_fft_size_and_inverse_workers():
    x, g = np.ones(100), windows.hann(16)
    with pytest.raises(ValueError, match="fft_size 8 is smaller than the window's 16"):
        quelm.fsst(x, 100.0, g, fft_size=8)
    with pytest.raises(ValueError, match="fft_size must be positive, got 0"):
        quelm.stft(x, 100.0, g, fft_size=0)
    S, f, _ = quelm.fsst(x, 100.0, g)
    for workers in (0, -100000):
        with pytest.raises(ValueError, match=str(workers)):
            quelm.ifsst(S, g, workers=workers)
        with pytest.raises(ValueError, match=str(workers)):
            quelm.iwsst(S, f, (0, 10), workers=workers)


# ---------------------------------------------------------------------------------------------
# The inverses and the mode functions read their options alike: each (function pair, option)
# row is refused by both with the same message or applied by both to the same result. A mode
# whose ridge takes in every row is the whole inverse.


@pytest.fixture(scope="module")
def inverse_spectra():
    fs, n = 1000.0, 1200
    x = tone(fs, n, 50) + 0.5 * tone(fs, n, 170, 0.0)
    g = windows.hann(256)
    return {
        "x": x, "g": g,
        "fourier": quelm.fsst(x, fs, g, 0.0, fft_size=301)[0],
        "wavelet": quelm.wsst(x, fs, threshold=0.0)[:2],
        "amplitude": quelm.wsst(x, fs, threshold=0.0, scaling="amplitude")[:2],
    }


def whole_mode(modes, spectrum, **options):
    rows = spectrum.shape[0]
    ridge = np.full(spectrum.shape[1], rows // 2)
    return modes(spectrum, ridge, rows, **options)


def ifsst_pair(s):
    return (lambda **o: quelm.ifsst(s["fourier"], s["g"], **o),
            lambda **o: whole_mode(lambda S, r, b, **p: quelm.ifsst_modes(S, s["g"], r, b, **p),
                                   s["fourier"], **o))


def iwsst_pair(s, kind="wavelet", frequencies=None):
    spectrum, f = s[kind]
    f = f if frequencies is None else frequencies
    return (lambda **o: quelm.iwsst(spectrum, f, **o),
            lambda **o: whole_mode(lambda S, r, b, **p: quelm.iwsst_modes(S, f, r, b, **p),
                                   spectrum, **o))


def zero_first(s):
    f = s["wavelet"][1].copy()
    f[0] = 0.0
    return iwsst_pair(s, frequencies=f)


INVERSE_OPTION_ROWS = [  # (pair, options, refused message or None)
    (ifsst_pair, {"fft_size": 301}, None),
    (ifsst_pair, {"fft_size": 300}, None),
    (ifsst_pair, {"fft_size": 301, "workers": 2}, None),
    (ifsst_pair, {"fft_size": 299}, "fft_size 299 gives 150"),
    (ifsst_pair, {"fft_size": 200}, "fft_size 200 is smaller than the window's 256"),
    (ifsst_pair, {"fft_size": 0}, "fft_size must be positive, got 0"),
    (ifsst_pair, {"workers": 0}, "workers"),
    (iwsst_pair, {}, None),
    (iwsst_pair, {"workers": -1}, None),
    (lambda s: iwsst_pair(s, "amplitude"), {"scaling": "amplitude"}, None),
    (iwsst_pair, {"scaling": "bogus"}, "scaling"),
    (iwsst_pair, {"workers": 0}, "workers"),
    (zero_first, {}, r"frequencies\[0\] = 0"),
]


@pytest.mark.parametrize("pair, options, refused", INVERSE_OPTION_ROWS)
def test_inverses_and_modes_check_and_apply_each_option_alike(inverse_spectra, pair, options,
                                                              refused):
    inverse, modes = pair(inverse_spectra)
    if refused is not None:
        for call in (inverse, modes):
            with pytest.raises(ValueError, match=refused):
                call(**options)
        return
    want = inverse(**options)
    np.testing.assert_allclose(modes(**options), want, rtol=0,
                               atol=1e-12 * (1 + np.abs(want).max()))


def test_ifsst_modes_fft_size_is_applied(inverse_spectra):
    s = inverse_spectra
    inverse, modes = ifsst_pair(s)
    # The FFT length given rebuilds the signal; the one learnt from 151 rows (300) less well.
    applied = np.abs(modes(fft_size=301) - s["x"]).max()
    assert applied < 1e-3
    assert np.abs(modes() - s["x"]).max() > 10 * applied


def test_the_core_reads_every_option_the_transform_objects_hold_and_no_other():
    # The objects hand the core their options as one record by name: each name the core knows
    # must be a keyword of some transform, and a name it does not know is refused, not dropped.
    window = quelm.windows.hann(16)
    made = [quelm.FSST(window, 100.0), quelm.STFT(window, 100.0), quelm.WSST("amor", 100.0),
            quelm.CWT("amor", 100.0)]
    assert set().union(*(t._record for t in made)) == set(quelm._core._option_names())
    with pytest.raises(TypeError, match="no option.*colour"):
        quelm._core.stft(np.zeros(32), 100.0, window, dict(made[1]._record, colour=1), None,
                         None, None)
