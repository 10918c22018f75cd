"""A quick pass over the whole module: import, one call of each function, the dtypes and memory
order of the results. `./dev test` also runs it against the oldest supported NumPy (2.1); it needs
nothing but NumPy and pytest."""

import numpy as np
import pytest

import quelm

pytestmark = pytest.mark.smoke

FS = 1000.0


def test_module_imports_with_this_numpy():
    assert quelm.__name__ == "quelm"
    assert quelm.windows.__name__ == "quelm.windows"
    print(f"NumPy {np.__version__}")


def _is_vector(array, dtype, length):
    return (
        type(array) is np.ndarray
        and array.dtype == dtype
        and array.shape == (length,)
        and array.flags.c_contiguous
        and array.flags.writeable
    )


@pytest.mark.parametrize(
    "name, args",
    [("kaiser", (33, 5.0)), ("hamming", (32,)), ("hann", (33,)), ("gaussian", (32, 4.0))],
)
def test_windows(name, args):
    window = getattr(quelm.windows, name)(*args)
    assert _is_vector(window, np.float64, args[0])
    # Symmetric with the peak in the middle.
    np.testing.assert_allclose(window, window[::-1], rtol=0, atol=1e-15)
    assert window.argmax() == (args[0] - 1) // 2


def _two_tones(n):
    t = np.arange(n) / FS
    return np.cos(2 * np.pi * 100 * t), 0.5 * np.cos(2 * np.pi * 300 * t)


def test_fsst_and_ifsst():
    low, high = _two_tones(1024)
    window = quelm.windows.hann(128)
    # float32 in: converted to float64.
    spectrum, frequencies, times = quelm.fsst((low + high).astype(np.float32), FS, window)
    rows = 128 // 2 + 1
    assert spectrum.dtype == np.complex128 and spectrum.shape == (rows, 1024)
    assert spectrum.flags.f_contiguous and spectrum.flags.writeable
    assert _is_vector(frequencies, np.float64, rows)
    assert _is_vector(times, np.float64, 1024)
    assert frequencies[np.abs(spectrum[:, 512]).argmax()] == pytest.approx(100, abs=FS / 128)

    spectrum, frequencies, _ = quelm.fsst(low + high, FS, window)
    whole = quelm.ifsst(spectrum, window)
    band = quelm.ifsst(np.ascontiguousarray(spectrum), window, frequencies, (200.0, 400.0))
    for rebuilt in (whole, band):
        assert _is_vector(rebuilt, np.float64, 1024)
    inner = slice(64, -64)
    np.testing.assert_allclose(whole[inner], (low + high)[inner], atol=1e-3)
    np.testing.assert_allclose(band[inner], high[inner], atol=1e-3)


def test_wsst_and_iwsst():
    low, high = _two_tones(1024)
    spectrum, frequencies, times = quelm.wsst(low + high, FS, "amor", 16)
    rows = spectrum.shape[0]
    assert spectrum.dtype == np.complex128 and spectrum.shape[1] == 1024
    assert spectrum.flags.f_contiguous and spectrum.flags.writeable
    assert _is_vector(frequencies, np.float64, rows)
    assert _is_vector(times, np.float64, 1024)
    assert np.all(np.diff(frequencies) > 0)

    whole = quelm.iwsst(spectrum, frequencies)
    band = quelm.iwsst(np.ascontiguousarray(spectrum), frequencies, (200.0, 400.0))
    for rebuilt in (whole, band):
        assert _is_vector(rebuilt, np.float64, 1024)
    inner = slice(150, -150)
    np.testing.assert_allclose(whole[inner], (low + high)[inner], atol=0.05)
    np.testing.assert_allclose(band[inner], high[inner], atol=0.05)
