"""The module's functions pickle by reference, so they travel to worker processes."""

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
