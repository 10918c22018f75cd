"""Direct NumPy renderings of the Fourier synchrosqueezed transform and its inverse.

Written from the formulas, without FFTs, for small sizes only:

    S[k, t] = sum_m x[t - L//2 + m] g[m] exp(-2 pi i k (m - L//2) / M)     (x = 0 outside)
    D[k, t] = the same with the central difference d of g
    f[k]    = k fs / M
    w[k, t] = f[k] - fs Im(D/S) / (2 pi), used where |S| > threshold
    T[j, t] = sum of the strong S[k, t] whose estimate is nearest row j (halfway rounds up),
              on the axis folded about 0 Hz and fs/2: an estimate beyond either is mirrored
              (-w, fs - w; then clamped) and its cell conjugated, and a cell reaching row 0 or
              the Nyquist row from another row adds 2 Re S[k, t]
    x[t]    = Re(sum_k c_k T[k, t]) / (L g[L//2]),  c = 1, 2, ..., 2, (1 for even L)
"""

import numpy as np


def window_derivative(g):
    padded = np.concatenate(([0.0], np.asarray(g, dtype=float), [0.0]))
    return 0.5 * (padded[2:] - padded[:-2])


def stft(x, g, fft_size=None):
    """Both spectra (R x N) by the direct sum."""
    x = np.asarray(x, dtype=float)
    g = np.asarray(g, dtype=float)
    length = g.size
    m_size = length if fft_size is None else fft_size
    half = length // 2
    rows = m_size // 2 + 1
    n = x.size
    padded = np.concatenate((np.zeros(length), x, np.zeros(length)))
    # frames[t, m] = x[t - half + m]
    index = np.arange(n)[:, None] - half + np.arange(length)[None, :] + length
    frames = padded[index]
    # Exponent reduced modulo M in integers, so that the angle stays accurate.
    phase = (np.arange(rows)[:, None] * (np.arange(length)[None, :] - half)) % m_size
    kernel = np.exp(-2j * np.pi * phase / m_size)
    spectrum = kernel @ (frames * g).T
    derivative = kernel @ (frames * window_derivative(g)).T
    return spectrum, derivative


def bin_frequencies(fft_size, sample_rate):
    return np.arange(fft_size // 2 + 1) * sample_rate / fft_size


def estimate(spectrum, derivative, frequencies, sample_rate, threshold):
    """Instantaneous frequency of every cell, and the mask of the strong cells."""
    strong = np.abs(spectrum) > threshold
    with np.errstate(divide="ignore", invalid="ignore"):
        rate = np.where(strong, (derivative / np.where(strong, spectrum, 1.0)).imag, 0.0)
    omega = frequencies[:, None] - sample_rate * rate / (2 * np.pi)
    return np.where(strong, omega, frequencies[:, None]), strong


def second_order_estimate(spectra, omega, strong, sample_rate):
    """The second-order estimate from the first-order one and the five spectra (windows g, g',
    g'', u g, u g' with u = m - L//2), whose rows are the whole axis:

        r      = (S_g'' S - S_g'^2) / (S_ug S_g' - S_ug' S)
        omega2 = omega - fs Im(r S_ug / S) / (2 pi)   where |S_ug S_g' - S_ug' S| > 1e-3 |S|^2,
                 |Re r| < |Im r| / 4 and |S|^2 >= 1e-3 max(|S[:, t]|^2) (the column's strongest)
    """
    s, d, dd, ug, udg = spectra
    denominator = ug * d - udg * s
    power = np.abs(s) ** 2
    with np.errstate(divide="ignore", invalid="ignore"):
        rate = (dd * s - d * d) / denominator
        correction = -(rate * ug / s).imag
    conditioned = (strong & (np.abs(denominator) > 1e-3 * power)
                   & (np.abs(rate.real) < 0.25 * np.abs(rate.imag))
                   & (power >= 1e-3 * power.max(axis=0, keepdims=True)))
    return np.where(conditioned, omega + sample_rate * correction / (2 * np.pi), omega)


def second_order_windows(g):
    """g', g'', u g and u g'."""
    g = np.asarray(g, dtype=float)
    first = window_derivative(g)
    u = np.arange(g.size) - g.size // 2
    return first, window_derivative(first), u * g, u * first


def fold(omega, nyquist):
    """The estimates mirrored onto [0, nyquist], and which of them were mirrored."""
    below, above = omega < 0, omega > nyquist
    folded = np.where(below, -omega, np.where(above, 2 * nyquist - omega, omega))
    return folded, below | above


def row_positions(omega, frequencies):
    rows = frequencies.size
    spacing = (frequencies[-1] - frequencies[0]) / (rows - 1) if rows > 1 else 1.0
    return (omega - frequencies[0]) / spacing


def squeeze(spectrum, omega, strong, frequencies, nyquist):
    rows, cols = spectrum.shape
    folded, mirrored = fold(omega, nyquist)
    position = row_positions(folded, frequencies)
    target = np.clip(np.floor(position + 0.5), 0, rows - 1).astype(int)
    real_rows = {0, rows - 1} if frequencies[-1] == nyquist else {0}
    out = np.zeros_like(spectrum)
    for t in range(cols):
        for k in range(rows):
            if strong[k, t]:
                j = target[k, t]
                value = spectrum[k, t]
                if j in real_rows:
                    value = value if j == k else 2 * value.real
                elif mirrored[k, t]:
                    value = np.conj(value)
                out[j, t] += value
    return out


def halfway_margin(omega, strong, frequencies, nyquist):
    """How far the strong cells' row positions lie from a rounding boundary (inside the axis).

    A reference comparison of the squeezed spectrum is only meaningful when this is well above
    rounding error."""
    position = row_positions(fold(omega, nyquist)[0], frequencies)[strong]
    # Only the boundaries j + 1/2 between two rows matter; beyond them everything is clamped.
    inside = (position >= 0) & (position < frequencies.size - 1)
    fraction = position[inside] - np.floor(position[inside])
    return np.abs(fraction - 0.5).min(initial=0.5)


def fsst(x, sample_rate, g, threshold=1e-6):
    """The whole chain; returns (T, f, times, margin) with margin from halfway_margin."""
    g = np.asarray(g, dtype=float)
    spectrum, derivative = stft(x, g)
    frequencies = bin_frequencies(g.size, sample_rate)
    omega, strong = estimate(spectrum, derivative, frequencies, sample_rate, threshold)
    n = np.asarray(x).size
    times = np.arange(n) / sample_rate
    nyquist = sample_rate / 2
    return (
        squeeze(spectrum, omega, strong, frequencies, nyquist),
        frequencies,
        times,
        halfway_margin(omega, strong, frequencies, nyquist),
    )


def row_weights(rows, length):
    c = np.full(rows, 2.0)
    c[0] = 1.0
    if length % 2 == 0:
        c[-1] = 1.0
    return c


def ifsst(spectrum, g, frequencies=None, freqrange=None):
    g = np.asarray(g, dtype=float)
    rows = spectrum.shape[0]
    c = row_weights(rows, g.size)
    if freqrange is not None:
        f = np.asarray(frequencies, dtype=float)[:rows]
        c = np.where((f >= freqrange[0]) & (f <= freqrange[1]), c, 0.0)
    return (c @ spectrum).real / (g.size * g[g.size // 2])
