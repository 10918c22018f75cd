"""quelm.windows: values against direct formulas, edge lengths, shape parameters, allocation."""

import math

import numpy as np
import pytest

from quelm import windows

TWO_PI = 6.283185307179586


def positions(n):
    return np.arange(n, dtype=float), float(n - 1)


def hann_formula(n):
    k, d = positions(n)
    return 0.5 * (1.0 - np.cos((k * TWO_PI) / d))


def hamming_formula(n):
    k, d = positions(n)
    return 0.54 - 0.46 * np.cos((k * TWO_PI) / d)


def kaiser_formula(n, beta, i0=np.i0):
    k, d = positions(n)
    r = (k + k) / d - 1.0
    a = np.sqrt(1.0 - r * r) * beta
    return np.array([i0(v) for v in a]) / i0(beta)


def gaussian_formula(n, sigma):
    k, d = positions(n)
    s = sigma if not sigma <= 0 else n / 6.0
    t = (k - d * 0.5) / s
    return np.exp((t * t) * -0.5)


# (call, reference formula, relative tolerance, absolute tolerance). Values are at most 1, so the
# cosine windows are held to a few ulps absolutely; kaiser and gaussian relatively, since their
# tails are tiny.
FORMULA_CASES: list[tuple] = []
for n in (2, 3, 4, 7, 64, 255, 1000):
    FORMULA_CASES += [
        (f"hann({n})", lambda n=n: windows.hann(n), lambda n=n: hann_formula(n), 0, 1e-15),
        (f"hamming({n})", lambda n=n: windows.hamming(n), lambda n=n: hamming_formula(n), 0,
         1e-15),
    ]
    for beta in (0.0, 0.5, 5.0, 8.6, 14.0, 40.0, -8.6):
        FORMULA_CASES.append((f"kaiser({n}, {beta})", lambda n=n, b=beta: windows.kaiser(n, b),
                              lambda n=n, b=beta: kaiser_formula(n, b), 1e-13, 0))
    for sigma in (0.0, -1.0, 0.7, 3.0, 1e3):
        FORMULA_CASES.append((f"gaussian({n}, {sigma})",
                              lambda n=n, s=sigma: windows.gaussian(n, s),
                              lambda n=n, s=sigma: gaussian_formula(n, s), 1e-12, 1e-300))


@pytest.mark.parametrize("call, formula, rtol, atol", [c[1:] for c in FORMULA_CASES],
                         ids=[c[0] for c in FORMULA_CASES])
def test_values_match_the_formulas(call, formula, rtol, atol):
    got, want = call(), formula()
    assert got.dtype == np.float64 and got.shape == want.shape
    np.testing.assert_allclose(got, want, rtol=rtol, atol=atol)


E2, E05 = math.exp(-2.0), math.exp(-0.5)
KAISER_END = 0.0013325139979024
KAISER_5 = [KAISER_END, 0.3403936224401885, 1.0, 0.3403936224401885, KAISER_END]
GAUSS_5 = [0.056134762834134, 0.486752255959972, 1.0, 0.486752255959972, 0.056134762834134]

# (call, expected values, exact?)
KNOWN_VALUES = {
    "hann(2)": (lambda: windows.hann(2), [0.0, 0.0], True),
    "hann(3)": (lambda: windows.hann(3), [0.0, 1.0, 0.0], True),
    "hann(4)": (lambda: windows.hann(4), [0.0, 0.75, 0.75, 0.0], False),
    "hamming(2)": (lambda: windows.hamming(2), [0.08, 0.08], False),
    "hamming(5)": (lambda: windows.hamming(5), [0.08, 0.54, 1.0, 0.54, 0.08], False),
    "kaiser(4, 0)": (lambda: windows.kaiser(4, 0.0), [1.0] * 4, True),
    "kaiser(9, 0)": (lambda: windows.kaiser(9, 0.0), [1.0] * 9, True),
    "kaiser(2, 8.6)": (lambda: windows.kaiser(2, 8.6), [KAISER_END] * 2, False),
    "kaiser(2)": (lambda: windows.kaiser(2), [KAISER_END] * 2, False),
    "kaiser(5, 8.6)": (lambda: windows.kaiser(5, 8.6), KAISER_5, False),
    "kaiser(5, -8.6)": (lambda: windows.kaiser(5, -8.6), KAISER_5, False),
    "gaussian(5, 0)": (lambda: windows.gaussian(5, 0.0), GAUSS_5, False),
    "gaussian(5)": (lambda: windows.gaussian(5), GAUSS_5, False),
    "gaussian(5, -1)": (lambda: windows.gaussian(5, -1.0), GAUSS_5, False),
    "gaussian(5, 1)": (lambda: windows.gaussian(5, 1.0), [E2, E05, 1.0, E05, E2], False),
    "gaussian(2, 0)": (lambda: windows.gaussian(2, 0.0), [0.32465246735835] * 2, False),
    "kaiser(1, 0)": (lambda: windows.kaiser(1, 0.0), [1.0], True),
    "gaussian(1, -3)": (lambda: windows.gaussian(1, -3.0), [1.0], True),
    "gaussian(1, nan)": (lambda: windows.gaussian(1, math.nan), [1.0], True),
    "kaiser(1, nan)": (lambda: windows.kaiser(1, math.nan), [1.0], True),
}


