"""Streaming Moonshine model folders: five components, "streaming_config.json", "tokenizer.bin".

Configuration: encoder_dim 4, decoder_dim 6, depth 2, nheads 2, head_dim 3, vocab_size 16,
bos_id 1, eos_id 2, d_model_frontend 3, c1 5 (max_seq_len absent: 448).

- frontend: a chunk of n samples gives n // 400 frames of width 4. Its caches count the runs:
  sample_buffer + 1, conv1_buffer + 1, conv2_buffer + 2, sample_len + n, frame_count + frames.
  The frames hold 1.0 when every cache came back whole and in its place (all runs before
  full 1280-sample chunks, the chunk at most 1280 samples), else -1.0.
- encoder: "encoded" = "features" (folder "short": the last frame dropped).
- adapter: "memory" [1, T, 6] of 1.0 when every encoded value is 1.0 and "pos_offset" is 0.
- cross_kv: "k_cross" = min(memory), "v_cross" = 2 min(memory), [2, 1, 2, T, 3].
- decoder_kv: the self caches grow by one position of ones (keys) and twos (values); at step
  s (its own cache length) it scores row s of a constant table, unless the token fed is not
  the script's previous pick (bos at step 0), the caches do not sum to 12 s / 24 s, or the
  cross caches are not all 1.0 / 2.0, in which case "▁WRONG" wins. Every row also scores
  index 18, beyond vocab_size, highest. Row 0 of "model" ties ▁Hello with ▁a.

Folders: model (▁Hello ▁world <> two halves of "€" an empty token ▁b), repeat (▁a twelve
times), alternate (▁a ▁a ▁b ▁a), first_end, short, no_logits (decoder output "scores"),
empty_batch (the frontend's "features" have a batch of 0 and its k frames: [0, k, 4]).
"""
import json

import numpy as np

from .common import FLOAT, INT64, Graph, tensor

CONFIG = {"encoder_dim": 4, "decoder_dim": 6, "depth": 2, "nheads": 2, "head_dim": 3, "vocab_size": 16,
          "bos_id": 1, "eos_id": 2, "frame_len": 80, "total_lookahead": 16, "d_model_frontend": 3, "c1": 5,
          "c2": 7}
TOKENS = [b"<unk>", b"<s>", b"<eos>", "▁Hello".encode(), "▁world".encode(), b"<>", b"\xe2\x82", b"\xac",
          "▁WRONG".encode(), "▁a".encode(), b"", "▁b".encode(), b"x12", b"x13", b"x14", b"x15"]
LOGITS = 20
BEYOND = 18
WRONG = 8
EOS = 2
BOS = 1
SCRIPTS = {
    "model": [3, 4, 5, 6, 7, 10, 11],
    "repeat": [9] * 12,
    "alternate": [9, 9, 11, 9],
    "first_end": [],
    "short": [3, 4, 5, 6, 7, 10, 11],
    "no_logits": [3],
    "empty_batch": [3],
}
SELF = [CONFIG["depth"], 1, CONFIG["nheads"], 1, CONFIG["head_dim"]]


def both(g, checks):
    ok = checks[0]
    for c in checks[1:]:
        ok = g.op("And", ok, c)
    return ok


