"""Moonshine encoder / merged-decoder model folders.

The encoder turns n samples into P = ceil(n / 384) positions of width 4, every value 1.0
(with an "attention_mask": its sum divided by n, so a mask of the wrong length shows). The
merged decoder has 8 layers of caches shaped [batch, 8, positions, 52]. At step s (read from
the length of its own self-attention cache) it scores row s of a constant table, unless
something handed to it is wrong, in which case "▁WRONG" wins:
  - "input_ids" is not the token the script predicted at step s - 1 (1 at step 0);
  - "use_cache_branch" is not (s > 0);
  - the self-attention caches of layer 0 and layer 7 differ in length;
  - from step 1 on, the cross-attention caches are not the step-0 ones ([1, 8, P, 52]): the
    decoder returns empty cross-attention outputs on cached steps, which must be ignored;
  - the encoder states' first value is not 1.0; an "encoder_attention_mask" whose length is
    not P.

Folders:
  model/       the script "▁Hello ▁world , <0xE2> <0x82> <0xAC> ▁again" then the end token
  masked/      the same, with "attention_mask" on the encoder, "encoder_attention_mask" on the
               decoder
  repeat/      "▁a" twelve times, then the end token
  alternate/   "▁a ▁b" ten times, then the end token
  first_end/   the end token at once
"""
import json

import numpy as np
from onnx import helper

from .common import BOOL, FLOAT, INT64, Graph, tensor

LAYERS = 8
HEADS = 8
HEAD = 52
WIDTH = 4
HOP = 384
PIECES = ["<unk>", "<s>", "</s>", "▁Hello", "▁world", ",", "<0xE2>", "<0x82>", "<0xAC>", "▁WRONG",
          "▁again", "▁a", "▁b", "<|tag|>"]
VOCAB = 20
WRONG = PIECES.index("▁WRONG")
END = 2

SCRIPTS = {
    "model": ["▁Hello", "▁world", ",", "<0xE2>", "<0x82>", "<0xAC>", "▁again"],
    "masked": ["▁Hello", "▁world", ",", "<0xE2>", "<0x82>", "<0xAC>", "▁again"],
    "repeat": ["▁a"] * 12,
    "alternate": ["▁a", "▁b"] * 10,
    "first_end": [],
}


def cache_names():
    for layer in range(LAYERS):
        for kind in ("decoder", "encoder"):
            for part in ("key", "value"):
                yield layer, kind, part


def build_encoder(path, masked):
    g = Graph()
    n = g.dim("input_values", 1)
    p = g.op("Div", g.op("Add", n, g.const(HOP - 1, np.int64)), g.const(HOP, np.int64))
    if masked:
        value = g.op("Div", g.op("Cast", g.op("ReduceSum", "attention_mask", keepdims=0), to=FLOAT),
                     g.op("Cast", n, to=FLOAT))
    else:
        value = g.const(1.0, np.float32)
    shape = g.op("Concat", g.const([1], np.int64), g.op("Unsqueeze", p, g.const([0], np.int64)),
                 g.const([WIDTH], np.int64), axis=0)
    g.op("Expand", value, shape, out="last_hidden_state")
    inputs = [tensor("input_values", FLOAT, [1, "samples"])]
    if masked:
        inputs.append(tensor("attention_mask", INT64, [1, "samples"]))
    g.save(path, inputs, [tensor("last_hidden_state", FLOAT, [1, "positions", WIDTH])])


def branch(g, name, outputs_by_name, nodes):
    return helper.make_graph(nodes, name, [],
                             [helper.make_tensor_value_info(n, FLOAT, ["b", "h", "p", "d"]) for n in outputs_by_name])


