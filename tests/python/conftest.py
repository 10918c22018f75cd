import numpy as np
import pytest

SAMPLE_RATE = 1000.0


@pytest.fixture(scope="session")
def two_tones():
    """256 samples at 1 kHz: a 50 Hz tone plus a weaker 200 Hz tone, and the sample rate."""
    n = np.arange(256)
    signal = np.cos(2 * np.pi * 50 * n / SAMPLE_RATE) + 0.5 * np.cos(2 * np.pi * 200 * n / SAMPLE_RATE)
    signal.flags.writeable = False
    return signal, SAMPLE_RATE
