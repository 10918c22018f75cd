"""The transform objects: made once from their settings, they give the free functions' arrays bit
for bit, answer the grid without transforming, invert what they make, and refuse a wrong setting
when they are made."""

import inspect
import pickle

import numpy as np
import pytest

import quelm
from quelm import windows

FS = 1000.0
N = 1500


@pytest.fixture(scope="module")
def tones():
    """A 100 Hz tone and a 300 Hz tone at half its amplitude."""
    t = np.arange(N) / FS
    return np.cos(2 * np.pi * 100 * t), 0.5 * np.cos(2 * np.pi * 300 * t)


G = windows.hann(96)

# (object, the same call through the free function), over the families and their options.
FAMILIES = {
    "fsst": (lambda: quelm.FSST(G, FS), lambda x: quelm.fsst(x, FS, G)),
    "fsst hop, fft_size, band, order 2": (
        lambda: quelm.FSST(G, FS, hop=3, fft_size=160, freqrange=(50, 350), order=2,
                           padding="reflect", threshold=1e-3),
        lambda x: quelm.fsst(x, FS, G, 1e-3, hop=3, fft_size=160, freqrange=(50, 350), order=2,
                             padding="reflect")),
    "fsst complex64": (lambda: quelm.FSST(G, FS, dtype=np.complex64, workers=2),
                       lambda x: quelm.fsst(x, FS, G, dtype=np.complex64, workers=2)),
    "stft": (lambda: quelm.STFT(G, FS, hop=5, padding="symmetric"),
             lambda x: quelm.stft(x, FS, G, hop=5, padding="symmetric")),
    "wsst": (lambda: quelm.WSST("amor", FS, num_voices=12),
             lambda x: quelm.wsst(x, FS, num_voices=12)),
    "wsst amplitude, band, hop": (
        lambda: quelm.WSST("bump", FS, num_voices=10, scaling="amplitude", hop=2,
                           freqrange=(40, 400), padding="zero"),
        lambda x: quelm.wsst(x, FS, "bump", 10, scaling="amplitude", hop=2,
                             freqrange=(40, 400), padding="zero")),
    "cwt morse": (lambda: quelm.CWT(("morse", 3, 60), FS, num_voices=8),
                  lambda x: quelm.cwt(x, FS, ("morse", 3, 60), 8)),
}


@pytest.mark.parametrize("name", FAMILIES)
def test_an_object_is_its_free_function_and_knows_its_grid(name, tones):
    make, free = FAMILIES[name]
    transform = make()
    x = tones[0] + tones[1]
    result, expected = transform(x), free(x)
    assert len(result) == len(expected)
    for got, want in zip(result, expected):
        assert got.dtype == want.dtype and np.array_equal(got, want)
    # The grid, times and extent without transforming.
    assert np.array_equal(transform.frequencies(N), expected[1])
    assert np.array_equal(transform.times(N), expected[2])
    assert transform.extent(N) == expected.extent
    # The result holds its transform; an unpickled result's settings make an equal one.
    assert result.transform is transform
    rebuilt = pickle.loads(pickle.dumps(expected)).transform
    assert rebuilt == type(transform)(**{**transform.settings(), "workers": 1})
    copy = pickle.loads(pickle.dumps(transform))
    assert copy == transform and repr(copy) == repr(transform)
    assert np.array_equal(copy(x)[0], expected[0])


@pytest.mark.parametrize("name", FAMILIES)
def test_an_object_inverts_what_it_makes(name, tones):
    transform = FAMILIES[name][0]()
    x = tones[0] + tones[1]
    result = transform(x)
    for spectrum in (result, result[0]):
        if transform.hop != 1 and transform.kind in ("wsst", "cwt") and spectrum is result[0]:
            rebuilt = transform.invert(spectrum, n=N)
        else:
            rebuilt = transform.invert(spectrum)
        assert np.array_equal(rebuilt, result.invert())
        band = (250, 350)
        if transform.kind in ("wsst", "cwt"):
            kept = transform.band(spectrum, band, n=N)
        else:
            kept = transform.band(spectrum, band)
        assert np.array_equal(kept, result.band(*band))


@pytest.mark.parametrize("make", [lambda: quelm.FSST(G, FS), lambda: quelm.WSST("amor", FS)],
                         ids=["fsst", "wsst"])
def test_a_band_returns_its_component(make, tones):
    low, high = tones
    transform = make()
    spectrum = transform(low + high)[0]
    inner = slice(200, -200)
    assert np.max(np.abs(transform.invert(spectrum)[inner] - (low + high)[inner])) < 0.02
    assert np.max(np.abs(transform.band(spectrum, (200, 400))[inner] - high[inner])) < 0.02