def build_frontend(path, batch=1):
    g = Graph()
    n = g.dim("audio_chunk", 1)
    c = g.scalar_at("conv1_buffer", 0)
    f = lambda v: g.const(v, np.float32)
    i = lambda v: g.const(v, np.int64)
    c_int = g.op("Cast", c, to=INT64)
    checks = [
        g.op("Equal", g.scalar_at("sample_buffer", 0), c),
        g.op("Equal", g.scalar_at("sample_buffer", 78), c),
        g.op("Equal", g.scalar_at("conv1_buffer", 11), c),
        g.op("Equal", g.scalar_at("conv2_buffer", 0), g.op("Mul", c, f(2.0))),
        g.op("Equal", g.scalar_at("conv2_buffer", 19), g.op("Mul", c, f(2.0))),
        g.op("Equal", g.scalar_at("sample_len", 0), g.op("Mul", c_int, i(1280))),
        g.op("Equal", g.scalar_at("frame_count", 0), g.op("Mul", c_int, i(3))),
        g.op("LessOrEqual", n, i(1280)),
    ]
    value = g.op("Where", both(g, checks), f(1.0), f(-1.0))
    k = g.op("Div", n, i(400))
    shape = g.op("Concat", i([batch]), g.op("Unsqueeze", k, i([0])), i([CONFIG["encoder_dim"]]), axis=0)
    g.op("Expand", value, shape, out="features")
    g.op("Add", "sample_buffer", f(1.0), out="sample_buffer_out")
    g.op("Add", "sample_len", g.op("Unsqueeze", n, i([0])), out="sample_len_out")
    g.op("Add", "conv1_buffer", f(1.0), out="conv1_buffer_out")
    g.op("Add", "conv2_buffer", f(2.0), out="conv2_buffer_out")
    g.op("Add", "frame_count", g.op("Unsqueeze", k, i([0])), out="frame_count_out")
    g.save(path,
           [tensor("audio_chunk", FLOAT, [1, "n"]), tensor("sample_buffer", FLOAT, [1, 79]),
            tensor("sample_len", INT64, [1]), tensor("conv1_buffer", FLOAT, [1, CONFIG["d_model_frontend"], 4]),
            tensor("conv2_buffer", FLOAT, [1, CONFIG["c1"], 4]), tensor("frame_count", INT64, [1])],
           [tensor("features", FLOAT, ["b", "k", CONFIG["encoder_dim"]]), tensor("sample_buffer_out", FLOAT, [1, 79]),
            tensor("sample_len_out", INT64, [1]),
            tensor("conv1_buffer_out", FLOAT, [1, CONFIG["d_model_frontend"], 4]),
            tensor("conv2_buffer_out", FLOAT, [1, CONFIG["c1"], 4]), tensor("frame_count_out", INT64, [1])])


def build_encoder(path, short):
    g = Graph()
    if short:
        g.op("Slice", "features", g.const([0], np.int64), g.const([-1], np.int64), g.const([1], np.int64),
             out="encoded")
    else:
        g.op("Identity", "features", out="encoded")
    g.save(path, [tensor("features", FLOAT, [1, "t", CONFIG["encoder_dim"]])],
           [tensor("encoded", FLOAT, [1, "t2", CONFIG["encoder_dim"]])])


def build_adapter(path):
    g = Graph()
    ok = g.op("And", g.op("Equal", g.op("ReduceMin", "encoded", keepdims=0), g.const(1.0, np.float32)),
              g.op("Equal", g.scalar_at("pos_offset", 0), g.const(0, np.int64)))
    value = g.op("Where", ok, g.const(1.0, np.float32), g.const(-1.0, np.float32))
    shape = g.op("Concat", g.const([1], np.int64), g.op("Unsqueeze", g.dim("encoded", 1), g.const([0], np.int64)),
                 g.const([CONFIG["decoder_dim"]], np.int64), axis=0)
    g.op("Expand", value, shape, out="memory")
    g.save(path, [tensor("encoded", FLOAT, [1, "t", CONFIG["encoder_dim"]]), tensor("pos_offset", INT64, [1])],
           [tensor("memory", FLOAT, [1, "t", CONFIG["decoder_dim"]])])


def build_cross(path):
    g = Graph()
    value = g.op("ReduceMin", "memory", keepdims=0)
    shape = g.op("Concat", g.const([CONFIG["depth"], 1, CONFIG["nheads"]], np.int64),
                 g.op("Unsqueeze", g.dim("memory", 1), g.const([0], np.int64)),
                 g.const([CONFIG["head_dim"]], np.int64), axis=0)
    g.op("Expand", value, shape, out="k_cross")
    g.op("Expand", g.op("Mul", value, g.const(2.0, np.float32)), shape, out="v_cross")
    cross = [CONFIG["depth"], 1, CONFIG["nheads"], "t", CONFIG["head_dim"]]
    g.save(path, [tensor("memory", FLOAT, [1, "t", CONFIG["decoder_dim"]])],
           [tensor("k_cross", FLOAT, cross), tensor("v_cross", FLOAT, cross)])


