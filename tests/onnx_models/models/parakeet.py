"""Parakeet transducer model folders.

The preprocessor turns N samples into N // 160 feature frames; the encoder subsamples by 8
and fills channel d of frame t with t + 100 * d, so the decoder-joint can read the frame index
from its input. The decoder-joint keeps an emission counter c in its states (state 1 holds c,
state 2 holds 2c) and scores from a constant table: script entry c is emitted once the frame
reaches that entry's scheduled frame, otherwise the blank wins. It always returns the states
of an emission, so a blank that wrongly keeps them shifts the counter; a wrong target fed
back, or swapped states, makes it score the piece "▁WRONG" instead.

Scores carry ties (the emitted id ties with a lower id: the higher must win) and two extra
values past the vocabulary that are larger than every token score (they must be ignored).

Folders:
  parakeet/           the model the tests transcribe with (full-precision files only)
  parakeet_bad_len/   its encoder claims 3 more frames than it outputs
  parakeet_bad_state/ its decoder-joint declares two-dimensional states
  parakeet_flat_state/ its decoder-joint returns flattened states
  parakeet_one_len/   its encoder gives the length of the first row only
  parakeet_no_len/    its encoder gives no lengths at all
"""
import numpy as np
from onnx import helper

from .common import FLOAT, INT32, INT64, Graph, tensor

HOP = 160
SUBSAMPLE = 8
FEATURES = 128
WIDTH = 4        # encoder width D
STATE = 8        # state dimension 2
LAYERS = 2       # state dimension 0

# (piece, encoder frame at which it becomes due). The pieces of the twelve counted words are
# all due at frame 20: ten are emitted there, the rest at frame 21.
SCRIPT = [
    ("▁Hel", 5), ("lo", 5), ("▁world", 8), (".", 8),
    ("▁This", 12), ("▁is", 14), ("▁a", 15), ("▁test", 15), (".", 15),
    ("▁Count", 18),
] + [("▁" + w, 20) for w in
     "one two three four five six seven eight nine ten eleven twelve".split()] + [("!", 20)]

WRONG = "▁WRONG"


def vocabulary():
    pieces = ["<unk>"]
    for piece, _ in SCRIPT:
        if piece not in pieces:
            pieces.append(piece)
    pieces.append(WRONG)
    pieces.append("<blk>")
    return pieces


def write_vocab(path, pieces):
    with open(path, "w", encoding="utf-8") as f:
        for i, piece in enumerate(pieces):
            f.write(f"{piece} {i}\n")


def build_preprocessor(path):
    g = Graph()
    frames = g.op("Div", g.dim("waveforms", 1), g.const(HOP, np.int64))
    batch = g.dim("waveforms", 0)
    shape = g.op("Concat",
                 g.op("Unsqueeze", batch, g.const([0], np.int64)),
                 g.const([FEATURES], np.int64),
                 g.op("Unsqueeze", frames, g.const([0], np.int64)), axis=0)
    g.op("ConstantOfShape", shape, out="features",
         value=helper.make_tensor("v", FLOAT, [1], [0.0]))
    g.op("Div", "waveforms_lens", g.const(HOP, np.int64), out="features_lens")
    g.save(path,
           [tensor("waveforms", FLOAT, ["batch", "samples"]), tensor("waveforms_lens", INT64, ["batch"])],
           [tensor("features", FLOAT, ["batch", FEATURES, "frames"]), tensor("features_lens", INT64, ["batch"])])


def build_encoder(path, extra_length=0, kept_lengths=None):
    g = Graph()
    frames = g.dim("audio_signal", 2)
    t_count = g.op("Div", g.op("Add", frames, g.const(SUBSAMPLE - 1, np.int64)), g.const(SUBSAMPLE, np.int64))
    ramp = g.op("Cast", g.op("Range", g.const(0, np.int64), t_count, g.const(1, np.int64)), to=FLOAT)
    ramp = g.op("Reshape", ramp, g.const([1, 1, -1], np.int64))
    channels = g.const((100.0 * np.arange(WIDTH, dtype=np.float32)).reshape(1, WIDTH, 1))
    grid = g.op("Add", ramp, channels)
    shape = g.op("Concat",
                 g.op("Unsqueeze", g.dim("audio_signal", 0), g.const([0], np.int64)),
                 g.const([WIDTH], np.int64),
                 g.op("Unsqueeze", t_count, g.const([0], np.int64)), axis=0)
    g.op("Expand", grid, shape, out="outputs")
    lengths = g.op("Div", g.op("Add", "length", g.const(SUBSAMPLE - 1, np.int64)), g.const(SUBSAMPLE, np.int64))
    if kept_lengths is None:
        g.op("Add", lengths, g.const(extra_length, np.int64), out="encoded_lengths")
    else:
        g.op("Slice", g.op("Add", lengths, g.const(extra_length, np.int64)), g.const([0], np.int64),
             g.const([kept_lengths], np.int64), out="encoded_lengths")
    g.save(path,
           [tensor("audio_signal", FLOAT, ["batch", FEATURES, "frames"]), tensor("length", INT64, ["batch"])],
           [tensor("outputs", FLOAT, ["batch", WIDTH, "encoded_frames"]), tensor("encoded_lengths", INT64, ["batch"])])


