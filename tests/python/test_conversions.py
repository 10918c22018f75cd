"""What the bound functions accept, what they refuse, and the arrays they hand back."""

import threading
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import quelm
from quelm import windows


class Index:
    """An integer-like object known only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.fixture(scope="module")
def data(two_tones):
    signal, fs = two_tones
    window = windows.hann(64)
    spectrum, frequencies, times = quelm.fsst(signal, fs, window)
    wavelet_spectrum, wavelet_frequencies, _ = quelm.wsst(signal, fs, "amor", 8)
    return {"x": signal, "fs": fs, "g": window, "S": spectrum, "f": frequencies, "t": times,
            "W": wavelet_spectrum, "wf": wavelet_frequencies}


def assert_identical(got, want):
    if isinstance(want, tuple):
        assert isinstance(got, tuple) and len(got) == len(want)
    else:
        got, want = (got,), (want,)
    for a, b in zip(got, want, strict=True):
        assert a.dtype == b.dtype and a.shape == b.shape
        np.testing.assert_array_equal(a, b)


class misused:
    """pytest.raises for a TypeError whose message is one line naming `name` (the argument, or
    the function for a call of the wrong shape)."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        self.context = pytest.raises(TypeError)
        self.info = self.context.__enter__()
        return self.info

    def __exit__(self, *exc):
        suppressed = self.context.__exit__(*exc)
        message = str(self.info.value)
        assert "\n" not in message and len(message) < 200, message
        assert self.name in message, message
        return suppressed


def read_only(a):
    a = np.array(a)
    a.flags.writeable = False
    return a


# Float64 vector arguments: (form, make the argument from a float64 vector, the float64 vector
# the call must see). Each form must give exactly the result of that plain vector.
VECTOR_FORMS = {
    "list": (lambda v: v.tolist(), lambda v: v),
    "tuple": (lambda v: tuple(v.tolist()), lambda v: v),
    "column (n, 1)": (lambda v: v.reshape(-1, 1).copy(), lambda v: v),
    "column of a row-major matrix": (lambda v: np.stack([v, -v], axis=1)[:, :1], lambda v: v),
    "every other sample": (lambda v: np.repeat(v, 2)[::2], lambda v: v),
    "reversed": (lambda v: v[::-1].copy()[::-1], lambda v: v),
    "read-only": (read_only, lambda v: v),
    "int32": (lambda v: np.round(100 * v).astype(np.int32),
              lambda v: np.round(100 * v)),
    "float32": (lambda v: v.astype(np.float32), lambda v: v.astype(np.float32).astype(float)),
    "masked array": (lambda v: np.ma.masked_array(v), lambda v: v),
}


@pytest.mark.parametrize("form", VECTOR_FORMS)
@pytest.mark.parametrize("parameter", ["signal", "window"])
def test_vector_forms_are_read_as_their_float64_values(data, form, parameter):
    make, seen = VECTOR_FORMS[form]
    args = {"signal": data["x"], "sample_rate": data["fs"], "window": data["g"]}
    reference = dict(args, **{parameter: seen(args[parameter])})
    args[parameter] = make(args[parameter])
    assert_identical(quelm.fsst(**args), quelm.fsst(**reference))


def test_frequencies_vector_forms(data):
    want = quelm.iwsst(data["W"], data["wf"], (40, 60))
    for form in ("list", "column (n, 1)", "reversed", "read-only", "every other sample"):
        make, _ = VECTOR_FORMS[form]
        assert_identical(quelm.iwsst(data["W"], make(data["wf"]), (40, 60)), want)


def test_single_element_column_is_a_vector(data):
    want = quelm.fsst(np.array([2.0]), data["fs"], data["g"])
    assert_identical(quelm.fsst(np.array([[2.0]]), data["fs"], data["g"]), want)


