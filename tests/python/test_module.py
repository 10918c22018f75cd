"""The module as the interpreter sees it: import, registration, docstrings, defaults, keywords."""

import ast
import glob
import importlib
import importlib.metadata
import importlib.util
import inspect
import pydoc
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

import quelm
from quelm import windows

# The compiled core's own docstring; the package's is the stubs'.
CORE_DOC = "Synchrosqueezed Transform implementations (FSST and WSST)"
STUBS = Path(__file__).resolve().parents[2] / "python" / "quelm-stubs"


def stub_tree(module):
    return ast.parse((STUBS / ("__init__.pyi" if module == "quelm" else "windows.pyi")).read_text())


def stub_docs(module, name):
    """The docstrings of `name`'s definitions in the stubs of `module`, in order."""
    return [ast.get_docstring(node) for node in stub_tree(module).body
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and node.name == name]


# Every public function as inspect.signature shows it: names, kinds and defaults in one table.
SIGNATURES = {
    "fsst": "(signal, sample_rate, window, threshold=None, *, hop=1, fft_size=None, "
            "padding='zero', freqrange=None, dtype=None, workers=1, order=1, "
            "nan_policy='propagate', progress=None, axis=-1, out=None)",
    "ifsst": "(spectrum, window, frequencies=None, freqrange=None, *, fft_size=None, workers=1, "
             "axis=-1, out=None)",
    "stft": "(signal, sample_rate, window, *, hop=1, fft_size=None, padding='zero', "
            "freqrange=None, dtype=None, workers=1, nan_policy='propagate', progress=None, "
            "axis=-1, out=None)",
    "wsst": "(signal, sample_rate, wavelet='amor', num_voices=32, threshold=None, *, "
            "scaling='coefficients', hop=1, padding='periodic', freqrange=None, dtype=None, "
            "workers=1, order=1, octaves_below=0, nan_policy='propagate', progress=None, "
            "axis=-1, out=None)",
    "iwsst": "(spectrum, frequencies, freqrange=None, *, scaling='coefficients', workers=1, "
             "axis=-1, out=None)",
    "cwt": "(signal, sample_rate, wavelet='amor', num_voices=32, *, hop=1, padding='periodic', "
           "freqrange=None, dtype=None, workers=1, octaves_below=0, nan_policy='propagate', "
           "progress=None, axis=-1, out=None)",
    "ridges": "(spectrum, frequencies=None, penalty=1.0, num_ridges=1, num_bins=4, workers=1, "
              "*, band=None, sample_rate=None, hop=None)",
    "ifsst_modes": "(spectrum, window, ridge_rows, num_bins=4, workers=1, *, fft_size=None)",
    "iwsst_modes": "(spectrum, frequencies, ridge_rows, num_bins=4, workers=1, *, "
                   "scaling='coefficients')",
    "FsstStream": "(sample_rate, window, threshold=0.0, *, hop=1, fft_size=None, padding='zero', "
                  "freqrange=None, workers=1)",
    "StftStream": "(sample_rate, window, *, hop=1, fft_size=None, padding='zero', freqrange=None, "
                  "workers=1)",
    "FSST": "(window, sample_rate, *, hop=1, fft_size=None, padding='zero', freqrange=None, "
            "threshold=None, order=1, dtype=None, workers=1, nan_policy='propagate')",
    "STFT": "(window, sample_rate, *, hop=1, fft_size=None, padding='zero', freqrange=None, "
            "dtype=None, workers=1, nan_policy='propagate')",
    "WSST": "(wavelet, sample_rate, *, num_voices=32, scaling='coefficients', hop=1, "
            "padding='periodic', freqrange=None, threshold=None, order=1, dtype=None, workers=1, "
            "nan_policy='propagate', octaves_below=0)",
    "CWT": "(wavelet, sample_rate, *, num_voices=32, hop=1, padding='periodic', freqrange=None, "
           "dtype=None, workers=1, nan_policy='propagate', octaves_below=0)",
    "windows.kaiser": "(length, beta=8.6)",
    "windows.hamming": "(length)",
    "windows.hann": "(length)",
    "windows.gaussian": "(length, sigma=0.0)",
}


def public(path):
    owner, _, name = path.rpartition(".")
    return getattr(quelm.windows if owner == "windows" else quelm, name)


@pytest.mark.parametrize("path", SIGNATURES)
def test_signatures(path):
    signature = inspect.signature(public(path))
    assert str(signature.replace(return_annotation=inspect.Signature.empty)) == SIGNATURES[path]