def score_tables(pieces):
    vocab = len(pieces)
    blank = pieces.index("<blk>")
    width = vocab + 2
    n = len(SCRIPT)

    def row(token):
        r = np.zeros(width, dtype=np.float32)
        r[0] = 1.0            # a tie with the lowest id: the higher id must win
        r[token] = 1.0
        r[vocab:] = 5.0       # past the vocabulary: must be ignored
        return r

    rows = np.stack([row(pieces.index(p)) for p, _ in SCRIPT] + [row(blank)])
    due = np.array([f for _, f in SCRIPT] + [1e9], dtype=np.float32)
    previous = [blank] + [pieces.index(p) for p, _ in SCRIPT]
    expected_target = np.array(previous, dtype=np.int32)  # entry n: after the last emission
    blank_row = row(blank)
    wrong_row = row(pieces.index(WRONG))
    wrong_row[0] = 0.0
    return rows, due, expected_target, blank_row, wrong_row, n


def build_decoder_joint(path, pieces, state_dims=3, flat_states=False):
    g = Graph()
    rows, due, expected_target, blank_row, wrong_row, n = score_tables(pieces)
    t = g.scalar_at("encoder_outputs", 0)
    c1 = g.scalar_at("input_states_1", 0)
    c2 = g.scalar_at("input_states_2", -1)
    index = g.op("Cast", g.op("Min", g.op("Max", c1, g.const(0.0, np.float32)), g.const(float(n), np.float32)), to=INT64)
    emit = g.op("LessOrEqual", g.op("Gather", g.const(due), index, axis=0), t)
    scored = g.op("Where", emit, g.op("Gather", g.const(rows), index, axis=0), g.const(blank_row))
    target_ok = g.op("Equal", g.scalar_at("targets", 0), g.op("Gather", g.const(expected_target), index, axis=0))
    states_ok = g.op("Equal", c2, g.op("Mul", c1, g.const(2.0, np.float32)))
    final = g.op("Where", g.op("And", target_ok, states_ok), scored, g.const(wrong_row))
    g.op("Reshape", final, g.const([1, 1, 1, -1], np.int64), out="outputs")
    # The states of an emission, always: the engine must drop them after a blank.
    c_next = g.op("Add", c1, g.const(1.0, np.float32))
    for name, value in (("output_states_1", c_next), ("output_states_2", g.op("Mul", c_next, g.const(2.0, np.float32)))):
        source = "input_states_1" if name.endswith("1") else "input_states_2"
        filled = g.op("Expand", g.op("Reshape", value, g.const([1], np.int64)), g.op("Shape", source))
        if flat_states:
            g.op("Reshape", filled, g.const([-1], np.int64), out=name)
        else:
            g.op("Identity", filled, out=name)
    state_shape = [LAYERS, "batch", STATE] if state_dims == 3 else [LAYERS, STATE]
    out_state_shape = [LAYERS * STATE] if flat_states else state_shape
    g.save(path,
           [tensor("encoder_outputs", FLOAT, [1, WIDTH, 1]),
            tensor("targets", INT32, [1, 1]),
            tensor("target_length", INT32, [1]),
            tensor("input_states_1", FLOAT, state_shape),
            tensor("input_states_2", FLOAT, state_shape)],
           [tensor("outputs", FLOAT, [1, 1, 1, len(pieces) + 2]),
            tensor("output_states_1", FLOAT, out_state_shape),
            tensor("output_states_2", FLOAT, out_state_shape)])


def build_folder(folder, extra_length=0, state_dims=3, flat_states=False, kept_lengths=None):
    folder.mkdir(parents=True, exist_ok=True)
    pieces = vocabulary()
    write_vocab(folder / "vocab.txt", pieces)
    build_preprocessor(folder / "nemo128.onnx")
    build_encoder(folder / "encoder-model.onnx", extra_length, kept_lengths)
    build_decoder_joint(folder / "decoder_joint-model.onnx", pieces, state_dims, flat_states)


def build(out_dir):
    build_folder(out_dir / "model")
    build_folder(out_dir / "bad_len", extra_length=3)
    build_folder(out_dir / "bad_state", state_dims=2)
    build_folder(out_dir / "flat_state", flat_states=True)
    build_folder(out_dir / "one_len", kept_lengths=1)
    build_folder(out_dir / "no_len", kept_lengths=0)
