"""Single precision and results written where the caller wants them: complex64 computed in
float32 against complex128, ridges on both, and ``out=`` on every forward transform and inverse."""

import numpy as np
import pytest

import quelm
from quelm import windows

FS = 1000.0
WINDOW = windows.hann(64)


def chirps(n, channels=None):
    t = np.arange(n) / FS
    x = np.cos(2 * np.pi * (80 * t + 60 * t ** 2)) + 0.6 * np.cos(2 * np.pi * 330 * t)
    if channels is None:
        return x
    return np.stack([x * (c + 1) + 0.1 * np.sin(0.3 * c * np.arange(n)) for c in range(channels)])


FORWARD = {
    "fsst": lambda x, **k: quelm.fsst(x, FS, WINDOW, **k),
    "stft": lambda x, **k: quelm.stft(x, FS, WINDOW, hop=2, **k),
    "wsst": lambda x, **k: quelm.wsst(x, FS, num_voices=8, **k),
    "cwt": lambda x, **k: quelm.cwt(x, FS, num_voices=8, freqrange=(50, 400), **k),
}


RIDGE_TRANSFORMS = {
    "fsst": (FORWARD["fsst"], lambda S, f, rows: quelm.ifsst_modes(S, WINDOW, rows)),
    "wsst": (FORWARD["wsst"], lambda S, f, rows: quelm.iwsst_modes(S, f, rows)),
}


@pytest.mark.parametrize("lazy", [False, True], ids=["numpy", "dask"])
@pytest.mark.parametrize("name", RIDGE_TRANSFORMS)
def test_ridges_and_modes_of_a_complex64_spectrum(name, lazy):
    """A complex64 spectrum's ridges follow complex128's rows on two clear components, and its
    modes come back float32: within float rounding of the same sums in double, and close to
    complex128's modes; a dask spectrum gives the same, its lazy modes already float32."""
    # Two components that stay apart: a slow chirp from 60 Hz and a tone at 330 Hz.
    t = np.arange(3000) / FS
    x = np.cos(2 * np.pi * (60 * t + 10 * t ** 2)) + 0.6 * np.cos(2 * np.pi * 330 * t)
    transform, modes_of = RIDGE_TRANSFORMS[name]
    double, f, _ = transform(x)
    single = transform(x, dtype=np.complex64)[0]
    rows, hertz = quelm.ridges(double, f, penalty=0.5, num_ridges=2)
    want = modes_of(double, f, rows)
    # The same float cells summed in double: what single precision may lose is its own sums.
    summed_in_double = modes_of(single.astype(np.complex128), f, rows)
    if lazy:
        da = pytest.importorskip("dask.array")
        single = da.from_array(single, chunks=(-1, 700))
    single_rows, single_hertz = quelm.ridges(single, f, penalty=0.5, num_ridges=2)
    modes = modes_of(single, f, rows)
    assert modes.dtype == np.float32 and modes.shape == rows.shape
    if lazy:
        single_rows, single_hertz, modes = (a.compute()
                                            for a in (single_rows, single_hertz, modes))
        assert modes.dtype == np.float32
    np.testing.assert_array_equal(single_rows, rows)
    np.testing.assert_array_equal(single_hertz, hertz)
    peak = np.abs(want).max()
    np.testing.assert_allclose(modes, summed_in_double, rtol=0, atol=2e-6 * peak)
    np.testing.assert_allclose(modes, want, rtol=0, atol=3e-4 * peak)  # 70 dB
    if not lazy:
        result = transform(x, dtype=np.complex64)
        np.testing.assert_array_equal(result.ridges(0.5, 2)[0], rows)
        assert result.modes(rows).dtype == np.float32


