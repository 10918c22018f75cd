"""The package as NumPy users meet it: one-line errors for every misuse, the time axis anywhere,
and results that know how they were made (their methods, picture and pickling)."""

import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

import quelm
from quelm import windows

FS = 1000.0


@pytest.fixture(scope="module")
def made():
    """Two tones (100 Hz, and 300 Hz at half the amplitude), their transforms, and a stack of
    three channels with time along the first axis, as soundfile reads a recording."""
    t = np.arange(1024) / FS
    low, high = np.cos(2 * np.pi * 100 * t), 0.5 * np.cos(2 * np.pi * 300 * t)
    x = low + high
    g = windows.hann(128)
    return {"x": x, "low": low, "high": high, "g": g,
            "fsst": quelm.fsst(x, FS, g), "wsst": quelm.wsst(x, FS, num_voices=16),
            "stack": np.stack([x, 2 * x, -x], axis=1)}


# Every misuse: (call, exception, the whole one-line message as a regular expression).
MISUSE = {
    "sample_rate and window swapped": (
        lambda m: quelm.fsst(m["x"], m["g"], FS), TypeError,
        r"sample_rate must be a real number, got an array of shape \(128,\)"),
    "hop a float": (lambda m: quelm.fsst(m["x"], FS, m["g"], hop=2.5), TypeError,
                    r"hop must be an integer, got 2\.5 \(float\)"),
    "keyword misspelt": (lambda m: quelm.fsst(m["x"], FS, m["g"], hopp=2), TypeError,
                         r"fsst\(\) got an unexpected keyword argument 'hopp'.*"),
    "ifsst without the band": (
        lambda m: quelm.ifsst(m["fsst"][0], m["g"], m["fsst"][1]), TypeError,
        r"ifsst\(\) takes frequencies and freqrange together \(the band form\), "
        r"got frequencies only"),
    "sample_rate a string": (lambda m: quelm.wsst(m["x"], "1000"), TypeError,
                             r"sample_rate must be a real number, got '1000' \(str\)"),
    "sample_rate a bool": (lambda m: quelm.stft(m["x"], True, m["g"]), TypeError,
                           r"sample_rate must be a real number, got True \(bool\)"),
    "threshold a list": (lambda m: quelm.fsst(m["x"], FS, m["g"], [1e-3]), TypeError,
                         r"threshold must be a real number, got \[0\.001\] \(list\)"),
    "fft_size a float": (lambda m: quelm.ifsst(m["fsst"][0], m["g"], fft_size=128.0),
                         TypeError, r"fft_size must be an integer, got 128\.0 \(float\)"),
    "padding not a string": (lambda m: quelm.cwt(m["x"], FS, padding=0), TypeError,
                             r"padding must be a string, got 0 \(int\)"),
    "wavelet a number": (lambda m: quelm.wsst(m["x"], FS, 3), TypeError,
                         r"wavelet must be a name or \('morse', gamma, beta\), got 3 \(int\)"),
    "num_voices beyond 32 bits": (lambda m: quelm.cwt(m["x"], FS, num_voices=2**40),
                                  TypeError, r"num_voices must be a 32-bit integer, got \d+"),
    "freqrange of three": (lambda m: quelm.iwsst(*m["wsst"][:2], (1, 2, 3)), TypeError,
                           r"freqrange must be a pair \(fmin, fmax\) in Hz, got \(1, 2, 3\) "
                           r"\(tuple\)"),
    "workers a float": (lambda m: quelm.ridges(*m["fsst"][:2], workers=1.0), TypeError,
                        r"workers must be an integer, got 1\.0 \(float\)"),
    "scaling not a string": (lambda m: quelm.iwsst_modes(*m["wsst"][:2], [[0]], scaling=1),
                             TypeError, r"scaling must be a string, got 1 \(int\)"),
    "threshold complex": (lambda m: quelm.fsst(m["x"], FS, m["g"], np.complex128(1)), TypeError,
                          r"threshold must be a real number, got np\.complex128\(1\+0j\) "
                          r"\(complex128\)"),
    "dtype not a type": (lambda m: quelm.stft(m["x"], FS, m["g"], dtype=3), TypeError,
                         r"dtype must be a NumPy data type, got 3 \(int\)"),
    "ridges of a stack": (lambda m: quelm.ridges(np.stack([m["fsst"][0]] * 2), m["fsst"][1]),
                          TypeError, r"spectrum must be a two-dimensional array \(rows, "
                          r"columns\), got shape \(2, 65, 1024\)"),
    "modes without a window": (lambda m: quelm.ifsst_modes(m["fsst"][0], None, [[0] * 1024]),
                               TypeError, r"window must be a one-dimensional array of numbers, "
                               r"got None"),
    "order a float": (lambda m: quelm.wsst(m["x"], FS, order=2.0), TypeError,
                      r"order must be an integer, got 2\.0 \(float\)"),
    "axis a float": (lambda m: quelm.fsst(m["x"], FS, m["g"], axis=0.0), TypeError,
                     r"axis must be an integer, got 0\.0 \(float\)"),
    "axis out of range": (lambda m: quelm.fsst(m["stack"], FS, m["g"], axis=2),
                          np.exceptions.AxisError,
                          r"axis 2 is out of bounds for a signal of 2 dimensions"),
    "inverse axis out of range": (lambda m: quelm.iwsst(*m["wsst"][:2], axis=-3),
                                  np.exceptions.AxisError,
                                  r"axis -3 is out of bounds for the rebuilt signal of 1 "
                                  r"dimension"),
    "window length zero": (lambda m: windows.hann(0), ValueError,
                           r"length must be at least 1, got 0"),
    "window length negative": (lambda m: windows.kaiser(-5), ValueError,
                               r"length must be at least 1, got -5"),
    "window length a float": (lambda m: windows.gaussian(16.0), TypeError,
                              r"length must be an integer, got 16\.0 \(float\)"),
    "window shape a string": (lambda m: windows.kaiser(16, "8"), TypeError,
                              r"beta must be a real number, got '8' \(str\)"),
    "a wsst result to ifsst": (
        lambda m: quelm.ifsst(m["wsst"], m["g"]), ValueError,
        r"spectrum is a wsst result, which ifsst cannot invert \(use iwsst, or the result's "
        r"invert\(\)\)"),
    "an fsst result to iwsst_modes": (
        lambda m: quelm.iwsst_modes(m["fsst"], m["fsst"][1], [[0]]), ValueError,
        r"spectrum is a fsst result, which iwsst_modes cannot invert .*"),
    "another window": (lambda m: quelm.ifsst(m["fsst"], windows.hamming(128)), ValueError,
                       r"window is not the one the spectrum was made with \(a window of 128 "
                       r"samples\), got an array of shape \(128,\)"),
    "other frequencies": (lambda m: quelm.iwsst(m["wsst"], m["wsst"][1] * 2), ValueError,
                          r"frequencies are not the spectrum's own frequency axis .*"),
    "another scaling": (lambda m: quelm.iwsst(m["wsst"], m["wsst"][1], scaling="amplitude"),
                        ValueError, r"scaling is 'amplitude', but the spectrum was made with "
                        r"scaling='coefficients'"),
    "another fft_size": (lambda m: quelm.ifsst(m["fsst"], m["g"], fft_size=256), ValueError,
                         r"fft_size is 256, but the spectrum was made with fft_size 128"),
    "another axis": (lambda m: quelm.ifsst(quelm.fsst(m["stack"], FS, m["g"], axis=0), m["g"]),
                     ValueError, r"axis is -1, but the spectrum's time axis is 0 .*"),
    # Values the core checks: its messages pass through.
    "hop zero": (lambda m: quelm.fsst(m["x"], FS, m["g"], hop=0), ValueError,
                 r"hop must be at least 1, got 0"),
    "unknown wavelet": (lambda m: quelm.wsst(m["x"], FS, "mexh"), ValueError,
                        r"Unknown wavelet type: mexh\. Supported: 'amor', 'morlet', 'bump', 'morse'"),
    "signal of strings": (lambda m: quelm.fsst(["a", "b"], FS, m["g"]), TypeError,
                          r"signal must hold numbers, got an array of dtype <U1"),
}


