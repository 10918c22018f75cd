"""The live transforms: FsstStream and StftStream over the compiled streams of the core.

The classes check the types of their arguments as the package's functions do (one line naming
the argument, instead of the list of the core's overloads) and give the constructors real
signatures; the window and the samples go to the compiled stream as they are: it reads them,
checks the values and does the work.
"""

from __future__ import annotations

from . import _core
from ._api import _integer, _number, _optional_band, _optional_integer, _text


def _stream_options(hop, fft_size, padding, freqrange, workers):
    return dict(hop=_integer("hop", hop), fft_size=_optional_integer("fft_size", fft_size),
                padding=_text("padding", padding),
                freqrange=_optional_band("freqrange", freqrange),
                workers=_integer("workers", workers, 32))


def _forwarded(name):
    """A read-only attribute of the compiled stream."""
    return property(lambda self: getattr(self._stream, name))


# The docstrings of the classes and their methods are the stubs' (set in quelm/__init__.py).


class FsstStream:
    __slots__ = ("_stream",)

    def __init__(self, sample_rate, window, threshold=0.0, *, hop=1, fft_size=None,
                 padding="zero", freqrange=None, workers=1):
        self._stream = _core.FsstStream(_number("sample_rate", sample_rate), window,
                                        _number("threshold", threshold),
                                        _stream_options(hop, fft_size, padding, freqrange,
                                                        workers))

    def push(self, block):
        return self._stream.push(block)

    def flush(self):
        return self._stream.flush()

    frequencies = _forwarded("frequencies")
    latency = _forwarded("latency")
    samples_pushed = _forwarded("samples_pushed")
    columns_returned = _forwarded("columns_returned")


class StftStream:
    __slots__ = ("_stream",)

    def __init__(self, sample_rate, window, *, hop=1, fft_size=None, padding="zero",
                 freqrange=None, workers=1):
        self._stream = _core.StftStream(_number("sample_rate", sample_rate), window,
                                        _stream_options(hop, fft_size, padding, freqrange,
                                                        workers))

    def push(self, block):
        return self._stream.push(block)

    def flush(self):
        return self._stream.flush()

    frequencies = _forwarded("frequencies")
    latency = _forwarded("latency")
    samples_pushed = _forwarded("samples_pushed")
    columns_returned = _forwarded("columns_returned")
