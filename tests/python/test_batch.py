"""examples/batch.py on a two-worker Dask cluster on loopback: every band signal and summary
matches a direct call in this process, and the module's functions cross to the workers."""

import csv
import importlib.util
import struct
import subprocess
import sys
import threading
import wave
from pathlib import Path

import numpy as np
import pytest

import quelm

distributed = pytest.importorskip("dask.distributed")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "batch.py"


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
    ) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def batch(client):
    """The example, imported here as `batch` and sent to the workers under the same name (its
    functions travel by reference; as a script they would travel by value)."""
    spec = importlib.util.spec_from_file_location("batch", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    assert "batch" not in sys.modules
    sys.modules["batch"] = module
    try:
        spec.loader.exec_module(module)
        client.upload_file(str(EXAMPLE))
        yield module
    finally:
        del sys.modules["batch"]


def within(seconds, work):
    """work(), run on a daemon thread so that a hung cluster fails the test instead of hanging
    the run."""
    outcome = {}

    def target():
        try:
            outcome["value"] = work()
        except BaseException as error:  # noqa: BLE001 - raised again below
            outcome["error"] = error

    thread = threading.Thread(target=target, daemon=True)
    thread.start()
    thread.join(seconds)
    if thread.is_alive():
        pytest.fail(f"no result within {seconds} s")
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def direct(signal, sample_rate, transform, band, window_length, voices):
    """The band signal and summary of one channel, computed here: the transforms by direct calls,
    the summary by its formulas."""
    if transform == "fsst":
        window = quelm.windows.hann(window_length)
        spectrum, frequencies, _ = quelm.fsst(signal, sample_rate, window)
        part = quelm.ifsst(spectrum, window, frequencies, band)
    else:
        spectrum, frequencies, _ = quelm.wsst(signal, sample_rate, "amor", voices)
        part = quelm.iwsst(spectrum, frequencies, band)
    inside = (frequencies >= band[0]) & (frequencies <= band[1])
    row_energy = (np.abs(spectrum[inside]) ** 2).sum(axis=1)
    summary = {
        "peak_hz": frequencies[inside][row_energy.argmax()],
        "band_energy": np.sum(part**2) / sample_rate,
        "band_snr_db": 10 * np.log10(np.sum(part**2) / np.sum((signal - part) ** 2)),
    }
    return part, summary


def check_result(band_signals, summaries, channels, sample_rate, settings):
    assert band_signals.shape == channels.shape
    assert band_signals.dtype == np.float64
    assert len(summaries) == len(channels)
    for signal, got_signal, got in zip(channels, band_signals, summaries, strict=True):
        want_signal, want = direct(signal, sample_rate, **settings)
        # Same code on the same machine: equal up to the last bits of double precision.
        np.testing.assert_allclose(got_signal, want_signal, rtol=0, atol=1e-12)
        assert got["peak_hz"] == want["peak_hz"]
        assert got["band_energy"] == pytest.approx(want["band_energy"], rel=1e-12)
        assert got["band_snr_db"] == pytest.approx(want["band_snr_db"], rel=1e-12, abs=1e-12)


SETTINGS = {
    "fsst": dict(transform="fsst", band=(150.0, 250.0), window_length=128, voices=32),
    "wsst": dict(transform="wsst", band=(30.0, 140.0), window_length=256, voices=16),
}


@pytest.mark.parametrize("transform", sorted(SETTINGS))
def test_each_result_matches_a_direct_call(batch, client, transform):
    settings = SETTINGS[transform]
    recordings = list(batch.generated_recordings(count=5, seconds=0.75))
    # Fewer in flight than recordings, so finished ones make room for the rest. A broken cluster
    # would wait forever: give up after a generous while instead.
    results = within(300, lambda: list(batch.run_batch(client, recordings, in_flight=3,
                                                       **settings)))
    by_name = {result["name"]: result for result in results}
    assert sorted(by_name) == sorted(name for name, _, _ in recordings)
    for name, sample_rate, channels in recordings:
        result = by_name[name]
        # Only the band signals and the summaries come back, no spectrum.
        assert set(result) == {"name", "sample_rate", "band", "summary"}
        assert result["sample_rate"] == sample_rate
        check_result(result["band"], result["summary"], channels, sample_rate, settings)
    assert any(len(channels) == 2 for _, _, channels in recordings)


def test_module_functions_run_on_the_workers(client):
    fs = 1000.0
    x = np.cos(2 * np.pi * 80 * np.arange(700) / fs)
    window = quelm.windows.gaussian(101)
    spectrum, frequencies, _ = quelm.wsst(x, fs)
    calls = [
        (quelm.windows.gaussian, (101,)),
        (quelm.fsst, (x, fs, window)),
        (quelm.iwsst, (spectrum, frequencies, (50.0, 120.0))),
    ]
    futures = [client.submit(function, *args, pure=False) for function, args in calls]
    for (function, args), future in zip(calls, futures, strict=True):
        got, want = future.result(timeout=300), function(*args)
        for a, b in zip(got if isinstance(got, tuple) else [got],
                        want if isinstance(want, tuple) else [want], strict=True):
            np.testing.assert_array_equal(a, b)


# --- Reading WAV files ---------------------------------------------------------------------


def write_pcm(path, sample_rate, values, width):
    """Integer PCM through the wave module; `values` (frames x channels) already in the integer
    range of `width` bytes (unsigned for one byte)."""
    values = np.asarray(values)
    if width == 3:
        raw = (values.astype("<i4").reshape(-1, 1).view(np.uint8))[:, :3].tobytes()
    else:
        raw = values.astype({1: np.uint8, 2: "<i2", 4: "<i4"}[width]).tobytes()
    with wave.open(str(path), "wb") as wav:
        wav.setnchannels(values.shape[1])
        wav.setsampwidth(width)
        wav.setframerate(int(sample_rate))
        wav.writeframes(raw)


def write_float(path, sample_rate, values, dtype, extensible=False):
    """IEEE float samples (format 3), which the wave module cannot write."""
    values = np.asarray(values, dtype=dtype)
    channels = values.shape[1]
    size = values.dtype.itemsize
    if extensible:
        guid = struct.pack("<H", 3) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, int(sample_rate),
                          int(sample_rate) * channels * size, channels * size, 8 * size,
                          22, 8 * size, 0) + guid
    else:
        fmt = struct.pack("<HHIIHH", 3, channels, int(sample_rate),
                          int(sample_rate) * channels * size, channels * size, 8 * size)
    data = values.tobytes()
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"LIST" + struct.pack("<I", 5) + b"info\x00" + b"\x00"  # an odd chunk, padded
    body += b"data" + struct.pack("<I", len(data)) + data
    Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def test_recordings_of_every_format_read_with_one_scaling(batch, tmp_path):
    soundfile = pytest.importorskip("soundfile")
    rng = np.random.default_rng(5)
    frames = 50
    cases = []
    # WAV files written here byte by byte, as other programs write them.
    for width, scale in [(2, 2.0**15), (3, 2.0**23), (4, 2.0**31)]:
        ints = rng.integers(-scale, scale, size=(frames, 2))
        ints[0] = [-scale, scale - 1]  # both extremes
        write_pcm(tmp_path / f"int{width}.wav", 8000, ints, width)
        cases.append((f"int{width}.wav", ints / scale))
    unsigned = rng.integers(0, 256, size=(frames, 1))
    write_pcm(tmp_path / "uint8.wav", 8000, unsigned, 1)
    cases.append(("uint8.wav", (unsigned - 128) / 128.0))
    for dtype in ("<f4", "<f8"):
        values = rng.uniform(-1, 1, size=(frames, 3)).astype(dtype)
        for extensible in (False, True):
            name = f"float{np.dtype(dtype).itemsize}{'x' if extensible else ''}.wav"
            write_float(tmp_path / name, 8000, values, dtype, extensible)
            cases.append((name, values.astype(np.float64)))
    # Lossless formats beyond WAV, of any channel count, with the same 16-bit scaling.
    for name, subtype in [("four.flac", "PCM_16"), ("two.aiff", "PCM_16"), ("one.w64", "PCM_24")]:
        scale = 2.0**15 if subtype == "PCM_16" else 2.0**23
        channel_count = {"four": 4, "two": 2, "one": 1}[name.split(".")[0]]
        ints = rng.integers(-scale, scale, size=(frames, channel_count))
        soundfile.write(tmp_path / name, ints / scale, 8000, subtype=subtype)
        cases.append((name, ints / scale))
    (tmp_path / "notes.txt").write_text("not a recording")
    (tmp_path / "broken.flac").write_bytes(b"fLaC and nothing else")
    found = {name: (rate, channels) for name, rate, channels in batch.folder_recordings(tmp_path)}
    assert sorted(found) == sorted(name.split(".")[0] for name, _ in cases)
    for name, expected in cases:
        rate, channels = batch.read_recording(tmp_path / name)
        assert found[name.split(".")[0]][0] == rate
        assert rate == 8000.0, name
        assert channels.dtype == np.float64 and channels.flags.c_contiguous, name
        np.testing.assert_array_equal(channels, expected.T, err_msg=name)


