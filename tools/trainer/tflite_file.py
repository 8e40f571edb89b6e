"""Writes a finger's network as a TensorFlow Lite flatbuffer.

Tables are built field by field, in the order of the format's schema, so that no generated code is needed.
"""

from dataclasses import dataclass, field
from enum import IntEnum

import flatbuffers
import numpy as np

FILE_SIZE = 7992
SCHEMA_VERSION = 3
DATA_ALIGNMENT = 8  # The largest that FILE_SIZE is a multiple of.
TENSOR_TYPES = {np.dtype("float32"): 0, np.dtype("int32"): 2}
FUSED_NONE, FUSED_RELU = 0, 1


class Op(IntEnum):
    ADD = 0
    FULLY_CONNECTED = 9
    MUL = 18
    RESHAPE = 22
    TANH = 28
    TRANSPOSE = 39


# The options table of each operator that has one. Its first field is the fused activation.
OPTIONS_TYPES = {Op.FULLY_CONNECTED: 8, Op.ADD: 11, Op.MUL: 21}


@dataclass
class Tensor:
    name: str
    shape: tuple
    constant: np.ndarray | None = None


@dataclass
class Operator:
    op: Op
    inputs: list
    output: int
    activation: int


@dataclass
class Chain:
    """A graph in which every operator takes the newest tensor, and constants."""

    tensors: list
    operators: list = field(default_factory=list)

    def then(self, op, name, shape, activation=FUSED_NONE, **constants):
        first = len(self.tensors) - 1
        self.tensors += [Tensor(f"{name}/{role}", value.shape, value) for role, value in constants.items()]
        self.operators.append(Operator(op, list(range(first, len(self.tensors))), len(self.tensors), activation))
        self.tensors.append(Tensor(name, shape))


class Builder(flatbuffers.Builder):
    """Each method writes one object and returns its offset."""

    def table(self, *fields):
        """A field is None, or its type ("Int8", "Int32", "Ref") and its value."""
        self.StartObject(len(fields))
        for slot, entry in enumerate(fields):
            if entry is not None:
                kind, value = entry
                getattr(self, "PrependUOffsetTRelativeSlot" if kind == "Ref" else f"Prepend{kind}Slot")(slot, value, 0)
        return self.EndObject()

    def text(self, value):
        return "Ref", self.CreateString(value)

    def integers(self, values):
        return "Ref", self.CreateNumpyVector(np.array(values, "<i4"))

    def tables(self, offsets):
        self.StartVector(4, len(offsets), 4)
        for offset in reversed(offsets):
            self.PrependUOffsetTRelative(offset)
        return "Ref", self.EndVector()

    def buffer(self, data):
        if not data:
            return self.table()
        self.Prep(DATA_ALIGNMENT, len(data))
        return self.table(("Ref", self.CreateByteVector(data)))

    def tensor(self, tensor, buffer_index):
        kind = 0 if tensor.constant is None else TENSOR_TYPES[tensor.constant.dtype]
        return self.table(self.integers(tensor.shape), ("Int8", kind), ("Int32", buffer_index), self.text(tensor.name))

    def operator(self, operator, code_index):
        options = []
        if operator.op in OPTIONS_TYPES:
            options = [("Int8", OPTIONS_TYPES[operator.op]), ("Ref", self.table(("Int8", operator.activation)))]
        return self.table(
            ("Int32", code_index), self.integers(operator.inputs), self.integers([operator.output]), *options
        )


def chain_of(network):
    chain = Chain([Tensor("input", (1, 4, 5))])
    chain.then(Op.TRANSPOSE, "by_time", (1, 5, 4), permutation=np.int32([0, 2, 1]))
    chain.then(Op.RESHAPE, "flat", (1, 20), new_shape=np.int32([1, 20]))
    for number, (weights, bias) in enumerate(network.layers, 1):
        activation = FUSED_RELU if number < len(network.layers) else FUSED_NONE
        chain.then(Op.FULLY_CONNECTED, f"dense{number}", (1, len(bias)), activation, weights=weights, bias=bias)
    chain.then(Op.TANH, "bounded", (1, 3))
    chain.then(Op.MUL, "scaled", (1, 3), half_range=network.half_range.reshape(1, 3))
    chain.then(Op.ADD, "Identity", (1, 3), centre=network.centre.reshape(1, 3))
    return chain


def empty_table():
    builder = Builder()
    builder.Finish(builder.table())
    return bytes(builder.Output())


def serialise(chain, padding):
    b = Builder()
    metadata = {
        "min_runtime_version": b"1.14.0".ljust(16, b"\0"),
        "CONVERSION_METADATA": empty_table() + bytes(padding),
    }

    # Buffer 0 is empty by convention; then one for each tensor and one for each piece of metadata.
    buffers = [b.buffer(b"")] + [b.buffer(b"" if t.constant is None else t.constant.tobytes()) for t in chain.tensors]
    entries = [b.table(b.text(name), ("Int32", len(buffers) + i)) for i, name in enumerate(metadata)]
    buffers += [b.buffer(data) for data in metadata.values()]

    ops = list(dict.fromkeys(operator.op for operator in chain.operators))
    codes = [b.table(("Int8", op), None, None, ("Int32", op)) for op in ops]
    subgraph = b.table(
        b.tables([b.tensor(tensor, i + 1) for i, tensor in enumerate(chain.tensors)]),
        b.integers([0]),
        b.integers([len(chain.tensors) - 1]),
        b.tables([b.operator(operator, ops.index(operator.op)) for operator in chain.operators]),
        b.text("main"),
    )
    model = b.table(
        ("Int32", SCHEMA_VERSION),
        b.tables(codes),
        b.tables([subgraph]),
        b.text("MLIR Converted."),
        b.tables(buffers),
        None,
        b.tables(entries),
    )
    b.Finish(model, file_identifier=b"TFL3")
    return bytes(b.Output())


def tflite_bytes(network):
    """The model file, its metadata padded to make it FILE_SIZE bytes long."""
    chain = chain_of(network)
    content = serialise(chain, FILE_SIZE - len(serialise(chain, 0)))
    assert len(content) == FILE_SIZE, len(content)
    return content