@pytest.mark.parametrize("case", MISUSE)
def test_each_misuse_is_one_line_naming_what_was_given(made, case):
    call, exception, message = MISUSE[case]
    with pytest.raises(exception) as raised:
        call(made)
    text = str(raised.value)
    assert re.fullmatch(message, text), text
    # No other error shows in the traceback above it.
    assert raised.value.__suppress_context__ or raised.value.__context__ is None


# ---------------------------------------------------------------------------------------------
# The time axis.


FORWARD = {
    "fsst": lambda x, **k: quelm.fsst(x, FS, windows.hann(32), hop=2, **k),
    "stft": lambda x, **k: quelm.stft(x, FS, windows.hann(32), fft_size=40, **k),
    "wsst": lambda x, **k: quelm.wsst(x, FS, "bump", 8, **k),
    "cwt": lambda x, **k: quelm.cwt(x, FS, num_voices=4, **k),
}


@pytest.mark.parametrize("name", FORWARD)
@pytest.mark.parametrize("axis", [0, 1, 2, -1, -2, -3])
def test_axis_is_moveaxis(name, axis):
    """A stack with time along `axis` gives the spectra of np.moveaxis(stack, axis, -1), with
    the rows at `axis` and the columns after them; the inverse gives the stack back."""
    stack = np.random.default_rng(7).standard_normal((3, 2, 96))
    stack = np.moveaxis(stack, -1, axis)
    got = FORWARD[name](stack, axis=axis)
    moved = np.moveaxis(stack, axis, -1)
    plain = FORWARD[name](moved.reshape(-1, 96))
    where = axis % 3
    spectrum = np.moveaxis(got[0], (where, where + 1), (-2, -1))
    np.testing.assert_array_equal(spectrum, plain[0].reshape(moved.shape[:-1] + plain[0].shape[-2:]))
    for a, b in zip(got[1:], plain[1:], strict=True):
        np.testing.assert_array_equal(a, b)
    assert got.axis == where
    rebuilt = got.invert()
    plain_rebuilt = plain.invert().reshape(moved.shape[:-1] + (-1,))
    np.testing.assert_array_equal(rebuilt, np.moveaxis(plain_rebuilt, -1, where))
    band = got.band(100.0, 300.0)
    np.testing.assert_array_equal(
        band, np.moveaxis(plain.band(100.0, 300.0).reshape(moved.shape[:-1] + (-1,)), -1, where))


