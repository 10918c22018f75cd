"""Stacks of channels, (C, N) in and (C, rows, columns) out, and the inverses reading spectra of
every layout: each channel's result is bit-identical to a call on that channel alone."""

import numpy as np
import pytest

import quelm
from quelm import windows

FS = 500.0
WINDOW = windows.hann(64)


def stack(channels, n, seed=0):
    generator = np.random.default_rng(seed)
    t = np.arange(n) / FS
    rows = [np.cos(2 * np.pi * (20 + 15 * c) * t) + 0.2 * generator.standard_normal(n)
            for c in range(channels)]
    return np.array(rows).reshape(channels, n)


FORWARD = {
    "fsst": lambda x, **o: quelm.fsst(x, FS, WINDOW, **o),
    "stft": lambda x, **o: quelm.stft(x, FS, WINDOW, **o),
    "wsst": lambda x, **o: quelm.wsst(x, FS, num_voices=8, **o),
    "cwt": lambda x, **o: quelm.cwt(x, FS, num_voices=8, **o),
}
OPTIONS = [{}, {"workers": 2}, {"workers": -1, "hop": 3, "padding": "reflect"},
           {"workers": 3, "freqrange": (10.0, 120.0), "dtype": np.complex64}]


@pytest.mark.parametrize("options", OPTIONS, ids=["plain", "workers 2", "hop", "band"])
@pytest.mark.parametrize("name", FORWARD)
def test_each_channel_is_the_transform_of_that_channel(name, options):
    transform = FORWARD[name]
    x = stack(5, 300)
    results = transform(x, **options)
    spectra = results[0]
    alone = [transform(x[c], **options) for c in range(5)]
    assert spectra.shape == (5,) + alone[0][0].shape
    assert spectra.dtype == alone[0][0].dtype
    for c in range(5):
        np.testing.assert_array_equal(spectra[c], alone[c][0])
        assert spectra[c].flags.f_contiguous
    for axis, want in zip(results[1:], alone[0][1:]):  # frequencies, times (and scales)
        np.testing.assert_array_equal(axis, want)


def test_inverses_of_a_stack_are_the_inverses_of_each_channel():
    x = stack(4, 400)
    S, f, _ = quelm.fsst(x, FS, WINDOW)
    W, wf, _ = quelm.wsst(x, FS, num_voices=8)
    for workers in (1, 2, -1):
        whole = quelm.ifsst(S, WINDOW, workers=workers)
        band = quelm.ifsst(S, WINDOW, f, (10, 60), workers=workers)
        w_whole = quelm.iwsst(W, wf, workers=workers)
        w_band = quelm.iwsst(W, wf, (10, 60), workers=workers)
        assert whole.shape == band.shape == w_whole.shape == w_band.shape == (4, 400)
        for c in range(4):
            np.testing.assert_array_equal(whole[c], quelm.ifsst(S[c], WINDOW))
            np.testing.assert_array_equal(band[c], quelm.ifsst(S[c], WINDOW, f, (10, 60)))
            np.testing.assert_array_equal(w_whole[c], quelm.iwsst(W[c], wf))
            np.testing.assert_array_equal(w_band[c], quelm.iwsst(W[c], wf, (10, 60)))


def test_single_rows_and_columns_stay_one_signal():
    x = stack(1, 200)
    one = quelm.fsst(x[0], FS, WINDOW)[0]
    for form in (x, x.T, x.T.copy(), x[0].tolist()):
        result = quelm.fsst(form, FS, WINDOW)[0]
        assert result.shape == one.shape
        np.testing.assert_array_equal(result, one)


@pytest.mark.parametrize("name", FORWARD)
def test_empty_stacks(name):
    transform = FORWARD[name]
    none = transform(np.zeros((0, 50)))
    rows = transform(np.zeros(50))[0].shape[0]
    assert none[0].shape == (0, rows, 50)
    empty = transform(np.zeros((3, 0)))
    assert empty[0].shape[0] == 3 and empty[0].shape[2] == 0
    assert none[0].dtype == np.complex128


def test_channels_of_a_strided_or_converted_stack():
    x = stack(3, 256)
    want = quelm.wsst(x, FS, num_voices=8)[0]
    for form in (np.asfortranarray(x), x[:, ::-1].copy()[:, ::-1], x.astype(np.float32),
                 np.repeat(x, 2, axis=1)[:, ::2]):
        got = quelm.wsst(form, FS, num_voices=8)[0]
        if form.dtype == np.float32:
            want_here = quelm.wsst(x.astype(np.float32).astype(float), FS, num_voices=8)[0]
            np.testing.assert_array_equal(got, want_here)
        else:
            np.testing.assert_array_equal(got, want)