@pytest.mark.parametrize("case", KNOWN_VALUES)
def test_known_values(case):
    call, expected, exact = KNOWN_VALUES[case]
    got = call()
    assert got.dtype == np.float64 and got.shape == (len(expected),)
    if exact:
        np.testing.assert_array_equal(got, expected)
    else:
        np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-15)


ALL = {
    "kaiser": lambda n: windows.kaiser(n),
    "hamming": windows.hamming,
    "hann": windows.hann,
    "gaussian": lambda n: windows.gaussian(n),
}


@pytest.mark.parametrize("name", ALL)
def test_edge_lengths(name):
    make = ALL[name]
    for n in (0, -1, -5, -2**63):
        empty = make(n)
        assert empty.dtype == np.float64 and empty.shape == (0,)
    np.testing.assert_array_equal(make(1), [1.0])


@pytest.mark.parametrize("name", ALL)
def test_symmetric_with_exact_centre(name):
    make = ALL[name]
    for n in (2, 3, 4, 5, 8, 9, 64, 255, 256, 1001):
        w = make(n)
        np.testing.assert_allclose(w, w[::-1], rtol=1e-14, atol=1e-15)
        if n % 2 and name != "hamming":
            assert w[n // 2] == 1.0
        if name == "hann":
            assert w[0] == 0.0 and w[-1] == 0.0


def test_shape_parameters_are_not_validated():
    assert np.isnan(windows.gaussian(5, math.nan)).all()
    assert np.isnan(windows.kaiser(5, math.nan)).all()
    # A huge width flattens the window, an infinite one makes it constant.
    np.testing.assert_array_equal(windows.gaussian(6, math.inf), np.ones(6))
    # beta enters only through its square.
    np.testing.assert_array_equal(windows.kaiser(64, -5.0), windows.kaiser(64, 5.0))


def log_i0(x):
    """log I0(x): NumPy's i0 while it is finite, beyond that the asymptotic series
    I0(x) = exp(x) / sqrt(2 pi x) * sum_k ((2k - 1)!!)^2 / (k! (8x)^k), exact to rounding there."""
    if x < 700.0:
        return math.log(np.i0(x))
    total, term = 1.0, 1.0
    for k in range(1, 30):
        term *= (2 * k - 1) ** 2 / (k * 8.0 * x)
        total += term
    return x - 0.5 * math.log(2.0 * math.pi * x) + math.log(total)


def kaiser_reference(n, beta):
    """numpy.kaiser while I0(beta) is finite; the ratio of I0 taken in logs beyond."""
    if abs(beta) < 700.0:
        return np.kaiser(n, beta)
    k, d = positions(n)
    r = (k + k) / d - 1.0
    a = np.sqrt(1.0 - r * r) * abs(beta)
    return np.exp([log_i0(v) - log_i0(abs(beta)) for v in a])


@pytest.mark.parametrize("beta", [0.0, 0.5, 8.6, 30.0, 45.0, 50.0, 100.0, 300.0, -300.0, 700.0,
                                  1e3, 1e4, 1e6, 1e9])
def test_kaiser_matches_numpy_for_every_beta(beta):
    # Both evaluate I0 at a = beta sqrt(1 - r^2): a rounding of r moves a by some ulps of beta,
    # and the window by as many ulps times beta, relatively.
    rtol = 1e-14 * max(10.0, abs(beta))
    for n in (2, 9, 64, 255):
        got = windows.kaiser(n, beta)
        want = kaiser_reference(n, beta)
        assert np.isfinite(got).all()
        np.testing.assert_allclose(got, want, rtol=rtol, atol=1e-300, err_msg=f"n = {n}")


class Index:
    def __index__(self):
        return 6


LENGTHS_ACCEPTED = [6, np.int64(6), np.int32(6), np.uint8(6), np.uint64(6), Index()]
LENGTHS_REFUSED = [6.0, np.float64(6), "6", None, [6], 6 + 0j,
                   2**64, -2**64, 2**63, -2**63 - 1]


@pytest.mark.parametrize("name", ALL)
def test_length_conversion(name):
    make = ALL[name]
    want = make(6)
    for length in LENGTHS_ACCEPTED:
        np.testing.assert_array_equal(make(length), want)
    for length in LENGTHS_REFUSED:
        with pytest.raises(TypeError, match=rf"^{name}\(\): incompatible function arguments"):
            make(length)


@pytest.mark.parametrize("length", [2**60, 2**62, 2**63 - 1])
@pytest.mark.parametrize("name", ALL)
def test_lengths_that_cannot_be_allocated_raise_memory_error(name, length):
    with pytest.raises(MemoryError):
        ALL[name](length)
    np.testing.assert_array_equal(ALL[name](3), ALL[name](3)[::-1])  # still usable


@pytest.mark.parametrize("name", ALL)
def test_each_call_returns_a_fresh_writeable_array(name):
    a, b = ALL[name](16), ALL[name](16)
    assert a.flags.writeable and a.flags.c_contiguous and a.strides == (8,)
    assert not np.shares_memory(a, b)
    a[:] = 5.0
    np.testing.assert_array_equal(b, ALL[name](16))