REFUSED_VECTORS = {
    "row (1, n)": np.ones((1, 5)),
    "two columns": np.ones((5, 2)),
    "zero-dimensional": np.array(3.0),
    "three-dimensional": np.ones((4, 1, 1)),
    "python float": 3.0,
    "ragged list": [1.0, [2.0, 3.0]],
    "strings": ["a", "b"],
    "objects": np.array([object(), object()]),
    "complex": np.ones(5, complex),
    "None": None,
}
# A signal may also be a single row, or a stack of channels of any shape.
SIGNAL_STACKS = {"row (1, n)", "two columns", "three-dimensional"}


class refused:
    """pytest.raises for an argument refused with a TypeError whose one-line message starts with
    the parameter's name and names what was wrong (a shape or a dtype), never the values."""

    def __init__(self, parameter, *words):
        self.parameter, self.words = parameter, words

    def __enter__(self):
        self.context = pytest.raises(TypeError, match=rf"^{self.parameter} ")
        self.info = self.context.__enter__()
        return self.info

    def __exit__(self, *exc):
        suppressed = self.context.__exit__(*exc)
        message = str(self.info.value)
        assert "\n" not in message and len(message) < 200, message
        for word in self.words:
            assert word in message, message
        return suppressed


@pytest.mark.parametrize("form", REFUSED_VECTORS)
@pytest.mark.parametrize("parameter", ["signal", "window"])
def test_vector_shapes_and_objects_refused(data, form, parameter):
    if parameter == "signal" and form in SIGNAL_STACKS:
        pytest.skip("a signal may be a single row or a stack of channels")
    args = {"signal": data["x"], "sample_rate": data["fs"], "window": data["g"],
            parameter: REFUSED_VECTORS[form]}
    with refused(parameter):
        quelm.fsst(**args)


def test_refusals_name_the_shape_or_dtype_in_one_line(data):
    """A large bad argument is described, never printed."""
    for bad, words in [(np.ones(()), ["shape ()"]),
                       (np.full(100000, "a"), ["dtype <U1"]),
                       (np.ones(100000, complex), ["real", "complex128"]),
                       (np.empty(100000, object), ["dtype object"])]:
        with refused("signal", *words):
            quelm.fsst(bad, data["fs"], data["g"])
        with refused("signal", *words):
            quelm.wsst(bad, data["fs"])
    with refused("window", "shape (256, 3)"):
        quelm.fsst(data["x"], data["fs"], np.ones((256, 3)))
    with refused("spectrum", "shape ()"):
        quelm.iwsst(np.ones((), complex), data["wf"])


# Complex128 matrix arguments: (form, make from the Fortran-ordered spectrum, what the call sees).
SPECTRUM_FORMS = {
    "row-major copy": (np.ascontiguousarray, lambda s: s),
    "rows reversed": (lambda s: s[::-1], lambda s: np.asfortranarray(s[::-1])),
    "every other column": (lambda s: s[:, ::2], lambda s: np.asfortranarray(s[:, ::2])),
    "every other row": (lambda s: s[::2], lambda s: np.asfortranarray(s[::2])),
    "read-only": (lambda s: read_only(np.asfortranarray(s)), lambda s: s),
    "float64 real part": (lambda s: np.asfortranarray(s.real),
                          lambda s: np.asfortranarray(s.real + 0j)),
    "complex64": (lambda s: np.ascontiguousarray(s, dtype=np.complex64),
                  lambda s: np.asfortranarray(s, dtype=np.complex64)),
    "nested lists": (lambda s: s[:, :5].tolist(), lambda s: np.asfortranarray(s[:, :5])),
    "one column, 1-D": (lambda s: s[:, 7].copy(), lambda s: s[:, 7:8].copy(order="F")),
}


