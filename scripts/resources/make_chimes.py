#!/usr/bin/env python3
"""Writes the built-in start and stop chimes of each sound theme as WAV files.

Usage: make_chimes.py OUTPUT_DIR

The chimes are synthesised, so no sound file is kept in the repository: a start chime rises,
a stop chime falls. 44.1 kHz, mono, 16-bit PCM, each well under half a second.
"""
import math
import os
import struct
import sys
import wave

RATE = 44100


def tone(freq, seconds, attack, decay, harmonics):
    """One note: a sum of partials under an attack/exponential-decay envelope."""
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        env = min(1.0, t / attack) * math.exp(-t / decay)
        s = sum(a * math.sin(2 * math.pi * freq * k * t) for k, a in harmonics)
        out.append(env * s)
    return out


def sequence(notes, gap):
    """Notes one after another, each starting `gap` seconds after the one before, mixed."""
    total = int(RATE * (gap * (len(notes) - 1))) + max(len(n) for n in notes)
    mix = [0.0] * total
    for idx, note in enumerate(notes):
        start = int(RATE * gap * idx)
        for i, v in enumerate(note):
            mix[start + i] += v
    peak = max(abs(v) for v in mix) or 1.0
    return [0.7 * v / peak for v in mix]


THEMES = {
    # Wooden bar: a strong fundamental with the bar's high fourth partial, fast decay.
    "marimba": dict(freqs=(523.25, 783.99), seconds=0.32, attack=0.002, decay=0.07,
                    harmonics=((1, 1.0), (4, 0.25), (10, 0.05)), gap=0.11),
    # Short bubble-like blips.
    "pop": dict(freqs=(659.25, 987.77), seconds=0.12, attack=0.001, decay=0.03,
                harmonics=((1, 1.0), (2, 0.15)), gap=0.08),
    # Gentle sine notes with a slow attack.
    "soft": dict(freqs=(440.0, 554.37), seconds=0.4, attack=0.03, decay=0.15,
                 harmonics=((1, 1.0),), gap=0.16),
}


def write_wav(path, samples):
    tmp = path + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, v)) * 32767)) for v in samples))
    os.replace(tmp, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, t in THEMES.items():
        notes = [tone(f, t["seconds"], t["attack"], t["decay"], t["harmonics"]) for f in t["freqs"]]
        write_wav(os.path.join(out, f"{name}_start.wav"), sequence(notes, t["gap"]))
        write_wav(os.path.join(out, f"{name}_stop.wav"), sequence(list(reversed(notes)), t["gap"]))


if __name__ == "__main__":
    main()
