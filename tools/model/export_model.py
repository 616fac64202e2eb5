#!/usr/bin/env python3
"""Makes the separation model, htdemucs_6s_fp16weights.onnx, from Demucs' six-source network.

    export_model.py [--checkpoint FILE] [--out FILE] [--runner EXE]

Without --checkpoint it takes the published htdemucs_6s through Demucs' own
`pretrained.get_model` (which downloads it once); with it, a Demucs checkpoint in the package
format that `demucs.states.load_model` reads. The graph takes "mix", float [1, 2, 343980]
(planar stereo at 44.1 kHz), and gives "stems", float [1, 6, 2, 343980], sources drums, bass,
other, vocals, guitar, piano; the spectrogram and its inverse are inside it. The weights are
stored as 16-bit floats and cast back to 32-bit floats in the graph.

Before it says done, the tool runs the written graph in ONNX Runtime and the network in PyTorch
on the same test signal; when they differ by more than TOLERANCE (relative, over all six
stems) it exits with status 1 and leaves no file. ONNX Runtime is the Python package
`onnxruntime` when it can be imported, else the project's own runner (`--runner`, by default
the build's tools/model/sonterra-run-graph).

The file is written atomically into the models folder of the program's data directory
(SONTERRA_DATA, else XDG_DATA_HOME or ~/.local/share joined with com.sonterra.Sonterra), or to
--out, and its path is printed on the last line.
"""

import argparse
import inspect
import math
import os
import subprocess
import sys
import tempfile
import time
import types
import warnings

import numpy as np
import onnx
import torch
from onnx import helper, numpy_helper

FILE_NAME = "htdemucs_6s_fp16weights.onnx"
APP_ID = "com.sonterra.Sonterra"
SOURCES = ["drums", "bass", "other", "vocals", "guitar", "piano"]
RATE = 44100
SEGMENT = 343980
OPSET = 17
# The graph against PyTorch on the same weights: the two differ only in the order of float
# sums, 2e-4 of the largest stem's level as measured on random weights. A wrong transform or a
# weight changed shows as 1e-1 or more.
TOLERANCE = 1e-3

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_TREE = os.path.dirname(os.path.dirname(HERE))


def fail(message):
    print("export_model: " + message, file=sys.stderr)
    sys.exit(1)


def data_dir():
    """The program's data directory, found the way the program finds it."""
    if "SONTERRA_DATA" in os.environ:
        return os.environ["SONTERRA_DATA"]
    home = os.environ.get("HOME")
    if home is not None:
        xdg = os.environ.get("XDG_DATA_HOME")
        base = xdg if xdg is not None and os.path.isabs(xdg) else os.path.join(home, ".local", "share")
        return os.path.join(base, APP_ID)
    return os.path.join(os.environ.get("TMPDIR", "/tmp"), APP_ID)


# --- the network ---------------------------------------------------------------------------


def load_network(checkpoint):
    try:
        from demucs import pretrained, states
        from demucs.apply import BagOfModels
        from demucs.htdemucs import HTDemucs
    except ImportError as e:
        fail("Demucs cannot be imported (%s): pip install demucs" % e)
    if checkpoint is None:
        model = pretrained.get_model("htdemucs_6s")
    else:
        model = states.load_model(checkpoint)
    if isinstance(model, BagOfModels):
        if len(model.models) != 1 or any(w != 1 for ws in model.weights for w in ws):
            fail("a bag of %d weighted models cannot be one graph" % len(model.models))
        model = model.models[0]
    if not isinstance(model, HTDemucs):
        fail("the network is a %s, not an HTDemucs" % type(model).__name__)
    if list(model.sources) != SOURCES:
        fail("the network's sources are %s, not %s" % (model.sources, SOURCES))
    length = int(model.segment * model.samplerate) if model.use_train_segment else None
    if model.samplerate != RATE or model.audio_channels != 2 or length != SEGMENT or not model.cac:
        fail("the network is not htdemucs_6s' kind: %d Hz, %d channels, %s frames a segment, "
             "complex as channels %s" % (model.samplerate, model.audio_channels, length, model.cac))
    model.eval()
    return model


