"""Opens pages of the built site in headless Chromium, as a reader would, and saves screenshots.

    python docs/check_site.py out/docs/html out/docs/screenshots

The pages: the home page, the API page of quelm.fsst and one gallery example. Each must exist,
hold what it is for (the home page its title, the API page its parameters and the examples that
use it, the gallery page its rendered figure), and draw something: a screenshot that is blank
(one colour, or next to nothing on the page's background) fails. Exits 1 naming every page that
failed, 0 when all passed.
"""

from __future__ import annotations

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import matplotlib.image
import numpy as np

# (page, screenshot, texts the HTML must hold)
PAGES = [
    ("index.html", "home.png", ["quelm", "Gallery", "API reference"]),
    ("api/generated/quelm.fsst.html", "api-fsst.png",
     ["Parameters", "Returns", "Examples using", "sphx-glr-thumbcontainer"]),
    ("auto_examples/plot_01_first_picture.html", "gallery-first-picture.png",
     ["sphx-glr-single-img", "obspy.read"]),
]
WIDTH, HEIGHT = 1280, 1600


def chromium() -> str:
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if path := shutil.which(name):
            return path
    raise SystemExit("headless Chromium is not installed (Debian: apt install chromium)")


def screenshot(browser: str, page: Path, output: Path) -> None:
    with tempfile.TemporaryDirectory() as profile:
        subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--no-first-run", "--disable-extensions", f"--user-data-dir={profile}",
             f"--window-size={WIDTH},{HEIGHT}", "--virtual-time-budget=4000",
             f"--screenshot={output}", page.as_uri()],
            check=True, capture_output=True, timeout=120)


def blank(image: np.ndarray) -> str | None:
    """Why the screenshot shows nothing, or None when it shows something."""
    grey = image[..., :3].mean(axis=-1)
    if grey.std() < 0.02:
        return f"one colour (standard deviation {grey.std():.4f})"
    background = np.median(grey)
    drawn = np.mean(np.abs(grey - background) > 0.1)
    if drawn < 0.01:
        return f"only {100 * drawn:.2f} % of the pixels differ from the background"
    return None


def main(html: Path, shots: Path) -> int:
    browser = chromium()
    shots.mkdir(parents=True, exist_ok=True)
    failures = []
    for page, name, texts in PAGES:
        path = html / page
        if not path.is_file():
            failures.append(f"{page}: missing")
            continue
        text = path.read_text(encoding="utf-8")
        missing = [t for t in texts if t not in text]
        if missing:
            failures.append(f"{page}: lacks {missing}")
        output = shots / name
        output.unlink(missing_ok=True)
        try:
            screenshot(browser, path, output)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
            failures.append(f"{page}: Chromium failed ({error})")
            continue
        if not output.is_file():
            failures.append(f"{page}: Chromium saved no screenshot")
            continue
        image = matplotlib.image.imread(output)
        if image.shape[:2] != (HEIGHT, WIDTH):
            failures.append(f"{page}: the screenshot is {image.shape[1]}x{image.shape[0]}")
        elif reason := blank(image):
            failures.append(f"{page}: the screenshot is blank: {reason}")
        else:
            print(f"{page}: {output}")
    for failure in failures:
        print(f"FAILED {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    sys.exit(main(Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()))
