# The module's docstring and the functions' are the stubs' (quelm-stubs/windows.pyi).
from . import _core
from ._api import _integer, _number


def _length(length):
    length = _integer("length", length)
    if length < 1:
        raise ValueError(f"length must be at least 1, got {length}")
    return length


def kaiser(length, beta=8.6) -> "numpy.ndarray":
    return _core.windows.kaiser(_length(length), _number("beta", beta))


def hamming(length) -> "numpy.ndarray":
    return _core.windows.hamming(_length(length))


def hann(length) -> "numpy.ndarray":
    return _core.windows.hann(_length(length))


def gaussian(length, sigma=0.0) -> "numpy.ndarray":
    return _core.windows.gaussian(_length(length), _number("sigma", sigma))


__all__ = ["gaussian", "hamming", "hann", "kaiser"]