@pytest.mark.parametrize("form", SPECTRUM_FORMS)
def test_spectrum_forms(data, form):
    make, seen = SPECTRUM_FORMS[form]
    S, W = data["S"], data["W"]
    band = (40.0, 260.0)
    if form != "every other row":  # the fsst inverse needs all floor(L/2) + 1 rows
        assert_identical(quelm.ifsst(make(S), data["g"]), quelm.ifsst(seen(S), data["g"]))
        assert_identical(quelm.ifsst(make(S), data["g"], data["f"], band),
                         quelm.ifsst(seen(S), data["g"], data["f"], band))
    frequencies = data["wf"][::2] if form == "every other row" else data["wf"]
    assert_identical(quelm.iwsst(make(W), frequencies), quelm.iwsst(seen(W), frequencies))
    assert_identical(quelm.iwsst(make(W), frequencies, band),
                     quelm.iwsst(seen(W), frequencies, band))


def test_real_spectrum_has_zero_imaginary_part(data):
    """Only Re T enters either inverse, so dropping Im T changes nothing in an exact way."""
    S, W = data["S"], data["W"]
    for inverse, spectrum, axis in [(quelm.ifsst, S, data["g"]), (quelm.iwsst, W, data["wf"])]:
        from_real = inverse(np.asfortranarray(spectrum.real), axis)
        assert_identical(from_real, inverse(np.asfortranarray(spectrum.real + 0j), axis))


@pytest.mark.parametrize("spectrum", [np.complex128(1.0), "abc", None, [[1.0, 2.0], [3.0]],
                                      np.array([object()])],
                         ids=["0-D", "str", "None", "ragged", "objects"])
def test_spectrum_refused(data, spectrum):
    with refused("spectrum"):
        quelm.ifsst(spectrum, data["g"])
    with refused("spectrum"):
        quelm.iwsst(spectrum, data["wf"])


# Scalar arguments: (call with the value, the same call with the plain value).
ACCEPTED_SCALARS = {
    "sample_rate int": (lambda d: quelm.fsst(d["x"], 1000, d["g"]),
                        lambda d: quelm.fsst(d["x"], 1000.0, d["g"])),
    "sample_rate numpy int64": (lambda d: quelm.fsst(d["x"], np.int64(1000), d["g"]),
                                lambda d: quelm.fsst(d["x"], 1000.0, d["g"])),
    "sample_rate float32": (lambda d: quelm.wsst(d["x"], np.float32(1000), num_voices=4),
                            lambda d: quelm.wsst(d["x"], 1000.0, num_voices=4)),
    "sample_rate Fraction": (lambda d: quelm.fsst(d["x"], Fraction(1000), d["g"]),
                             lambda d: quelm.fsst(d["x"], 1000.0, d["g"])),
    "sample_rate Decimal": (lambda d: quelm.fsst(d["x"], Decimal(1000), d["g"]),
                            lambda d: quelm.fsst(d["x"], 1000.0, d["g"])),
    "threshold int": (lambda d: quelm.fsst(d["x"], 1000.0, d["g"], 0),
                      lambda d: quelm.fsst(d["x"], 1000.0, d["g"], 0.0)),
    "num_voices numpy int64": (lambda d: quelm.wsst(d["x"], 1000.0, "amor", np.int64(8)),
                               lambda d: quelm.wsst(d["x"], 1000.0, "amor", 8)),
    "num_voices numpy uint8": (lambda d: quelm.wsst(d["x"], 1000.0, "amor", np.uint8(8)),
                               lambda d: quelm.wsst(d["x"], 1000.0, "amor", 8)),
    "num_voices __index__": (lambda d: quelm.wsst(d["x"], 1000.0, "amor", Index(8)),
                             lambda d: quelm.wsst(d["x"], 1000.0, "amor", 8)),
    "wavelet bytes": (lambda d: quelm.wsst(d["x"], 1000.0, b"amor", 8),
                      lambda d: quelm.wsst(d["x"], 1000.0, "amor", 8)),
    "wavelet bytearray": (lambda d: quelm.wsst(d["x"], 1000.0, bytearray(b"amor"), 8),
                          lambda d: quelm.wsst(d["x"], 1000.0, "amor", 8)),
}


@pytest.mark.parametrize("case", ACCEPTED_SCALARS)
def test_scalar_forms_accepted(data, case):
    call, plain = ACCEPTED_SCALARS[case]
    assert_identical(call(data), plain(data))


