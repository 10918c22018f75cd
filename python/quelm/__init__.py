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


# Dask arrays in, Dask arrays out: a dask.array.Array signal or spectrum goes to quelm._dask,
# which returns lazy arrays chunked along time; everything else goes straight to the core.
def _is_dask_array(value):
    array = _sys.modules.get("dask.array")
    return array is not None and isinstance(value, array.Array)


def _accepting_dask(core_function):
    name = core_function.__name__

    @_functools.wraps(core_function)
    def function(*args, **kwargs):
        first = args[0] if args else kwargs.get("signal", kwargs.get("spectrum"))
        if _is_dask_array(first):
            from . import _dask

            return getattr(_dask, name)(*args, **kwargs)
        return core_function(*args, **kwargs)

    # Pickled by reference as quelm.<name>, so that it travels to worker processes.
    function.__module__ = __name__
    function.__qualname__ = name
    return function


fsst = _accepting_dask(_core.fsst)
stft = _accepting_dask(_core.stft)
wsst = _accepting_dask(_core.wsst)
cwt = _accepting_dask(_core.cwt)
ifsst = _accepting_dask(_core.ifsst)
iwsst = _accepting_dask(_core.iwsst)
ifsst_modes = _accepting_dask(_core.ifsst_modes)
iwsst_modes = _accepting_dask(_core.iwsst_modes)
ridges = _accepting_dask(_core.ridges)
