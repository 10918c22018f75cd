"""The demo reads recordings of any format libsndfile reads, with the same scaling as the batch
example."""

import importlib.util
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

soundfile = pytest.importorskip("soundfile")

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def load(name):
    spec = importlib.util.spec_from_file_location(f"example_{name}", EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_both_examples_scale_integer_samples_alike(tmp_path):
    ints = np.array([[-32768, 32767], [16384, -16384], [1, 0]], dtype=np.int16)
    path = tmp_path / "pcm16.wav"
    soundfile.write(path, ints, 8000, subtype="PCM_16")
    samples, rate = load("demo").read_recording(path)
    batch_rate, channels = load("batch").read_recording(path)
    assert rate == batch_rate == 8000.0
    np.testing.assert_array_equal(channels, ints.T / 32768.0)
    np.testing.assert_array_equal(samples, channels[0])


@pytest.mark.parametrize("name, subtype", [("tone.flac", "PCM_24"), ("tone.ogg", "VORBIS")])
def test_demo_analyses_a_recording_of_another_format(tmp_path, name, subtype):
    fs = 4000
    t = np.arange(2 * fs) / fs
    left = 0.5 * np.cos(2 * np.pi * 300 * t) + 0.25 * np.cos(2 * np.pi * 1200 * t)
    soundfile.write(tmp_path / name, np.stack([left, -left], axis=1), fs, subtype=subtype)
    picture = tmp_path / "demo.png"
    completed = subprocess.run(
        [sys.executable, str(EXAMPLES / "demo.py"), str(tmp_path / name), "--output",
         str(picture), "--band", "200", "400", "--band", "1100", "1300"],
        capture_output=True, text=True, timeout=300)
    assert completed.returncode == 0, completed.stderr
    assert f"{2 * fs} samples at {fs} Hz" in completed.stdout
    assert picture.stat().st_size > 10000
    # The two bands hold the two tones: energies of about N a^2 / 2.
    energies = [float(line.split("energy ")[1].split(" ")[0])
                for line in completed.stdout.splitlines() if line.startswith("band")]
    np.testing.assert_allclose(energies, [2 * fs * 0.25 / 2, 2 * fs * 0.0625 / 2], rtol=0.05)