@pytest.mark.parametrize("name", FORWARD)
@pytest.mark.parametrize("dtype", [np.complex128, np.complex64])
def test_out_is_written_in_place(name, dtype, tmp_path):
    """A memmap, a block of a larger Fortran array, and a stack's (C, T, rows) C-ordered array
    seen as (C, rows, T) are written without a temporary and returned, equal to the result."""
    transform = FORWARD[name]
    x = chirps(900)
    want, f, t = transform(x, dtype=dtype)[:3]
    mapped = np.lib.format.open_memmap(tmp_path / "s.npy", mode="w+", dtype=dtype,
                                       shape=want.shape, fortran_order=True)
    got = transform(x, dtype=dtype, out=mapped)
    assert got[0] is mapped
    np.testing.assert_array_equal(mapped, want)
    np.testing.assert_array_equal(got[1], f)

    larger = np.full((want.shape[0] + 3, want.shape[1] + 9), 5 + 5j, dtype=dtype, order="F")
    block = larger[1:1 + want.shape[0], 4:4 + want.shape[1]]
    transform(x, dtype=dtype, out=block)
    np.testing.assert_array_equal(block, want)
    assert (larger[0] == 5 + 5j).all() and (larger[:, :4] == 5 + 5j).all()

    stack = chirps(900, channels=3)
    whole = transform(stack, dtype=dtype, workers=2)[0]
    slots = np.empty((3, want.shape[1], want.shape[0]), dtype=dtype).transpose(0, 2, 1)
    assert transform(stack, dtype=dtype, out=slots, workers=2)[0] is slots
    np.testing.assert_array_equal(slots, whole)
    for c in range(3):
        np.testing.assert_array_equal(whole[c], transform(stack[c], dtype=dtype)[0])
    empty = np.empty((0,) + want.shape, dtype=dtype, order="F")
    assert transform(np.empty((0, 900)), dtype=dtype, out=empty)[0] is empty


@pytest.mark.parametrize("spectrum_dtype", [np.complex128, np.complex64])
def test_inverses_write_out_in_the_spectrums_precision(spectrum_dtype):
    x = chirps(800, channels=2)
    S, f, _ = quelm.fsst(x, FS, WINDOW, dtype=spectrum_dtype)
    W, wf, _ = quelm.wsst(x, FS, num_voices=8, dtype=spectrum_dtype)
    real = np.float32 if spectrum_dtype == np.complex64 else np.float64
    for call in (lambda **k: quelm.ifsst(S, WINDOW, **k),
                 lambda **k: quelm.ifsst(S, WINDOW, f, (50, 200), **k),
                 lambda **k: quelm.iwsst(W, wf, **k),
                 lambda **k: quelm.iwsst(W, wf, (50, 200), **k)):
        want = call()
        assert want.dtype == real
        rows = np.zeros((2, 805), dtype=real)
        out = rows[:, 2:802]
        assert call(out=out) is out
        np.testing.assert_array_equal(out, want)
        assert (rows[:, :2] == 0).all() and (rows[:, 802:] == 0).all()


def refusal(call):
    with pytest.raises((TypeError, ValueError)) as caught:
        call()
    message = str(caught.value)
    assert "\n" not in message
    return caught.type, message


def test_out_refusals_are_one_line():
    x = chirps(500)
    S, f, t = quelm.fsst(x, FS, WINDOW)
    shape = S.shape
    cases = [
        (lambda: quelm.fsst(x, FS, WINDOW, out=np.empty((shape[0], shape[1] - 1), complex,
                                                         order="F")),
         ValueError, f"out must have shape {shape} (the result's), got ({shape[0]}, "
                     f"{shape[1] - 1})"),
        (lambda: quelm.fsst(x, FS, WINDOW, out=np.empty(shape, np.complex64, order="F")),
         TypeError, "out must have dtype complex128 (the result's), got complex64"),
        (lambda: quelm.fsst(x, FS, WINDOW, dtype=np.complex64,
                            out=np.empty(shape, complex, order="F")),
         TypeError, "out must have dtype complex64 (the result's), got complex128"),
        (lambda: quelm.fsst(x, FS, WINDOW, out=np.empty(shape, complex)),
         ValueError, "out must have unit stride down its rows (Fortran order, as the result)"),
        (lambda: quelm.fsst(x, FS, WINDOW, out=np.empty(shape[::-1], complex, order="F").T),
         ValueError, "out must have unit stride down its rows"),
        (lambda: quelm.fsst(x, FS, WINDOW, out=[[0j]]),
         TypeError, "out must be a NumPy array, got list"),
        (lambda: quelm.fsst(x, FS, WINDOW, out=np.empty(S.size, complex)),
         ValueError, "out must have 2 dimensions (the result's), got shape"),
        (lambda: quelm.ifsst(S, WINDOW, out=np.empty(500, np.float32)),
         TypeError, "out must have dtype float64 (the result's), got float32"),
        (lambda: quelm.ifsst(S, WINDOW, out=np.empty(499)),
         ValueError, "out must have shape (500,) (the result's), got (499,)"),
        (lambda: quelm.ifsst(S, WINDOW, out=np.empty(1000)[::2]),
         ValueError, "out must have its samples adjacent"),
    ]
    frozen = np.empty(shape, complex, order="F")
    frozen.flags.writeable = False
    cases.append((lambda: quelm.fsst(x, FS, WINDOW, out=frozen), ValueError,
                  "out must be writeable"))
    for call, kind, text in cases:
        got_kind, message = refusal(call)
        assert issubclass(got_kind, kind), message
        assert text in message