def test_a_stereo_recording_is_two_channels_along_axis_0(made):
    """soundfile's (N, 2) with axis=0: two spectra of N columns, not N spectra of 2 samples."""
    stereo = made["stack"][:, :2]
    result = quelm.fsst(stereo, FS, made["g"], axis=0)
    assert result.spectrum.shape == (65, 1024, 2)
    np.testing.assert_array_equal(result.spectrum[..., 1], 2 * made["fsst"].spectrum)
    rebuilt = quelm.ifsst(result.spectrum, made["g"], axis=0)
    alone = quelm.ifsst(made["fsst"].spectrum, made["g"])
    np.testing.assert_allclose(rebuilt, np.stack([alone, 2 * alone], axis=1), atol=1e-12)


def test_single_channel_forms_keep_their_shapes(made):
    # Today's forms with the default axis: a single row or column is one signal.
    for form in (made["x"][None, :], made["x"][:, None]):
        np.testing.assert_array_equal(quelm.fsst(form, FS, made["g"])[0], made["fsst"][0])
    # A stack of one along another axis keeps its axis of one.
    result = quelm.fsst(made["x"][:, None], FS, made["g"], axis=0)
    assert result.spectrum.shape == (65, 1024, 1)
    np.testing.assert_array_equal(result.spectrum[..., 0], made["fsst"][0])
    assert result.invert().shape == (1024, 1)


# ---------------------------------------------------------------------------------------------
# Results.


def test_results_unpack_and_carry_their_settings(made):
    fsst, wsst, cwt = made["fsst"], made["wsst"], quelm.cwt(made["x"], FS, hop=4)
    spectrum, frequencies, times = fsst
    assert isinstance(fsst, tuple) and len(fsst) == 3 and len(cwt) == 4
    assert spectrum is fsst.spectrum and frequencies is fsst.frequencies and times is fsst.times
    assert cwt.scales is cwt[3]
    assert (fsst.kind, fsst.sample_rate, fsst.hop, fsst.fft_size, fsst.wavelet, fsst.scaling) == (
        "fsst", FS, 1, 128, None, None)
    np.testing.assert_array_equal(fsst.window, made["g"])
    assert (wsst.kind, wsst.wavelet, wsst.num_voices, wsst.scaling, wsst.window) == (
        "wsst", "amor", 16, "coefficients", None)
    assert (cwt.kind, cwt.hop, cwt.padding) == ("cwt", 4, "periodic")
    assert (fsst.order, quelm.wsst(made["x"], FS, num_voices=8, order=2).order) == (1, 2)
    # Its repr says what it is without printing the arrays.
    assert repr(fsst) == ("TransformResult(kind='fsst', spectrum=<complex128 (65, 1024)>, "
                          "sample_rate=1000.0, window=<128 samples>, fft_size=128, hop=1, axis=0)")
    # The window is the result's own: changing the caller's changes nothing.
    g = windows.hann(128)
    result = quelm.fsst(made["x"], FS, g)
    g[:] = 0
    np.testing.assert_array_equal(result.window, made["g"])


