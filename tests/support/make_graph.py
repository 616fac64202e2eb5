#!/usr/bin/python3
"""Writes a small ONNX graph with the separation network's contract, for the tests.

    make_graph.py KIND PATH

KIND:
  scale        stems[s] = (s + 1) * mix, the contract's shapes, input "mix", output "stems"
  position     stems[s] = mix + i / 343980 at segment index i (shows the window's blend)
  wrong-shape  like scale, but five sources
  wrong-name   like scale, but the output is called "sources"
  int-output   like scale, but the output holds 64-bit integers
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FRAMES = 343980


def build(kind):
    sources = 5 if kind == "wrong-shape" else 6
    output_name = "sources" if kind == "wrong-name" else "stems"
    output_type = TensorProto.INT64 if kind == "int-output" else TensorProto.FLOAT

    inits = [numpy_helper.from_array(np.array([1], dtype=np.int64), "axes")]
    nodes = []
    source = "mix"
    if kind == "position":
        ramp = (np.arange(FRAMES, dtype=np.float32) / np.float32(FRAMES)).reshape(1, 1, FRAMES)
        inits.append(numpy_helper.from_array(ramp, "ramp"))
        nodes.append(helper.make_node("Add", ["mix", "ramp"], ["shifted"]))
        source = "shifted"
        factors = np.ones(sources, dtype=np.float32)
    else:
        factors = np.arange(1, sources + 1, dtype=np.float32)
    inits.append(numpy_helper.from_array(factors.reshape(1, sources, 1, 1), "factors"))
    nodes.append(helper.make_node("Unsqueeze", [source, "axes"], ["wide"]))
    product = output_name if output_type == TensorProto.FLOAT else "product"
    nodes.append(helper.make_node("Mul", ["wide", "factors"], [product]))
    if output_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", [product], [output_name], to=output_type))

    graph = helper.make_graph(
        nodes,
        "separation-test-" + kind,
        [helper.make_tensor_value_info("mix", TensorProto.FLOAT, [1, 2, FRAMES])],
        [helper.make_tensor_value_info(output_name, output_type, [1, sources, 2, FRAMES])],
        inits,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    onnx.save(build(sys.argv[1]), sys.argv[2])


if __name__ == "__main__":
    main()