def test_a_wavelet_grid_follows_the_signal_length():
    transform = quelm.WSST("amor", FS, num_voices=8)
    assert len(transform.frequencies(4096)) > len(transform.frequencies(256))
    hopped = quelm.CWT("amor", FS, hop=4)
    spectrum = hopped(np.ones(64))[0]
    with pytest.raises(TypeError, match=r"^n \(the signal's length\) is needed to place the rows "
                                        r"of a spectrum made with hop=4$"):
        hopped.invert(spectrum)


def test_the_stream_is_the_transform_a_block_at_a_time(tones):
    x = tones[0] + tones[1]
    transform = quelm.FSST(G, FS, hop=2, threshold=1e-4, padding="reflect")
    stream = transform.stream()
    columns = [stream.push(block) for block in np.array_split(x, 7)] + [stream.flush()]
    assert np.array_equal(np.concatenate(columns, axis=1), transform(x)[0])
    stft = quelm.STFT(G, FS, fft_size=128)
    stream = stft.stream()
    assert np.array_equal(np.concatenate([stream.push(x), stream.flush()], axis=1), stft(x)[0])
    # A relative threshold, order 2 and complex64 have no live form.
    with pytest.raises(ValueError, match="^a stream needs an absolute threshold"):
        quelm.FSST(G, FS).stream()
    stream = quelm.FSST(G, FS).stream(threshold=1e-4)
    expected = quelm.fsst(x, FS, G, 1e-4)[0]
    assert np.array_equal(np.concatenate([stream.push(x), stream.flush()], axis=1), expected)
    with pytest.raises(ValueError, match="^a stream squeezes with the first-order estimate"):
        quelm.FSST(G, FS, order=2, threshold=0.0).stream()
    with pytest.raises(ValueError, match="^a stream computes complex128 columns"):
        quelm.STFT(G, FS, dtype="complex64").stream()


def test_a_dask_signal_through_an_object(tones):
    da = pytest.importorskip("dask.array")
    x = tones[0] + tones[1]
    transform = quelm.FSST(G, FS, hop=2)
    lazy = transform(da.from_array(x, chunks=400))
    assert np.array_equal(lazy[0].compute(), transform(x)[0])
    assert lazy.transform is transform