def test_methods_are_the_free_functions(made):
    x, g = made["x"], made["g"]
    fsst, wsst = made["fsst"], made["wsst"]
    spectrum, frequencies, _ = fsst
    np.testing.assert_array_equal(fsst.invert(), quelm.ifsst(spectrum, g))
    np.testing.assert_array_equal(fsst.band(250, 350),
                                  quelm.ifsst(spectrum, g, frequencies, (250, 350)))
    ridges = fsst.ridges(1.0, 2)
    rows, hz = ridges
    # The result's own sample rate and hop give the frequencies finer than a row.
    assert isinstance(ridges, quelm.Ridges) and ridges.frequencies is hz
    for want in (quelm.ridges(spectrum, frequencies, 1.0, 2, sample_rate=FS, hop=fsst.hop),
                 quelm.ridges(fsst, frequencies, 1.0, 2)):
        np.testing.assert_array_equal(rows, want.rows)
        np.testing.assert_array_equal(hz, want.frequencies)
    np.testing.assert_array_equal(quelm.ridges(spectrum, frequencies, 1.0, 2).frequencies,
                                  frequencies[rows])
    np.testing.assert_array_equal(fsst.modes(rows), quelm.ifsst_modes(spectrum, g, rows))
    np.testing.assert_array_equal(fsst.modes((rows, hz), 2),
                                  quelm.ifsst_modes(spectrum, g, rows, 2))
    w_spectrum, w_frequencies, _ = wsst
    np.testing.assert_array_equal(wsst.invert(), quelm.iwsst(w_spectrum, w_frequencies))
    np.testing.assert_array_equal(wsst.band(50, 150),
                                  quelm.iwsst(w_spectrum, w_frequencies, (50, 150)))
    rows, _ = wsst.ridges(num_ridges=2)
    np.testing.assert_array_equal(wsst.modes(rows),
                                  quelm.iwsst_modes(w_spectrum, w_frequencies, rows))
    # The settings are used: another fft_size, another scaling.
    fine = quelm.fsst(x, FS, g, fft_size=200)
    np.testing.assert_array_equal(fine.invert(), quelm.ifsst(fine[0], g, fft_size=200))
    cut = quelm.fsst(x, FS, g, freqrange=(200, 400), fft_size=200)
    np.testing.assert_array_equal(cut.invert(), quelm.ifsst(cut[0], g, cut[1], (200, 400),
                                                            fft_size=200))
    amplitude = quelm.wsst(x, FS, scaling="amplitude")
    np.testing.assert_array_equal(amplitude.invert(),
                                  quelm.iwsst(*amplitude[:2], scaling="amplitude"))
    # And the physics: the band holds the 300 Hz tone; every kind rebuilds the signal.
    inner = slice(128, -128)
    np.testing.assert_allclose(fsst.band(250, 350)[inner], made["high"][inner], atol=1e-3)
    np.testing.assert_allclose(quelm.stft(x, FS, g).invert(), x, atol=1e-12)
    for result in (wsst, quelm.cwt(x, FS)):
        assert np.abs(result.invert() - x)[inner].max() < 0.05


def test_free_functions_take_a_result_they_can_check(made):
    fsst, wsst, g = made["fsst"], made["wsst"], made["g"]
    np.testing.assert_array_equal(quelm.ifsst(fsst, g), fsst.invert())
    np.testing.assert_array_equal(quelm.ifsst(fsst, g, fsst.frequencies, (250, 350)),
                                  fsst.band(250, 350))
    np.testing.assert_array_equal(quelm.iwsst(wsst, wsst.frequencies), wsst.invert())
    rows, _ = quelm.ridges(fsst, fsst.frequencies)
    np.testing.assert_array_equal(rows, fsst.ridges()[0])
    # A result brings its frequencies, so ridges needs none (a stack's are found channel by
    # channel, as the result's own method finds them).
    for result in (fsst, wsst, quelm.fsst(made["stack"], FS, g, axis=0)):
        for got, want in zip(quelm.ridges(result, penalty=1.0, num_ridges=2),
                             result.ridges(1.0, 2), strict=True):
            np.testing.assert_array_equal(got, want)
    with pytest.raises(ValueError, match="frequencies are not the spectrum's own"):
        quelm.ridges(fsst, wsst.frequencies)
    with pytest.raises(TypeError, match=r"ridges\(\) needs the frequencies of a spectrum "):
        quelm.ridges(fsst.spectrum)


