#!/usr/bin/python3
"""Golden log-mel values from a float32 numpy implementation, for both variants.

Writes into OUT_DIR: input.f32 (the fixed test signal) and one file per configuration, each
holding uint32 frames, uint32 bands, then frames x bands float32 values (little-endian).
Usage: make_mel_goldens.py OUT_DIR
"""
import pathlib
import sys

import numpy as np

F = np.float32
TWO_PI = F(6.2831855)


def signal():
    n = np.arange(3000, dtype=F)
    t = n / F(16000)
    x = F(0.3) * np.sin(TWO_PI * F(440) * t) + F(0.1) * np.sin(TWO_PI * F(1234.5) * t)
    x += F(0.05) * np.sin(TWO_PI * (F(200) + F(3000) * t) * t)
    return x.astype(F)


def window(hann, n):
    i = np.arange(n, dtype=F)
    if hann:
        return (F(0.5) * (F(1) - np.cos(i * TWO_PI / F(n)))).astype(F)
    return (F(0.54) - F(0.46) * np.cos(i * TWO_PI / F(n - 1))).astype(F)


def filterbank(n_mels, fft_size, rate, f_min, f_max):
    mel = lambda f: F(1127) * np.log(F(1) + F(f) / F(700))
    inv = lambda m: F(700) * (np.exp(m / F(1127)) - F(1))
    lo, hi = mel(f_min), mel(f_max)
    points = np.arange(n_mels + 2, dtype=F) * ((hi - lo) / F(n_mels + 1)) + lo
    bins = (inv(points) * F(fft_size) / F(rate)).astype(F)
    k = np.arange(fft_size // 2 + 1, dtype=F)
    w = np.zeros((n_mels, k.size), dtype=F)
    for m in range(n_mels):
        left, centre, right = bins[m], bins[m + 1], bins[m + 2]
        rise = (left < k) & (k < centre)
        fall = (centre <= k) & (k < right)
        w[m, rise] = (k[rise] - left) / (centre - left)
        w[m, fall] = (right - k[fall]) / (right - centre)
    return w


def power(frames, fft_size):
    spec = np.fft.rfft(frames.astype(np.float64), n=fft_size, axis=1)
    return (spec.real ** 2 + spec.imag ** 2).astype(F)


def preemphasis_variant(x, n_mels, win, hop, rate, f_min, f_max, coeff, hann, snip, normalize):
    x = x if normalize else (x * F(32768)).astype(F)
    n = x.size
    count = (0 if n < win else (n - win) // hop + 1) if snip else -(-n // hop)
    frames = np.zeros((count, win), dtype=F)
    for i in range(count):
        chunk = x[i * hop:i * hop + win]
        frames[i, :chunk.size] = chunk
    emph = frames.copy()
    emph[:, 1:] = frames[:, 1:] - F(coeff) * frames[:, :-1]
    emph[:, 0] = frames[:, 0] * (F(1) - F(coeff))
    emph = (emph * window(hann, win)).astype(F)
    fft_size = 1 << (win - 1).bit_length()
    energies = power(emph, fft_size) @ filterbank(n_mels, fft_size, rate, f_min, f_max).T
    return np.log(np.maximum(energies.astype(F), F(1e-10))).astype(F)


def plain_variant(x, n_mels, win, hop, rate, f_min, f_max, hann):
    n = x.size
    count = 0 if n < win else (n - win) // hop + 1
    frames = np.stack([x[i * hop:i * hop + win] for i in range(count)]).astype(F)
    frames = (frames * window(hann, win)).astype(F)
    energies = power(frames, win) @ filterbank(n_mels, win, rate, f_min, f_max).T
    return np.log(np.minimum(np.maximum(energies.astype(F), F(1e-9)), F(1e9))).astype(F)


def write(path, matrix):
    with open(path, "wb") as f:
        f.write(np.array(matrix.shape, dtype="<u4").tobytes())
        f.write(matrix.astype("<f4").tobytes())


def main(argv):
    out = pathlib.Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)
    x = signal()
    x.astype("<f4").tofile(out / "input.f32")
    # The SenseVoice configuration with both sample scalings, one with padded edges, and GigaAM's.
    write(out / "preemph_normalized.mel", preemphasis_variant(x, 80, 400, 160, 16000, 20.0, 8000.0, 0.97, False, True, True))
    write(out / "preemph_scaled.mel", preemphasis_variant(x, 80, 400, 160, 16000, 20.0, 8000.0, 0.97, False, True, False))
    write(out / "preemph_padded.mel", preemphasis_variant(x, 80, 400, 160, 16000, 20.0, 8000.0, 0.97, False, False, True))
    write(out / "plain.mel", plain_variant(x, 64, 320, 160, 16000, 0.0, 8000.0, True))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
