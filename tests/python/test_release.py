"""What a packager looks for: one version everywhere, the licences in the metadata, and
show_config's report of the build."""

import importlib.metadata
import os
import platform
import re
from pathlib import Path

import numpy as np
import pytest

import quelm

ROOT = Path(__file__).resolve().parents[2]


def project_version():
    """The version's one home: the project() call of CMakeLists.txt."""
    return re.search(r"project\(quelm VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())[1]


def test_the_version_is_the_cmake_projects_everywhere():
    version = project_version()
    citation = re.search(r"^version: (\S+)$", (ROOT / "CITATION.cff").read_text(), re.M)[1]
    changelog = re.search(r"^## (\S+)$", (ROOT / "CHANGELOG.md").read_text(), re.M)[1]
    found = {"quelm.__version__": quelm.__version__,
             "the installed metadata": importlib.metadata.version("quelm"),
             "show_config": quelm.show_config("dicts")["quelm"]["version"],
             "CITATION.cff": citation, "CHANGELOG.md's newest entry": changelog}
    assert found == dict.fromkeys(found, version)


def test_the_metadata_names_both_licences_and_every_python():
    metadata = importlib.metadata.metadata("quelm")
    assert metadata["License-Expression"] == "BSD-3-Clause AND GPL-2.0-or-later"
    assert sorted(metadata.get_all("License-File")) == ["LICENSE", "LICENSE-FFTW"]
    shipped = {Path(f).name: f for f in importlib.metadata.files("quelm")
               if "licenses" in Path(f).parts}
    for name in ("LICENSE", "LICENSE-FFTW"):
        assert shipped[name].read_text() == (ROOT / name).read_text()
    assert metadata["Requires-Python"] == ">=3.10"
    classifiers = metadata.get_all("Classifier")
    for minor in (10, 11, 12, 13):
        assert f"Programming Language :: Python :: 3.{minor}" in classifiers


def test_show_config_reports_this_build_and_machine():
    config = quelm.show_config(mode="dicts")
    assert list(config) == ["quelm", "FFTW", "SIMD", "Python", "NumPy", "workers"]
    for precision in ("double", "single"):
        assert re.fullmatch(r"fftw-3\.\d+\.\d+\S*", config["FFTW"][precision])
    # Both libraries are loaded, from one folder (the system's, or the wheel's own).
    libraries = config["FFTW"]["libraries"]
    assert {Path(p).name.split(".")[0].split("-")[0] for p in libraries} == {"libfftw3",
                                                                              "libfftw3f"}
    assert len({Path(p).parent for p in libraries}) == 1
    if platform.machine() in ("x86_64", "AMD64"):
        assert {"SSE", "SSE2"} <= set(config["SIMD"]["baseline"]) <= set(config["SIMD"]["found"])
    assert config["Python"]["running"] == platform.python_version()
    assert config["Python"]["built with"].startswith("%d.%d." % tuple(
        map(int, platform.python_version_tuple()[:2])))
    assert config["NumPy"]["running"] == np.__version__
    assert config["workers"]["available"] == len(os.sched_getaffinity(0))


def test_show_config_prints_every_section(capsys):
    assert quelm.show_config() is None
    printed = capsys.readouterr().out
    config = quelm.show_config("dicts")
    assert [line[:-1] for line in printed.splitlines() if not line.startswith(" ")] == list(config)
    assert f"  version: {quelm.__version__}\n" in printed
    assert f"  available: {config['workers']['available']}\n" in printed


@pytest.mark.parametrize("mode, error, message", [
    ("yaml", ValueError, "Unknown mode: yaml. Supported: 'stdout', 'dicts'"),
    (1, TypeError, "mode must be a string, got 1 (int)"),
])
def test_show_config_refuses_another_mode(mode, error, message):
    with pytest.raises(error) as raised:
        quelm.show_config(mode)
    assert str(raised.value) == message