REFUSED_SCALARS = {
    "sample_rate str": ("sample_rate", lambda d: quelm.fsst(d["x"], "1000", d["g"])),
    "sample_rate None": ("sample_rate", lambda d: quelm.fsst(d["x"], None, d["g"])),
    "sample_rate complex": ("sample_rate", lambda d: quelm.fsst(d["x"], 1000j, d["g"])),
    "threshold list": ("threshold", lambda d: quelm.fsst(d["x"], 1000.0, d["g"], [1e-6])),
    "num_voices float": ("num_voices", lambda d: quelm.wsst(d["x"], 1000.0, "amor", 32.0)),
    "num_voices numpy float64": ("num_voices", lambda d: quelm.wsst(d["x"], 1000.0, "amor",
                                                              np.float64(32))),
    "num_voices 2**31": ("num_voices", lambda d: quelm.wsst(d["x"], 1000.0, "amor", 2**31)),
    "num_voices -2**31 - 1": ("num_voices", lambda d: quelm.wsst(d["x"], 1000.0, "amor", -2**31 - 1)),
    "num_voices str": ("num_voices", lambda d: quelm.wsst(d["x"], 1000.0, "amor", "32")),
    "wavelet int": ("wavelet", lambda d: quelm.wsst(d["x"], 1000.0, 5)),
    "wavelet None": ("wavelet", lambda d: quelm.wsst(d["x"], 1000.0, None)),
    "wavelet lone surrogate": ("wavelet", lambda d: quelm.wsst(d["x"], 1000.0, "\ud800")),
}


@pytest.mark.parametrize("case", REFUSED_SCALARS)
def test_scalar_forms_refused(data, case):
    parameter, call = REFUSED_SCALARS[case]
    with misused(parameter):
        call(data)


FREQRANGES_ACCEPTED = [[40, 60], (40, 60), np.array([40.0, 60.0]), (np.float64(40), Fraction(60)),
                       range(40, 61, 20), read_only([40.0, 60.0])]
FREQRANGES_REFUSED = [(40, 60, 80), (40,), 40.0, "ab", (40, "x"), {40: 1, 60: 2}]


@pytest.mark.parametrize("inverse", ["ifsst", "iwsst"])
def test_freqrange_forms(data, inverse):
    if inverse == "ifsst":
        def call(freqrange):
            return quelm.ifsst(data["S"], data["g"], data["f"], freqrange)
    else:
        def call(freqrange):
            return quelm.iwsst(data["W"], data["wf"], freqrange)
    want = call((40.0, 60.0))
    for freqrange in FREQRANGES_ACCEPTED:
        assert_identical(call(freqrange), want)
    # Element 0 is fmin: reversed, the band is empty.
    np.testing.assert_array_equal(call((60.0, 40.0)), np.zeros_like(want))
    for freqrange in FREQRANGES_REFUSED:
        with misused("freqrange"):
            call(freqrange)
    # None is no band: the whole inverse of iwsst, and half a band form of ifsst.
    if inverse == "iwsst":
        assert_identical(call(None), quelm.iwsst(data["W"], data["wf"]))
    else:
        with misused("freqrange"):
            call(None)


ARGUMENT_COUNT_ERRORS = {
    "ifsst, three positional": ("ifsst", lambda d: quelm.ifsst(d["S"], d["g"], d["f"])),
    "ifsst, band without frequencies": ("ifsst", lambda d: quelm.ifsst(d["S"], d["g"],
                                                                       freqrange=(0, 1))),
    "ifsst, one": ("ifsst", lambda d: quelm.ifsst(d["S"])),
    "iwsst, one": ("iwsst", lambda d: quelm.iwsst(d["W"])),
    "iwsst, four": ("iwsst", lambda d: quelm.iwsst(d["W"], d["wf"], (0, 1), 0)),
    "fsst, missing window": ("fsst", lambda d: quelm.fsst(d["x"], d["fs"])),
    "fsst, extra": ("fsst", lambda d: quelm.fsst(d["x"], d["fs"], d["g"], 1e-6, 0)),
    "fsst, unknown keyword": ("fsst", lambda d: quelm.fsst(d["x"], d["fs"], d["g"], thresh=0.1)),
    "fsst, twice": ("fsst", lambda d: quelm.fsst(d["x"], d["fs"], d["g"], window=d["g"])),
    "wsst, none": ("wsst", lambda d: quelm.wsst()),
    "hann, none": ("hann", lambda d: windows.hann()),
    "kaiser, three": ("kaiser", lambda d: windows.kaiser(8, 1.0, 2.0)),
}


