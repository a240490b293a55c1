"""Cohere encoder / decoder model folders.

The encoder turns [1, n] samples into cross-attention keys and values [2, 1, T, 4] of ones.
The decoder has the real fixed self-attention caches [8, 1, 8, 1024, 128] and keeps its own
bookkeeping in their first elements: key[0..0] counts its runs c, key[..1] holds the number
of prompt ids of run 0, key[..2] the token it predicted last, value[..0] = 2c. Run 0 predicts
"▁[xx]" for the language token at prompt position 3; later runs score row c of the script.
"▁WRONG" wins when a hand-off is wrong: a run-0 offset other than 0, a later run fed more
than one id, an offset other than P + c - 1, a fed token other than the one predicted last,
swapped or reset caches, or cross-attention values that are not the encoder's. Positions
before the last one of the logits always score "▁WRONG".

Folders (each: onnx/encoder_model.int8.onnx, onnx/decoder_model_merged.int8.onnx,
vocabulary.txt; model/ uses the first-choice names in the folder itself):
  model/       script: language word, "▁Hello", "▁world", "<|endoftext|>"
  repeat/      language word, "▁a" twelve times
  first_end/   "<|endoftext|>" at once
"""
import numpy as np

from .common import FLOAT, INT64, Graph, tensor

CACHE = [8, 1, 8, 1024, 128]
PIECES = ["<unk>", "<|nospeech|>", "<pad>", "<|endoftext|>", "<|startofcontext|>", "<|startoftranscript|>",
          "<|emo:undefined|>", "<|pnc|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>",
          "<|en|>", "<|zh|>", "<|de|>", "▁Hello", "▁world", "▁WRONG", "▁a", "▁b", "<0xE2>"]
LANG_WORD_OFFSET = 20
VOCAB = 40
WRONG = PIECES.index("▁WRONG")
EOS = PIECES.index("<|endoftext|>")


def all_pieces():
    table = list(PIECES) + [f"<|x{i}|>" for i in range(len(PIECES), VOCAB)]
    for code, lang_id in (("en", 11), ("zh", 12), ("de", 13)):
        table[lang_id + LANG_WORD_OFFSET] = f"▁[{code}]"
    return table


def write_vocab(path, skip=()):
    with open(path, "w", encoding="utf-8") as f:
        for i, p in enumerate(all_pieces()):
            if p not in skip:
                f.write(f"{p} {i}\n")


def build_encoder(path):
    g = Graph()
    t = g.op("Add", g.op("Div", g.dim("audio", 1), g.const(1600, np.int64)), g.const(1, np.int64))
    shape = g.op("Concat", g.const([2, 1], np.int64), g.op("Unsqueeze", t, g.const([0], np.int64)),
                 g.const([4], np.int64), axis=0)
    g.op("Expand", g.const(1.0, np.float32), shape, out="n_layer_cross_k")
    g.op("Expand", g.const(1.0, np.float32), shape, out="n_layer_cross_v")
    g.save(path, [tensor("audio", FLOAT, [1, "samples"])],
           [tensor("n_layer_cross_k", FLOAT, [2, 1, "frames", 4]), tensor("n_layer_cross_v", FLOAT, [2, 1, "frames", 4])])


def onehot(g, token):
    """[VOCAB] float with 1 at `token` (an int64 scalar)."""
    return g.op("Cast", g.op("Equal", g.const(np.arange(VOCAB, dtype=np.int64)), token), to=FLOAT)


