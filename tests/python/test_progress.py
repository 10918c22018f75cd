"""progress=: the transforms report (done, total) from 0 to total, never falling; a stack counts
its channels; a report that raises stops the call; True shows a bar or a line on stderr."""

import sys

import numpy as np
import pytest

import quelm

FS = 1000.0
WINDOW = quelm.windows.hann(256)

TRANSFORMS = {
    "fsst": lambda x, **kw: quelm.fsst(x, FS, WINDOW, **kw),
    "stft": lambda x, **kw: quelm.stft(x, FS, WINDOW, **kw),
    "wsst": lambda x, **kw: quelm.wsst(x, FS, num_voices=16, **kw),
    "cwt": lambda x, **kw: quelm.cwt(x, FS, num_voices=16, **kw),
}


@pytest.fixture(scope="module")
def signal():
    return np.random.default_rng(5).standard_normal(1 << 13)


def check_reports(reports):
    total = reports[0][1]
    assert total >= 1 and reports[0] == (0, total) and reports[-1] == (total, total)
    assert all(t == total for _, t in reports)
    assert all(a < b for (a, _), (b, _) in zip(reports, reports[1:]))
    return total


@pytest.mark.parametrize("name", TRANSFORMS)
@pytest.mark.parametrize("workers", [1, 2])
def test_callback_goes_from_nothing_to_all_and_leaves_the_result_alone(signal, name, workers):
    run = TRANSFORMS[name]
    reports = []
    result = run(signal, workers=workers, progress=lambda done, total: reports.append((done, total)))
    assert check_reports(reports) > 1
    np.testing.assert_array_equal(result[0], run(signal)[0])


def test_a_stack_counts_its_channels(signal):
    reports = []
    quelm.fsst(np.stack([signal] * 3), FS, WINDOW, workers=2,
               progress=lambda done, total: reports.append((done, total)))
    assert check_reports(reports) == 3


@pytest.mark.parametrize("name", TRANSFORMS)
def test_a_callback_that_raises_stops_the_transform(signal, name):
    def stop(done, total):
        if done > 0:
            raise RuntimeError(f"stopped at {done} of {total}")

    with pytest.raises(RuntimeError, match="stopped at"):
        TRANSFORMS[name](signal, progress=stop)


def test_true_shows_a_line_on_stderr_without_tqdm(signal, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    quelm.fsst(signal, FS, WINDOW, progress=True)
    err = capsys.readouterr().err
    assert err.endswith("\n") and "quelm: 100%" in err
    quelm.fsst(signal, FS, WINDOW, progress=False)
    assert capsys.readouterr().err == ""


def test_other_values_are_refused():
    with pytest.raises(TypeError, match="progress must be"):
        quelm.fsst(np.ones(64), FS, WINDOW, progress="yes")
