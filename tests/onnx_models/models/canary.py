"""Canary preprocessor / encoder / decoder model folders.

The decoder keeps the fed token ids in its cache ("decoder_mems" [2, 1, positions, 4]: each
fed id becomes one position filled with that id) and picks its step s from the cache length
(0 when empty, else length - 8). Step 0 predicts "▁src:xx" for the prompt's source language
token (input position 3), step 1 "▁tgt:xx" for the target language token it finds at cache
position 4, step 2 "▁itn" or "▁noitn" for the token at cache position 6; later steps score row
s of the script. "▁WRONG" wins when step 0 is not fed the whole nine-id prompt, a later step
is fed more than one id or not the token predicted last, or the encoder values are not the
encoder's.

Folders:
  model/       script "▁Hello", "▁world", "<tag>", then "<|endoftext|>" (Flash: 70 entries)
  v2/          the same model with 10000 vocabulary entries
  repeat/      "▁a" twelve times after the three prompt words
  no_vocab/    the three model files only
"""
import numpy as np

from .common import FLOAT, INT64, Graph, tensor

PIECES = ["<unk>", "<|endoftext|>", "<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>",
          "<|pnc|>", "<|nopnc|>", "<|itn|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>",
          "<|en|>", "<|de|>", "<|fr|>", "▁Hello", "▁world", "▁WRONG", "▁a", "▁b", "<tag>"]
LANGS = {"en": 11, "de": 12, "fr": 13}
SRC, TGT, ITN = 20, 40, 60
VOCAB = 70
LAYERS, HIDDEN = 2, 4
WRONG = PIECES.index("▁WRONG")
EOS = PIECES.index("<|endoftext|>")


def all_pieces():
    table = list(PIECES) + [f"<|x{i}|>" for i in range(len(PIECES), VOCAB)]
    for code, lang_id in LANGS.items():
        table[SRC + lang_id] = f"▁src:{code}"
        table[TGT + lang_id] = f"▁tgt:{code}"
    table[ITN + 7] = "▁itn"
    table[ITN + 8] = "▁noitn"
    return table


def write_vocab(path, total=None):
    with open(path, "w", encoding="utf-8", newline="") as f:
        pieces = all_pieces()
        for i, p in enumerate(pieces):
            f.write(f"{p} {i}\r\n")
        for i in range(len(pieces), total or 0):
            f.write(f"<|filler{i}|> {i}\n")


def build_preprocessor(path):
    g = Graph()
    t = g.op("Add", g.op("Div", g.dim("waveforms", 1), g.const(160, np.int64)), g.const(1, np.int64))
    shape = g.op("Concat", g.const([1, 128], np.int64), g.op("Unsqueeze", t, g.const([0], np.int64)), axis=0)
    g.op("Expand", g.const(1.0, np.float32), shape, out="features")
    g.op("Add", g.op("Div", "waveforms_lens", g.const(160, np.int64)), g.const(1, np.int64), out="features_lens")
    g.save(path, [tensor("waveforms", FLOAT, [1, "samples"]), tensor("waveforms_lens", INT64, [1])],
           [tensor("features", FLOAT, [1, 128, "frames"]), tensor("features_lens", INT64, [1])])


def build_encoder(path):
    g = Graph()
    t = g.op("Div", g.op("Add", g.dim("audio_signal", 2), g.const(7, np.int64)), g.const(8, np.int64))
    t1 = g.op("Unsqueeze", t, g.const([0], np.int64))
    g.op("Expand", g.const(1.0, np.float32), g.op("Concat", g.const([1], np.int64), t1, g.const([8], np.int64), axis=0),
         out="encoder_embeddings")
    g.op("Expand", g.const(1, np.int64), g.op("Concat", g.const([1], np.int64), t1, axis=0), out="encoder_mask")
    g.save(path, [tensor("audio_signal", FLOAT, [1, 128, "frames"]), tensor("length", INT64, [1])],
           [tensor("encoder_embeddings", FLOAT, [1, "enc", 8]), tensor("encoder_mask", INT64, [1, "enc"])])


def onehot(g, token):
    return g.op("Cast", g.op("Equal", g.const(np.arange(VOCAB, dtype=np.int64)), token), to=FLOAT)


