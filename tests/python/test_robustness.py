"""What the module does at the edges: under a memory cap, when the interpreter exits or forks
around a transform, with arrays of unusual layouts, and with values whose results would not be
finite. Everything that could abort or hang runs in a child process with a timeout."""

import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import quelm
from quelm import windows

FS = 1000.0


def run_child(code, timeout=120):
    """Runs `code` in a fresh interpreter; returns (returncode, stdout, stderr)."""
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                           text=True, timeout=timeout,
                           env={"OPENBLAS_NUM_THREADS": "1", "PATH": "/usr/bin:/bin"})
    return child.returncode, child.stdout, child.stderr


# Sets the address-space limit to what the child already uses plus `extra` bytes.
CAP = """
import resource
def cap(extra):
    with open("/proc/self/status") as status:
        used = next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize"))
    resource.setrlimit(resource.RLIMIT_AS, (used + extra, resource.RLIM_INFINITY))
"""


@pytest.mark.parametrize("call", [
    # A prime window: FFTW plans it with Rader's algorithm, which allocates several times its
    # length while planning.
    "quelm.fsst(np.ones(3), 1.0, windows.hann(10007))",
    "quelm.wsst(np.ones(2003), 1.0, 'amor', 1)",
])
def test_a_memory_cap_gives_memory_error_never_an_abort(call):
    # Caps from 160 kB to 4 MB: the smaller ones stop the call at its result, its FFT buffers,
    # its planning or an execution's scratch; the largest hold the whole call.
    code = CAP + f"""
import sys, numpy as np, quelm
from quelm import windows
windows.hann(8); quelm.fsst(np.ones(8), 1.0, windows.hann(4))  # load everything first
for extra in range(16, 400, 48):
    try:
        cap(extra * 10_000)
        {call}
        print(extra, "ok")
    except MemoryError as error:
        print(extra, "MemoryError", error)
    finally:
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)
"""
    returncode, out, err = run_child(code, timeout=300)
    assert returncode == 0, err[-2000:]
    lines = out.splitlines()
    assert len(lines) == len(range(16, 400, 48)), out
    assert any(line.endswith("ok") for line in lines), out  # the largest cap is enough
    failures = [line for line in lines if "MemoryError" in line]
    assert failures, out  # the smallest is not
    for line in failures:
        assert "bytes" in line, line


# Prime lengths: FFTW allocates scratch inside every execution (Rader's and Bluestein's
# algorithms), on each worker at once. A stack of channels on two workers starts a thread. Each
# call with the unit of its caps (in bytes): the prime window fails in its buffers and its
# scratch at a tenth of its length under caps a tenth as large; the wavelet transform's result
# must stay too large for the allocator to take it from memory the process already holds.
CAPPED_WITH_TWO_WORKERS = {
    "fsst prime window": ("quelm.fsst(np.ones(3), 1.0, windows.hann(100003), workers=2)",
                          100_000),
    "fsst prime fft_size": ("quelm.fsst(x, 1.0, windows.hann(64), fft_size=400009, workers=2)",
                            1 << 20),
    "stft prime fft_size": ("quelm.stft(x, 1.0, windows.hann(64), fft_size=400009, workers=2)",
                            1 << 20),
    "wsst prime length": ("quelm.wsst(np.ones(200003), 1.0, 'amor', 1, workers=2)", 1 << 20),
    "fsst stack": ("quelm.fsst(np.ones((4, 2**13)), 1.0, windows.hann(256), hop=4, workers=2)",
                   1 << 20),
}


def test_a_memory_cap_with_two_workers_gives_the_result_or_memory_error():
    code = CAP + f"""
import resource, numpy as np, quelm
from quelm import windows
x = np.ones(3)
calls = {CAPPED_WITH_TWO_WORKERS!r}
for name, (call, unit) in calls.items():
    want = eval(call)  # uncapped, also plans the length
    for extra in (2, 6, 12, 24, 48, 96, 192, 384):
        try:
            cap(extra * unit)
            got = eval(call)
            same = all(np.array_equal(a, b) for a, b in zip(got, want, strict=True))
            print(name, extra, "same" if same else "DIFFERENT")
        except MemoryError as error:
            print(name, extra, "MemoryError", error)
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)
"""
    returncode, out, err = run_child(code, timeout=300)
    assert returncode == 0, err[-2000:]
    lines = out.splitlines()
    assert len(lines) == 8 * len(CAPPED_WITH_TWO_WORKERS), out
    for name in CAPPED_WITH_TWO_WORKERS:
        outcomes = [line for line in lines if line.startswith(name + " ")]
        assert outcomes[-1].endswith("same"), outcomes  # the largest cap is enough
    for line in lines:
        assert line.endswith("same") or ("MemoryError" in line and "bytes" in line), line


