"""SenseVoice CTC model folders.

The model's logits come from a constant table sliced to R + 4 frames (R stacked rows): frames
0 to 3 carry the four leading special tokens, frame 4 the token "▁lang<id>" of the language
id it was fed and frame 6 "▁itn<id>" of the text-normalisation id, so the transcript shows
which ids the engine sent. Later frames emit scripted pieces at fixed frames; "x_length"
other than R makes frame 2 + 4 score "▁WRONG".

Folders:
  model/       full form, default metadata (no "lang_" keys, default LFR 7/6), model.onnx
  only_en/     full form whose only language key is "lang_en" (id 4)
  nano/        Nano form: one input, no leading frames, base64 tokens
  features/    checks in its graph that the fed rows equal numpy LFR + CMVN features of the
               fixed test signal ("input.f32"); emits "▁ok" or "▁bad". Also writes the
               golden rows ("lfr_cmvn.f32": uint32 rows, uint32 width, float32 values)
  bad_*/       metadata the engine must refuse (zero window, zero shift, short CMVN lists,
               CMVN list with a trailing comma, missing vocab_size)
"""
import base64
import pathlib
import sys

import numpy as np

from .common import FLOAT, INT32, Graph, tensor

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "vocalith_features"))
import make_mel_goldens as mel  # noqa: E402

BANDS = 80
WINDOW = 7
SHIFT = 6
WIDTH = BANDS * WINDOW
MAX_FRAMES = 1200
LANG_BASE = 20
ITN_BASE = 40
MISSING_ID = 70   # emitted, but not in tokens.txt

# (frame, piece) after the four leading frames; blanks elsewhere.
SCRIPT = [(8, "▁Hel"), (9, "lo"), (12, "▁world"), (14, "▁don"), (15, "▁'"), (16, "t"),
          (18, "<|special|>"), (20, None)]


def pieces():
    table = {0: "<blank>", 1: "<|s0|>", 2: "<|s1|>", 3: "<|s2|>", 4: "<|s3|>",
             5: "▁Hel", 6: "lo", 7: "▁world", 8: "▁don", 9: "▁'", 10: "t", 11: "<|special|>",
             12: "▁WRONG", 13: "▁ok", 14: "▁bad"}
    for i in range(16):
        table[LANG_BASE + i] = f"▁lang{i}"
    for i in range(24):
        table[ITN_BASE + i] = f"▁itn{i}"
    return table


VOCAB = 80
IDS = {v: k for k, v in pieces().items()}


def write_tokens(path, table, nano=False):
    with open(path, "w", encoding="utf-8") as f:
        for i, piece in sorted(table.items()):
            text = base64.b64encode(piece.encode()).decode() if nano else piece
            f.write(f"{text} {i}\n")


def score_table(leading):
    t = np.zeros((MAX_FRAMES, VOCAB), dtype=np.float32)
    t[:, 0] = 1.0
    frames = []
    if leading:
        for i in range(4):
            frames.append((i, i + 1))
    offset = 0 if leading else -4
    for frame, piece in SCRIPT:
        frames.append((frame + offset, MISSING_ID if piece is None else IDS[piece]))
    for frame, token in frames:
        t[frame, :] = 0.0
        t[frame, token] = 2.0
        t[frame, 0] = 1.5
    return t


def onehot_at(g, frames, frame, token_id):
    """[frames, VOCAB] with 10 at (frame, token_id) and 0 elsewhere; token_id a [1] tensor."""
    cols = g.op("Cast", g.op("Equal", g.const(np.arange(VOCAB, dtype=np.int32)), token_id), to=FLOAT)
    rows = g.op("Cast", g.op("Equal", g.op("Range", g.const(0, np.int64), frames, g.const(1, np.int64)),
                              g.const(frame, np.int64)), to=FLOAT)
    rows = g.op("Unsqueeze", rows, g.const([1], np.int64))
    cols = g.op("Unsqueeze", cols, g.const([0], np.int64))
    return g.op("Mul", g.op("Mul", rows, cols), g.const(10.0, np.float32))


def sliced_table(g, table, frames):
    return g.op("Slice", g.const(table), g.const([0], np.int64),
                g.op("Unsqueeze", frames, g.const([0], np.int64)), g.const([0], np.int64))


def build_full(path, metadata):
    g = Graph()
    rows = g.dim("x", 1)
    frames = g.op("Add", rows, g.const(4, np.int64))
    logits = sliced_table(g, score_table(True), frames)
    logits = g.op("Add", logits, onehot_at(g, frames, 4, g.op("Add", "language", g.const([LANG_BASE], np.int32))))
    logits = g.op("Add", logits, onehot_at(g, frames, 6, g.op("Add", "text_norm", g.const([ITN_BASE], np.int32))))
    length_ok = g.op("Equal", "x_length", g.op("Cast", g.op("Unsqueeze", rows, g.const([0], np.int64)), to=INT32))
    wrong = g.op("Where", length_ok, g.const([-1], np.int32), g.const([IDS["▁WRONG"]], np.int32))
    logits = g.op("Add", logits, onehot_at(g, frames, 2, wrong))
    g.op("Unsqueeze", logits, g.const([0], np.int64), out="logits")
    g.save(path,
           [tensor("x", FLOAT, [1, "rows", WIDTH]), tensor("x_length", INT32, [1]),
            tensor("language", INT32, [1]), tensor("text_norm", INT32, [1])],
           [tensor("logits", FLOAT, [1, "frames", VOCAB])], metadata)


