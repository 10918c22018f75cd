"""The transforms release the interpreter lock while they compute, give the same results from many
threads at once, and stop on Ctrl-C."""

import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import quelm

FS = 1000.0


def two_components(n, seed=0):
    """A chirp from 50 to 115 Hz, a 200 Hz tone and a little noise, at FS."""
    t = np.arange(n) / FS
    duration = n / FS
    chirp = np.cos(2 * np.pi * (50 * t + 0.5 * (65 / duration) * t**2))
    tone = 0.7 * np.cos(2 * np.pi * 200 * t)
    return chirp + tone + 0.05 * np.random.default_rng(seed).standard_normal(n)


@pytest.fixture(scope="module")
def inputs():
    x = two_components(6000, seed=7)
    g = quelm.windows.hann(256)
    S, f, _ = quelm.fsst(x, FS, g)
    W, wf, _ = quelm.wsst(x, FS, "amor", 8)
    # About a second of wavelet work: 16384 samples give a 384 x 16384 spectrum.
    return {"x": x, "g": g, "S": S, "f": f, "W": W, "wf": wf, "long": two_components(16384)}


# Each call, and the steps of 1 ms the main thread must make while the call runs: one shows that
# the call gave the lock away, twenty over a second-long call that it keeps it away while it
# computes (holding it would leave none).
RELEASING_CALLS = {
    "fsst": (lambda d: quelm.fsst(d["x"], FS, d["g"]), 1),
    "ifsst": (lambda d: quelm.ifsst(d["S"], d["g"]), 1),
    "ifsst band": (lambda d: quelm.ifsst(d["S"], d["g"], d["f"], (0.0, 500.0)), 1),
    "wsst": (lambda d: quelm.wsst(d["x"], FS, "amor", 8), 1),
    "iwsst": (lambda d: quelm.iwsst(d["W"], d["wf"]), 1),
    "iwsst band": (lambda d: quelm.iwsst(d["W"], d["wf"], (0.0, 500.0)), 1),
    "wsst long": (lambda d: quelm.wsst(d["long"], FS), 20),
}


@pytest.mark.parametrize("case", sorted(RELEASING_CALLS))
def test_other_threads_run_while_a_transform_computes(inputs, case):
    """With a switch interval far longer than the call, the main thread runs while the worker is
    inside the call only if the call gave the interpreter lock away: had it kept the lock, the
    main thread would deterministically find the call finished. A released lock can still lose
    the race on a loaded machine (a short inverse often does), hence several attempts."""
    call, least = RELEASING_CALLS[case]
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        for _ in range(10):
            entering, finished = threading.Event(), threading.Event()

            def work():
                entering.set()
                try:
                    call(inputs)
                finally:
                    finished.set()

            worker = threading.Thread(target=work)
            worker.start()
            entering.wait()
            steps = 0
            while not finished.is_set():
                steps += 1
                time.sleep(0.001)
            worker.join()
            if steps >= least:
                break
    finally:
        sys.setswitchinterval(previous)
    assert steps >= least, steps


def _calls():
    """(name, function, args) of every transform and inverse, on inputs of several shapes: windows
    of eight lengths, odd and even (plans of different lengths made at once), and wavelet
    transforms of six signal lengths."""
    calls = []
    for n, window, band in [
        (2048, quelm.windows.hann(128), (150.0, 250.0)),
        (3001, quelm.windows.kaiser(255), (30.0, 140.0)),
        (1500, quelm.windows.gaussian(200), (0.0, 120.0)),
    ] + [(1000, quelm.windows.hann(128 + 31 * i), (20.0, 300.0)) for i in range(1, 6)]:
        x = two_components(n, seed=n)
        spectrum, frequencies, _ = quelm.fsst(x, FS, window)
        calls += [
            (f"fsst n={n} L={window.size}", quelm.fsst, (x, FS, window)),
            (f"ifsst n={n} L={window.size}", quelm.ifsst, (spectrum, window)),
            (f"ifsst band n={n} L={window.size}", quelm.ifsst,
             (spectrum, window, frequencies, band)),
        ]
    for n, voices, band in [(2048, 32, (150.0, 250.0)), (3001, 16, (30.0, 140.0)),
                            (1500, 16, (20.0, 300.0)), (999, 16, (20.0, 300.0)),
                            (1777, 16, (20.0, 300.0)), (640, 16, (20.0, 300.0))]:
        x = two_components(n, seed=n + 1)
        spectrum, frequencies, _ = quelm.wsst(x, FS, "amor", voices)
        calls += [
            (f"wsst n={n}", quelm.wsst, (x, FS, "amor", voices)),
            (f"iwsst n={n}", quelm.iwsst, (spectrum, frequencies)),
            (f"iwsst band n={n}", quelm.iwsst, (spectrum, frequencies, band)),
        ]
    return calls


def _flatten(result):
    return list(result) if isinstance(result, tuple) else [result]


def _at_once(workers, task):
    """task(index) on `workers` threads started together; their results, in index order."""
    barrier = threading.Barrier(workers)
    results = [None] * workers
    errors = []

    def worker(index):
        try:
            barrier.wait()
            results[index] = task(index)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors
    return results