def build_decoder(path, script):
    g = Graph()
    rows = np.zeros((len(script) + 5, VOCAB), dtype=np.float32)
    for s, piece in enumerate(script):
        rows[s + 3, PIECES.index(piece)] = 1.0
    rows[len(script) + 3:, EOS] = 1.0
    expected = np.array([0, 0, 0, 0] + [PIECES.index(p) for p in script] + [0], dtype=np.int64)

    k = g.dim("input_ids", 1)
    past = g.dim("decoder_mems", 2)
    s = g.op("Where", g.op("Equal", past, g.const(0, np.int64)), g.const(0, np.int64),
             g.op("Sub", past, g.const(8, np.int64)))
    ids = g.op("Reshape", "input_ids", g.const([-1], np.int64))
    mems0 = g.op("Reshape", g.op("Slice", "decoder_mems", g.const([0, 0, 0, 0], np.int64), g.const([1, 1, 10**6, 1], np.int64)),
                 g.const([-1], np.int64))
    first_id = g.op("Gather", ids, g.const(0, np.int64), axis=0)

    def mem_at(pos):
        safe = g.op("Min", g.const(pos, np.int64), g.op("Max", g.op("Sub", past, g.const(1, np.int64)), g.const(0, np.int64)))
        return g.op("Cast", g.op("Gather", g.op("Concat", mems0, g.const([0.0], np.float32), axis=0), safe, axis=0), to=INT64)

    src_token = g.op("Add", g.op("Gather", ids, g.op("Min", g.const(3, np.int64), g.op("Sub", k, g.const(1, np.int64))),
                                 axis=0), g.const(SRC, np.int64))
    step_rows = [
        onehot(g, src_token),
        onehot(g, g.op("Add", mem_at(4), g.const(TGT, np.int64))),
        onehot(g, g.op("Add", mem_at(6), g.const(ITN, np.int64))),
    ]
    index = g.op("Min", s, g.const(len(script) + 4, np.int64))
    row = g.op("Gather", g.const(rows), index, axis=0)
    for i in (2, 1, 0):
        row = g.op("Where", g.op("Equal", s, g.const(i, np.int64)), step_rows[i], row)
    # After step 0 one id is fed: from step 4 on it must be the script's previous word.
    later_ok = g.op("And", g.op("Equal", k, g.const(1, np.int64)),
                    g.op("Or", g.op("Less", s, g.const(4, np.int64)),
                         g.op("Equal", first_id, g.op("Gather", g.const(expected), index, axis=0))))
    at_first = g.op("Equal", s, g.const(0, np.int64))
    ok = g.op("Or", g.op("And", at_first, g.op("Equal", k, g.const(9, np.int64))), g.op("And", g.op("Not", at_first), later_ok))
    ok = g.op("And", ok, g.op("Equal", g.scalar_at("encoder_embeddings", 0), g.const(1.0, np.float32)))
    ok = g.op("And", ok, g.op("Equal", g.scalar_at("encoder_mask", 0), g.const(1, np.int64)))
    wrong = np.zeros(VOCAB, dtype=np.float32)
    wrong[WRONG] = 1.0
    final = g.op("Where", ok, row, g.const(wrong))
    earlier = g.op("Expand", g.const(wrong.reshape(1, 1, VOCAB)),
                   g.op("Concat", g.const([1], np.int64), g.op("Unsqueeze", g.op("Sub", k, g.const(1, np.int64)),
                                                              g.const([0], np.int64)), g.const([VOCAB], np.int64), axis=0))
    g.op("Concat", earlier, g.op("Reshape", final, g.const([1, 1, VOCAB], np.int64)), axis=1, out="logits")
    new = g.op("Expand", g.op("Reshape", g.op("Cast", ids, to=FLOAT), g.const([1, 1, -1, 1], np.int64)),
               g.op("Concat", g.const([LAYERS, 1], np.int64), g.op("Unsqueeze", k, g.const([0], np.int64)),
                    g.const([HIDDEN], np.int64), axis=0))
    g.op("Concat", "decoder_mems", new, axis=2, out="decoder_hidden_states")
    g.save(path,
           [tensor("input_ids", INT64, [1, "k"]), tensor("encoder_embeddings", FLOAT, [1, "enc", 8]),
            tensor("encoder_mask", INT64, [1, "enc"]), tensor("decoder_mems", FLOAT, [LAYERS, 1, "past", HIDDEN])],
           [tensor("logits", FLOAT, [1, "k", VOCAB]), tensor("decoder_hidden_states", FLOAT, [LAYERS, 1, "next", HIDDEN])])


def build(out_dir):
    for name, script, total in (("model", ["▁Hello", "▁world", "<tag>"], None),
                                ("v2", ["▁Hello", "▁world", "<tag>"], 10000),
                                ("repeat", ["▁a"] * 12, None), ("no_vocab", [], None)):
        folder = out_dir / name
        folder.mkdir(parents=True, exist_ok=True)
        build_preprocessor(folder / "nemo128.onnx")
        build_encoder(folder / "encoder-model.onnx")
        build_decoder(folder / "decoder-model.onnx", script)
        if name != "no_vocab":
            write_vocab(folder / "vocab.txt", total)
