"""Synchrosqueezed Transform implementations (FSST and WSST)"""

from . import _core, windows
from ._core import (
    __version__,
    cwt,
    fsst,
    ifsst,
    ifsst_modes,
    iwsst,
    iwsst_modes,
    ridges,
    stft,
    wsst,
)

__all__ = [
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
