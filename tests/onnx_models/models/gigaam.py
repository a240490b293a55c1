"""GigaAM CTC model folders.

The model subsamples time by 4: its log probabilities have ceil(T / 4) frames, read from a
constant table in which scripted pieces win at fixed frames and the blank elsewhere.
"feature_lengths" other than T, or "features" not shaped [1, 64, T], make it score "▁WRONG".

Folders:
  model/      vocab.txt with "<blk>" as its last line, model.onnx
  int8/       the same model as model.int8.onnx only
"""
import numpy as np

from .common import FLOAT, INT64, Graph, tensor

SCRIPT = [(2, "▁при"), (3, "вет"), (6, "▁мир"), (8, "<unk>"), (9, 99)]
PIECES = ["<unk>", "▁при", "вет", "▁мир", "▁WRONG", "<blk>"]
MAX_FRAMES = 2000


def table():
    vocab = len(PIECES) + 1  # one score past the vocabulary (an id without a piece)
    blank = PIECES.index("<blk>")
    t = np.zeros((MAX_FRAMES, vocab), dtype=np.float32)
    t[:, blank] = 1.0
    for frame, piece in SCRIPT:
        token = vocab - 1 if piece == 99 else PIECES.index(piece)
        t[frame, token] = 2.0
    return t


def build_model(path):
    g = Graph()
    t = table()
    frames = g.dim("features", 2)
    out_frames = g.op("Div", g.op("Add", frames, g.const(3, np.int64)), g.const(4, np.int64))
    logits = g.op("Slice", g.const(t), g.const([0], np.int64),
                  g.op("Unsqueeze", out_frames, g.const([0], np.int64)), g.const([0], np.int64))
    ok = g.op("And", g.op("Equal", g.scalar_at("feature_lengths", 0), frames),
              g.op("Equal", g.dim("features", 1), g.const(64, np.int64)))
    wrong = np.zeros(t.shape[1], dtype=np.float32)
    wrong[PIECES.index("▁WRONG")] = 10.0
    logits = g.op("Where", ok, logits, g.op("Add", logits, g.const(wrong)))
    g.op("Unsqueeze", logits, g.const([0], np.int64), out="log_probs")
    g.save(path, [tensor("features", FLOAT, [1, 64, "frames"]), tensor("feature_lengths", INT64, [1])],
           [tensor("log_probs", FLOAT, [1, "out_frames", t.shape[1]])])


def write_vocab(path):
    with open(path, "w", encoding="utf-8") as f:
        for i, p in enumerate(PIECES):
            f.write(f"{p} {i}\n")


def build(out_dir):
    for name, file in (("model", "model.onnx"), ("int8", "model.int8.onnx")):
        folder = out_dir / name
        folder.mkdir(parents=True, exist_ok=True)
        build_model(folder / file)
        write_vocab(folder / "vocab.txt")
