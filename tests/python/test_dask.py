"""Dask arrays in, Dask arrays out: chunked pipelines against the in-memory functions."""

import warnings

import numpy as np
import pytest

import quelm

da = pytest.importorskip("dask.array")
dask = pytest.importorskip("dask")

FS = 1000.0
WINDOW = quelm.windows.hann(128)


def _signal(n, noise=0.05, seed=3):
    t = np.arange(n) / FS
    x = np.cos(2 * np.pi * (40 * t + 6 * t**2)) + 0.5 * np.cos(2 * np.pi * 230 * t)
    return x + noise * np.random.default_rng(seed).standard_normal(n)


X = _signal(6000)
STACK = np.stack([X, 0.5 * X[::-1], _signal(6000, seed=9)])


def _max_relative(a, b):
    return np.abs(a - b).max() / np.abs(b).max()


# Chunkings: even, uneven, and chunks shorter than the window's halo (merged, with a warning).
CHUNKS = [1500, (700, 2300, 1000, 2000), 40]


@pytest.mark.parametrize("chunks", CHUNKS, ids=["even", "uneven", "short"])
@pytest.mark.parametrize(
    "name, kwargs",
    [
        ("fsst", {}),
        ("fsst", {"hop": 7, "padding": "periodic", "threshold": 0.01}),
        ("fsst", {"padding": "reflect", "fft_size": 200, "freqrange": (30, 300)}),
        ("fsst", {"padding": "symmetric", "hop": 2, "dtype": np.complex64}),
        ("fsst", {"order": 2, "hop": 3, "freqrange": (30, 300)}),
        ("stft", {"hop": 3, "padding": "periodic"}),
        ("stft", {"padding": "reflect", "freqrange": (100, 200)}),
    ],
)
@pytest.mark.parametrize("signal", [X, STACK], ids=["one", "stack"])
def test_fourier_transforms_equal_the_in_memory_ones_bit_for_bit(name, kwargs, chunks, signal):
    function = getattr(quelm, name)
    lazy = da.from_array(signal, chunks=(-1, chunks) if signal.ndim == 2 else chunks)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        spectrum, frequencies, times = function(lazy, FS, WINDOW, **kwargs)
    assert any("halo of 64 samples" in str(w.message) for w in caught) == (chunks == 40)
    expected, expected_frequencies, expected_times = function(signal, FS, WINDOW, **kwargs)
    assert isinstance(spectrum, da.Array)
    assert isinstance(frequencies, np.ndarray) and isinstance(times, np.ndarray)
    np.testing.assert_array_equal(frequencies, expected_frequencies)
    np.testing.assert_array_equal(times, expected_times)
    assert spectrum.shape == expected.shape and spectrum.dtype == expected.dtype
    np.testing.assert_array_equal(spectrum.compute(), expected)