@pytest.mark.parametrize("family", ["fsst", "stft", "wsst", "cwt", "ifsst", "iwsst"])
def test_out_whose_channels_overlap_is_refused(family):
    """Channels of out made to share memory (as_strided) would be written by two workers at
    once: refused before anything is written."""
    x = chirps(400, channels=2)
    if family in FORWARD:
        call = lambda **k: FORWARD[family](x, **k)  # noqa: E731
        channels, rows, columns = call().spectrum.shape
        # Channel 1 is channel 0 one column on.
        memory = np.zeros(rows * (columns + 1), complex)
        strides = (rows * 16, 16, rows * 16)
        out = np.lib.stride_tricks.as_strided(memory, (channels, rows, columns), strides)
    else:
        spectrum, frequencies, _ = FORWARD[family[1:]](x)
        call = {"ifsst": lambda **k: quelm.ifsst(spectrum, WINDOW, **k),
                "iwsst": lambda **k: quelm.iwsst(spectrum, frequencies, **k)}[family]
        # Channel 1 is channel 0 one sample on.
        memory = np.zeros(x.shape[1] + 1)
        strides = (8, 8)
        out = np.lib.stride_tricks.as_strided(memory, x.shape, strides)
    kind, message = refusal(lambda: call(out=out, workers=2))
    assert kind is ValueError
    assert message == (f"out must not overlap itself (two of its elements share memory), got "
                       f"strides {strides}")
    assert not memory.any()


def test_out_along_another_axis_and_of_a_deeper_stack():
    """out has the shape the package's result has (rows at `axis`, columns after it); the core
    writes it through a view in its own layout, with no copy."""
    x = chirps(600, channels=2)
    stereo = np.ascontiguousarray(x.T)  # (N, 2), time along axis 0
    want = quelm.fsst(stereo, FS, WINDOW, axis=0)
    out = np.empty(want.spectrum.shape, complex, order="F")  # (R, T, 2)
    got = quelm.fsst(stereo, FS, WINDOW, axis=0, out=out)
    assert got.spectrum is out and got.axis == 0
    np.testing.assert_array_equal(out, want.spectrum)
    signal = np.empty((600, 2), order="F")
    assert quelm.ifsst(out, WINDOW, axis=0, out=signal) is signal
    np.testing.assert_array_equal(signal, quelm.ifsst(want.spectrum, WINDOW, axis=0))

    deeper = np.stack([x, -x])  # (2, 2, N)
    want = quelm.wsst(deeper, FS, num_voices=8, dtype=np.complex64).spectrum
    rows, columns = want.shape[-2:]
    out = np.empty((2, 2, columns, rows), np.complex64).transpose(0, 1, 3, 2)
    assert quelm.wsst(deeper, FS, num_voices=8, dtype=np.complex64, out=out).spectrum is out
    np.testing.assert_array_equal(out, want)

    cases = [
        (lambda: quelm.fsst(stereo, FS, WINDOW, axis=0, out=np.empty((3, 4), complex)),
         "out must have 3 dimensions (the result's), got shape (3, 4)"),
        (lambda: quelm.fsst(stereo, FS, WINDOW, axis=0,
                            out=np.empty(want.shape[-2:] + (3,), complex, order="F")),
         "(the result's), got"),
        (lambda: quelm.wsst(deeper, FS, num_voices=8, out=np.empty((2, 2, rows, columns),
                                                                   complex, order="F")),
         "out cannot be written in place: its axes other than the result's rows and columns"),
    ]
    for call, text in cases:
        _, message = refusal(call)
        assert text in message, message