def rounded_to_half(model):
    """The network with every float weight rounded to what a 16-bit float holds, in place."""
    with torch.no_grad():
        for tensor in list(model.parameters()) + list(model.buffers()):
            if tensor.is_floating_point():
                tensor.copy_(tensor.half().float())
    return model


# --- the spectrogram over (real, imaginary) pairs, with ONNX forms -------------------------
#
# The exporter has no form for torch.stft, torch.istft or complex tensors, so the network's
# four spectral steps are replaced by ones over a trailing axis of two (real, imaginary), and
# the two transforms carry their ONNX form (opset 17's STFT; the inverse as a DFT of the
# Hermitian completion, the window and an overlap-add) in a `symbolic`.


def _const(g, values, dtype=torch.int64):
    return g.op("Constant", value_t=torch.tensor(values, dtype=dtype))


class Stft(torch.autograd.Function):
    """torch.stft(x, n_fft, n_fft // 4, Hann window, normalized, centred, reflect) of [N, L],
    as [N, n_fft // 2 + 1, frames, 2]."""

    @staticmethod
    def forward(ctx, x, n_fft):
        z = torch.stft(x, n_fft, n_fft // 4, window=torch.hann_window(n_fft), win_length=n_fft,
                       normalized=True, center=True, return_complex=True, pad_mode="reflect")
        return torch.view_as_real(z)

    @staticmethod
    def symbolic(g, x, n_fft):
        half = n_fft // 2
        padded = g.op("Pad", x, _const(g, [0, half, 0, half]), mode_s="reflect")
        signal = g.op("Unsqueeze", padded, _const(g, [2]))
        window = g.op("HannWindow", _const(g, n_fft), periodic_i=1, output_datatype_i=1)
        z = g.op("STFT", signal, _const(g, n_fft // 4), window, _const(g, n_fft), onesided_i=1)
        z = g.op("Transpose", z, perm_i=[0, 2, 1, 3])
        return g.op("Mul", z, _const(g, 1 / math.sqrt(n_fft), torch.float32))


class Istft(torch.autograd.Function):
    """torch.istft of [N, n_fft // 2 + 1, frames, 2] (hop n_fft // 4, Hann window, normalized,
    centred) to `length` samples, as [N, length]."""

    @staticmethod
    def forward(ctx, z, length, shape):
        n_fft = 2 * z.shape[1] - 2
        return torch.istft(torch.view_as_complex(z.contiguous()), n_fft, n_fft // 4,
                           window=torch.hann_window(n_fft), win_length=n_fft, normalized=True,
                           length=length, center=True)

    @staticmethod
    def symbolic(g, z, length, shape):
        n, bins, frames = shape  # the exporter does not know the shape of z here
        n_fft = 2 * bins - 2
        hop = n_fft // 4
        # The whole spectrum: bins 1 .. n_fft / 2 - 1 again, mirrored and conjugated.
        inner = g.op("Slice", z, _const(g, [bins - 2]), _const(g, [0]), _const(g, [1]),
                     _const(g, [-1]))
        inner = g.op("Mul", inner, _const(g, [1.0, -1.0], torch.float32))
        full = g.op("Concat", z, inner, axis_i=1)
        full = g.op("Transpose", full, perm_i=[0, 2, 1, 3])  # [N, frames, n_fft, 2]
        # The inverse DFT divides by n_fft; torch's normalized inverse divides by its root.
        frames_out = g.op("DFT", full, _const(g, n_fft), axis_i=2, inverse_i=1, onesided_i=0)
        real = g.op("Gather", frames_out, _const(g, 0), axis_i=3)  # [N, frames, n_fft]
        window = g.op("HannWindow", _const(g, n_fft), periodic_i=1, output_datatype_i=1)
        real = g.op("Mul", real, g.op("Mul", window, _const(g, math.sqrt(n_fft), torch.float32)))

        def overlap_add(x, count):
            # x: [count, frames, n_fft] -> [count, (frames + 3) * hop]; frame t lands at t * hop.
            parts = g.op("Reshape", x, _const(g, [count, frames, 4, hop]))
            total = None
            for j in range(4):
                part = g.op("Gather", parts, _const(g, j), axis_i=2)
                part = g.op("Reshape", part, _const(g, [count, frames * hop]))
                part = g.op("Pad", part, _const(g, [0, j * hop, 0, (3 - j) * hop]))
                total = part if total is None else g.op("Add", total, part)
            return total

        signal = overlap_add(real, n)
        square = g.op("Mul", window, window)
        envelope = overlap_add(g.op("Expand", square, _const(g, [1, frames, n_fft])), 1)
        half = n_fft // 2
        ends = [half], [half + length]
        signal = g.op("Slice", signal, _const(g, ends[0]), _const(g, ends[1]), _const(g, [1]))
        envelope = g.op("Slice", envelope, _const(g, ends[0]), _const(g, ends[1]), _const(g, [1]))
        return g.op("Div", signal, envelope)


def _spec(self, x):
    hl = self.hop_length
    le = int(math.ceil(x.shape[-1] / hl))
    pad = hl // 2 * 3
    x = torch.nn.functional.pad(x, (pad, pad + le * hl - x.shape[-1]), mode="reflect")
    *other, length = x.shape
    z = Stft.apply(x.reshape(-1, length), self.nfft)
    z = z.reshape(*other, *z.shape[1:])[..., :-1, :, :]
    return z[..., 2: 2 + le, :]


def _magnitude(self, z):
    b, c, fr, t, _ = z.shape
    return z.permute(0, 1, 4, 2, 3).reshape(b, c * 2, fr, t)


def _mask(self, z, m):
    b, s, _, fr, t = m.shape
    return m.view(b, s, -1, 2, fr, t).permute(0, 1, 2, 4, 5, 3)


def _ispec(self, z, length=None, scale=0):
    hl = self.hop_length // (4**scale)
    z = torch.nn.functional.pad(z, (0, 0, 0, 0, 0, 1))
    z = torch.nn.functional.pad(z, (0, 0, 2, 2))
    pad = hl // 2 * 3
    le = hl * int(math.ceil(length / hl)) + 2 * pad
    *other, bins, frames, _ = z.shape
    z = z.reshape(-1, bins, frames, 2)
    x = Istft.apply(z, le, tuple(int(d) for d in z.shape[:3]))
    x = x.reshape(*other, le)
    return x[..., pad: pad + length]


# Queries per block of attention.
ATTENTION_ROWS = 512


def attention_in_blocks(self, query, key, value, key_padding_mask=None, need_weights=True,
                        attn_mask=None, **rest):
    """nn.MultiheadAttention's forward (batch first, no masks, no weights returned), computed a
    block of queries at a time: the same values, but only one block's scores exist at once
    instead of those of every query (8 heads × 2688 × 2688 floats, 231 MB, in the transformer
    of the frequency branch)."""
    plain = (attn_mask is None and key_padding_mask is None and not rest.get("is_causal") and
             self.batch_first and self._qkv_same_embed_dim and self.in_proj_bias is not None and
             self.bias_k is None and not self.add_zero_attn)
    if not plain:
        return torch.nn.MultiheadAttention.forward(
            self, query, key, value, key_padding_mask=key_padding_mask, need_weights=need_weights,
            attn_mask=attn_mask, **rest)
    b, lq, e = query.shape
    lk, h = key.shape[1], self.num_heads
    d = e // h
    wq, wk, wv = self.in_proj_weight.chunk(3)
    bq, bk, bv = self.in_proj_bias.chunk(3)
    q = torch.nn.functional.linear(query, wq, bq).view(b, lq, h, d).transpose(1, 2)
    k = torch.nn.functional.linear(key, wk, bk).view(b, lk, h, d).transpose(1, 2)
    v = torch.nn.functional.linear(value, wv, bv).view(b, lk, h, d).transpose(1, 2)
    q = q / math.sqrt(d)
    kt = k.transpose(-2, -1)
    blocks = [torch.softmax(q[:, :, i: i + ATTENTION_ROWS] @ kt, dim=-1) @ v
              for i in range(0, lq, ATTENTION_ROWS)]
    out = torch.cat(blocks, dim=2).transpose(1, 2).reshape(b, lq, e)
    return self.out_proj(out), None


def exportable(model):
    for name, step in (("_spec", _spec), ("_magnitude", _magnitude), ("_mask", _mask),
                       ("_ispec", _ispec)):
        setattr(model, name, types.MethodType(step, model))
    for module in model.modules():
        if type(module) is torch.nn.MultiheadAttention:
            module.forward = types.MethodType(attention_in_blocks, module)
    return model


# --- writing the graph ---------------------------------------------------------------------


def export(model, path):
    mix = torch.zeros(1, 2, SEGMENT)
    options = {}
    if "dynamo" in inspect.signature(torch.onnx.export).parameters:
        options["dynamo"] = False  # the TorchScript exporter, which knows `symbolic`
    # With gradients off, attention takes a fused path that has no ONNX form.
    with torch.enable_grad(), warnings.catch_warnings():
        # The network's Python-side shape arithmetic: constant here, since the shape is fixed.
        warnings.simplefilter("ignore", torch.jit.TracerWarning)
        warnings.simplefilter("ignore", FutureWarning)  # torch 1.13 on its own g.op
        # Without folding, the graph's initializers are the network's own weights, under their
        # own names; the runtime folds what can be folded when it loads the graph.
        torch.onnx.export(model, (mix,), path, input_names=["mix"], output_names=["stems"],
                          opset_version=OPSET, do_constant_folding=False, **options)


def store_weights_as_half(path, weights):
    """Rewrites the graph at `path` with the float initializers named in `weights` (the
    network's) as 16-bit floats, each cast back to 32-bit floats where the graph starts.
    Returns the file's size before and after."""
    before = os.path.getsize(path)
    model = onnx.load(path)
    graph = model.graph
    casts = []
    for init in graph.initializer:
        if init.data_type != onnx.TensorProto.FLOAT or init.name not in weights:
            continue
        values = numpy_helper.to_array(init)
        if np.abs(values).max(initial=0) > np.finfo(np.float16).max:
            fail("weight %s holds %g, beyond what a 16-bit float holds" % (
                init.name, np.abs(values).max()))
        name = init.name
        init.CopyFrom(numpy_helper.from_array(values.astype(np.float16), name + "_fp16"))
        casts.append(helper.make_node("Cast", [name + "_fp16"], [name], to=onnx.TensorProto.FLOAT,
                                      name=name + "_to_float"))
    nodes = casts + list(graph.node)
    del graph.node[:]
    graph.node.extend(nodes)
    onnx.checker.check_model(model)
    onnx.save(model, path)
    return before, os.path.getsize(path)


# --- checking it ---------------------------------------------------------------------------


def test_signal():
    """A mixture with tones, a beat and noise, different on the two channels."""
    rng = np.random.default_rng(1)
    t = np.arange(SEGMENT) / RATE
    beat = (np.sin(2 * np.pi * 2 * t) > 0.95) * np.sin(2 * np.pi * 60 * t)
    left = 0.3 * np.sin(2 * np.pi * 220 * t) + 0.2 * beat + 0.05 * rng.standard_normal(SEGMENT)
    right = 0.25 * np.sin(2 * np.pi * 330 * t + 1) + 0.2 * beat + 0.05 * rng.standard_normal(SEGMENT)
    return np.stack([left, right])[None].astype(np.float32)


def default_runner():
    for build in (os.environ.get("SONTERRA_BUILD_DIR"), os.path.join(SOURCE_TREE, "build")):
        if build:
            exe = os.path.join(build, "tools", "model", "sonterra-run-graph")
            if os.access(exe, os.X_OK):
                return exe
    return None


def run_graph(path, mix, runner):
    """The graph's "stems" for `mix`, by ONNX Runtime; also says which runtime ran it."""
    try:
        import onnxruntime
    except ImportError:
        onnxruntime = None
    if onnxruntime is not None and runner is None:
        session = onnxruntime.InferenceSession(path, providers=["CPUExecutionProvider"])
        (stems,) = session.run(["stems"], {"mix": mix})
        return stems, "onnxruntime %s (Python)" % onnxruntime.__version__
    runner = runner or default_runner()
    if runner is None:
        fail("no ONNX Runtime to check the graph with: pip install onnxruntime, or build the "
             "project (scripts/build) and give --runner build/tools/model/sonterra-run-graph")
    with tempfile.TemporaryDirectory(prefix="export-model-") as work:
        given, got = os.path.join(work, "mix.f32"), os.path.join(work, "stems.f32")
        mix.tofile(given)
        done = subprocess.run([runner, path, given, got], stdout=subprocess.PIPE, text=True)
        if done.returncode != 0:
            fail("the runner could not run the graph")
        stems = np.fromfile(got, dtype=np.float32)
    if stems.size != 6 * 2 * SEGMENT:
        fail("the graph gave %d values, not %d" % (stems.size, 6 * 2 * SEGMENT))
    return stems.reshape(1, 6, 2, SEGMENT), done.stdout.strip() or "the project's runner"


def relative_error(got, expected):
    """The largest of the six stems' ||got - expected|| / ||expected||."""
    return max(float(np.linalg.norm(got[0, s] - expected[0, s]) /
                     max(np.linalg.norm(expected[0, s]), 1e-12)) for s in range(len(SOURCES)))


def network(model, mix):
    with torch.no_grad():
        return model(torch.from_numpy(mix)).numpy()


# --- the whole ------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--checkpoint", help="a Demucs checkpoint (package format) instead of "
                        "the published htdemucs_6s")
    parser.add_argument("--out", help="where to write the graph (default: the data directory's "
                        "models folder)")
    parser.add_argument("--runner", help="the project's ONNX Runtime runner, used instead of the "
                        "onnxruntime package")
    options = parser.parse_args()

    out = os.path.abspath(options.out or os.path.join(data_dir(), "models", FILE_NAME))
    folder = os.path.dirname(out)
    os.makedirs(folder, exist_ok=True)
    print("torch %s, onnx %s" % (torch.__version__, onnx.__version__), flush=True)

    model = load_network(options.checkpoint)
    mix = test_signal()
    full = network(model, mix)
    rounded_to_half(model)
    expected = network(model, mix)
    print("16-bit weights change the stems by %.2e (relative, largest stem)" % relative_error(
        expected, full), flush=True)

    fd, partial = tempfile.mkstemp(prefix="." + os.path.basename(out) + ".", suffix=".partial",
                                   dir=folder)
    os.close(fd)
    try:
        started = time.monotonic()
        export(exportable(model), partial)
        before, after = store_weights_as_half(partial, set(model.state_dict()))
        print("exported in %.0f s: %.1f MB with 32-bit weights, %.1f MB with 16-bit weights" % (
            time.monotonic() - started, before / 1e6, after / 1e6), flush=True)
        got, runtime = run_graph(partial, mix, options.runner)
        error = relative_error(got, expected)
        print("the graph in %s against PyTorch: %.2e (relative, largest stem; tolerance %.0e)" % (
            runtime, error, TOLERANCE), flush=True)
        if not error <= TOLERANCE:
            fail("the graph differs from the network: refused, nothing written")
        with open(partial, "rb") as f:
            os.fsync(f.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(partial, 0o666 & ~umask)  # as any new file, not the temporary file's 0600
        os.replace(partial, out)
        partial = None
    finally:
        if partial is not None and os.path.exists(partial):
            os.unlink(partial)
    print("wrote " + out)


if __name__ == "__main__":
    main()
