"""What a transform's `progress` argument becomes: a callable of (done, total)."""

import sys


class _Bar:
    """A tqdm bar, made at the first report and closed at the last."""

    def __init__(self, tqdm):
        self._tqdm = tqdm
        self._bar = None

    def __call__(self, done, total):
        if self._bar is None:
            self._bar = self._tqdm(total=total, unit="block", desc="quelm", leave=False)
        self._bar.update(done - self._bar.n)
        if done >= total:
            self._bar.close()


class _Line:
    """A percentage rewritten in place on stderr, ended by a newline at the last report."""

    def __init__(self):
        self._shown = -1

    def __call__(self, done, total):
        percent = 100 * done // total if total > 0 else 100
        if percent != self._shown or done >= total:
            self._shown = percent
            end = "\n" if done >= total else ""
            print(f"\rquelm: {percent:3d}% ({done}/{total})", end=end, file=sys.stderr,
                  flush=True)


def reporter(progress):
    """None for None or False; a bar (or a line on stderr) for True; a callable as it is."""
    if progress is None or progress is False:
        return None
    if progress is True:
        try:
            from tqdm.auto import tqdm
        except ImportError:
            return _Line()
        return _Bar(tqdm)
    if callable(progress):
        return progress
    raise TypeError("progress must be True, False, None or a callable taking (done, total), "
                    f"got {type(progress).__name__}")
