"""Direct NumPy renderings of the wavelet synchrosqueezed transform, for small sizes.

Every step is written from its formula (the DFT as a matrix product, the nearest bin by comparing
all distances), not from the library's algorithm, so that the tests compare two independent
computations.
"""

import numpy as np

OMEGA0 = 6.0
RECONSTRUCTION = 6.443113462726379


def scale_grid(n, num_voices):
    """Logarithmic grid from omega0/pi (peak at Nyquist) to n omega0/(4 pi), ascending."""
    s_min = OMEGA0 / np.pi
    s_max = n * OMEGA0 / (4 * np.pi)
    if not s_max > s_min:
        s_max = 2 * s_min
    count = max(int(np.ceil(num_voices * np.log2(s_max / s_min))), 2)
    return s_min * (s_max / s_min) ** (np.arange(count) / (count - 1))


def scale_frequencies(scales, fs):
    """Peak frequency in Hz of the wavelet at each scale."""
    return fs * OMEGA0 / (2 * np.pi * np.asarray(scales))


def angular_grid(n):
    """DFT bin frequencies in radians per sample; bin n/2 counts as positive."""
    k = np.arange(n)
    return 2 * np.pi * np.where(k <= n // 2, k, k - n) / n


def morlet(n, scale, dt):
    """The analytic Morlet wavelet at one scale on the n-point DFT grid."""
    omega = angular_grid(n)
    value = np.pi**-0.25 * np.sqrt(scale * dt) * np.exp(-0.5 * (scale * omega - OMEGA0) ** 2)
    return np.where(omega > 0, value, 0.0)


def dft_matrix(n, sign):
    k = np.arange(n)
    return np.exp(sign * 2j * np.pi * (np.outer(k, k) % max(n, 1)) / max(n, 1))


def cwt(x, fs, scales):
    """Coefficients W and their time derivative dW (per second), J x N, by direct DFT sums."""
    x = np.asarray(x, dtype=float)
    n = x.size
    spectrum = dft_matrix(n, -1) @ x
    back = dft_matrix(n, +1) / n
    nu = angular_grid(n) * fs
    psi = np.array([morlet(n, s, 1.0 / fs) for s in scales]).reshape(len(scales), n)
    w = (spectrum * psi) @ back
    dw = (spectrum * 1j * nu * psi) @ back
    return w, dw


def estimate(w, dw, frequencies, threshold):
    """Instantaneous frequency in Hz; the row's own frequency where |W| <= threshold."""
    magnitude = np.abs(w)
    with np.errstate(divide="ignore", invalid="ignore"):
        e = np.imag(dw * np.conj(w)) / magnitude**2 / (2 * np.pi)
    e = np.maximum(e, 0.0)
    fallback = np.broadcast_to(np.asarray(frequencies)[:, None], w.shape)
    return np.where(magnitude > threshold, e, fallback)


def second_order_estimate(x, fs, scales, w, dw, threshold):
    """The second-order estimate in Hz, from the second time derivative d2W and the transforms
    with the time-weighted wavelet W_u and its time derivative dW_u:

        r = (dW^2 - W d2W) / (W_u dW - W dW_u - W^2)
        e = (Im(dW / W) - Im(r W_u / W)) / (2 pi), at least 0,

    the first-order estimate where |W_u dW - W dW_u - W^2| <= 1e-3 |W|^2, the row's own frequency
    where |W| <= threshold."""
    x = np.asarray(x, dtype=float)
    n = x.size
    spectrum = dft_matrix(n, -1) @ x
    back = dft_matrix(n, +1) / n
    nu = angular_grid(n) * fs
    psi = np.array([morlet(n, s, 1.0 / fs) for s in scales]).reshape(len(scales), n)
    # d psi / d nu for psi(s dt nu): s dt (omega0 - s omega) psi.
    slope = np.array([s / fs * (OMEGA0 - s * angular_grid(n)) for s in scales]) * psi
    d2w = (spectrum * -(nu**2) * psi) @ back
    w_u = (spectrum * -1j * slope) @ back
    dw_u = (spectrum * nu * slope) @ back
    denominator = w_u * dw - w * dw_u - w * w
    magnitude = np.abs(w)
    with np.errstate(divide="ignore", invalid="ignore"):
        rate = (dw * dw - w * d2w) / denominator
        first = np.imag(dw * np.conj(w)) / magnitude**2
        correction = np.where(np.abs(denominator) > 1e-3 * magnitude**2,
                              -np.imag(rate * w_u / w), 0.0)
    e = np.maximum((first + correction) / (2 * np.pi), 0.0)
    fallback = np.broadcast_to(scale_frequencies(scales, fs)[:, None], w.shape)
    return np.where(magnitude > threshold, e, fallback)


def nearest_bins(e, grid):
    """Index of the grid value nearest each estimate; ties to the higher one, NaN to 0."""
    e = np.asarray(e, dtype=float)
    distance = np.abs(e[..., None] - grid)
    # argmin returns the first minimum: search the reversed grid to prefer the higher index.
    bins = len(grid) - 1 - np.argmin(distance[..., ::-1], axis=-1)
    return np.where(np.isnan(e), 0, bins)


def squeeze(w, e, grid, threshold):
    """Sum each coefficient above the threshold into the bin nearest its estimate."""
    out = np.zeros((len(grid), w.shape[1]), dtype=complex)
    bins = nearest_bins(e, grid)
    for r, k in zip(*np.nonzero(np.abs(w) > threshold)):
        out[bins[r, k], k] += w[r, k]
    return out


def ambiguous(w, e, grid, threshold, rel=1e-9):
    """Entries whose bin or inclusion could flip under rounding: a magnitude at the threshold, or
    an estimate (nearly) halfway between two grid values."""
    magnitude = np.abs(w)
    near_threshold = np.abs(magnitude - threshold) <= rel * np.maximum(threshold, magnitude)
    distance = np.sort(np.abs(e[..., None] - grid), axis=-1)
    halfway = (distance[..., 1] - distance[..., 0]) <= rel * np.maximum(np.abs(e), 1.0)
    return (near_threshold | (halfway & (magnitude > threshold))).sum()


def wsst(x, fs, num_voices=32, threshold=1e-6, order=1, octaves_below=0):
    """(spectrum, ascending frequencies, times, wavelet coefficients, estimates); the grid is that
    of a signal 2**octaves_below times longer."""
    x = np.asarray(x, dtype=float)
    n = x.size
    scales = scale_grid(n * 2**octaves_below, num_voices)
    w, dw = cwt(x, fs, scales)
    f = scale_frequencies(scales, fs)
    if order == 2:
        e = second_order_estimate(x, fs, scales, w, dw, threshold)
    else:
        e = estimate(w, dw, f, threshold)
    grid = f[::-1]
    times = np.arange(n) / fs
    return squeeze(w, e, grid, threshold), grid, times, w, e


def iwsst(spectrum, frequencies, band=None):
    """C sum over rows (those with fmin <= f <= fmax) of Re S g / sqrt(f), g = gradient of f."""
    spectrum = np.asarray(spectrum)
    f = np.asarray(frequencies, dtype=float)
    rows = spectrum.shape[0]
    if band is None:
        keep = np.ones(rows, dtype=bool)
    else:
        keep = (band[0] <= f[:rows]) & (f[:rows] <= band[1])
    if rows == 1:
        return np.real(spectrum[0]) * keep[0]
    if rows == 0 or not keep.any():
        return np.zeros(spectrum.shape[1])
    weights = np.gradient(f)[:rows] / np.sqrt(f[:rows])
    return RECONSTRUCTION * (np.real(spectrum[keep]).T @ weights[keep])
