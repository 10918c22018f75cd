# quelm.show_config: what this build of quelm is made of, as numpy.show_config reports NumPy's.
# Its docstring is the stubs' (quelm-stubs/__init__.pyi).
from __future__ import annotations

import os
import platform
import sys
from typing import Any

from . import _api, _core


def _fftw_libraries():
    """The FFTW libraries this process has loaded, as the dynamic loader found them."""
    found = set()
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                path = line.split(maxsplit=5)[-1].strip()
                if os.path.basename(path).startswith("libfftw3"):
                    found.add(path)
    except OSError:  # not Linux: the loader's map is not readable as a file
        return []
    return sorted(found)


def _config():
    import numpy

    core = _core._config()
    return {
        "quelm": {"version": core["version"], "compiler": core["compiler"],
                  "c++ standard": core["cplusplus"]},
        "FFTW": {"double": core["fftw_double"], "single": core["fftw_single"],
                 "libraries": _fftw_libraries()},
        "SIMD": {"baseline": core["simd_baseline"], "found": core["simd_found"]},
        "Python": {"built with": core["python"], "running": platform.python_version(),
                   "implementation": platform.python_implementation(),
                   "executable": sys.executable},
        "NumPy": {"built with": core["numpy"] or None, "running": numpy.__version__},
        "workers": {"available": core["workers"]},
    }


def _text(config):
    lines = []
    for section, entries in config.items():
        lines.append(f"{section}:")
        for name, value in entries.items():
            if isinstance(value, list):
                value = ", ".join(map(str, value)) or "none"
            elif value is None:
                value = "none"
            lines.append(f"  {name}: {value}")
    return "\n".join(lines)


def show_config(mode="stdout") -> dict[str, dict[str, Any]] | None:
    if not isinstance(mode, str):
        raise TypeError(f"mode must be a string, got {_api._shown(mode)}")
    if mode not in ("stdout", "dicts"):
        raise ValueError(f"Unknown mode: {mode}. Supported: 'stdout', 'dicts'")
    config = _config()
    if mode == "dicts":
        return config
    print(_text(config))
    return None
