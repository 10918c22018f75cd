"""Window functions for FSST"""

from ._core.windows import gaussian, hamming, hann, kaiser

__all__ = ["gaussian", "hamming", "hann", "kaiser"]
