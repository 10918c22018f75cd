"""The README's quick start runs as printed and does what its comments say."""

import re
from pathlib import Path

import numpy as np

README = Path(__file__).resolve().parents[2] / "README.md"


def test_readme_quick_start_pulls_the_tone_out_of_the_mixture():
    section = README.read_text().split("## Quick start", 1)[1]
    code = re.search(r"```python\n(.*?)```", section, re.S)[1]
    assert len(code.strip().splitlines()) == 5
    namespace: dict = {}
    exec(code, namespace)
    fs, t, tone = namespace["fs"], namespace["t"], namespace["tone"]
    spectrum, freqs, times = namespace["S"], namespace["freqs"], namespace["times"]
    assert spectrum.shape == (freqs.size, t.size) and freqs[-1] == fs / 2
    np.testing.assert_allclose(times, t, rtol=1e-15)
    # Away from the first and last half window, the band holds the 200 Hz tone and nothing else.
    reference = np.cos(2 * np.pi * 200 * t)[128:-128]
    error = tone[128:-128] - reference
    assert 10 * np.log10(np.sum(reference**2) / np.sum(error**2)) > 60
