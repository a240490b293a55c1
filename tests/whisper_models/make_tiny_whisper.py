#!/usr/bin/python3
"""Writes tiny Whisper models in whisper.cpp's own file format, with random weights, for the
native engine's tests and benchmark. They transcribe any audio into arbitrary tokens.

    make_tiny_whisper.py <out_dir>

writes into out_dir:
  tiny-whisper.bin      multilingual (99 languages), f16 weights
  tiny-whisper.en.bin   English-only, f16 weights
  tiny-whisper-f32.bin  multilingual with f32 weights: it loads, but whisper.cpp stops the
                        process with an internal assertion when it runs
and a .stamp file last.

One encoder and one decoder layer of width 64 (whisper.cpp takes a decoder of exactly two
layers for a distilled model and then drops timestamps). The layout follows whisper.cpp's
loader: magic, eleven header integers, the mel filters, the vocabulary, then each tensor as
(dimension count, name length, type, dimensions in ggml order, name, data).
"""
import os
import struct
import sys

import numpy as np

MAGIC = 0x67676D6C  # "ggml"
WIDTH = 64
HEADS = 1
AUDIO_CTX = 1500
TEXT_CTX = 64  # at most 32 tokens a window keeps runs of random tokens short
MELS = 80
F32, F16 = 0, 1


def vocabulary(n_text_tokens):
    """Token texts as whisper.cpp stores them (raw bytes): mostly words with a leading space,
    some word pieces, some punctuation and some with characters beyond ASCII."""
    pieces = []
    for i in range(n_text_tokens):
        if i == 220:
            text = " "  # whisper.cpp looks this one up to keep a window from starting blank
        elif i % 11 == 0:
            text = "ing%d" % i
        elif i % 13 == 0:
            text = ","
        elif i % 17 == 0:
            text = " é%d" % i
        elif i % 19 == 0:
            text = " 日本%d" % i
        else:
            text = " w%d" % i
        pieces.append(text.encode("utf-8"))
    return pieces


def write_model(path, multilingual, weight_type, seed):
    rng = np.random.default_rng(seed)
    n_vocab = 51865 if multilingual else 51864
    eot = 50257 if multilingual else 50256  # the text tokens come before it

    def weight(*shape, scale=0.05):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    tensors = []

    def add(name, data, ttype=F32):
        tensors.append((name, data, ttype))

    def block(prefix, cross):
        parts = [("attn_ln", "attn")] + ([("cross_attn_ln", "cross_attn")] if cross else [])
        for ln, attn in parts:
            add("%s.%s.weight" % (prefix, ln), np.ones(WIDTH, np.float32))
            add("%s.%s.bias" % (prefix, ln), np.zeros(WIDTH, np.float32))
            add("%s.%s.query.weight" % (prefix, attn), weight(WIDTH, WIDTH), weight_type)
            add("%s.%s.query.bias" % (prefix, attn), weight(WIDTH))
            add("%s.%s.key.weight" % (prefix, attn), weight(WIDTH, WIDTH), weight_type)
            add("%s.%s.value.weight" % (prefix, attn), weight(WIDTH, WIDTH), weight_type)
            add("%s.%s.value.bias" % (prefix, attn), weight(WIDTH))
            add("%s.%s.out.weight" % (prefix, attn), weight(WIDTH, WIDTH), weight_type)
            add("%s.%s.out.bias" % (prefix, attn), weight(WIDTH))
        add("%s.mlp_ln.weight" % prefix, np.ones(WIDTH, np.float32))
        add("%s.mlp_ln.bias" % prefix, np.zeros(WIDTH, np.float32))
        add("%s.mlp.0.weight" % prefix, weight(4 * WIDTH, WIDTH), weight_type)
        add("%s.mlp.0.bias" % prefix, weight(4 * WIDTH))
        add("%s.mlp.2.weight" % prefix, weight(WIDTH, 4 * WIDTH), weight_type)
        add("%s.mlp.2.bias" % prefix, weight(WIDTH))

    conv_type = F32 if weight_type == F32 else F16
    add("encoder.positional_embedding", weight(AUDIO_CTX, WIDTH))
    add("encoder.conv1.weight", weight(WIDTH, MELS, 3), conv_type)
    add("encoder.conv1.bias", weight(WIDTH, 1))
    add("encoder.conv2.weight", weight(WIDTH, WIDTH, 3), conv_type)
    add("encoder.conv2.bias", weight(WIDTH, 1))
    block("encoder.blocks.0", cross=False)
    add("encoder.ln_post.weight", np.ones(WIDTH, np.float32))
    add("encoder.ln_post.bias", np.zeros(WIDTH, np.float32))
    add("decoder.positional_embedding", weight(TEXT_CTX, WIDTH))
    add("decoder.token_embedding.weight", weight(n_vocab, WIDTH, scale=0.5), weight_type)
    block("decoder.blocks.0", cross=True)
    add("decoder.ln.weight", np.ones(WIDTH, np.float32))
    add("decoder.ln.bias", np.zeros(WIDTH, np.float32))

    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        ftype = weight_type
        f.write(struct.pack("<I", MAGIC))
        f.write(struct.pack("<11i", n_vocab, AUDIO_CTX, WIDTH, HEADS, 1, TEXT_CTX, WIDTH, HEADS, 1, MELS, ftype))
        n_fft = 201
        filters = np.abs(rng.standard_normal((MELS, n_fft))).astype(np.float32) * 0.01
        f.write(struct.pack("<ii", MELS, n_fft))
        f.write(filters.tobytes())
        words = vocabulary(eot)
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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_model(os.path.join(out, "tiny-whisper.bin"), True, F16, 1)
    write_model(os.path.join(out, "tiny-whisper.en.bin"), False, F16, 2)
    write_model(os.path.join(out, "tiny-whisper-f32.bin"), True, F32, 3)
    with open(os.path.join(out, ".stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
