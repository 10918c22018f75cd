"""Window functions for FSST

Analysis windows for `quelm.fsst` and `quelm.ifsst`.

Every window is symmetric about ``(N - 1) / 2`` (denominators ``N - 1``), as
analysis windows are, not periodic (SciPy's ``get_window`` default; the
symmetric ones are its ``sym=True``), and is not normalised. Each is a
one-dimensional array of ``N`` float64 samples. A length below 1 is a
ValueError; a length of 1 gives ``[1.0]`` whatever the shape parameter.
"""

from typing import SupportsFloat, SupportsIndex, TypeAlias

import numpy as np
import numpy.typing as npt

_Float: TypeAlias = SupportsFloat | SupportsIndex

def kaiser(length: SupportsIndex, beta: _Float = 8.6) -> npt.NDArray[np.float64]:
    """Kaiser window.

    ``w[n] = I0(beta * sqrt(1 - (2 n / (N - 1) - 1)**2)) / I0(beta)``, with
    ``I0`` the modified Bessel function of the first kind, order zero: as
    `numpy.kaiser`, and to double precision for every finite ``beta``, also
    where ``I0(beta)`` overflows (``beta`` above about 713). A NaN or
    infinite ``beta`` gives NaN everywhere.

    Parameters
    ----------
    length : int
        Number of samples ``N`` (an integer; floats are refused).
    beta : float, default 8.6
        Shape parameter; larger values give a narrower window with lower side
        lobes. Its sign does not matter.

    Returns
    -------
    ndarray of float64, shape (N,), symmetric
        The window, peak 1 at the centre.

    Raises
    ------
    ValueError
        If ``length`` is below 1.
    TypeError
        If ``length`` is not an integer or does not fit 64 bits, or a shape
        parameter is not a real number.
    MemoryError
        If ``length`` samples cannot be allocated.

    Examples
    --------
    >>> import quelm
    >>> quelm.windows.kaiser(5, beta=0.0)
    array([1., 1., 1., 1., 1.])
    """

def hamming(length: SupportsIndex) -> npt.NDArray[np.float64]:
    """Hamming window.

    ``w[n] = 0.54 - 0.46 cos(2 pi n / (N - 1))``.

    Parameters
    ----------
    length : int
        Number of samples ``N`` (an integer; floats are refused).

    Returns
    -------
    ndarray of float64, shape (N,), symmetric
        The window, 0.08 at both ends.

    Raises
    ------
    ValueError
        If ``length`` is below 1.
    TypeError
        If ``length`` is not an integer or does not fit 64 bits, or a shape
        parameter is not a real number.
    MemoryError
        If ``length`` samples cannot be allocated.

    Examples
    --------
    >>> import quelm
    >>> quelm.windows.hamming(5)
    array([0.08, 0.54, 1.  , 0.54, 0.08])
    """

def hann(length: SupportsIndex) -> npt.NDArray[np.float64]:
    """Hann window.

    ``w[n] = 0.5 (1 - cos(2 pi n / (N - 1)))``; the end samples are exactly
    zero (so ``hann(2)`` is all zeros). For an odd ``N`` the centre sample is
    1; for an even ``N`` sample ``N // 2`` is just below 1.

    Parameters
    ----------
    length : int
        Number of samples ``N`` (an integer; floats are refused).

    Returns
    -------
    ndarray of float64, shape (N,), symmetric
        The window.

    Raises
    ------
    ValueError
        If ``length`` is below 1.
    TypeError
        If ``length`` is not an integer or does not fit 64 bits, or a shape
        parameter is not a real number.
    MemoryError
        If ``length`` samples cannot be allocated.

    Examples
    --------
    >>> import quelm
    >>> quelm.windows.hann(5)
    array([0. , 0.5, 1. , 0.5, 0. ])
    """

def gaussian(length: SupportsIndex, sigma: _Float = 0.0) -> npt.NDArray[np.float64]:
    """Gaussian window.

    ``w[n] = exp(-0.5 ((n - (N - 1) / 2) / sigma)**2)``.

    Parameters
    ----------
    length : int
        Number of samples ``N`` (an integer; floats are refused).
    sigma : float, default 0.0
        Standard deviation in samples. Zero or below (the default) selects
        ``N / 6``.

    Returns
    -------
    ndarray of float64, shape (N,), symmetric
        The window, peak 1 at the centre for an odd ``N``.

    Raises
    ------
    ValueError
        If ``length`` is below 1.
    TypeError
        If ``length`` is not an integer or does not fit 64 bits, or a shape
        parameter is not a real number.
    MemoryError
        If ``length`` samples cannot be allocated.

    Examples
    --------
    >>> import numpy as np, quelm
    >>> bool(np.allclose(quelm.windows.gaussian(60), quelm.windows.gaussian(60, 10.0)))
    True
    """
