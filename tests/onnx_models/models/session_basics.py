"""A model with two inputs and one output, plus custom metadata: for the session layer."""
from .common import FLOAT, Graph, tensor


def build(out_dir):
    g = Graph()
    g.op("Add", "x", "y", out="sum")
    g.save(out_dir / "model.onnx",
           [tensor("x", FLOAT, ["batch", 3]), tensor("y", FLOAT, ["batch", 3])],
           [tensor("sum", FLOAT, ["batch", 3])],
           metadata={"vocab_size": "42"})