def test_threads_at_once_give_the_serial_results():
    calls = _calls()
    expected = {name: _flatten(function(*args)) for name, function, args in calls}
    assert len(expected) == len(calls)  # one name per call
    # Each thread walks the table from its own starting point, so that different transforms
    # and lengths overlap.
    results = _at_once(4, lambda index: {name: _flatten(function(*args))
                                         for name, function, args in calls[index:] + calls[:index]})
    for per_thread in results:
        assert per_thread.keys() == expected.keys()
        for name, arrays in per_thread.items():
            for got, want in zip(arrays, expected[name], strict=True):
                np.testing.assert_array_equal(got, want, err_msg=name)


# Objects of each family whose calls run on plans made on first need: per precision, per signal
# length for the wavelet transforms, and one of a single worker for a stack spread over workers.
SHARED_OBJECTS = [
    lambda: quelm.FSST(quelm.windows.hann(64), FS, workers=2),
    lambda: quelm.STFT(quelm.windows.hann(48), FS, hop=3, dtype=np.complex64),
    lambda: quelm.WSST("amor", FS, num_voices=8, workers=2),
    lambda: quelm.CWT("bump", FS, num_voices=6, dtype=np.complex64),
]


def test_an_object_first_called_by_threads_at_once_gives_the_serial_results():
    signals = [two_components(640, seed=1), two_components(999, seed=2),
               np.stack([two_components(777, seed=s) for s in range(5)])]
    # Serially, each call on an object of its own.
    expected = [[_flatten(make()(x)) for x in signals] for make in SHARED_OBJECTS]
    objects = [make() for make in SHARED_OBJECTS]
    calls = [(o, x) for o in range(len(objects)) for x in range(len(signals))]
    results = _at_once(4, lambda index: {(o, x): _flatten(objects[o](signals[x]))
                                         for o, x in calls[index:] + calls[:index]})
    for per_thread in results:
        for (o, x), arrays in per_thread.items():
            for got, want in zip(arrays, expected[o][x], strict=True):
                np.testing.assert_array_equal(got, want, err_msg=f"object {o} signal {x}")


# The child prints a line just before the call; its own SIGINT handler notes whether the call was
# still running when the handler ran (a profile hook follows the call's start and end), and when.
_CHILD = textwrap.dedent(
    """
    import signal, sys, time
    import numpy as np
    import quelm

    function = quelm.{name}
    # The package's function calls the compiled core's, or its transform's plan's execute:
    # "inside" is inside that call.
    cores = (quelm._core.{name},
             getattr(quelm._core, "_{name}".title() + "Plan").execute.__func__)
    inside = False

    def follow(frame, event, arg):
        global inside
        if any(arg is core for core in cores):
            inside = event == "c_call"

    handled = {{}}

    def on_sigint(signum, frame):
        # After the call returns, the interpreter may run this handler on entering `follow` for
        # the return event, before it clears the flag: that is not inside the call.
        handled["inside"] = inside and frame.f_code is not follow.__code__
        handled["at"] = time.monotonic()
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, on_sigint)
    args = {args}
    kwargs = {kwargs}
    sys.setprofile(follow)
    print("calling", flush=True)
    try:
        function(*args, **kwargs)
    except KeyboardInterrupt:
        sys.setprofile(None)
        print("interrupted inside={{inside}} at={{at!r}}".format(**handled), flush=True)
        raise
    print("finished", flush=True)
    """
)

# Each takes seconds uninterrupted (and under a gigabyte): (function, arguments, keywords).
_LONG_CALLS = {
    "wsst": ("wsst", "(np.random.default_rng(1).standard_normal(1 << 15), 1000.0)", "{}"),
    "fsst": ("fsst", "(np.random.default_rng(1).standard_normal(120_000), 1000.0, "
             "quelm.windows.hann(1024))", "{}"),
    "wsst on two workers": ("wsst", "(np.random.default_rng(1).standard_normal(1 << 17), 1000.0)",
                            "{'hop': 8, 'workers': 2}"),
    "wsst of a stack of channels on two workers": (
        "wsst", "(np.random.default_rng(1).standard_normal((4, 1 << 17)), 1000.0)",
        "{'hop': 8, 'workers': 2}"),
}


@pytest.mark.parametrize("name", sorted(_LONG_CALLS))
def test_ctrl_c_stops_a_long_transform(name):
    function, args, kwargs = _LONG_CALLS[name]
    child = subprocess.Popen(
        [sys.executable, "-c", _CHILD.format(name=function, args=args, kwargs=kwargs)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert child.stdout.readline().strip() == "calling"
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert "KeyboardInterrupt" in err, err
    assert child.returncode == -signal.SIGINT, (child.returncode, err)
    assert "finished" not in out
    # The handler ran while the transform was still computing: the transform checked for the
    # signal itself rather than the interpreter after the call returned.
    assert "interrupted inside=True" in out, out
    handled_at = float(out.rsplit("at=", 1)[1])
    print(f"{name}: KeyboardInterrupt {handled_at - sent:.3f} s after SIGINT")