def build_decoder(path, script, masked):
    g = Graph()
    ids = [PIECES.index(p) for p in script] + [END]
    rows = np.zeros((len(ids) + 1, VOCAB), dtype=np.float32)
    for s, token in enumerate(ids):
        rows[s, token] = 1.0
    rows[len(ids), END] = 1.0
    expected_input = np.array([1] + ids, dtype=np.int64)
    wrong_row = np.zeros(VOCAB, dtype=np.float32)
    wrong_row[WRONG] = 1.0

    positions = g.dim("encoder_hidden_states", 1)
    # One new self-attention position per step.
    new = g.const(np.ones((1, HEADS, 1, HEAD), dtype=np.float32), hint="new")
    cross_shape = g.op("Concat", g.const([1, HEADS], np.int64), g.op("Unsqueeze", positions, g.const([0], np.int64)),
                       g.const([HEAD], np.int64), axis=0)
    cross = g.op("Expand", g.const(1.0, np.float32), cross_shape)
    empty = g.const(np.zeros((0, HEADS, 1, HEAD), dtype=np.float32), hint="empty")

    then_nodes, else_nodes, outs = [], [], []
    for layer, kind, part in cache_names():
        past = f"past_key_values.{layer}.{kind}.{part}"
        present = f"present.{layer}.{kind}.{part}"
        outs.append(present)
        if kind == "decoder":
            then_nodes.append(helper.make_node("Concat", [past, new], [present + "_t"], axis=2))
            else_nodes.append(helper.make_node("Identity", [new], [present + "_e"]))
        else:
            then_nodes.append(helper.make_node("Identity", [empty], [present + "_t"]))
            else_nodes.append(helper.make_node("Identity", [cross], [present + "_e"]))
    then_graph = branch(g, "cached", [o + "_t" for o in outs], then_nodes)
    else_graph = branch(g, "first", [o + "_e" for o in outs], else_nodes)
    g.op("Squeeze", "use_cache_branch", g.const([0], np.int64), out="use_cache_branch_scalar")
    g.nodes.append(helper.make_node("If", ["use_cache_branch_scalar"], outs, then_branch=then_graph,
                                    else_branch=else_graph))

    length = g.dim("present.0.decoder.key", 2)
    step = g.op("Sub", length, g.const(1, np.int64))
    last = g.const(len(ids), np.int64)
    index = g.op("Min", step, last)
    checks = [
        g.op("Equal", g.scalar_at("input_ids", 0), g.op("Gather", g.const(expected_input), index, axis=0)),
        g.op("Equal", g.scalar_at("use_cache_branch", 0), g.op("Greater", step, g.const(0, np.int64))),
        g.op("Equal", length, g.dim("present.7.decoder.value", 2)),
        g.op("Equal", g.scalar_at("encoder_hidden_states", 0), g.const(1.0, np.float32)),
    ]
    # From step 1 on the cross-attention caches must be the step-0 ones.
    for name in ("past_key_values.0.encoder.key", "past_key_values.7.encoder.value"):
        fine = g.op("And", g.op("Equal", g.dim(name, 0), g.const(1, np.int64)),
                    g.op("Equal", g.dim(name, 2), positions))
        checks.append(g.op("Or", g.op("Equal", step, g.const(0, np.int64)), fine))
    if masked:
        checks.append(g.op("Equal", g.dim("encoder_attention_mask", 1), positions))
    ok = checks[0]
    for c in checks[1:]:
        ok = g.op("And", ok, c)
    row = g.op("Gather", g.const(rows), index, axis=0)
    final = g.op("Where", ok, row, g.const(wrong_row))
    g.op("Reshape", final, g.const([1, 1, VOCAB], np.int64), out="logits")

    inputs = [tensor("input_ids", INT64, [1, 1]),
              tensor("encoder_hidden_states", FLOAT, [1, "positions", WIDTH]),
              tensor("use_cache_branch", BOOL, [1])]
    if masked:
        inputs.append(tensor("encoder_attention_mask", INT64, [1, "positions"]))
    inputs += [tensor(f"past_key_values.{l}.{k}.{p}", FLOAT, ["batch", HEADS, "past", HEAD])
               for l, k, p in cache_names()]
    outputs = [tensor("logits", FLOAT, [1, 1, VOCAB])]
    outputs += [tensor(f"present.{l}.{k}.{p}", FLOAT, ["b", HEADS, "p", HEAD]) for l, k, p in cache_names()]
    g.save(path, inputs, outputs)


def write_tokenizer(path):
    doc = {
        "version": "1.0",
        "added_tokens": [
            {"id": 0, "content": "<unk>", "special": True},
            {"id": 1, "content": "<s>", "special": True},
            {"id": 2, "content": "</s>", "special": True},
            {"id": 13, "content": "<|tag|>", "special": "true"},
            {"id": -1, "special": True},
        ],
        "model": {"type": "BPE", "vocab": {p: i for i, p in enumerate(PIECES)}},
    }
    doc["model"]["vocab"]["unused_string"] = "5"
    doc["model"]["vocab"]["unused_fraction"] = 5.0
    path.write_text(json.dumps(doc, ensure_ascii=False, indent=1), encoding="utf-8")


def build(out_dir):
    for name, script in SCRIPTS.items():
        folder = out_dir / name
        folder.mkdir(parents=True, exist_ok=True)
        masked = name == "masked"
        build_encoder(folder / "encoder_model.onnx", masked)
        build_decoder(folder / "decoder_model_merged.onnx", script, masked)
        write_tokenizer(folder / "tokenizer.json")