def build_decoder(path, script, tie, logits_name):
    g = Graph()
    ids = script + [EOS]
    rows = np.zeros((len(ids) + 1, LOGITS), dtype=np.float32)
    for s, token in enumerate(ids):
        rows[s, token] = 1.0
    rows[len(ids), EOS] = 1.0
    if tie:
        rows[0, 9] = 1.0
    rows[:, BEYOND] = 5.0
    wrong = np.zeros(LOGITS, dtype=np.float32)
    wrong[WRONG] = 1.0
    wrong[BEYOND] = 5.0
    expected = np.array([BOS] + ids, dtype=np.int64)
    f = lambda v: g.const(v, np.float32)

    g.op("Concat", "k_self", g.const(np.ones(SELF, dtype=np.float32)), axis=3, out="out_k_self")
    g.op("Concat", "v_self", g.const(np.full(SELF, 2.0, dtype=np.float32)), axis=3, out="out_v_self")
    s = g.dim("k_self", 3)
    sf = g.op("Cast", s, to=FLOAT)
    index = g.op("Min", s, g.const(len(ids), np.int64))
    per_position = float(CONFIG["depth"] * CONFIG["nheads"] * CONFIG["head_dim"])
    checks = [
        g.op("Equal", g.scalar_at("token", 0), g.op("Gather", g.const(expected), index, axis=0)),
        g.op("Equal", g.dim("v_self", 3), s),
        g.op("Equal", g.op("ReduceSum", "k_self", keepdims=0), g.op("Mul", sf, f(per_position))),
        g.op("Equal", g.op("ReduceSum", "v_self", keepdims=0), g.op("Mul", sf, f(2 * per_position))),
        g.op("Equal", g.op("ReduceMin", "out_k_cross", keepdims=0), f(1.0)),
        g.op("Equal", g.op("ReduceMax", "out_k_cross", keepdims=0), f(1.0)),
        g.op("Equal", g.op("ReduceMin", "out_v_cross", keepdims=0), f(2.0)),
        g.op("Equal", g.dim("out_k_cross", 3), g.dim("out_v_cross", 3)),
    ]
    row = g.op("Gather", g.const(rows), index, axis=0)
    final = g.op("Where", both(g, checks), row, g.const(wrong))
    g.op("Reshape", final, g.const([1, 1, LOGITS], np.int64), out=logits_name)
    shape = lambda p: [CONFIG["depth"], 1, CONFIG["nheads"], p, CONFIG["head_dim"]]
    g.save(path,
           [tensor("token", INT64, [1, 1]), tensor("k_self", FLOAT, shape("s")), tensor("v_self", FLOAT, shape("s")),
            tensor("out_k_cross", FLOAT, shape("c")), tensor("out_v_cross", FLOAT, shape("c"))],
           [tensor(logits_name, FLOAT, [1, 1, LOGITS]), tensor("out_k_self", FLOAT, shape("s1")),
            tensor("out_v_self", FLOAT, shape("s1"))])


def tokenizer_bytes(tokens):
    out = bytearray()
    for t in tokens:
        n = len(t)
        out += bytes([n]) if n < 128 else bytes([128 + (n % 128), n // 128])
        out += t
    return bytes(out)


def build(out_dir):
    for name, script in SCRIPTS.items():
        folder = out_dir / name
        folder.mkdir(parents=True, exist_ok=True)
        build_frontend(folder / "frontend.onnx", 0 if name == "empty_batch" else 1)
        build_encoder(folder / "encoder.onnx", name == "short")
        build_adapter(folder / "adapter.onnx")
        build_cross(folder / "cross_kv.onnx")
        build_decoder(folder / "decoder_kv.onnx", script, name == "model",
                      "scores" if name == "no_logits" else "logits")
        (folder / "streaming_config.json").write_text(json.dumps(CONFIG, indent=1))
        (folder / "tokenizer.bin").write_bytes(tokenizer_bytes(TOKENS))