@pytest.mark.parametrize(
    "name, kwargs, tolerance",
    [
        # Rows below 0.2 of the sample rate: wavelets that Nyquist does not cut.
        ("cwt", {"freqrange": (20, 200)}, 1e-9),
        ("cwt", {"freqrange": (20, 200), "padding": "reflect", "hop": 3}, 1e-9),
        ("cwt", {"wavelet": "bump", "freqrange": (150, 200)}, 1e-9),
        # The longest wavelet spans the signal: one chunk, the whole transform.
        ("wsst", {}, 0.0),
        ("cwt", {"padding": "zero"}, 0.0),
        # Squeezing brings in the scales cut at Nyquist, whose kernels' tails reach beyond any
        # halo: close as a whole (a few cells move rows), not cell by cell.
        ("wsst", {"freqrange": (20, 200)}, None),
        ("wsst", {"freqrange": (20, 200), "padding": "symmetric", "scaling": "amplitude"}, None),
        ("wsst", {"freqrange": (20, 200), "order": 2}, None),
        ("cwt", {"wavelet": "morse", "freqrange": (20, 200)}, 1e-9),
        ("cwt", {"wavelet": ("morse", 3, 60), "freqrange": (20, 200)}, 1e-9),
        # The grid of a longer signal: the parts read it, and their halo its longer wavelets.
        ("cwt", {"freqrange": (20, 200), "octaves_below": 2}, 1e-9),
        ("wsst", {"octaves_below": 1}, 0.0),
    ],
)
def test_wavelet_transforms_match_the_in_memory_ones(name, kwargs, tolerance):
    x = _signal(16384, noise=0.0)
    lazy = da.from_array(x, chunks=4096)
    kwargs = dict(kwargs)
    wavelet = kwargs.pop("wavelet", "amor")
    function = getattr(quelm, name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = function(lazy, FS, wavelet, 16, **kwargs)
    expected = function(x, FS, wavelet, 16, **kwargs)
    for axis, expected_axis in zip(result[1:], expected[1:]):
        np.testing.assert_array_equal(axis, expected_axis)
    computed = result[0].compute()
    if tolerance is None:
        assert np.linalg.norm(computed - expected[0]) <= 1e-3 * np.linalg.norm(expected[0])
        return
    # Each column's largest cell; the squeezed band leaves some columns empty, whose few stray
    # cells count against a thousandth of the spectrum's largest.
    largest = np.abs(expected[0]).max(axis=0)
    largest = np.maximum(largest, 1e-3 * largest.max())
    assert (np.abs(computed - expected[0]).max(axis=0) <= tolerance * largest).all()


# Dask's array.chunk-size, not the signal's chunks, sets the spectrum's: a chunk of the signal
# gives as few nearly equal runs of its columns as fit that many bytes each. The Fourier
# transforms stay bit for bit those in memory; the wavelet ones as close as with whole chunks.
@pytest.mark.parametrize(
    "name, kwargs, signal, chunks, chunk_size",
    [
        ("fsst", {}, X, 1500, "200KiB"),
        ("fsst", {"hop": 7, "padding": "periodic", "dtype": np.complex64}, X,
         (700, 2300, 1000, 2000), "20KiB"),
        ("stft", {"padding": "reflect", "freqrange": (100, 200)}, X, 6000, "30KiB"),
        ("fsst", {"order": 2, "padding": "symmetric"}, STACK, (-1, 2500), "1MiB"),
        ("cwt", {"freqrange": (20, 200), "padding": "reflect"}, _signal(16384, noise=0.0), 4096,
         "2MiB"),
    ],
)
def test_spectrum_chunks_follow_dasks_chunk_size(name, kwargs, signal, chunks, chunk_size):
    fourier = name in ("fsst", "stft")
    args = (FS, WINDOW) if fourier else (FS, "amor", 16)
    lazy = da.from_array(signal, chunks=chunks)
    with dask.config.set({"array.chunk-size": chunk_size}):
        spectrum, frequencies = getattr(quelm, name)(lazy, *args, **kwargs)[:2]
    budget = dask.utils.parse_bytes(chunk_size)
    column_bytes = spectrum.dtype.itemsize * int(np.prod(spectrum.shape[:-1]))
    hop = kwargs.get("hop", 1)
    edges = np.cumsum((0,) + spectrum.chunks[-1])
    start = 0
    for size in lazy.chunks[-1]:
        first, end = -(-start // hop), -(-(start + size) // hop)
        inside = edges[(edges > first) & (edges < end)]
        assert first in edges and end in edges  # no run crosses into the next signal chunk
        assert len(inside) + 1 == -(-(end - first) * column_bytes // budget)
        start += size
    assert max(spectrum.chunks[-1]) * column_bytes <= budget
    expected = getattr(quelm, name)(signal, *args, **kwargs)[0]
    if not fourier:
        largest = np.abs(expected).max(axis=0)
        largest = np.maximum(largest, 1e-3 * largest.max())
        assert (np.abs(spectrum.compute() - expected).max(axis=0) <= 1e-9 * largest).all()
        return
    np.testing.assert_array_equal(spectrum.compute(), expected)
    # The inverses and the modes map over the finer chunks.
    np.testing.assert_array_equal(quelm.ifsst(spectrum, WINDOW, frequencies, (50, 150)).compute(),
                                  quelm.ifsst(expected, WINDOW, frequencies, (50, 150)))
    if signal.ndim == 1 and "freqrange" not in kwargs:
        rows = np.argmax(np.abs(expected), axis=0)
        np.testing.assert_array_equal(quelm.ifsst_modes(spectrum, WINDOW, rows).compute(),
                                      quelm.ifsst_modes(expected, WINDOW, rows))


def test_inverses_and_modes_of_a_dask_spectrum_equal_the_in_memory_ones():
    spectrum, frequencies, _ = quelm.fsst(X, FS, WINDOW)
    wavelet, wavelet_frequencies, _ = quelm.wsst(X, FS, "amor", 16)
    rows = np.stack([np.argmax(np.abs(spectrum), axis=0), np.full(X.size, 30)])
    wavelet_rows = np.argmax(np.abs(wavelet), axis=0)
    lazy = da.from_array(spectrum, chunks=(20, 1100))  # rows split too: merged per task
    lazy_wavelet = da.from_array(wavelet, chunks=(-1, 1300))
    cases = [
        (quelm.ifsst(lazy, WINDOW), quelm.ifsst(spectrum, WINDOW)),
        (quelm.ifsst(lazy, WINDOW, frequencies, (50, 150)),
         quelm.ifsst(spectrum, WINDOW, frequencies, (50, 150))),
        (quelm.iwsst(lazy_wavelet, wavelet_frequencies),
         quelm.iwsst(wavelet, wavelet_frequencies)),
        (quelm.iwsst(lazy_wavelet, wavelet_frequencies, (200, 260), scaling="coefficients"),
         quelm.iwsst(wavelet, wavelet_frequencies, (200, 260))),
        (quelm.ifsst_modes(lazy, WINDOW, rows), quelm.ifsst_modes(spectrum, WINDOW, rows)),
        (quelm.ifsst_modes(lazy, WINDOW, da.from_array(rows[0], chunks=2500), num_bins=2),
         quelm.ifsst_modes(spectrum, WINDOW, rows[0], num_bins=2)),
        (quelm.ifsst_modes(lazy, WINDOW, rows, 3, 1, fft_size=128),
         quelm.ifsst_modes(spectrum, WINDOW, rows, 3, 1, fft_size=128)),
        (quelm.iwsst_modes(lazy_wavelet, wavelet_frequencies, wavelet_rows),
         quelm.iwsst_modes(wavelet, wavelet_frequencies, wavelet_rows)),
    ]
    for result, expected in cases:
        assert isinstance(result, da.Array) and result.shape == expected.shape
        np.testing.assert_array_equal(result.compute(), expected)
    stacked = quelm.fsst(STACK, FS, WINDOW)[0]
    np.testing.assert_array_equal(
        quelm.ifsst(da.from_array(stacked, chunks=(1, -1, 1000)), WINDOW).compute(),
        quelm.ifsst(stacked, WINDOW),
    )
    single = spectrum.astype(np.complex64)
    rebuilt = quelm.ifsst(da.from_array(single, chunks=(-1, 1100)), WINDOW)
    assert rebuilt.dtype == np.float32  # as in memory: a complex64 spectrum in float32
    np.testing.assert_array_equal(rebuilt.compute(), quelm.ifsst(single, WINDOW))


def test_a_pipeline_computes_nothing_until_asked():
    calls = []

    def generate(block, block_info=None):
        calls.append(block_info[None]["chunk-location"])
        start = block_info[None]["array-location"][0][0]
        return _signal(6000)[start : start + block.size]

    lazy = da.zeros(6000, chunks=1000).map_blocks(generate, dtype=np.float64)
    spectrum, frequencies, _ = quelm.fsst(lazy, FS, WINDOW)
    band = quelm.ifsst(spectrum, WINDOW, frequencies, (50, 150))
    wavelet, wavelet_frequencies, _ = quelm.wsst(lazy, FS, "amor", 16, freqrange=(100, 300))
    wavelet_band = quelm.iwsst(wavelet, wavelet_frequencies, (200, 260))
    assert calls == []
    expected, expected_frequencies, _ = quelm.fsst(_signal(6000), FS, WINDOW)
    np.testing.assert_array_equal(
        band.compute(), quelm.ifsst(expected, WINDOW, expected_frequencies, (50, 150))
    )
    assert wavelet_band.compute().shape == (6000,)


def test_refusals_name_the_problem():
    unknown = da.from_array(X, chunks=1000)
    unknown = unknown[unknown > -10]  # chunk sizes unknown until computed
    with pytest.raises(ValueError, match=r"unknown chunk sizes.*compute_chunk_sizes"):
        quelm.fsst(unknown, FS, WINDOW)
    with pytest.raises(ValueError, match="hop must be at least 1"):
        quelm.fsst(da.from_array(X, chunks=1000), FS, WINDOW, hop=0)
    with pytest.raises(TypeError, match="real numbers"):
        quelm.fsst(da.from_array(X + 1j, chunks=1000), FS, WINDOW)
    with pytest.raises(ValueError, match="rows"):
        quelm.ifsst(da.zeros((10, 100), dtype=complex, chunks=50), WINDOW)
    with pytest.raises(TypeError, match="out is not taken for a dask signal"):
        quelm.fsst(da.from_array(X, chunks=1000), FS, WINDOW, out=np.empty(1))
    with pytest.raises(TypeError, match="out is not taken for a dask spectrum"):
        quelm.ifsst(da.zeros((33, 100), dtype=complex, chunks=50), WINDOW, out=np.empty(100))


def test_a_spectrum_written_to_zarr_reads_back_for_the_inverses(tmp_path):
    pytest.importorskip("zarr")
    spectrum, frequencies, _ = quelm.fsst(da.from_array(X, chunks=1500), FS, WINDOW)
    spectrum.to_zarr(str(tmp_path / "spectrum.zarr"))
    stored = da.from_zarr(str(tmp_path / "spectrum.zarr"))
    expected, _, _ = quelm.fsst(X, FS, WINDOW)
    np.testing.assert_array_equal(
        quelm.ifsst(stored, WINDOW, frequencies, (50, 150)).compute(),
        quelm.ifsst(expected, WINDOW, frequencies, (50, 150)),
    )


def test_the_pipeline_runs_on_a_distributed_cluster():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
        n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None
    ) as cluster, distributed.Client(cluster, timeout="30s") as client:
        spectrum, frequencies, _ = quelm.fsst(da.from_array(STACK, chunks=(-1, 1500)), FS, WINDOW)
        band = quelm.ifsst(spectrum, WINDOW, frequencies, (50, 150))
        computed = client.compute(band).result(timeout=60)
    expected, _, _ = quelm.fsst(STACK, FS, WINDOW)
    np.testing.assert_array_equal(computed, quelm.ifsst(expected, WINDOW, frequencies, (50, 150)))