@pytest.mark.parametrize("case", ARGUMENT_COUNT_ERRORS)
def test_argument_count_and_names(data, case):
    name, call = ARGUMENT_COUNT_ERRORS[case]
    with misused(f"{name}()"):
        call(data)


# Values the transforms refuse: (call, words the message must contain).
INVALID_VALUES = {
    "fsst window of 1": (lambda d: quelm.fsst(d["x"], d["fs"], [1.0]), ["window", "1"]),
    "fsst empty window": (lambda d: quelm.fsst(d["x"], d["fs"], []), ["window", "0"]),
    "fsst sample_rate 0": (lambda d: quelm.fsst(d["x"], 0.0, d["g"]), ["sample_rate", "0"]),
    "fsst sample_rate -5": (lambda d: quelm.fsst(d["x"], -5.0, d["g"]), ["sample_rate", "-5"]),
    "fsst sample_rate nan": (lambda d: quelm.fsst(d["x"], np.nan, d["g"]), ["sample_rate", "nan"]),
    "fsst sample_rate inf": (lambda d: quelm.fsst(d["x"], np.inf, d["g"]), ["sample_rate", "inf"]),
    "wsst sample_rate 0": (lambda d: quelm.wsst(d["x"], 0), ["sample_rate", "0"]),
    "wsst sample_rate -inf": (lambda d: quelm.wsst(d["x"], -np.inf), ["sample_rate", "inf"]),
    "wsst wavelet": (lambda d: quelm.wsst(d["x"], d["fs"], "mexh"), ["mexh", "amor"]),
    "ifsst rows": (lambda d: quelm.ifsst(d["S"][:10], d["g"]), ["10"]),
    "ifsst band frequencies": (lambda d: quelm.ifsst(d["S"], d["g"], d["f"][:5], (0, 100)),
                               ["frequencies", "5"]),
    "iwsst frequencies": (lambda d: quelm.iwsst(d["W"], d["wf"][:5]), ["frequencies", "5"]),
    "iwsst descending": (lambda d: quelm.iwsst(d["W"], d["wf"][::-1], (0, 100)),
                         ["frequencies", "ascending"]),
}


@pytest.mark.parametrize("case", INVALID_VALUES)
def test_invalid_values_raise_value_error_naming_them(data, case):
    call, words = INVALID_VALUES[case]
    with pytest.raises(ValueError) as error:
        call(data)
    for word in words:
        assert word in str(error.value)


def result_cases(d):
    """(name, call, its array inputs)."""
    return [
        ("fsst", lambda: quelm.fsst(d["x"], d["fs"], d["g"]), [d["x"], d["g"]]),
        ("wsst", lambda: quelm.wsst(d["x"], d["fs"], "amor", 8), [d["x"]]),
        ("ifsst", lambda: quelm.ifsst(d["S"], d["g"]), [d["S"], d["g"]]),
        ("ifsst band", lambda: quelm.ifsst(d["S"], d["g"], d["f"], (40, 60)),
         [d["S"], d["g"], d["f"]]),
        ("iwsst", lambda: quelm.iwsst(d["W"], d["wf"]), [d["W"], d["wf"]]),
        ("iwsst band", lambda: quelm.iwsst(d["W"], d["wf"], (40, 60)), [d["W"], d["wf"]]),
        ("kaiser", lambda: windows.kaiser(33), []),
        ("gaussian", lambda: windows.gaussian(32), []),
    ]