def test_conversions_that_run_out_of_memory_raise_memory_error():
    code = CAP + """
import numpy as np, quelm
from quelm import windows
n = 1 << 24
window = windows.hann(64)
signal32 = np.ones(n, dtype=np.float32)          # converted to float64: 128 MiB
spectrum_c = np.ones((2, n // 4), dtype=complex)  # C-ordered: copied column-major, 128 MiB
frequencies = np.array([1.0, 2.0])
calls = {
    "fsst float32 signal": lambda: quelm.fsst(signal32, 1.0, window),
    "wsst float32 signal": lambda: quelm.wsst(signal32, 1.0),
    "iwsst C-ordered spectrum": lambda: quelm.iwsst(spectrum_c, frequencies),
    "iwsst band C-ordered spectrum": lambda: quelm.iwsst(spectrum_c, frequencies, (0, 5)),
}
cap(64 << 20)
for name, call in calls.items():
    try:
        call()
        print(name, "returned")
    except Exception as error:
        print(name, type(error).__name__, str(error).splitlines()[0])
"""
    returncode, out, err = run_child(code)
    assert returncode == 0, err[-2000:]
    lines = out.splitlines()
    assert len(lines) == 4, out
    for line in lines:
        if "spectrum" in line:
            # The inverses convert a block of columns at a time, so they may well fit.
            assert "MemoryError" in line or line.endswith("returned"), line
        else:
            assert "MemoryError" in line, line


def test_exiting_while_daemon_threads_transform_exits_cleanly():
    # The interpreter's finalisation is held open by a slow destructor, so that the daemon
    # threads reach their next check for Ctrl-C (or finish) while it exits.
    code = """
import threading, time, numpy as np, quelm

class SlowToFinalise:
    def __del__(self):
        time.sleep(0.3)

x = np.random.default_rng(0).standard_normal(20000)
started = threading.Barrier(3)
def work(i):
    started.wait()
    while True:
        if i == 0:
            quelm.wsst(x, 1000.0)
        else:
            quelm.fsst(x, 1000.0, quelm.windows.hann(255))
for i in range(2):
    threading.Thread(target=work, args=(i,), daemon=True).start()
started.wait()
time.sleep(0.02)
slow = SlowToFinalise()
"""
    for _ in range(3):
        returncode, _, err = run_child(code, timeout=60)
        assert returncode == 0, err[-2000:]
        assert "terminate" not in err


def test_children_forked_while_other_threads_plan_do_not_hang():
    code = """
import os, signal, threading, warnings
import numpy as np, quelm
warnings.simplefilter("ignore", DeprecationWarning)  # fork() beside threads: the point here
stop = threading.Event()
def planner(offset):
    n = 30000 + offset
    while not stop.is_set():
        quelm.wsst(np.ones(n), 1000.0, "amor", 1)  # a new length, so a new plan, every time
        n += 2
threads = [threading.Thread(target=planner, args=(i,)) for i in range(2)]
for t in threads:
    t.start()
failed = 0
children = 40
for k in range(children):
    pid = os.fork()
    if pid == 0:
        signal.alarm(5)  # a deadlocked child ends here
        quelm.wsst(np.ones(5000 + 7 * k), 1000.0, "amor", 1)
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    failed += not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0)
stop.set()
for t in threads:
    t.join()
print(failed)
"""
    returncode, out, err = run_child(code, timeout=600)
    assert returncode == 0, err[-2000:]
    assert out.split() == ["0"], out


def test_the_plan_cache_stops_growing():
    # Every window length needs a new plan (about half a megabyte each near 50000 points);
    # without a bound the process keeps them all.
    code = """
import numpy as np, quelm
def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096
one = np.ones(1)
for n in range(50000, 50040):
    quelm.fsst(one, 1000.0, quelm.windows.hann(n))
settled = rss()
for n in range(50040, 50160):
    quelm.fsst(one, 1000.0, quelm.windows.hann(n))
print(settled, rss())
"""
    returncode, out, err = run_child(code, timeout=300)
    assert returncode == 0, err[-2000:]
    settled, final = map(int, out.split())
    # The 120 further plans would hold some 65 MB.
    assert final - settled < 24 << 20, (settled, final)


# ---------------------------------------------------------------------------------------------
# Layouts.


def unaligned(values):
    """A copy of `values` whose data starts one byte past an aligned address."""
    values = np.asarray(values)
    raw = np.zeros(values.nbytes + 1, dtype=np.uint8)[1:]
    copy = raw.view(values.dtype).reshape(values.shape)
    copy[...] = values
    assert not copy.flags.aligned
    return copy


