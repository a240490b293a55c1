#!/usr/bin/python3
"""Builds tiny synthetic ONNX models for the engine tests.

Each module in models/ builds the model folders of one engine family: it exposes
build(out_dir) and writes one or more folders below out_dir, with the real engines' file
names, tensor names, types and shapes. The models compute nothing useful: decoders read
their scores from constant tables, so a test knows the exact transcript to expect.

Usage: generate.py OUT_DIR MODULE...   (run by Debian's /usr/bin/python3, which has onnx)
"""
import importlib
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out = pathlib.Path(argv[1])
    for name in argv[2:]:
        module = importlib.import_module("models." + name)
        target = out / name
        target.mkdir(parents=True, exist_ok=True)
        module.build(target)
        (target / ".stamp").write_text("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