def build_nano(path, metadata):
    g = Graph()
    frames = g.dim("speech", 1)
    logits = sliced_table(g, score_table(False), frames)
    g.op("Unsqueeze", logits, g.const([0], np.int64), out="logits")
    g.save(path, [tensor("speech", FLOAT, [1, "rows", WIDTH])],
           [tensor("logits", FLOAT, [1, "frames", VOCAB])], metadata)


def cmvn_lists():
    c = np.arange(WIDTH, dtype=np.float32)
    neg_mean = (-(c % 13) - 3.0).astype(np.float32)
    inv_stddev = (0.5 + (c % 7) * 0.1).astype(np.float32)
    return neg_mean, inv_stddev


def golden_rows():
    x = mel.signal()
    m = mel.preemphasis_variant(x, BANDS, 400, 160, 16000, 20.0, 8000.0, 0.97, False, True, False)
    count = (m.shape[0] - WINDOW) // SHIFT + 1
    rows = np.stack([m[r * SHIFT:r * SHIFT + WINDOW].reshape(-1) for r in range(count)]).astype(np.float32)
    neg_mean, inv_stddev = cmvn_lists()
    return x, ((rows + neg_mean) * inv_stddev).astype(np.float32)


def build_features(folder, metadata):
    x, rows = golden_rows()
    x.astype("<f4").tofile(folder / "input.f32")
    with open(folder / "lfr_cmvn.f32", "wb") as f:
        f.write(np.array(rows.shape, dtype="<u4").tobytes())
        f.write(rows.astype("<f4").tobytes())
    g = Graph()
    frames = g.op("Add", g.dim("x", 1), g.const(4, np.int64))
    logits = sliced_table(g, score_table(True)[:, :], frames)
    # Loud bands agree closely; the loosest tolerance still catches a wrong frame order, a
    # missing normalisation or a shifted column.
    diff = g.op("ReduceMax", g.op("Abs", g.op("Sub", g.op("Squeeze", "x", g.const([0], np.int64)), g.const(rows))),
                keepdims=0)
    ok = g.op("LessOrEqual", diff, g.const(0.1, np.float32))
    verdict = g.op("Where", ok, g.const([IDS["▁ok"]], np.int32), g.const([IDS["▁bad"]], np.int32))
    logits = g.op("Add", logits, onehot_at(g, frames, 4, verdict))
    g.op("Unsqueeze", logits, g.const([0], np.int64), out="logits")
    g.save(folder / "model.onnx",
           [tensor("x", FLOAT, [1, "rows", WIDTH]), tensor("x_length", INT32, [1]),
            tensor("language", INT32, [1]), tensor("text_norm", INT32, [1])],
           [tensor("logits", FLOAT, [1, "frames", VOCAB])], metadata)


def floats(values):
    return ",".join(f"{v:.6g}" for v in values)


def folder(out, name):
    f = out / name
    f.mkdir(parents=True, exist_ok=True)
    return f


def build(out_dir):
    base = {"vocab_size": str(VOCAB)}
    table = pieces()
    f = folder(out_dir, "model")
    build_full(f / "model.onnx", base)
    write_tokens(f / "tokens.txt", table)

    f = folder(out_dir, "only_en")
    build_full(f / "model.onnx", {**base, "lang_en": "4", "with_itn": "+14", "without_itn": "15"})
    write_tokens(f / "tokens.txt", table)

    f = folder(out_dir, "nano")
    build_nano(f / "model.onnx", {**base, "comment": "Fun-ASR-Nano export", "neg_mean": "1,2,3"})
    write_tokens(f / "tokens.txt", table, nano=True)

    neg_mean, inv_stddev = cmvn_lists()
    f = folder(out_dir, "features")
    build_features(f, {**base, "normalize_samples": "0",
                       "neg_mean": ", ".join(f"{v:.9g}" for v in neg_mean),
                       "inv_stddev": ",".join(f"{v:.9g}" for v in inv_stddev)})
    write_tokens(f / "tokens.txt", table)

    bad = {
        "bad_window": {**base, "lfr_window_size": "0"},
        "bad_shift": {**base, "lfr_window_shift": "-6"},
        "bad_cmvn": {**base, "neg_mean": floats(neg_mean[:100]), "inv_stddev": floats(inv_stddev[:100])},
        "bad_cmvn_stddev": {**base, "neg_mean": floats(neg_mean)},
        "bad_trailing_comma": {**base, "neg_mean": floats(neg_mean) + ","},
        "bad_no_vocab_size": {"blank_id": "0", "lfr_window_size": "7", "lfr_window_shift": "6"},
        "bad_integer": {**base, "blank_id": " 0"},
        "bad_two_signs": {**base, "lfr_window_shift": "+-6"},
    }
    for name, metadata in bad.items():
        f = folder(out_dir, name)
        build_full(f / "model.onnx", metadata)
        write_tokens(f / "tokens.txt", table)
