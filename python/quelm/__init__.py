"""Synchrosqueezed Transform implementations (FSST and WSST)"""

import functools as _functools
import sys as _sys

from . import _core, windows
from ._core import (
    FsstStream,
    StftStream,
    __version__,
    cwt,
    fsst,
    ifsst,
    ifsst_modes,
    iwsst,
    iwsst_modes,
    stft,
    wsst,
)


@_functools.wraps(_core.ridges)
def ridges(spectrum, frequencies, penalty=0.0, num_ridges=1, num_bins=4, workers=1):
    # A dask array is followed a chunk of columns at a time, into lazy dask arrays.
    if "dask.array" in _sys.modules:
        from . import _stream

        if _stream.is_dask_array(spectrum):
            return _stream.ridges(spectrum, frequencies, penalty, num_ridges, num_bins, workers)
    return _core.ridges(spectrum, frequencies, penalty, num_ridges, num_bins, workers)

__all__ = [
    "FsstStream",
    "StftStream",
    "cwt",
    "fsst",
    "ifsst",
    "ifsst_modes",
    "iwsst",
    "iwsst_modes",
    "ridges",
    "stft",
    "windows",
    "wsst",
]
