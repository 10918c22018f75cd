# The package's docstring, and every public function's, are the stubs' (quelm-stubs/*.pyi),
# copied when the package is built (quelm/_docstrings.py).
from . import _core, windows
from ._api import ifsst, ifsst_modes, iwsst, iwsst_modes, ridges
from ._config import show_config
from ._core import __version__
from ._result import Ridges, TransformResult
from ._streams import FsstStream, StftStream
from ._transforms import CWT, FSST, STFT, WSST, cwt, fsst, stft, wsst

__all__ = [
    "CWT",
    "FSST",
    "FsstStream",
    "Ridges",
    "STFT",
    "StftStream",
    "TransformResult",
    "WSST",
    "cwt",
    "fsst",
    "ifsst",
    "ifsst_modes",
    "iwsst",
    "iwsst_modes",
    "ridges",
    "show_config",
    "stft",
    "windows",
    "wsst",
]


# The public names live in private modules; they are known (help(), pickles) by their public
# address.
for _public in (CWT, FSST, FsstStream, Ridges, STFT, StftStream, TransformResult, WSST, cwt, fsst,
                ifsst, ifsst_modes, iwsst, iwsst_modes, ridges, show_config, stft, wsst):
    _public.__module__ = __name__
del _public


def _document():
    import sys

    try:
        from ._docstrings import DOCS
    except ImportError:  # a source tree without the built docstrings
        return
    package = sys.modules[__name__]
    for path, text in DOCS.items():
        if not text:
            continue  # a member the stubs leave undocumented keeps the package's own text
        owner, _, name = path.rpartition(".")
        if path in ("quelm", "quelm.windows"):
            sys.modules[path].__doc__ = text
            continue
        if getattr(getattr(package, path.split(".")[1]), "__module__", None) == _core.__name__:
            continue  # a compiled class: the core has its text from the same stubs
        target = getattr(sys.modules.get(owner) or getattr(package, owner.split(".")[-1]), name)
        if isinstance(target, property):
            target = target.fget
        target.__doc__ = text


_document()
del _document