def test_command_line_on_a_folder_of_wav_files(client, tmp_path):
    rng = np.random.default_rng(11)
    folder = tmp_path / "recordings"
    folder.mkdir()
    expected = {}
    for name, rate, channel_count, kind in [
        ("stereo16", 1000, 2, "int16"),
        ("mono16", 2000, 1, "int16"),
        ("mono-float", 1000, 1, "float32"),
    ]:
        t = np.arange(int(0.8 * rate)) / rate
        tones = [np.cos(2 * np.pi * rng.uniform(50, 400) * t + c) for c in range(channel_count)]
        values = 0.4 * np.array(tones).T + 0.02 * rng.standard_normal((len(t), channel_count))
        if kind == "int16":
            ints = np.round(values * 32767).astype(np.int16)
            write_pcm(folder / f"{name}.wav", rate, ints, 2)
            expected[name] = (float(rate), ints.T / 32768.0)
        else:
            floats = values.astype(np.float32)
            write_float(folder / f"{name}.wav", rate, floats, "<f4")
            expected[name] = (float(rate), floats.T.astype(np.float64))
    (folder / "notes.txt").write_text("not a recording")
    out = tmp_path / "out"
    settings = dict(transform="wsst", band=(60.0, 300.0), window_length=256, voices=12)
    completed = subprocess.run(
        [sys.executable, str(EXAMPLE), str(folder), "--scheduler", client.scheduler.address,
         "--transform", "wsst", "--band", "60", "300", "--voices", "12", "--out", str(out)],
        capture_output=True, text=True, timeout=300,
    )
    assert completed.returncode == 0, completed.stderr
    for name, (rate, channels) in expected.items():
        with np.load(out / f"{name}.npz") as saved:
            assert float(saved["sample_rate"]) == rate
            summaries = [
                {key: saved[key][c] for key in ("peak_hz", "band_energy", "band_snr_db")}
                for c in range(len(channels))
            ]
            check_result(saved["band"], summaries, channels, rate, settings)
    with open(out / "summary.csv", newline="") as file:
        rows = list(csv.DictReader(file))
    assert [(row["name"], row["channel"]) for row in rows] == [
        ("mono-float", "0"), ("mono16", "0"), ("stereo16", "0"), ("stereo16", "1")
    ]
