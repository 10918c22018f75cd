"""The module's functions pickle by reference, so they travel to worker processes; results pickle,
Dask-backed ones and the lazy arrays made from them too."""

import multiprocessing
import pickle
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest

import quelm

FUNCTIONS = [
    quelm.fsst,
    quelm.ifsst,
    quelm.wsst,
    quelm.iwsst,
    quelm.windows.kaiser,
    quelm.windows.hamming,
    quelm.windows.hann,
    quelm.windows.gaussian,
]


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_functions_unpickle_to_themselves(function):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(function, protocol=protocol)) is function
    # By their public address.
    assert function.__module__ in ("quelm", "quelm.windows")


def _calls():
    fs = 800.0
    n = 1024
    t = np.arange(n) / fs
    x = np.cos(2 * np.pi * 60 * t) + 0.5 * np.cos(2 * np.pi * 210 * t)
    window = quelm.windows.kaiser(127, 6.0)
    fourier, f_axis, _ = quelm.fsst(x, fs, window)
    wavelet, w_axis, _ = quelm.wsst(x, fs, "amor", 16)
    return [
        (quelm.windows.kaiser, (127, 6.0)),
        (quelm.windows.hamming, (64,)),
        (quelm.windows.hann, (65,)),
        (quelm.windows.gaussian, (50, 7.5)),
        (quelm.fsst, (x, fs, window)),
        (quelm.ifsst, (fourier, window)),
        (quelm.ifsst, (fourier, window, f_axis, (150.0, 300.0))),
        (quelm.wsst, (x, fs, "amor", 16)),
        (quelm.iwsst, (wavelet, w_axis)),
        (quelm.iwsst, (wavelet, w_axis, (100.0, 300.0))),
    ]


def _as_list(result):
    return list(result) if isinstance(result, tuple) else [result]


def test_functions_run_in_a_fresh_process():
    # "spawn" starts a new interpreter: each function is pickled here, looked up again there
    # (both overloads of the inverses included) and its result pickled back.
    calls = _calls()
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(max_workers=1, mp_context=context) as pool:
        remote = [pool.submit(function, *args) for function, args in calls]
        for (function, args), future in zip(calls, remote, strict=True):
            got, want = _as_list(future.result()), _as_list(function(*args))
            for a, b in zip(got, want, strict=True):
                np.testing.assert_array_equal(a, b, err_msg=function.__name__)


# The Fourier transforms with their window, the wavelet ones with their wavelet and voices (a band
# whose wavelets are shorter than a chunk, so that the spectrum has several).
LAZY_TRANSFORMS = [
    ("fsst", (800.0, quelm.windows.hann(64)), {}),
    ("stft", (800.0, quelm.windows.hann(64)), {"hop": 3}),
    ("wsst", (800.0, "amor", 8), {"freqrange": (30, 200)}),
    ("cwt", (800.0, "amor", 8), {"freqrange": (30, 200)}),
]


@pytest.mark.parametrize("name, args, kwargs", LAZY_TRANSFORMS,
                         ids=[case[0] for case in LAZY_TRANSFORMS])
def test_dask_backed_results_and_what_is_made_of_them_pickle_to_the_same_values(name, args,
                                                                                kwargs):
    da = pytest.importorskip("dask.array")
    x = np.cos(2 * np.pi * 60 * np.arange(8192) / 800.0)
    result = getattr(quelm, name)(da.from_array(x, chunks=2048), *args, **kwargs)
    assert result[0].numblocks[-1] > 1
    rows, hertz = quelm.ridges(result, result[1])
    if name in ("fsst", "stft"):
        made = [quelm.ifsst(result, args[1]), quelm.ifsst_modes(result, args[1], rows)]
    else:
        made = [quelm.iwsst(result, result[1]), quelm.iwsst_modes(result, result[1], rows)]
    lazy = [result[0], rows, hertz, *made]
    assert all(isinstance(array, da.Array) for array in lazy)
    expected = [array.compute() for array in lazy]
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(result, protocol=protocol))
        assert type(again) is quelm.TransformResult and again.kind == result.kind
        assert isinstance(again[0], da.Array)
        for axis, original in zip(again[1:], result[1:], strict=True):
            np.testing.assert_array_equal(axis, original)
        copies = pickle.loads(pickle.dumps([again[0], *lazy[1:]], protocol=protocol))
        for copy, want in zip(copies, expected, strict=True):
            np.testing.assert_array_equal(copy.compute(), want)
