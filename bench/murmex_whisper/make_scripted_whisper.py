#!/usr/bin/python3
"""Writes a Whisper model of a published size in whisper.cpp's own file format, for the speed
benchmarks: its encoder has random weights (the same work as a real one), its decoder is
scripted, so that any audio decodes into the same tokens every time.

    make_scripted_whisper.py <size> <out_file> [n_tokens]

<size>: tiny (384 wide, 4 layers), base (512, 6), small (768, 12); f16 weights, multilingual.
The decoder's layers do their full work but add nothing to the residual stream (their output
projections are zero), so the last hidden state is the current token's embedding plus the
position's; the position's embedding points at the token wanted next, and the logits (the
hidden state against the token embeddings) pick it: first the "en" language token (what a
language detection finds), then n_tokens distinct text tokens (96 by default: none repeats,
so the decoding passes whisper.cpp's repetition check without a fallback), then the end.
"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "whisper_models"))
from make_tiny_whisper import MAGIC, MELS, AUDIO_CTX, F16, F32, vocabulary  # noqa: E402

SIZES = {"tiny": (384, 6, 4), "base": (512, 8, 6), "small": (768, 12, 12)}  # width, heads, layers
TEXT_CTX = 448
N_VOCAB = 51865
EOT = 50257
LANG_EN = 50259  # the first language token, right after the start of transcript


def main():
    size, path = sys.argv[1], sys.argv[2]
    n_tokens = int(sys.argv[3]) if len(sys.argv) > 3 else 96
    width, heads, layers = SIZES[size]
    # The prompt is start, language, task: the first sampled token is read at position 2.
    if n_tokens + 4 > TEXT_CTX // 2:
        sys.exit("at most %d tokens fit one window" % (TEXT_CTX // 2 - 4))
    rng = np.random.default_rng(7)

    def weight(*shape, scale=0.02):
        return rng.standard_normal(shape, dtype=np.float32) * np.float32(scale)

    def zeros(*shape):
        return np.zeros(shape, np.float32)

    tensors = []

    def add(name, data, ttype=F32):
        tensors.append((name, data, ttype))

    def block(prefix, decoder):
        parts = [("attn_ln", "attn")] + ([("cross_attn_ln", "cross_attn")] if decoder else [])
        out = zeros if decoder else (lambda *s: weight(*s))
        for ln, attn in parts:
            add("%s.%s.weight" % (prefix, ln), np.ones(width, np.float32))
            add("%s.%s.bias" % (prefix, ln), zeros(width))
            add("%s.%s.query.weight" % (prefix, attn), weight(width, width), F16)
            add("%s.%s.query.bias" % (prefix, attn), zeros(width))
            add("%s.%s.key.weight" % (prefix, attn), weight(width, width), F16)
            add("%s.%s.value.weight" % (prefix, attn), weight(width, width), F16)
            add("%s.%s.value.bias" % (prefix, attn), zeros(width))
            add("%s.%s.out.weight" % (prefix, attn), out(width, width), F16)
            add("%s.%s.out.bias" % (prefix, attn), zeros(width))
        add("%s.mlp_ln.weight" % prefix, np.ones(width, np.float32))
        add("%s.mlp_ln.bias" % prefix, zeros(width))
        add("%s.mlp.0.weight" % prefix, weight(4 * width, width), F16)
        add("%s.mlp.0.bias" % prefix, zeros(4 * width))
        add("%s.mlp.2.weight" % prefix, out(width, 4 * width), F16)
        add("%s.mlp.2.bias" % prefix, zeros(width))

    add("encoder.positional_embedding", weight(AUDIO_CTX, width))
    add("encoder.conv1.weight", weight(width, MELS, 3), F16)
    add("encoder.conv1.bias", zeros(width, 1))
    add("encoder.conv2.weight", weight(width, width, 3), F16)
    add("encoder.conv2.bias", zeros(width, 1))
    for i in range(layers):
        block("encoder.blocks.%d" % i, decoder=False)
    add("encoder.ln_post.weight", np.ones(width, np.float32))
    add("encoder.ln_post.bias", zeros(width))

    embedding = weight(N_VOCAB, width, scale=0.05)
    script = [LANG_EN, LANG_EN] + [1000 + 37 * k for k in range(n_tokens)] + [EOT]
    positions = weight(TEXT_CTX, width, scale=0.05)
    for p, token in enumerate(script):
        positions[p] = 4.0 * embedding[token]
    add("decoder.positional_embedding", positions)
    add("decoder.token_embedding.weight", embedding, F16)
    for i in range(layers):
        block("decoder.blocks.%d" % i, decoder=True)
    add("decoder.ln.weight", np.ones(width, np.float32))
    add("decoder.ln.bias", zeros(width))

    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(struct.pack("<I", MAGIC))
        f.write(struct.pack("<11i", N_VOCAB, AUDIO_CTX, width, heads, layers, TEXT_CTX, width, heads, layers, MELS, F16))
        n_fft = 201
        filters = np.abs(rng.standard_normal((MELS, n_fft))).astype(np.float32) * 0.01
        f.write(struct.pack("<ii", MELS, n_fft))
        f.write(filters.tobytes())
        words = vocabulary(EOT)
        f.write(struct.pack("<i", len(words)))
        for w in words:
            f.write(struct.pack("<I", len(w)))
            f.write(w)
        for name, data, ttype in tensors:
            data = data.astype(np.float16 if ttype == F16 else np.float32)
            name_bytes = name.encode("ascii")
            f.write(struct.pack("<iii", data.ndim, len(name_bytes), ttype))
            for d in reversed(data.shape):  # ggml lists the fastest dimension first
                f.write(struct.pack("<i", d))
            f.write(name_bytes)
            f.write(np.ascontiguousarray(data).tobytes())
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