def test_result_kinds(data):
    n = data["x"].size
    for name, call, inputs in result_cases(data):
        result = call()
        arrays = list(result) if isinstance(result, tuple) else [result]
        if isinstance(result, tuple):
            assert len(result) == 3, name
            spectrum, frequencies, times = result
            rows = frequencies.size
            assert spectrum.dtype == np.complex128 and spectrum.shape == (rows, n), name
            assert spectrum.flags.f_contiguous and spectrum.strides == (16, 16 * rows), name
            assert times.shape == (n,), name
            vectors = [frequencies, times]
        else:
            vectors = [result]
        for vector in vectors:
            assert vector.dtype == np.float64 and vector.ndim == 1, name
            assert vector.strides == (8,), name
        if name.startswith("i"):
            assert result.shape == (n,), name
        for a in arrays:
            assert a.flags.writeable, name
            assert not isinstance(a.base, np.ndarray), name  # not a view of some other array
        # Every result owns its memory: nothing shared among the results, with the inputs, or
        # with the results of a second identical call.
        again = call()
        again = list(again) if isinstance(again, tuple) else [again]
        everything = arrays + again + inputs
        for i, a in enumerate(everything):
            for b in everything[i + 1:]:
                if a is not b:
                    assert not np.shares_memory(a, b), name


def test_writing_into_results_touches_nothing_else(data):
    spectrum, frequencies, times = quelm.fsst(data["x"], data["fs"], data["g"])
    frequencies_before, times_before = frequencies.copy(), times.copy()
    spectrum[...] = 7.0
    np.testing.assert_array_equal(frequencies, frequencies_before)
    np.testing.assert_array_equal(times, times_before)
    fresh = quelm.fsst(data["x"], data["fs"], data["g"])
    assert_identical(fresh, (data["S"], data["f"], data["t"]))
    window = windows.hann(64)
    window[:] = -1.0
    np.testing.assert_array_equal(windows.hann(64), data["g"])


def test_inputs_are_never_written(data):
    """Writeable inputs in the layouts that are read in place, after good and failing calls."""
    x = data["x"].copy()
    g = data["g"].copy()
    S = np.asfortranarray(data["S"].copy())
    f = data["f"].copy()
    W = np.asfortranarray(data["W"].copy())
    wf = data["wf"].copy()
    inputs = [x, g, S, f, W, wf]
    saved = [a.copy() for a in inputs]
    quelm.fsst(x, data["fs"], g, 0.0)
    quelm.wsst(x, data["fs"], "amor", 8, 0.0)
    quelm.ifsst(S, g)
    quelm.ifsst(S, g, f, (0.0, 100.0))
    quelm.iwsst(W, wf)
    quelm.iwsst(W, wf, (0.0, 100.0))
    for failing in (lambda: quelm.fsst(x, -1.0, g), lambda: quelm.ifsst(S, g, f[::-1], (0, 1)),
                    lambda: quelm.iwsst(W, wf[:3])):
        with pytest.raises(ValueError):
            failing()
    for a, b in zip(inputs, saved, strict=True):
        np.testing.assert_array_equal(a, b)


def test_concurrent_calls_match_serial_ones(data):
    """The transforms run without the interpreter lock: four threads at once on shared inputs."""
    calls = [call for _, call, _ in result_cases(data)]
    want = [call() for call in calls]
    saved = [data[k].copy() for k in ("x", "g", "S", "W")]
    results, errors = {}, []
    barrier = threading.Barrier(4)

    def work(worker):
        try:
            barrier.wait()
            for round_ in range(3):
                order = calls[worker:] + calls[:worker]
                got = [call() for call in order]
                results[worker, round_] = got[len(calls) - worker:] + got[:len(calls) - worker]
        except BaseException as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert len(results) == 12
    for got in results.values():
        for a, b in zip(got, want, strict=True):
            assert_identical(a, b)
    for a, k in zip(saved, ("x", "g", "S", "W"), strict=True):
        np.testing.assert_array_equal(data[k], a)