# Wrong settings, refused when the object is made: (call, exception, message pattern).
REFUSED = {
    "hop 0": (lambda: quelm.FSST(G, FS, hop=0), ValueError, r"hop"),
    "fft_size below the window": (lambda: quelm.STFT(G, FS, fft_size=10), ValueError,
                                  r"fft_size"),
    "padding unknown": (lambda: quelm.FSST(G, FS, padding="mirror"), ValueError, r"padding"),
    "sample rate negative": (lambda: quelm.STFT(G, -1.0), ValueError, r"sample_rate"),
    "window too short": (lambda: quelm.FSST([1.0], FS), ValueError, r"window"),
    "wavelet unknown": (lambda: quelm.WSST("haar", FS), ValueError, r"wavelet"),
    "scaling unknown": (lambda: quelm.WSST("amor", FS, scaling="energy"), ValueError,
                        r"scaling"),
    "threshold NaN": (lambda: quelm.WSST("amor", FS, threshold=np.nan), ValueError,
                      r"threshold"),
    "band with NaN": (lambda: quelm.CWT("amor", FS, freqrange=(np.nan, 3)), ValueError,
                      r"freqrange"),
    "order 3": (lambda: quelm.FSST(G, FS, order=3), ValueError, r"order"),
    "hop a float": (lambda: quelm.WSST("amor", FS, hop=1.5), TypeError,
                    r"^hop must be an integer, got 1\.5 \(float\)$"),
    "threshold a string": (lambda: quelm.FSST(G, FS, threshold="1"), TypeError,
                           r"^threshold must be a real number, got '1' \(str\)$"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_a_wrong_setting_is_refused_when_the_object_is_made(case):
    call, exception, pattern = REFUSED[case]
    with pytest.raises(exception, match=pattern) as raised:
        call()
    assert "\n" not in str(raised.value)


def test_settings_are_read_only():
    transform = quelm.FSST(G, FS)
    with pytest.raises(AttributeError, match="^FSST settings are read-only"):
        transform.hop = 2
    window = transform.window
    window[0] = 5.0
    assert transform.window[0] == G[0]


@pytest.mark.parametrize("cls, function", [(quelm.FSST, quelm.fsst), (quelm.STFT, quelm.stft),
                                           (quelm.WSST, quelm.wsst), (quelm.CWT, quelm.cwt)])
def test_the_free_functions_defaults_are_the_objects(cls, function):
    made = inspect.signature(cls).parameters
    called = inspect.signature(function).parameters
    for name, parameter in made.items():
        if parameter.default is not inspect.Parameter.empty:
            assert called[name].default == parameter.default, name


# One object per case, so that its plans (per precision, per signal length for the wavelet
# transforms, of one worker for a stack spread over two) serve all the signals below.
SHORT_WAY = {
    "fsst": lambda s, **k: quelm.fsst(s, FS, G, **k),
    "FSST float32": quelm.FSST(G, FS, dtype="complex64"),
    "FSST two workers": quelm.FSST(G, FS, threshold=1e-4, workers=2),
    "stft": lambda s, **k: quelm.stft(s, FS, G, hop=4, **k),
    "STFT float32 two workers": quelm.STFT(G, FS, dtype=np.complex64, workers=2),
    "wsst": lambda s, **k: quelm.wsst(s, FS, num_voices=8, **k),
    "WSST float32 two workers": quelm.WSST("amor", FS, num_voices=8, dtype="complex64",
                                           workers=2),
    "CWT": quelm.CWT("amor", FS, num_voices=8),
    "CWT float32": quelm.CWT("bump", FS, num_voices=6, hop=2, dtype=np.complex64),
}


@pytest.mark.parametrize("name", SHORT_WAY)
def test_a_numpy_signal_with_time_last_takes_the_short_way_to_the_same_result(tones, name):
    """One signal or a stack with time last goes straight to the core's plan; a list, or the
    axis as a NumPy integer, takes the general way through the core's plain call, with the same
    arrays and settings."""
    call = SHORT_WAY[name]
    x, y = tones[0], tones[1]
    # Signals of several lengths: a single row and a single column are one signal each.
    for signal in (x[:300], np.stack([x[:300], y[:300]]), y[:257], x[None, :200],
                   y[:200, None], np.stack([x[:300], y[:300], x[:300] + y[:300]])):
        short = call(signal)
        for general in (call(signal.tolist()), call(signal, axis=np.int64(signal.ndim - 1))):
            assert general.axis == short.axis == short[0].ndim - 2
            assert repr(general) == repr(short)
            for got, want in zip(general, short):
                np.testing.assert_array_equal(got, want)
                # Laid out alike, and each the caller's to write.
                assert got.strides == want.strides and got.flags.writeable and want.flags.writeable


def test_a_wavelet_object_keeps_plans_only_for_short_signals():
    """A plan holds arrays of the signal's length: a long signal's call makes its own and frees
    it, with the same result."""
    transform = quelm.CWT("amor", FS, num_voices=4)
    t = np.arange(20_000) / FS
    x = np.cos(2 * np.pi * 50 * t)
    result = transform(x)
    assert not transform._plans
    transform(x[:500])
    assert list(transform._plans) == [500]
    for got, want in zip(result, transform(x.tolist())):  # the general way: the plain call
        np.testing.assert_array_equal(got, want)


def test_a_free_call_sees_its_arguments_changed_since_the_last(tones):
    """A free function reuses the transform it made for the same arguments: a window, a band or
    a sample rate changed in place since, or a value equal but not the same, is seen as given."""
    x = tones[0][:400]
    window, band, rate = G.copy(), [50.0, 350.0], np.array(FS)
    before = quelm.fsst(x, rate, window, freqrange=band)
    with pytest.raises(ValueError, match="read-only"):
        before.window[0] = 5.0  # shared with the transform and the next call's result
    window[:] = windows.hann(96) ** 2
    band[1] = 200.0
    rate[()] = 2 * FS
    after = quelm.fsst(x, rate, window, freqrange=band)
    expected = quelm.FSST(windows.hann(96) ** 2, 2 * FS, freqrange=(50.0, 200.0))
    for got, want in zip(after, expected(x)):
        np.testing.assert_array_equal(got, want)
    assert after.sample_rate == 2 * FS and after.freqrange == (50.0, 200.0)
    assert np.array_equal(after.window, window) and np.array_equal(before.window, G)
    zeros = [quelm.fsst(x, FS, G, threshold).threshold for threshold in (0.0, -0.0)]
    assert repr(zeros) == "[0.0, -0.0]"
    morse = [quelm.cwt(x, FS, wavelet, num_voices=4).wavelet
             for wavelet in (("morse", 3, 60), ("morse", 3.0, 60.0))]
    assert repr(morse) == "[('morse', 3, 60), ('morse', 3.0, 60.0)]"


def test_a_plan_the_core_refuses_is_asked_for_once(tones, monkeypatch):
    """The object then takes the plain call, every call, with the same arrays."""
    transform = quelm.CWT("amor", FS, num_voices=6)
    asked = []

    def refuse(*arguments):
        asked.append(arguments[0])
        raise ValueError("refused")

    monkeypatch.setattr(quelm._core, "_CwtPlan", refuse)
    x = tones[0][:300]
    results = [transform(x), transform(x)]
    assert asked == [300]
    monkeypatch.undo()
    for result in results:
        for got, want in zip(result, quelm.CWT("amor", FS, num_voices=6)(x)):
            np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("first, second, message", [
    (dict(hop=1), dict(hop=True), r"^hop must be an integer, got True \(bool\)$"),
    (dict(hop=2), dict(hop=2.0), r"^hop must be an integer, got 2\.0 \(float\)$"),
    (dict(freqrange=(50, 350)), dict(freqrange=(50, 350 + 0j)),
     r"^freqrange\[1\] must be a real number"),
    (dict(workers=1), dict(workers=1.0), r"^workers must be an integer"),
])
def test_a_free_call_checks_values_equal_to_the_last_calls(tones, first, second, message):
    x = tones[0][:400]
    quelm.stft(x, FS, G, **first)
    with pytest.raises(TypeError, match=message):
        quelm.stft(x, FS, G, **second)

# ---------------------------------------------------------------------------------------------
# What the signal is checked for: NaN on request, and a time axis that is likely another axis.

FORWARD = {
    "fsst": lambda x, **k: quelm.fsst(x, FS, G, **k),
    "stft": lambda x, **k: quelm.stft(x, FS, G, **k),
    "wsst": lambda x, **k: quelm.wsst(x, FS, num_voices=4, **k),
    "cwt": lambda x, **k: quelm.cwt(x, FS, num_voices=4, **k),
}


@pytest.mark.parametrize("name", FORWARD)
def test_nan_policy_raise_names_the_first_nan(name):
    transform = FORWARD[name]
    stack = np.ones((3, 400))
    stack[1, 250] = stack[2, 10] = np.nan
    # Propagated by default: the NaN reaches the cells about it.
    assert np.isnan(transform(stack[1])[0]).any()
    with pytest.raises(ValueError, match=r"^signal holds NaN at index 250 \(nan_policy='raise'\)$"):
        transform(stack[1], nan_policy="raise")
    with pytest.raises(ValueError, match=r"^signal holds NaN at index \(1, 250\) "):
        transform(stack, nan_policy="raise")
    with pytest.raises(ValueError, match=r"^signal holds NaN at index \(10, 2\) "):
        transform(stack.T, nan_policy="raise", axis=0)
    # Nothing is refused that holds no NaN.
    clean = np.ones(400)
    assert np.array_equal(transform(clean, nan_policy="raise")[0], transform(clean)[0])


def test_nan_policy_on_a_dask_signal_raises_when_computed():
    da = pytest.importorskip("dask.array")
    x = np.ones(1200)
    x[900] = np.nan
    lazy = quelm.fsst(da.from_array(x, chunks=300), FS, G, nan_policy="raise")
    with pytest.raises(ValueError, match=r"^signal holds NaN at index 900 "):
        lazy[0].compute()
    with pytest.raises(ValueError, match=r"^nan_policy must be 'propagate' or 'raise', got "
                                         r"'omit' \(str\)$"):
        quelm.FSST(G, FS, nan_policy="omit")


@pytest.mark.parametrize("name", FORWARD)
def test_a_time_axis_shorter_than_the_window_warns(name, recwarn):
    transform = FORWARD[name]
    stereo = np.ones((2000, 2))
    with pytest.warns(UserWarning, match=r"^the time axis \(axis=-1\) of the signal of shape "
                                         r"\(2000, 2\) has 2 samples, fewer than the .* "
                                         r"samples\): if time runs along axis 0, pass axis=0$"):
        transform(stereo)
    # The axis given, a short single signal, a single column and a short stack of longer
    # signals are what they say: no warning.
    transform(stereo, axis=0)
    transform(np.ones(8))
    transform(np.ones((400, 1)))
    transform(np.ones((3, 400)))
    assert not [w for w in recwarn if "time axis" in str(w.message)]
