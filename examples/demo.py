"""Prints the four analysis windows of quelm.windows."""

import quelm

for name in ("kaiser", "hamming", "hann", "gaussian"):
    print(name, getattr(quelm.windows, name)(8))
