"""Direct NumPy renderings of the transforms with their options (hop, FFT length, padding), for
small sizes, built on the plain references: the signal is extended with np.pad, framed or
transformed by direct sums, and cut back to the columns j * hop.
"""

import numpy as np

import fsst_reference as fref
import wsst_reference as wref

NP_PAD_MODES = {"zero": "constant", "periodic": "wrap", "reflect": "reflect",
                "symmetric": "symmetric"}


def extend(x, before, after, padding):
    """The signal continued beyond its ends: `before` samples before it, `after` after."""
    x = np.asarray(x, dtype=float)
    if x.size == 0:
        return np.zeros(before + x.size + after)
    if x.size == 1 and padding == "reflect":  # mirroring a single sample repeats it
        padding = "symmetric"
    return np.pad(x, (before, after), mode=NP_PAD_MODES[padding])


def stft(x, g, fft_size=None, hop=1, padding="zero"):
    """Both spectra (R x ceil(N / hop)) by the direct sum on the extended signal."""
    x = np.asarray(x, dtype=float)
    length = np.asarray(g).size
    extended = extend(x, length, length, padding)
    spectrum, derivative = fref.stft(extended, g, fft_size)
    columns = length + np.arange(0, x.size, hop)
    return spectrum[:, columns], derivative[:, columns]


def fsst(x, fs, g, threshold=1e-6, fft_size=None, hop=1, padding="zero", order=1):
    """(T, f, times, margin) as fsst_reference.fsst, with the options."""
    g = np.asarray(g, dtype=float)
    m_size = g.size if fft_size is None else fft_size
    spectrum, derivative = stft(x, g, fft_size, hop, padding)
    frequencies = fref.bin_frequencies(m_size, fs)
    omega, strong = fref.estimate(spectrum, derivative, frequencies, fs, threshold)
    if order == 2:
        _, second, weighted, weighted_derivative = fref.second_order_windows(g)
        spectra = [spectrum, derivative, stft(x, second, fft_size, hop, padding)[0],
                   stft(x, weighted, fft_size, hop, padding)[0],
                   stft(x, weighted_derivative, fft_size, hop, padding)[0]]
        omega = fref.second_order_estimate(spectra, omega, strong, fs)
    times = np.arange(0, np.asarray(x).size, hop) / fs
    return (fref.squeeze(spectrum, omega, strong, frequencies, fs / 2), frequencies, times,
            fref.halfway_margin(omega, strong, frequencies, fs / 2))


def fast_length(n):
    """The smallest length at or above n with no prime factor beyond 7."""
    m = max(n, 1)
    while True:
        r = m
        for p in (2, 3, 5, 7):
            while r % p == 0:
                r //= p
        if r == 1:
            return m
        m += 1


def wavelet_extension(x, padding):
    """The signal the wavelet transform sees, and the index of its first own sample: itself for
    periodic padding, else extended to fast_length(2N) with (P - N) // 2 samples before it."""
    x = np.asarray(x, dtype=float)
    if padding == "periodic" or x.size == 0:
        return x, 0
    length = fast_length(2 * x.size)
    before = (length - x.size) // 2
    return extend(x, before, length - x.size - before, padding), before


def cwt(x, fs, num_voices, hop=1, padding="periodic"):
    """(W, dW, scales) on the grid of the N samples, rows in ascending frequency, columns j*hop."""
    x = np.asarray(x, dtype=float)
    scales = wref.scale_grid(x.size, num_voices)[::-1]
    extended, before = wavelet_extension(x, padding)
    w, dw = wref.cwt(extended, fs, scales)
    columns = before + np.arange(0, x.size, hop)
    return w[:, columns], dw[:, columns], scales


def wsst(x, fs, num_voices, threshold=1e-6, hop=1, padding="periodic"):
    """(T, grid, times, W, estimates) as wsst_reference.wsst, with the options."""
    w, dw, scales = cwt(x, fs, num_voices, hop, padding)
    grid = wref.scale_frequencies(scales, fs)
    e = wref.estimate(w, dw, grid, threshold)
    times = np.arange(0, np.asarray(x).size, hop) / fs
    return wref.squeeze(w, e, grid, threshold), grid, times, w, e