def test_a_band_is_a_pair_everywhere(made):
    fsst, wsst = made["fsst"], made["wsst"]
    for result in (fsst, wsst):
        np.testing.assert_array_equal(result.band((250, 350)), result.band(250, 350))
        np.testing.assert_array_equal(result.band([250, 350]),
                                      result.transform.band(result, (250, 350)))
    with pytest.raises(TypeError, match=r"freqrange must be a pair \(fmin, fmax\) in Hz, got "
                                        r"250 \(int\)"):
        fsst.band(250)
    with pytest.raises(TypeError, match=r"fmin must be a real number, got \(1, 2\) \(tuple\)"):
        fsst.band((1, 2), 3)


@pytest.mark.parametrize("kind", ["fsst", "wsst"])
def test_ridges_in_a_band_are_rows_of_the_whole_axis(made, kind):
    result = made[kind]
    rows, hz = result.ridges(1.0, band=(250, 350))
    inside = np.flatnonzero((result.frequencies >= 250) & (result.frequencies <= 350))
    assert rows.min() >= inside[0] and rows.max() <= inside[-1]
    # A result's ridges have frequencies finer than a row: those of the band's own call.
    _, fine = quelm.ridges(result.spectrum, result.frequencies, 1.0, band=(250, 350),
                           sample_rate=result.sample_rate, hop=result.hop)
    np.testing.assert_array_equal(hz, fine)
    assert abs(np.median(hz) - 300) < 1  # the quieter tone, which the whole axis would miss
    assert abs(np.median(result.ridges(1.0)[1]) - 100) < 10
    # The ridges of the band's rows alone, placed on the whole axis.
    cut = result.spectrum[inside[0]:inside[-1] + 1]
    alone, _ = quelm.ridges(cut, result.frequencies[inside], 1.0)
    np.testing.assert_array_equal(rows, alone + inside[0])
    np.testing.assert_array_equal(quelm.ridges(result, penalty=1.0, band=(250, 350))[0], rows)
    np.testing.assert_array_equal(
        quelm.ridges(result.spectrum, result.frequencies, 1.0, band=(250, 350))[0], rows)
    # Modes along them rebuild the band's tone.
    mode = result.modes((rows, hz))[0]
    assert np.abs(mode - made["high"])[128:-128].max() < 0.05
    with pytest.raises(ValueError, match=r"band \(600, 700\) Hz holds none of the "
                                         r"spectrum's rows"):
        result.ridges(band=(600, 700))
    with pytest.raises(ValueError, match=r"band must be \(fmin, fmax\) with fmin <= fmax"):
        result.ridges(band=(300, 200))
    with pytest.raises(TypeError, match=r"band must be a pair \(fmin, fmax\) in Hz"):
        result.ridges(band=300)


def test_ridges_in_a_band_of_a_stack(made):
    stack = quelm.wsst(made["stack"], FS, num_voices=16, axis=0)
    rows, hz = stack.ridges(band=(250, 350))
    assert rows.shape == (3, 1, 1024)
    for channel in range(3):
        np.testing.assert_array_equal(rows[channel], made["wsst"].ridges(band=(250, 350))[0])


@pytest.mark.parametrize("kind", ["fsst", "stft"])
def test_modes_of_a_result_made_with_freqrange(made, kind):
    """Rows cut to a band lie where their frequencies say on the whole grid: the modes along
    them are those of the whole spectrum along the same rows, bit for bit."""
    transform = getattr(quelm, kind)
    whole = transform(made["x"], FS, made["g"])
    cut = transform(made["x"], FS, made["g"], freqrange=(50, 400))
    offset = int(np.flatnonzero(whole.frequencies == cut.frequencies[0])[0])
    rows, _ = cut.ridges(1.0, 2)
    np.testing.assert_array_equal(cut.modes(rows), whole.modes(rows + offset))
    np.testing.assert_array_equal(cut.modes(rows[0], 2), whole.modes(rows[0] + offset, 2))
    np.testing.assert_array_equal(quelm.ifsst_modes(cut, made["g"], rows), cut.modes(rows))
    single = transform(made["x"], FS, made["g"], freqrange=(50, 400), dtype=np.complex64)
    modes = single.modes(rows)
    assert modes.dtype == np.float32
    np.testing.assert_array_equal(
        modes, transform(made["x"], FS, made["g"], dtype=np.complex64).modes(rows + offset))
    # The core's checks, in the same words.
    with pytest.raises(ValueError, match=r"ridge_rows\[0, 3\] is 45, outside the spectrum's "
                                         r"rows 0 to 44"):
        bad = rows.copy()
        bad[0, 3] = 45
        cut.modes(bad)
    with pytest.raises(TypeError, match="ridge_rows must hold integers"):
        cut.modes(rows.astype(float))
    # A spectrum array without its result: the advice names what rebuilds its modes.
    with pytest.raises(ValueError, match=r"spectrum has 45 rows but 65 are needed .*; for a "
                                         r"spectrum made with freqrange, call "
                                         r"modes\(ridge_rows\) on the result that made it"):
        quelm.ifsst_modes(cut.spectrum, made["g"], rows)