def test_one_element_arrays_of_any_stride_are_accepted():
    one = np.array([0.5, 2.0])[::-1][1:]  # one element, negative stride
    assert one.strides == (-8,) and one.shape == (1,)
    spectrum, _, _ = quelm.fsst(one, FS, windows.hann(4))
    np.testing.assert_array_equal(spectrum, quelm.fsst(np.array([0.5]), FS, windows.hann(4))[0])
    with pytest.raises(ValueError, match="window must have at least 2 samples, got 1"):
        quelm.fsst(np.ones(8), FS, windows.hann(1)[::-1])
    reversed_spectrum = np.ones((1, 1), dtype=complex)[::-1, ::-1]
    np.testing.assert_array_equal(quelm.iwsst(reversed_spectrum, np.array([5.0])), [1.0])


def test_unaligned_arrays_give_the_results_of_aligned_ones():
    x = np.random.default_rng(2).standard_normal(300)
    window = windows.hann(32)
    spectrum, frequencies, _ = quelm.fsst(x, FS, window)
    wspectrum, wfrequencies, _ = quelm.wsst(x, FS)
    pairs = [
        (quelm.fsst(unaligned(x), FS, unaligned(window)), quelm.fsst(x, FS, window)),
        (quelm.wsst(unaligned(x), FS), quelm.wsst(x, FS)),
        (quelm.ifsst(unaligned(np.asfortranarray(spectrum)), window), quelm.ifsst(spectrum, window)),
        (quelm.ifsst(spectrum, window, unaligned(frequencies), (100, 300)),
         quelm.ifsst(spectrum, window, frequencies, (100, 300))),
        (quelm.iwsst(unaligned(np.asfortranarray(wspectrum)), unaligned(wfrequencies)),
         quelm.iwsst(wspectrum, wfrequencies)),
    ]
    for got, want in pairs:
        for a, b in zip(got if isinstance(got, tuple) else [got],
                        want if isinstance(want, tuple) else [want], strict=True):
            np.testing.assert_array_equal(a, b)


def test_overlapping_and_broadcast_spectra_are_read_as_numpy_sees_them():
    column = np.exp(1j * np.arange(5.0))
    broadcast = np.broadcast_to(column[:, None], (5, 7))  # column stride 0
    frequencies = np.arange(1.0, 6.0)
    np.testing.assert_array_equal(quelm.iwsst(broadcast, frequencies),
                                  quelm.iwsst(np.asfortranarray(broadcast), frequencies))
    window = windows.hann(8)
    np.testing.assert_array_equal(quelm.ifsst(broadcast, window),
                                  quelm.ifsst(np.asfortranarray(broadcast), window))


# ---------------------------------------------------------------------------------------------
# Values.


def test_a_nan_band_end_is_refused():
    x = np.random.default_rng(3).standard_normal(256)
    window = windows.hann(16)
    spectrum, frequencies, _ = quelm.fsst(x, FS, window)
    wspectrum, wfrequencies, _ = quelm.wsst(x, FS)
    for band in [(math.nan, math.nan), (math.nan, 100.0), (100.0, math.nan)]:
        with pytest.raises(ValueError, match=r"freqrange .* must not be NaN, got \(nan"
                           if math.isnan(band[0]) else r"freqrange .*, got \(100, nan\)"):
            quelm.ifsst(spectrum, window, frequencies, band)
        with pytest.raises(ValueError, match="freqrange"):
            quelm.iwsst(wspectrum, wfrequencies, band)
        with pytest.raises(ValueError, match="freqrange"):
            quelm.iwsst(wspectrum[:1], wfrequencies[:1], band)  # one row: another path
    # Infinite ends are a band like any other.
    np.testing.assert_array_equal(quelm.iwsst(wspectrum, wfrequencies, (-math.inf, math.inf)),
                                  quelm.iwsst(wspectrum, wfrequencies))


