"""Writes the benchmark model: the real voice model's input ("waveform", float [1, 64600]) and
output (float [1, 2]), with the cost of a CPU anti-spoofing model (about 6 GFLOP per window): a
strided convolutional feature encoder over the raw samples, as speech models use, then two
feed-forward blocks over the frames, a mean over time and a two-class head. The weights are random
(fixed seed): the scores mean nothing, only the cost is realistic.

usage: /usr/bin/python3 make_bench_model.py OUT_FILE   (Debian's python3-onnx)
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WINDOW = 64600
# (out channels, kernel, stride) of each convolution over time.
ENCODER = [(128, 10, 5), (256, 3, 2), (256, 3, 2), (256, 3, 2), (512, 3, 2), (512, 2, 2), (512, 2, 2)]
FEED_FORWARD = [(512, 2048)] * 2


class Graph:
    def __init__(self):
        self.nodes, self.weights = [], []
        self.rng = np.random.default_rng(7)
        self.count = 0

    def name(self, stem):
        self.count += 1
        return f"{stem}{self.count}"

    def weight(self, shape, fan_in):
        w = (self.rng.standard_normal(shape) * np.sqrt(2.0 / fan_in)).astype(np.float32)
        name = self.name("w")
        self.weights.append(numpy_helper.from_array(w, name))
        return name

    def node(self, op, inputs, **attrs):
        out = self.name(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out


def build():
    g = Graph()
    shape = g.name("shape")
    g.weights.append(numpy_helper.from_array(np.array([1, 1, WINDOW], dtype=np.int64), shape))
    x = g.node("Reshape", ["waveform", shape])
    frames, channels = WINDOW, 1
    flops = 0
    for out, kernel, stride in ENCODER:
        w = g.weight((out, channels, kernel), channels * kernel)
        x = g.node("Relu", [g.node("Conv", [x, w], kernel_shape=[kernel], strides=[stride])])
        frames = (frames - kernel) // stride + 1
        flops += 2 * out * channels * kernel * frames
        channels = out
    x = g.node("Transpose", [x], perm=[0, 2, 1])  # [1, frames, channels]
    for width, hidden in FEED_FORWARD:
        h = g.node("Relu", [g.node("MatMul", [x, g.weight((width, hidden), width)])])
        x = g.node("Add", [x, g.node("MatMul", [h, g.weight((hidden, width), hidden)])])
        flops += 4 * frames * width * hidden
    pooled = g.node("ReduceMean", [x], axes=[1], keepdims=0)  # [1, channels]
    logits_in = g.node("MatMul", [pooled, g.weight((channels, 2), channels)])
    g.nodes.append(helper.make_node("Identity", [logits_in], ["logits"]))

    graph = helper.make_graph(
        g.nodes, "tesmar_bench",
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [1, WINDOW])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 2])],
        initializer=g.weights)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="tesmar-bench")
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m, flops


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    m, flops = build()
    tmp = argv[1] + ".tmp"
    onnx.save(m, tmp)
    os.replace(tmp, argv[1])
    print(f"{flops / 1e9:.1f} GFLOP per window", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