def test_modes_of_a_lazy_result_made_with_freqrange(made):
    da = pytest.importorskip("dask.array")
    eager = quelm.fsst(made["x"], FS, made["g"], freqrange=(50, 400))
    lazy = quelm.fsst(da.from_array(made["x"], chunks=300), FS, made["g"], freqrange=(50, 400))
    rows, _ = eager.ridges(1.0, 2)
    np.testing.assert_array_equal(lazy.modes(rows).compute(), eager.modes(rows))


def test_modes_take_rows_in_every_form_ridges_gives_them(made):
    fsst = made["fsst"]
    rows, hz = fsst.ridges(1.0, 2)
    both = fsst.modes(rows)
    assert both.shape == (2, 1024)
    # The pair ridges returns; the ridges' rows as a tuple or a list of one ridge each.
    for given in ((rows, hz), (rows[0], rows[1]), [rows[0], rows[1]], tuple(rows)):
        np.testing.assert_array_equal(fsst.modes(given), both)
    np.testing.assert_array_equal(fsst.modes((rows[:1], hz[:1])), both[:1])
    np.testing.assert_array_equal(fsst.modes((rows[0], hz[0])), both[0])
    np.testing.assert_array_equal(fsst.modes((rows[1],)), both[1:])


def test_an_empty_stack_gives_empty_results(made):
    for empty in (quelm.fsst(np.zeros((0, 1024)), FS, made["g"]),
                  quelm.wsst(np.zeros((1024, 0)), FS, num_voices=8, axis=0)):
        rows, hz = empty.ridges(num_ridges=2)
        assert (rows.shape, rows.dtype, hz.shape, hz.dtype) == (
            (0, 2, 1024), np.int64, (0, 2, 1024), np.float64)
        assert empty.modes((rows, hz)).shape == (0, 2, 1024)
        assert empty.modes(np.zeros((2, 1024), np.int64)).shape == (0, 2, 1024)
        assert quelm.ridges(empty, band=(10, 400))[0].shape == (0, 1, 1024)
        assert empty.invert().shape in ((0, 1024), (1024, 0))


def test_extent_spans_the_cells_edges(made):
    left, right, bottom, top = made["fsst"].extent
    assert (left, right) == pytest.approx((-0.5 / FS, 1023.5 / FS))
    assert (bottom, top) == pytest.approx((-FS / 256, FS / 2 + FS / 256))
    hopped = quelm.fsst(made["x"], FS, made["g"], hop=4)
    assert hopped.extent[:2] == pytest.approx((-2 / FS, (1020 + 2) / FS))
    frequencies = made["wsst"].frequencies
    ratio = frequencies[1] / frequencies[0]
    assert made["wsst"].extent[2:] == pytest.approx(
        (frequencies[0] / np.sqrt(ratio), frequencies[-1] * np.sqrt(ratio)))


def test_results_pickle_with_their_settings(made):
    stack = quelm.wsst(made["stack"], FS, num_voices=8, hop=2, axis=0, scaling="amplitude")
    for result in (made["fsst"], stack, quelm.cwt(made["x"], FS, num_voices=4)):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            again = pickle.loads(pickle.dumps(result, protocol=protocol))
            assert type(again) is quelm.TransformResult and len(again) == len(result)
            for a, b in zip(again, result, strict=True):
                np.testing.assert_array_equal(a, b)
            for name, value in result.settings().items():
                np.testing.assert_array_equal(getattr(again, name), value)
            np.testing.assert_array_equal(again.invert(), result.invert())


# ---------------------------------------------------------------------------------------------
# Pictures.


def agg_axes(count=1, size=(6.4, 4.8)):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=size)
    FigureCanvasAgg(figure)
    return figure, figure.subplots(1, count) if count > 1 else figure.subplots()


EVERY_CELL = (10**9, 10**9)  # max_cells that draws every cell of these spectra


