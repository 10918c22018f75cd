"""Streams: ridges of a dask spectrum are the in-memory ridges, computed lazily a chunk at a time;
the live FSST (and STFT) over blocks of any size is fsst (stft) of the whole signal, bit for
bit."""

import doctest
import threading

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quelm

da = pytest.importorskip("dask.array")
dask = pytest.importorskip("dask")

FS = 1000.0


def crossing_chirps(seed, n=6000):
    """A rising and a falling chirp that cross twice, with noise, and a silent stretch."""
    t = np.arange(n) / FS
    up = np.cos(2 * np.pi * (30 * t + 20 * t**2))
    down = 0.8 * np.cos(2 * np.pi * (250 * t - 20 * t**2))
    x = up + down + 0.2 * np.random.default_rng(seed).standard_normal(n)
    x[n // 2:n // 2 + 500] = 0.0
    return x


@pytest.fixture(scope="module")
def spectra():
    window = quelm.windows.hann(128)
    return {
        "fsst": quelm.fsst(crossing_chirps(1), FS, window)[:2],
        "wsst": quelm.wsst(crossing_chirps(2), FS, freqrange=(20, 300))[:2],
    }


@pytest.mark.parametrize("case", ["fsst", "wsst"])
@pytest.mark.parametrize("penalty, num_ridges", [(0.0, 2), (1e-3, 1), (1.0, 2), (1e6, 2)])
@pytest.mark.parametrize("chunk", [97, 1000, 6000])
def test_dask_ridges_are_the_in_memory_ridges(spectra, case, penalty, num_ridges, chunk):
    spectrum, frequencies = spectra[case]
    rows, hertz = quelm.ridges(spectrum, frequencies, penalty, num_ridges, 3)
    lazy_rows, lazy_hertz = quelm.ridges(da.from_array(spectrum, chunks=(-1, chunk)),
                                         frequencies, penalty, num_ridges, 3)
    assert lazy_rows.chunks[1][0] == min(chunk, spectrum.shape[1])
    np.testing.assert_array_equal(lazy_rows.compute(), rows)
    np.testing.assert_array_equal(lazy_hertz.compute(), hertz)
    # The frequencies finer than a row read each column's neighbours across the chunks.
    _, fine = quelm.ridges(spectrum, frequencies, penalty, num_ridges, 3, sample_rate=FS, hop=2)
    lazy_fine = quelm.ridges(da.from_array(spectrum, chunks=(-1, chunk)), frequencies, penalty,
                             num_ridges, 3, sample_rate=FS, hop=2).frequencies
    assert lazy_fine.chunks == lazy_rows.chunks
    np.testing.assert_array_equal(lazy_fine.compute(), fine)


def test_dask_ridges_compute_nothing_until_asked_and_read_each_chunk_once_per_pass(spectra):
    spectrum, frequencies = spectra["fsst"]
    reads = []

    def count(block, block_info=None):
        reads.append(block_info[0]["chunk-location"][1])
        return block

    chunks = da.from_array(spectrum, chunks=(-1, 1500)).map_blocks(count, dtype=spectrum.dtype)
    rows, hertz = quelm.ridges(chunks, frequencies, 1.0, num_ridges=2)
    assert reads == [] and isinstance(rows, da.Array) and isinstance(hertz, da.Array)
    rows, hertz = dask.compute(rows, hertz, scheduler="threads")
    # One pass per ridge, each in order.
    assert reads == [0, 1, 2, 3] * 2
    np.testing.assert_array_equal(rows, quelm.ridges(spectrum, frequencies, 1.0, 2)[0])


def test_dask_ridges_refuse_bad_input_at_once(spectra):
    spectrum, frequencies = spectra["fsst"]
    lazy = da.from_array(spectrum, chunks=(-1, 1000))
    with pytest.raises(ValueError, match="penalty"):
        quelm.ridges(lazy, frequencies, -1.0)
    with pytest.raises(ValueError, match="num_ridges"):
        quelm.ridges(lazy, frequencies, 1.0, num_ridges=1000)
    unknown = lazy[:, lazy[0].real > -np.inf]  # chunk sizes unknown until computed
    with pytest.raises(ValueError, match="unknown chunk sizes"):
        quelm.ridges(unknown, frequencies)


def stream_in_blocks(x, sizes, make_stream):
    stream = make_stream()
    parts, start = [], 0
    for size in sizes:
        parts.append(stream.push(x[start:start + size]))
        start += size
    parts.append(stream.push(x[start:]))
    parts.append(stream.flush())
    return np.concatenate(parts, axis=1), stream


@settings(max_examples=30, deadline=None)
@given(sizes=st.lists(st.integers(0, 900), max_size=12),
       options=st.sampled_from([{}, {"hop": 5, "freqrange": (40.0, 260.0)},
                                {"padding": "reflect", "fft_size": 160},
                                {"padding": "symmetric", "workers": 2}]))
def test_live_fsst_and_stft_are_those_of_the_whole_signal_for_any_blocks(sizes, options):
    x = crossing_chirps(3, n=3000)
    window = quelm.windows.hann(101)
    for make_stream, whole in [
        (lambda: quelm.FsstStream(FS, window, 1e-4, **options),
         quelm.fsst(x, FS, window, 1e-4, **options)),
        (lambda: quelm.StftStream(FS, window, **options), quelm.stft(x, FS, window, **options)),
    ]:
        spectrum, stream = stream_in_blocks(x, sizes, make_stream)
        assert spectrum.dtype == np.complex128
        assert np.array_equal(spectrum, whole[0])
        np.testing.assert_array_equal(stream.frequencies, whole[1])
        assert (stream.samples_pushed, stream.columns_returned, stream.latency) == (
            3000, whole[0].shape[1], 50)


def test_live_fsst_refuses_periodic_padding_and_use_after_flush():
    with pytest.raises(ValueError, match="periodic"):
        quelm.FsstStream(FS, quelm.windows.hann(64), padding="periodic")
    stream = quelm.FsstStream(FS, quelm.windows.hann(64))
    assert stream.flush().shape == (33, 0)
    with pytest.raises(ValueError, match="push after flush"):
        stream.push(np.ones(3))


def test_live_fsst_pushes_from_several_threads_take_turns():
    """Four threads push 7-sample blocks into one stream (the push lets go of the interpreter).
    Each block ends in three zeros, a window of 4 less one, so its columns read no other block:
    put in the order the stream took the blocks (only the first shows, by its shorter push),
    the columns are fsst of the blocks joined in that order."""
    window = np.array([0.5, 0.75, 1.0, 0.6])
    stream = quelm.FsstStream(FS, window, 1e-3)
    threads, blocks = 4, 2000

    def block(index):
        return np.concatenate([np.random.default_rng(index).standard_normal(4), np.zeros(3)])

    taken = [[] for _ in range(threads)]

    def push_all(p):
        for b in range(blocks):
            index = p * blocks + b
            taken[p].append((index, stream.push(block(index))))

    workers = [threading.Thread(target=push_all, args=(p,)) for p in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    rest = stream.flush()
    pushes = sorted(entry for found in taken for entry in found if entry[1].shape[1] == 7)
    first = [entry for found in taken for entry in found if entry[1].shape[1] != 7]
    assert len(first) == 1 and len(pushes) == threads * blocks - 1
    order = first + pushes
    joined = np.hstack([columns for _, columns in order] + [rest])
    whole, _, _ = quelm.fsst(np.concatenate([block(index) for index, _ in order]), FS, window,
                             1e-3)
    assert np.array_equal(joined, whole)


@pytest.mark.parametrize("stream", [quelm.FsstStream, quelm.StftStream])
def test_stream_examples_run_as_written(stream):
    test = doctest.DocTestParser().get_doctest(stream.__doc__, {}, stream.__name__, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    output = []
    runner.run(test, out=output.append)
    assert test.examples and runner.failures == 0, "".join(output)


STREAMS = {"FsstStream": dict(sample_rate=FS, window=quelm.windows.hann(64), threshold=1e-6),
           "StftStream": dict(sample_rate=FS, window=quelm.windows.hann(64))}


WRONG_ARGUMENTS = [
    ("sample_rate", None, TypeError),
    ("sample_rate", "1000", TypeError),
    ("sample_rate", 1j, TypeError),
    ("sample_rate", 10**400, ValueError),
    ("threshold", None, TypeError),
    ("hop", None, TypeError),
    ("hop", 1.5, TypeError),
    ("hop", 2**63, TypeError),
    ("hop", True, TypeError),
    ("fft_size", 64.0, TypeError),
    ("padding", 5, TypeError),
    ("padding", None, TypeError),
    ("freqrange", 5, TypeError),
    ("freqrange", (0, "120"), TypeError),
    ("workers", "2", TypeError),
    ("workers", 2**31, TypeError),
]


@pytest.mark.parametrize("stream, name, value, error", [
    (stream, *case) for stream in STREAMS for case in WRONG_ARGUMENTS
    if case[0] != "threshold" or "threshold" in STREAMS[stream]])
def test_wrongly_typed_stream_arguments_are_one_line_errors_naming_them(stream, name, value,
                                                                        error):
    with pytest.raises(error) as caught:
        getattr(quelm, stream)(**{**STREAMS[stream], name: value})
    message = str(caught.value)
    assert message.startswith(name) and "\n" not in message, message
    assert caught.value.__suppress_context__ or caught.value.__context__ is None