# Layouts of a spectrum argument: (name, make from the (C, R, N) stack of Fortran channels).
LAYOUTS = {
    "as returned": lambda s: s,
    "C order": np.ascontiguousarray,
    "rows of a taller spectrum": lambda s: np.concatenate([s, s], axis=1)[:, : s.shape[1]],
    "every other column": lambda s: np.repeat(s, 2, axis=2)[:, :, ::2],
    "columns reversed twice": lambda s: s[:, :, ::-1].copy()[:, :, ::-1],
    "complex64": lambda s: s.astype(np.complex64),
    "float64": lambda s: s.real.copy(),
    "float32": lambda s: s.real.astype(np.float32),
    "big-endian": lambda s: s.astype(">c16"),
    "channels last": lambda s: np.moveaxis(np.moveaxis(s, 0, 2).copy(), 2, 0),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_inverses_read_every_layout_as_its_values(layout):
    x = stack(3, 300)
    S, f, _ = quelm.fsst(x, FS, WINDOW)
    W, wf, _ = quelm.wsst(x, FS, num_voices=8)
    make = LAYOUTS[layout]
    band = (15.0, 80.0)
    for spectrum, inverse, band_inverse in [
        (S, lambda s: quelm.ifsst(s, WINDOW), lambda s: quelm.ifsst(s, WINDOW, f, band)),
        (W, lambda s: quelm.iwsst(s, wf), lambda s: quelm.iwsst(s, wf, band)),
    ]:
        given = make(spectrum)
        # The values the inverse must see, as a stack of Fortran channels of its precision:
        # complex64 and float32 spectra are rebuilt in float32.
        single = given.dtype in (np.complex64, np.float32)
        seen = np.stack([np.asfortranarray(channel, dtype=np.complex64 if single else complex)
                         for channel in given])
        for call in (inverse, band_inverse):
            got = call(given)
            np.testing.assert_array_equal(got, call(seen))
            for c in range(3):  # one channel, as a 2-D spectrum of the same layout
                np.testing.assert_array_equal(got[c], call(given[c]))


def test_large_blocks_of_columns_convert_in_pieces():
    """A converted spectrum is read a block of columns at a time; the blocks join seamlessly."""
    n = 70000
    x = np.cos(2 * np.pi * 60 * np.arange(n) / FS)
    S, f, _ = quelm.fsst(x, FS, WINDOW, dtype=np.complex64)
    assert S.shape[0] * n > 2 ** 18  # more than one block
    # Read in place (Fortran order) against converted a block at a time (C order).
    blocks = np.ascontiguousarray(S)
    np.testing.assert_array_equal(quelm.ifsst(S, WINDOW), quelm.ifsst(blocks, WINDOW))
    np.testing.assert_array_equal(quelm.ifsst(S, WINDOW, f, (50, 70)),
                                  quelm.ifsst(blocks, WINDOW, f, (50, 70)))


def peak_growth(call):
    """How far the process's peak resident memory rises during call(), in bytes (Linux)."""
    try:
        with open("/proc/self/clear_refs", "w") as file:
            file.write("5")  # resets the peak to the current resident size
    except OSError:
        pytest.skip("the peak resident size cannot be reset here")

    def peak():
        with open("/proc/self/status") as file:
            line = next(line for line in file if line.startswith("VmHWM:"))
        return int(line.split()[1]) * 1024

    def resident():
        with open("/proc/self/status") as file:
            line = next(line for line in file if line.startswith("VmRSS:"))
        return int(line.split()[1]) * 1024

    before = resident()
    call()
    return peak() - before


def test_inverses_read_spectra_in_place_or_a_block_at_a_time():
    """A complex128 spectrum as fsst returns it is read where it lies, and a complex64 one a
    block of columns at a time: neither call holds a copy of the spectrum (128 MB here)."""
    n = 2 ** 17
    x = np.cos(2 * np.pi * 60 * np.arange(n) / FS)
    S, f, _ = quelm.fsst(x, FS, windows.hann(128))
    assert S.nbytes > 2 ** 27
    single = S.astype(np.complex64)
    for call in (lambda: quelm.ifsst(S, windows.hann(128)),
                 lambda: quelm.ifsst(S, windows.hann(128), f, (50, 70)),
                 lambda: quelm.ifsst(single, windows.hann(128)),
                 lambda: quelm.ifsst(single, windows.hann(128), f, (50, 70))):
        call()  # plans and first-touch pages outside the measurement
        assert peak_growth(call) < 24 * 2 ** 20


def test_band_inverse_of_a_stack_made_with_a_frequency_range():
    x = stack(3, 500)
    part, pf, _ = quelm.fsst(x, FS, WINDOW, freqrange=(10.0, 80.0), dtype=np.complex64)
    whole, f, _ = quelm.fsst(x, FS, WINDOW, dtype=np.complex64)
    got = quelm.ifsst(part, WINDOW, pf, (30.0, 60.0), workers=2)
    for c in range(3):
        np.testing.assert_array_equal(got[c], quelm.ifsst(part[c], WINDOW, pf, (30.0, 60.0)))
        want = quelm.ifsst(whole[c], WINDOW, f, (30.0, 60.0))
        np.testing.assert_allclose(got[c], want, rtol=0, atol=1e-6 * np.abs(want).max())


def test_default_threshold_follows_each_channels_own_peak():
    """A quiet channel beside a loud one keeps its cells, as it would alone."""
    x = stack(2, 400)
    x[1] *= 1e-9
    for transform in (FORWARD["fsst"], FORWARD["wsst"]):
        spectra = transform(x)[0]
        np.testing.assert_array_equal(spectra[1], transform(x[1])[0])
        assert np.count_nonzero(spectra[1]) > 0.5 * np.count_nonzero(spectra[0])