def test_plot_draws_the_magnitude_with_agg(made):
    figure, (fourier, wavelet, linear) = agg_axes(3)
    rows, hz = made["fsst"].ridges(num_ridges=2, penalty=1.0)
    picture = made["fsst"].plot(fourier, ridges=(rows, hz), max_cells=EVERY_CELL)
    magnitude = np.abs(made["fsst"].spectrum)
    expected = 20 * np.log10(np.maximum(magnitude / magnitude.max(), 1e-3))
    np.testing.assert_allclose(picture.get_array(), expected, atol=1e-9)
    assert picture.get_clim() == (-60.0, 0.0) and fourier.get_yscale() == "linear"
    # The image spans the cells' edges, as the result's extent says.
    np.testing.assert_allclose(picture.get_extent(), made["fsst"].extent)
    assert len(fourier.lines) == 2
    np.testing.assert_array_equal(fourier.lines[0].get_ydata(), hz[0])
    made["wsst"].plot(wavelet, max_cells=EVERY_CELL)
    assert wavelet.get_yscale() == "log"
    flat = made["fsst"].plot(linear, scale="linear", max_cells=EVERY_CELL)
    np.testing.assert_allclose(flat.get_array(), magnitude)
    # A stack: one channel at a time.
    stack = quelm.fsst(made["stack"], FS, made["g"], axis=0)
    with pytest.raises(ValueError, match="channel must pick one spectrum"):
        stack.plot(linear)
    picked = stack.plot(linear, channel=1, scale="linear", max_cells=EVERY_CELL)
    np.testing.assert_allclose(picked.get_array(), 2 * magnitude)
    figure.canvas.draw()