def build_decoder(path, script, language_first=True):
    g = Graph()
    rows = np.zeros((len(script) + 2, VOCAB), dtype=np.float32)
    for s, piece in enumerate(script):
        rows[s + 1, PIECES.index(piece)] = 1.0
    rows[len(script) + 1:, EOS] = 1.0
    k_in, v_in = "in_n_layer_self_k_cache", "in_n_layer_self_v_cache"
    c = g.op("Cast", g.scalar_at(k_in, 0), to=INT64)
    p0 = g.op("Cast", g.scalar_at(k_in, 1), to=INT64)
    last = g.op("Cast", g.scalar_at(k_in, 2), to=INT64)
    k = g.dim("tokens", 1)
    first = g.op("Equal", c, g.const(0, np.int64))
    lang_token = g.op("Gather", g.op("Reshape", "tokens", g.const([-1], np.int64)),
                      g.op("Min", g.const(3, np.int64), g.op("Sub", k, g.const(1, np.int64))), axis=0)
    first_token = g.op("Add", lang_token, g.const(LANG_WORD_OFFSET, np.int64)) if language_first else g.const(EOS, np.int64)
    index = g.op("Min", c, g.const(len(script) + 1, np.int64))
    scripted = g.op("Gather", g.const(rows), index, axis=0)
    row = g.op("Where", first, onehot(g, first_token), scripted)
    checks_first = g.op("Equal", "offset", g.const(0, np.int64))
    checks_later = g.op("And", g.op("And", g.op("Equal", k, g.const(1, np.int64)),
                                    g.op("Equal", "offset", g.op("Sub", g.op("Add", p0, c), g.const(1, np.int64)))),
                        g.op("Equal", g.scalar_at("tokens", 0), last))
    ok = g.op("Or", g.op("And", first, checks_first), g.op("And", g.op("Not", first), checks_later))
    ok = g.op("And", ok, g.op("Equal", g.scalar_at(v_in, 0), g.op("Mul", g.scalar_at(k_in, 0), g.const(2.0, np.float32))))
    ok = g.op("And", ok, g.op("Equal", g.scalar_at("n_layer_cross_k", 0), g.const(1.0, np.float32)))
    ok = g.op("And", ok, g.op("Equal", g.scalar_at("n_layer_cross_v", -1), g.const(1.0, np.float32)))
    wrong = np.zeros(VOCAB, dtype=np.float32)
    wrong[WRONG] = 1.0
    final = g.op("Where", ok, row, g.const(wrong))
    predicted = g.op("ArgMax", final, axis=0, keepdims=0)
    # Earlier positions always score "▁WRONG": only the last one may be read.
    earlier = g.op("Expand", g.const(wrong.reshape(1, 1, VOCAB)),
                   g.op("Concat", g.const([1], np.int64), g.op("Unsqueeze", g.op("Sub", k, g.const(1, np.int64)),
                                                              g.const([0], np.int64)),
                        g.const([VOCAB], np.int64), axis=0))
    g.op("Concat", earlier, g.op("Reshape", final, g.const([1, 1, VOCAB], np.int64)), axis=1, out="logits")
    c1 = g.op("Cast", g.op("Add", c, g.const(1, np.int64)), to=FLOAT)
    kept_p = g.op("Cast", g.op("Where", first, k, p0), to=FLOAT)
    updates_k = g.op("Concat", *[g.op("Reshape", v, g.const([1], np.int64)) for v in
                                 (c1, kept_p, g.op("Cast", predicted, to=FLOAT))], axis=0)
    idx_k = g.const(np.array([[0, 0, 0, 0, 0], [0, 0, 0, 0, 1], [0, 0, 0, 0, 2]], dtype=np.int64))
    g.op("ScatterND", k_in, idx_k, updates_k, out="out_n_layer_self_k_cache")
    g.op("ScatterND", v_in, g.const(np.array([[0, 0, 0, 0, 0]], dtype=np.int64)),
         g.op("Reshape", g.op("Mul", c1, g.const(2.0, np.float32)), g.const([1], np.int64)),
         out="out_n_layer_self_v_cache")
    g.save(path,
           [tensor("tokens", INT64, [1, "k"]), tensor(k_in, FLOAT, CACHE), tensor(v_in, FLOAT, CACHE),
            tensor("n_layer_cross_k", FLOAT, [2, 1, "frames", 4]), tensor("n_layer_cross_v", FLOAT, [2, 1, "frames", 4]),
            tensor("offset", INT64, [])],
           [tensor("logits", FLOAT, [1, "k", VOCAB]), tensor("out_n_layer_self_k_cache", FLOAT, CACHE),
            tensor("out_n_layer_self_v_cache", FLOAT, CACHE)])


def build(out_dir):
    main = out_dir / "model"
    main.mkdir(parents=True, exist_ok=True)
    build_encoder(main / "cohere-encoder.int8.onnx")
    build_decoder(main / "cohere-decoder.int8.onnx", ["▁Hello", "▁world"])
    write_vocab(main / "tokens.txt")
    for name, script, language_first in (("repeat", ["▁a"] * 12, True), ("first_end", [], False)):
        folder = out_dir / name
        (folder / "onnx").mkdir(parents=True, exist_ok=True)
        build_encoder(folder / "onnx" / "encoder_model.int8.onnx")
        build_decoder(folder / "onnx" / "decoder_model_merged.int8.onnx", script, language_first)
        write_vocab(folder / "vocabulary.txt")