def test_finite_inputs_give_finite_results_or_a_value_error():
    x = np.random.default_rng(4).standard_normal(64)
    spectrum, frequencies, times = quelm.wsst(x, 1e308)
    for array in (spectrum, frequencies, times):
        assert np.isfinite(array).all()
    assert frequencies[-1] == 5e307  # Nyquist, as for every sample rate
    for beta in (1e308, 1e6, -1e5, 6e4):
        window = windows.kaiser(5, beta)
        # I0(beta sqrt(3/4)) / I0(beta) is below the smallest double.
        np.testing.assert_array_equal(window, [0.0, 0.0, 1.0, 0.0, 0.0])
    with pytest.raises(ValueError, match=r"frequencies\[0\] = 0"):
        quelm.iwsst(np.ones((3, 4), complex), np.array([0.0, 1.0, 2.0]))
    with pytest.raises(ValueError, match=r"frequencies\[2\] = inf"):
        quelm.iwsst(np.ones((3, 4), complex), np.array([1.0, 2.0, math.inf]))
    with pytest.raises(ValueError, match="sample_rate must be at least .*, got 5e-324"):
        quelm.fsst(x, 5e-324, windows.hann(8))
    with pytest.raises(ValueError, match="sample_rate"):
        quelm.wsst(x, 1e-305)


@pytest.mark.parametrize("hop", [2**63 - 50, 2**63 - 1])
def test_a_hop_near_2_to_the_63_gives_the_first_column(hop):
    code = f"""
import numpy as np, quelm
x = np.random.default_rng(5).standard_normal(100)
window = quelm.windows.hann(16)
calls = {{
    "fsst": lambda **hop: quelm.fsst(x, 1000.0, window, **hop),
    "stft": lambda **hop: quelm.stft(x, 1000.0, window, **hop),
    "wsst": lambda **hop: quelm.wsst(x, 1000.0, **hop),
    "cwt": lambda **hop: quelm.cwt(x, 1000.0, **hop),
}}
for name, call in calls.items():
    got, want = call(hop={hop}), call()
    print(name, got[0].shape[1], np.array_equal(got[0][:, 0], want[0][:, 0]), got[2].tolist())
"""
    returncode, out, err = run_child(code)
    assert returncode == 0, err[-2000:]
    assert out.splitlines() == [f"{name} 1 True [0.0]" for name in ("fsst", "stft", "wsst", "cwt")]


@pytest.mark.parametrize("call", [
    lambda: quelm.fsst(np.ones(32), FS, windows.hann(8), math.nan),
    lambda: quelm.wsst(np.ones(32), FS, "amor", 8, math.nan),
], ids=["fsst", "wsst"])
def test_a_nan_threshold_is_refused(call):
    with pytest.raises(ValueError, match="threshold must be a number .*, got nan"):
        call()


@pytest.mark.parametrize("name, shown", [
    (b"\xff", r"\xff"),
    (b"am\xc3or", r"am\xc3or"),           # a lead byte without its continuation
    ("Morl\u00e9t".encode(), "Morl\u00e9t"),  # valid UTF-8 stays as it is
    (b"\xed\xa0\x80", r"\xed\xa0\x80"),  # an encoded surrogate is not UTF-8
])
def test_an_unknown_wavelet_name_is_named_even_when_it_is_not_utf8(name, shown):
    with pytest.raises(ValueError) as error:
        quelm.wsst(np.ones(16), FS, name)
    message = str(error.value)
    assert message == f"Unknown wavelet type: {shown}. Supported: 'amor', 'morlet', 'bump', 'morse'"


THP = "/sys/kernel/mm/transparent_hugepage/enabled"


@pytest.mark.skipif(sys.platform != "linux", reason="transparent huge pages are Linux's")
@pytest.mark.parametrize("numpy_setting", [True, False])
def test_large_results_follow_numpys_huge_page_setting(numpy_setting):
    try:
        with open(THP) as f:
            mode = f.read()
    except OSError:
        pytest.skip("no transparent huge pages here")
    if "[never]" in mode:
        pytest.skip("transparent huge pages are off")
    # In a fresh process: the allocator may hand a result memory an earlier one was advised on.
    code = f"""
import numpy as np, quelm
from numpy._core import multiarray
from quelm import windows

def advised(array):  # the VmFlags of the mapping that holds the middle of the array
    middle = array.ctypes.data + array.nbytes // 2
    inside = False
    with open("/proc/self/smaps") as f:
        for line in f:
            first = line.split()[0]
            if "-" in first and not first.endswith(":"):
                low, high = (int(v, 16) for v in first.split("-"))
                inside = low <= middle < high
            elif inside and line.startswith("VmFlags:"):
                return "hg" in line.split()
    raise AssertionError("the array's memory is not mapped")

multiarray._set_madvise_hugepage({numpy_setting})
x = np.cos(np.arange(2 ** 15) * 0.1)
spectrum = quelm.stft(x, 1.0, windows.hann(256))[0]  # 129 x 2^15 cells, 66 MB
print(advised(spectrum))
"""
    returncode, out, err = run_child(code)
    assert returncode == 0, err[-2000:]
    assert out.split() == [str(numpy_setting)]