def test_plot_draws_no_more_cells_than_pixels_and_keeps_a_thin_ridge():
    """A long spectrum is drawn as blocks of cells, each its block's largest magnitude: a tone
    on one row, 50 dB below a louder one, stays on the picture at its own level."""
    fs, n = 8000.0, 60_000
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * 1000 * t) + 10**(-50 / 20) * np.cos(2 * np.pi * 3000 * t)
    result = quelm.fsst(x, fs, windows.hann(512))
    figure, ax = agg_axes(size=(4, 3))
    picture = result.plot(ax)
    box = ax.get_window_extent()
    drawn = picture.get_array()
    assert drawn.shape[1] <= np.ceil(box.width) and drawn.shape[0] <= np.ceil(box.height)
    # Each drawn column holds whole blocks of columns: its values are their largest.
    block = -(-n // int(np.ceil(box.width)))
    magnitude = np.abs(result.spectrum)
    peak = magnitude.max()
    row_block = -(-magnitude.shape[0] // int(np.ceil(box.height)))
    expected = magnitude[:, :block].max(axis=1)
    expected = np.array([expected[k:k + row_block].max()
                         for k in range(0, expected.size, row_block)])
    np.testing.assert_allclose(drawn[:, 0], 20 * np.log10(np.maximum(expected / peak, 1e-3)),
                               atol=1e-9)
    # The quiet tone: on its row, about 50 dB down in every column of the picture's interior.
    quiet = int(np.argmin(np.abs(result.frequencies - 3000))) // row_block
    assert np.abs(drawn[quiet, 2:-2] + 50).max() < 1.0
    # The picture covers the spectrum's cells exactly.
    assert ax.get_xlim() == pytest.approx(result.extent[:2])
    assert ax.get_ylim() == pytest.approx(result.extent[2:])
    figure.canvas.draw()


def test_plot_takes_frequency_limits_a_colorbar_and_titles_itself(made):
    figure, (left, right) = agg_axes(2)
    fsst = made["fsst"]
    picture = fsst.plot(left, fmin=150, fmax=400, colorbar=True, max_cells=EVERY_CELL)
    inside = (fsst.frequencies >= 150) & (fsst.frequencies <= 400)
    assert picture.get_array().shape == (inside.sum(), fsst.spectrum.shape[1])
    # dB below the strongest cell drawn: the 300 Hz tone is the peak of this band.
    assert picture.get_array().max() == 0.0
    step = fsst.frequencies[1] - fsst.frequencies[0]
    assert left.get_ylim() == pytest.approx((fsst.frequencies[inside][0] - step / 2,
                                             fsst.frequencies[inside][-1] + step / 2))
    assert len(figure.axes) == 3 and figure.axes[-1].get_ylabel() == "dB below the peak"
    assert left.get_title() == "fsst, hann(128), fs 1 kHz"
    wavelet = made["wsst"].plot(right, fmin=50, title="mine")
    assert right.get_title() == "mine" and right.get_ylim()[0] > 45
    assert isinstance(wavelet.get_array(), np.ndarray)
    hopped = quelm.fsst(made["x"], 16000.0, windows.kaiser(100), hop=4, fft_size=256)
    hopped.plot(left)
    assert left.get_title() == "fsst, kaiser(100), fft 256, fs 16 kHz, hop 4"
    morse = quelm.cwt(made["x"], 44100.0, ("morse", 3, 60), num_voices=8)
    morse.plot(right)
    assert right.get_title() == "cwt, morse(3, 60), 8 voices, fs 44.1 kHz"
    with pytest.raises(ValueError, match="no row lies between fmin=600 and fmax=700 Hz"):
        fsst.plot(left, fmin=600, fmax=700)
    with pytest.raises(ValueError, match="fmin must not be above fmax"):
        fsst.plot(left, fmin=300, fmax=200)
    figure.canvas.draw()


@pytest.mark.parametrize("transform", [
    lambda x: quelm.wsst(x, FS),
    lambda x: quelm.wsst(x, FS, "bump", 16),
    lambda x: quelm.cwt(x, FS),
    lambda x: quelm.wsst(x, FS, scaling="amplitude"),
], ids=["wsst", "wsst bump", "cwt", "wsst amplitude"])
def test_wavelet_pictures_compare_rows_as_amplitudes(transform):
    """Two tones of one amplitude are drawn equally bright whatever their frequencies: a
    coefficient-scaled row holds the amplitude times a factor that falls as 1/sqrt(f), which
    the picture divides out (the wavelet inverse's own row weight)."""
    t = np.arange(8192) / FS
    result = transform(np.cos(2 * np.pi * 15 * t) + np.cos(2 * np.pi * 240 * t))
    figure, ax = agg_axes()

    def brightness(**options):
        drawn = np.asarray(result.plot(ax, max_cells=EVERY_CELL, **options).get_array())
        drawn = drawn.reshape(len(result.frequencies), -1)[:, 2048:-2048]
        near = [np.abs(np.log(result.frequencies / f)) < 0.2 for f in (15, 240)]
        return [drawn[rows].max() for rows in near]

    low, high = brightness()
    assert abs(low - high) < 0.5  # dB
    if result.scaling == "coefficients":
        low, high = brightness(amplitudes=False)  # the coefficients as they are: 12 dB apart
        assert low - high > 10
    if result.kind == "wsst":  # amplitudes, as the amplitude scaling gives them
        low, high = brightness(scale="linear")
        assert low == pytest.approx(1.0, abs=0.05) and high == pytest.approx(1.0, abs=0.05)


def test_a_lazy_result_draws_the_same_picture(made):
    """A Dask spectrum is read a chunk at a time, each chunk once."""
    da = pytest.importorskip("dask.array")
    figure, (left, right) = agg_axes(2)
    eager = quelm.fsst(made["x"], FS, made["g"])
    lazy = quelm.fsst(da.from_array(made["x"], chunks=300), FS, made["g"])
    np.testing.assert_array_equal(lazy.plot(left, fmin=50).get_array(),
                                  eager.plot(right, fmin=50).get_array())


def test_plot_of_nothing_says_so(made):
    figure, ax = agg_axes()
    empty = quelm.fsst(np.zeros((0, 1024)), FS, made["g"])
    with pytest.raises(ValueError, match=r"the stack of shape \(0,\) holds no spectrum to draw"):
        empty.plot(ax)
    short = quelm.fsst(np.zeros(0), FS, made["g"])
    with pytest.raises(ValueError, match="there is nothing to draw: .* has no columns"):
        short.plot(ax)


def test_matplotlib_is_imported_only_to_plot():
    script = ("import sys, numpy as np, quelm\n"
              "r = quelm.fsst(np.ones(64), 1.0, quelm.windows.hann(16))\n"
              "r.invert(); r.band(0, 0.1); r.ridges(); r.extent\n"
              "print('matplotlib' in sys.modules)\n")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True)
    assert run.stdout.strip() == "False"


def test_a_lazy_stereo_recording_along_axis_0(made):
    """A Dask signal gives a result of lazy arrays, with the same axis and methods."""
    da = pytest.importorskip("dask.array")
    stereo = made["stack"][:, :2]
    lazy = quelm.fsst(da.from_array(stereo, chunks=(300, -1)), FS, made["g"], axis=0)
    eager = quelm.fsst(stereo, FS, made["g"], axis=0)
    assert isinstance(lazy.spectrum, da.Array) and lazy.axis == eager.axis == 0
    np.testing.assert_array_equal(lazy.spectrum.compute(), eager.spectrum)
    np.testing.assert_array_equal(lazy.invert().compute(), eager.invert())
    np.testing.assert_array_equal(lazy.band(250, 350).compute(), eager.band(250, 350))
