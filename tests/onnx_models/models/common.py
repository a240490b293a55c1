"""Small helpers for writing ONNX graphs by hand."""
import itertools

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8

FLOAT = TensorProto.FLOAT
INT64 = TensorProto.INT64
INT32 = TensorProto.INT32
BOOL = TensorProto.BOOL


class Graph:
    """Collects nodes and constants; every helper returns the name of its output."""

    def __init__(self):
        self.nodes = []
        self.initializers = []
        self._ids = itertools.count()

    def _name(self, hint):
        return f"{hint}_{next(self._ids)}"

    def const(self, value, dtype=None, hint="c"):
        array = np.asarray(value, dtype=dtype)
        name = self._name(hint)
        self.initializers.append(numpy_helper.from_array(array, name))
        return name

    def op(self, op_type, *inputs, out=None, **attrs):
        out = out or self._name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, list(inputs), [out], **attrs))
        return out

    def scalar_at(self, tensor, index):
        """Element `index` of the flattened tensor, as a scalar."""
        flat = self.op("Reshape", tensor, self.const([-1], np.int64))
        return self.op("Gather", flat, self.const(index, np.int64), axis=0)

    def dim(self, tensor, axis):
        """Dimension `axis` of the tensor as a scalar int64."""
        return self.op("Gather", self.op("Shape", tensor), self.const(axis, np.int64), axis=0)

    def save(self, path, inputs, outputs, metadata=None):
        graph = helper.make_graph(self.nodes, "synthetic", inputs, outputs, self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = IR_VERSION
        for key, value in (metadata or {}).items():
            entry = model.metadata_props.add()
            entry.key, entry.value = key, value
        onnx.checker.check_model(model)
        onnx.save(model, str(path))


def tensor(name, elem_type, shape):
    return helper.make_tensor_value_info(name, elem_type, shape)