@pytest.mark.parametrize("path", SIGNATURES)
def test_help_shows_the_whole_stub_text(path):
    """help() shows the stubs' docs: the first form's, then each further form's after its
    call."""
    module = "quelm.windows" if path.startswith("windows.") else "quelm"
    name = path.rpartition(".")[2]
    docs = stub_docs(module, name)
    doc = public(path).__doc__
    assert doc.startswith(docs[0])
    position = len(docs[0])
    for later in docs[1:]:
        found = doc.find("\n\n" + later, position)
        assert found > position and doc[position:found].strip().startswith(f"{name}(spectrum, ")
        position = found
    assert doc.endswith(docs[-1])
    rendered = pydoc.render_doc(public(path), renderer=pydoc.plaintext)
    assert docs[-1].splitlines()[-1].strip() in rendered


# The one-line summaries the functions have always shown, kept as the first line of each form.
SUMMARIES = {
    "fsst": ["Compute the Fourier Synchrosqueezed Transform"],
    "ifsst": ["Inverse FSST: reconstruct signal from synchrosqueezed spectrum",
              "Inverse FSST with frequency range: reconstruct only specified frequency range"],
    "wsst": ["Compute the Wavelet Synchrosqueezed Transform"],
    "iwsst": ["Inverse WSST: reconstruct signal from synchrosqueezed spectrum",
              "Inverse WSST with frequency range: reconstruct only specified frequency range"],
}


@pytest.mark.parametrize("name", SUMMARIES)
def test_docs_keep_their_summary_line(name):
    assert [d.splitlines()[0] for d in stub_docs("quelm", name)] == SUMMARIES[name]
    assert getattr(quelm, name).__doc__.splitlines()[0] == SUMMARIES[name][0]


class TestImport:
    def test_version_is_the_package_version(self):
        assert quelm.__version__ == importlib.metadata.version("quelm")
        assert re.fullmatch(r"\d+\.\d+\.\d+\S*", quelm.__version__)

    def test_docstrings(self):
        assert quelm.__doc__ == ast.get_docstring(stub_tree("quelm"))
        assert quelm.windows.__doc__ == ast.get_docstring(stub_tree("quelm.windows"))
        assert quelm._core.__doc__ == CORE_DOC
        result_doc = next(ast.get_docstring(node) for node in stub_tree("quelm").body
                          if isinstance(node, ast.ClassDef) and node.name == "TransformResult")
        assert quelm.TransformResult.__doc__ == result_doc

    @pytest.mark.parametrize("module, names", [
        (quelm, {"fsst", "ifsst", "stft", "wsst", "iwsst", "cwt", "ridges", "ifsst_modes",
                 "iwsst_modes", "windows", "Ridges", "TransformResult", "FsstStream",
                 "StftStream", "FSST", "STFT", "WSST", "CWT", "show_config"}),
        (windows, {"kaiser", "hamming", "hann", "gaussian"}),
    ])
    def test_public_attributes_are_exactly_the_registered_ones(self, module, names):
        assert {n for n in dir(module) if not n.startswith("_")} == names
        for n in names - {"windows"}:
            assert callable(getattr(module, n))

    def test_submodule_is_registered_under_its_full_name(self):
        assert quelm.windows.__name__ == "quelm.windows"
        assert sys.modules["quelm.windows"] is quelm.windows
        assert importlib.import_module("quelm.windows") is quelm.windows
        from quelm.windows import hann
        assert hann is quelm.windows.hann
        # A module of its own in the package, beside the compiled core.
        package = Path(quelm.__file__).parent
        assert Path(quelm.windows.__file__) == package / "windows.py"
        assert Path(quelm._core.__file__).parent == package
        assert quelm._core.__name__ == "quelm._core"

    def test_reimport_and_reload_share_the_one_compiled_core(self):
        original, submodule, core = quelm, quelm.windows, quelm._core
        try:
            del sys.modules["quelm"]
            again = importlib.import_module("quelm")
            assert again._core is core
            assert importlib.reload(again) is again and again._core is core
            np.testing.assert_array_equal(again.windows.hann(9), submodule.hann(9))
        finally:
            sys.modules["quelm"] = original
            sys.modules["quelm.windows"] = submodule

    def test_import_alone_does_not_load_numpy(self):
        script = "import sys, quelm; print('numpy' in sys.modules)"
        out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                             check=True).stdout
        assert out.strip() == "False"

    def test_subinterpreters_are_refused(self):
        script = textwrap.dedent("""
            import _interpreters
            interp = _interpreters.create()
            failure = _interpreters.run_string(interp, "import quelm")
            print(failure.type.__name__ if failure else "loaded")
            print(failure.msg if failure else "")
        """)
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
        if "No module named '_interpreters'" in run.stderr:
            pytest.skip("this interpreter has no _interpreters module")
        assert run.returncode == 0, run.stderr
        kind, message = run.stdout.splitlines()
        assert kind == "ImportError"
        assert message == "module quelm._core does not support loading in subinterpreters"


def foreign_interpreter(version):
    """A runnable interpreter of the given major.minor version, or None."""
    candidates = sorted(glob.glob(f"/root/.pyenv/versions/{version}*/bin/python{version}"))
    on_path = shutil.which(f"python{version}")
    if on_path:
        candidates.append(on_path)
    for candidate in candidates:
        run = subprocess.run(
            [candidate, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
            capture_output=True, text=True)
        if run.returncode == 0 and run.stdout.strip() == version:
            return candidate
    return None


# The built file also needs symbols that only 3.13 exports (pybind11 calls, for example,
# PyThreadState_GetUnchecked). With the default immediate binding the dynamic loader rejects it
# before the entry point runs; with lazy binding the entry point's own version check answers.
LOAD_FOREIGN = textwrap.dedent("""
    import importlib.util, os, sys
    if sys.argv[2] == "lazy":
        sys.setdlopenflags(os.RTLD_LAZY)
    spec = importlib.util.spec_from_file_location("_core", sys.argv[1])
    try:
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    except ImportError as error:
        print(repr(str(error)))
        print(repr(sys.version))
    else:
        print("loaded")
""")


@pytest.mark.parametrize("version", ["3.12", "3.14"])
def test_other_interpreter_versions_get_the_mismatch_error(version):
    interpreter = foreign_interpreter(version)
    if interpreter is None:
        pytest.skip(f"no Python {version} interpreter on this machine")
    for binding in ("lazy", "now"):
        run = subprocess.run([interpreter, "-c", LOAD_FOREIGN, quelm._core.__file__, binding],
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, run.stderr
        lines = run.stdout.splitlines()
        assert lines[0] != "loaded"
        if binding == "lazy":
            message, interpreter_version = (eval(line) for line in lines)
            assert message == (
                "Python version mismatch: module was compiled for Python 3.13, but the "
                "interpreter version is incompatible: " + interpreter_version + ".")


class TestDefaults:
    def test_window_shape_defaults(self):
        np.testing.assert_array_equal(windows.kaiser(64), windows.kaiser(64, 8.6))
        assert not np.array_equal(windows.kaiser(64), windows.kaiser(64, 5.0))
        # sigma 0.0 selects the width length/6.
        np.testing.assert_array_equal(windows.gaussian(64), windows.gaussian(64, 0.0))
        np.testing.assert_array_equal(windows.gaussian(64), windows.gaussian(64, 64 / 6))
        assert not np.array_equal(windows.gaussian(64), windows.gaussian(64, 5.0))

    def test_transform_defaults(self, two_tones):
        signal, fs = two_tones
        window = windows.hann(64)
        # The default threshold is 1e-6 times the largest absolute sample: 1e-06 at a peak of 1.
        # wsst divides it by sqrt(fs), as its coefficients shrink with the sample rate.
        unit = signal / np.abs(signal).max()
        relative = 1e-6 * np.abs(signal).max()
        for got, explicit in [
            (quelm.fsst(signal, fs, window), quelm.fsst(signal, fs, window, relative)),
            (quelm.fsst(unit, fs, window), quelm.fsst(unit, fs, window, 1e-06)),
            (quelm.wsst(signal, fs),
             quelm.wsst(signal, fs, "amor", 32, relative / np.sqrt(fs), scaling="coefficients")),
            (quelm.wsst(unit, fs), quelm.wsst(unit, fs, "amor", 32, 1e-06 / np.sqrt(fs))),
            (quelm.wsst(unit, 1.0), quelm.wsst(unit, 1.0, "amor", 32, 1e-06)),
        ]:
            for a, b in zip(got, explicit, strict=True):
                np.testing.assert_array_equal(a, b)
        # 32 voices per octave: the grid differs from 16 voices.
        assert quelm.wsst(signal, fs)[0].shape != quelm.wsst(signal, fs, num_voices=16)[0].shape


@pytest.fixture(scope="module")
def spectra(two_tones):
    signal, fs = two_tones
    window = windows.hann(64)
    return {"x": signal, "fs": fs, "g": window,
            "fsst": quelm.fsst(signal, fs, window), "wsst": quelm.wsst(signal, fs, "amor", 8)}


# (keyword call, the same call by position)
KEYWORD_CALLS = {
    "kaiser": (lambda c: windows.kaiser(length=33, beta=5.0), lambda c: windows.kaiser(33, 5.0)),
    "kaiser-beta-only": (lambda c: windows.kaiser(33, beta=2.0), lambda c: windows.kaiser(33, 2.0)),
    "hamming": (lambda c: windows.hamming(length=9), lambda c: windows.hamming(9)),
    "hann": (lambda c: windows.hann(length=9), lambda c: windows.hann(9)),
    "gaussian": (lambda c: windows.gaussian(sigma=3.0, length=64),
                 lambda c: windows.gaussian(64, 3.0)),
    "fsst-threshold": (lambda c: quelm.fsst(c["x"], c["fs"], c["g"], threshold=1e-2),
                       lambda c: quelm.fsst(c["x"], c["fs"], c["g"], 1e-2)),
    "fsst-all": (lambda c: quelm.fsst(window=c["g"], signal=c["x"], sample_rate=c["fs"]),
                 lambda c: quelm.fsst(c["x"], c["fs"], c["g"])),
    "wsst-all": (lambda c: quelm.wsst(threshold=1e-4, num_voices=8, wavelet="amor",
                                      sample_rate=c["fs"], signal=c["x"]),
                 lambda c: quelm.wsst(c["x"], c["fs"], "amor", 8, 1e-4)),
    "wsst-scaling": (lambda c: quelm.wsst(c["x"], c["fs"], num_voices=8, scaling="amplitude"),
                     lambda c: quelm.wsst(c["x"], c["fs"], "amor", 8, None,
                                          scaling="amplitude")),
    "iwsst-band-scaling": (lambda c: quelm.iwsst(freqrange=(40, 60), scaling="amplitude",
                                                 spectrum=c["wsst"][0],
                                                 frequencies=c["wsst"][1]),
                           lambda c: quelm.iwsst(c["wsst"][0], c["wsst"][1], (40, 60),
                                                 scaling="amplitude")),
    "ifsst": (lambda c: quelm.ifsst(window=c["g"], spectrum=c["fsst"][0]),
              lambda c: quelm.ifsst(c["fsst"][0], c["g"])),
    "ifsst-band": (lambda c: quelm.ifsst(c["fsst"][0], c["g"], freqrange=(40, 60),
                                         frequencies=c["fsst"][1]),
                   lambda c: quelm.ifsst(c["fsst"][0], c["g"], c["fsst"][1], (40, 60))),
    "iwsst": (lambda c: quelm.iwsst(frequencies=c["wsst"][1], spectrum=c["wsst"][0]),
              lambda c: quelm.iwsst(c["wsst"][0], c["wsst"][1])),
    "iwsst-band": (lambda c: quelm.iwsst(c["wsst"][0], frequencies=c["wsst"][1],
                                         freqrange=(40, 60)),
                   lambda c: quelm.iwsst(c["wsst"][0], c["wsst"][1], (40, 60))),
}


@pytest.mark.parametrize("case", KEYWORD_CALLS)
def test_every_parameter_can_be_passed_by_keyword(case, spectra):
    by_keyword, by_position = KEYWORD_CALLS[case]
    got, want = by_keyword(spectra), by_position(spectra)
    if isinstance(want, tuple):
        assert isinstance(got, tuple) and len(got) == len(want)
    else:
        got, want = (got,), (want,)
    for a, b in zip(got, want, strict=True):
        np.testing.assert_array_equal(a, b)


def test_band_overload_selected_by_its_arguments(spectra):
    """Two arguments run the full inverse, four the band one: the band keeps one tone only."""
    spectrum, frequencies, _ = spectra["fsst"]
    full = quelm.ifsst(spectrum, spectra["g"])
    low = quelm.ifsst(spectrum, spectra["g"], frequencies, (0.0, 100.0))
    high = quelm.ifsst(spectrum, spectra["g"], frequencies, (100.0, 500.0))
    np.testing.assert_allclose(low + high, full, rtol=0, atol=1e-12 * np.abs(full).max())
    n = np.arange(spectra["x"].size)
    tone = np.cos(2 * np.pi * 50 * n / spectra["fs"])
    assert np.abs(low - tone)[64:-64].max() < 0.05
