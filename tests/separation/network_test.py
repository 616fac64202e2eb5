#!/usr/bin/python3
"""The engine on the real six-source network, held against PyTorch running the same weights.

    network_test.py --runner build/tools/model/sonterra-run-graph

A checkpoint of htdemucs_6s' architecture with random weights goes through the model tool
(--checkpoint); the graph it writes separates a song of three segments through the program's own
engine (sonterra-run-graph --separate), and the six stems, before any encoding, are compared
with PyTorch running the checkpoint (its weights rounded to 16 bits, as the graph stores them)
on the same segments, with the same window, overlap-add and 44.1 -> 48 kHz step, written here in
numpy. The tool is also shown graphs changed after its export: those beyond its tolerance it
must refuse without leaving a file, one within it keep.

The checkpoint and the graph take minutes to make: they are kept in the user's cache folder
(XDG_CACHE_HOME or ~/.cache, then sonterra/network-test), named by the content of what makes
them (the tool, the checkpoint's maker, Demucs' source, the seed), so a clean clone on the same
machine reuses them. Skips (status 77) when /usr/bin/python3 lacks torch or onnx, or when
Demucs' source is not found (SONTERRA_DEMUCS_SOURCE, else shared/third_party/demucs beside
the repository or one folder further up).
"""

import argparse
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(SOURCE, "tools", "model", "export_model.py")
SEED = 33

RATE = 44100
OUT_RATE = 48000
SEGMENT, STRIDE, RAMP = 343980, 257985, 85995
# Graph source s lands at this position of the stems (instrument order).
SOURCE_TO_INSTRUMENT = [1, 2, 5, 0, 3, 4]
# Three segments, the last one short.
FRAMES = 2 * STRIDE + 100000

# Measured: at most 6.1e-5 (the runtime's float sums against PyTorch's). Two stems swapped gave
# 0.57 and 0.70 on them, a segment dropped 0.63, the overlap-add one frame off 0.4 to 0.58, the
# output scaled by 1.01 gave 1.0e-2, on every stem.
TOLERANCE = 1e-3


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIPPED)


def demucs_source():
    """SONTERRA_DEMUCS_SOURCE, else the nearest shared/third_party/demucs above the repository."""
    given = os.environ.get("SONTERRA_DEMUCS_SOURCE")
    above = [os.path.join(d, "shared", "third_party", "demucs")
             for d in (os.path.dirname(SOURCE), os.path.dirname(os.path.dirname(SOURCE)))]
    for folder in [given] if given else above:
        if os.path.isfile(os.path.join(folder, "demucs", "htdemucs.py")):
            return folder
    return None


def cache_key(demucs):
    digest = hashlib.sha256(str(SEED).encode())
    files = [TOOL, os.path.join(HERE, "network_checkpoint.py")]
    files += sorted(glob.glob(os.path.join(demucs, "demucs", "**", "*.py"), recursive=True))
    files += sorted(glob.glob(os.path.join(demucs, "stubs", "**", "*.py"), recursive=True))
    for path in files:
        digest.update(os.path.relpath(path, SOURCE if path.startswith(SOURCE) else demucs).encode())
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:16]


def cached(folder, key, name, make):
    """The file `name` of this key, made by `make(path)` when missing; other keys' files go."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, key + "-" + name)
    if not os.path.exists(path):
        for old in glob.glob(os.path.join(folder, "*-" + name)):
            os.unlink(old)
        partial = path + ".partial"
        make(partial)
        os.replace(partial, path)
    return path


def song(np, frames=FRAMES):
    """A mixture of tones, a beat and noise, the two channels different, as [frames, 2]."""
    rng = np.random.default_rng(SEED)
    t = np.arange(frames) / RATE
    beat = (np.sin(2 * np.pi * 2.1 * t) > 0.9) * rng.standard_normal(frames)
    left = 0.3 * np.sin(2 * np.pi * 196 * t) + 0.2 * beat + 0.03 * rng.standard_normal(frames)
    right = 0.2 * np.sin(2 * np.pi * 293 * t) * np.sin(2 * np.pi * 0.5 * t) + 0.15 * beat
    return np.stack([left, right], axis=1).astype(np.float32)


def reference(np, torch, model, mix):
    """PyTorch's stems: the network on each segment, blended by the window, resampled."""
    i = np.arange(SEGMENT, dtype=np.float32)
    window = np.minimum(np.minimum(1.0, i / np.float32(RAMP - 1)),
                        (SEGMENT - 1 - i) / np.float32(RAMP - 1)).astype(np.float32)
    sums = np.zeros((6, 2, FRAMES), np.float32)
    weights = np.zeros(FRAMES, np.float32)
    for start in range(0, FRAMES, STRIDE):
        n = min(SEGMENT, FRAMES - start)
        segment = np.zeros((1, 2, SEGMENT), np.float32)
        segment[0, :, :n] = mix[start:start + n].T
        with torch.no_grad():
            out = model(torch.from_numpy(segment)).numpy()[0]
        sums[:, :, start:start + n] += out[:, :, :n] * window[:n]
        weights[start:start + n] += window[:n]
    blended = sums / np.maximum(weights, np.float32(1e-8))

    ratio = OUT_RATE / RATE
    length = FRAMES * OUT_RATE // RATE
    j = np.arange(min(length, int(round(FRAMES * ratio))))
    p = j / ratio
    base = np.floor(p).astype(np.int64)
    i0, i1 = np.minimum(base, FRAMES - 1), np.minimum(base + 1, FRAMES - 1)
    t = (p - base).astype(np.float32)
    stems = np.zeros((6, length, 2), np.float32)
    for s in range(6):
        a, b = blended[s][:, i0], blended[s][:, i1]
        stems[SOURCE_TO_INSTRUMENT[s], :len(j)] = (a + (b - a) * t).T
    return stems


def engine(np, runner, graph, mix, work):
    given, got = os.path.join(work, "song.f32"), os.path.join(work, "stems.f32")
    mix.tofile(given)
    subprocess.run([runner, "--separate", graph, given, str(RATE), got], check=True,
                   stdout=subprocess.DEVNULL)
    return np.fromfile(got, dtype=np.float32).reshape(6, -1, 2)


def doubled_weight(proto):
    """The largest of the network's weights, doubled."""
    from onnx import numpy_helper

    weights = [w for w in proto.graph.initializer if w.name.endswith("_fp16")]
    largest = max(weights, key=lambda w: len(w.raw_data))
    largest.CopyFrom(numpy_helper.from_array(numpy_helper.to_array(largest) * 2, largest.name))


def scaled_stems(factors):
    """The graph's six stems multiplied by `factors`, in graph order."""
    def change(proto):
        import numpy as np
        from onnx import helper, numpy_helper

        for node in proto.graph.node:
            outputs = ["stems_unscaled" if o == "stems" else o for o in node.output]
            del node.output[:]
            node.output.extend(outputs)
        scale = np.array(factors, np.float32).reshape(1, 6, 1, 1)
        proto.graph.initializer.append(numpy_helper.from_array(scale, "stems_scale"))
        proto.graph.node.append(helper.make_node("Mul", ["stems_unscaled", "stems_scale"],
                                                 ["stems"]))
    return change


# Graphs that differ from the network, and whether the tool keeps them. Its tolerance is 1e-3 of
# each stem's level; measured: the largest weight doubled gave 4.0e-1, the piano 2e-3 louder
# 2.0e-3 (7.2e-4 had the six stems been taken together), every stem 2.5e-4 louder 2.6e-4.
CHANGED_GRAPHS = [
    ("the largest weight doubled", doubled_weight, False),
    ("the piano 2e-3 louder", scaled_stems([1, 1, 1, 1, 1, 1.002]), False),
    ("every stem 2.5e-4 louder", scaled_stems([1.00025] * 6), True),
]


def changed_graphs_checked(export_model, checkpoint, graph, runner, work):
    """The tool, its export replaced by the cached graph with a change, exits 1 with its refusal
    and leaves its folder empty when the change is beyond its tolerance, and writes the file when
    it is within, so that a refusal comes from the comparison and not from a broken graph."""
    import contextlib
    import io

    import onnx

    own = export_model.export, export_model.store_weights_as_half, export_model.network
    outputs = {}

    def network_once(model, mix):
        """The network's output, computed once for each set of weights and input: every case
        asks for the same two."""
        digest = hashlib.sha256(mix.tobytes())
        for tensor in model.state_dict().values():
            digest.update(tensor.numpy().tobytes())
        key = digest.digest()
        if key not in outputs:
            outputs[key] = own[2](model, mix)
        return outputs[key]

    export_model.network = network_once
    try:
        for n, (what, change, kept) in enumerate(CHANGED_GRAPHS):
            def changed_export(model, path, change=change):
                proto = onnx.load(graph)
                change(proto)
                onnx.save(proto, path)

            export_model.export = changed_export
            export_model.store_weights_as_half = lambda path, weights: (0, os.path.getsize(path))
            folder = os.path.join(work, "changed-%d" % n)
            out = os.path.join(folder, "model.onnx")
            sys.argv = [TOOL, "--checkpoint", checkpoint, "--out", out, "--runner", runner]
            said, complained = io.StringIO(), io.StringIO()
            status = 0
            with contextlib.redirect_stdout(said), contextlib.redirect_stderr(complained):
                try:
                    export_model.main()
                except SystemExit as e:
                    status = e.code
            measured = [line for line in said.getvalue().splitlines() if "against PyTorch" in line]
            print("%s: %s" % (what, measured[0] if measured else "(no comparison)"), flush=True)
            if kept:
                assert status == 0, "%s: refused (%r): %s" % (what, status, complained.getvalue())
                assert os.listdir(folder) == ["model.onnx"], "%s: %s" % (what, os.listdir(folder))
            else:
                assert status == 1, "%s: the tool exited with %r" % (what, status)
                assert "refused" in complained.getvalue(), "%s: the tool said %r" % (
                    what, complained.getvalue())
                assert os.listdir(folder) == [], "%s: the tool left %s" % (what, os.listdir(folder))
    finally:
        export_model.export, export_model.store_weights_as_half, export_model.network = own


def importable():
    """Demucs, the model tool and the checkpoint's maker on the path; skips the caller when
    Python's packages or Demucs' source are missing."""
    try:
        import numpy  # noqa: F401
        import onnx  # noqa: F401
        import torch  # noqa: F401
    except ImportError as e:
        skip("/usr/bin/python3 lacks %s (scripts/setup installs python3-torch and python3-onnx)"
             % e.name)
    demucs = demucs_source()
    if demucs is None:
        skip("no Demucs source in shared/third_party/demucs beside the repository or one folder "
             "up; SONTERRA_DEMUCS_SOURCE may name it")
    sys.path[:0] = [os.path.join(demucs, "stubs"), demucs, HERE, os.path.dirname(TOOL)]
    os.environ["PYTHONPATH"] = os.pathsep.join(sys.path[:2])
    return demucs


def network_files(runner):
    """The cached checkpoint and the tool's graph made from it, with Demucs importable."""
    demucs = importable()
    import export_model
    from network_checkpoint import write_checkpoint

    folder = os.path.join(os.environ.get("XDG_CACHE_HOME") or
                          os.path.join(os.path.expanduser("~"), ".cache"),
                          "sonterra", "network-test")
    key = cache_key(demucs)
    started = time.monotonic()
    checkpoint = cached(folder, key, "checkpoint.th", lambda path: write_checkpoint(path, SEED))
    graph = cached(folder, key, export_model.FILE_NAME, lambda path: subprocess.run(
        [sys.executable, TOOL, "--checkpoint", checkpoint, "--out", path, "--runner", runner],
        check=True))
    print("checkpoint and graph (key %s) ready in %.0f s" % (key, time.monotonic() - started),
          flush=True)
    return checkpoint, graph


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runner", required=True)
    options = parser.parse_args()
    checkpoint, graph = network_files(options.runner)
    import export_model
    import numpy as np
    import torch

    work = tempfile.mkdtemp(prefix="network-test-")
    try:
        mix = song(np)
        started = time.monotonic()
        got = engine(np, options.runner, graph, mix, work)
        print("the engine: %.0f s for three segments" % (time.monotonic() - started), flush=True)
        model = export_model.rounded_to_half(export_model.load_network(checkpoint))
        started = time.monotonic()
        expected = reference(np, torch, model, mix)
        print("PyTorch: %.0f s for three segments" % (time.monotonic() - started), flush=True)
        assert got.shape == expected.shape, (got.shape, expected.shape)
        errors = [float(np.linalg.norm(got[k] - expected[k]) / np.linalg.norm(expected[k]))
                  for k in range(6)]
        names = ["vocals", "drums", "bass", "guitar", "piano", "other"]
        print("relative error by stem: " + ", ".join(
            "%s %.1e" % (n, e) for n, e in zip(names, errors)) + " (tolerance %.0e)" % TOLERANCE)
        assert max(errors) <= TOLERANCE, "the engine's stems differ from the network's"

        changed_graphs_checked(export_model, checkpoint, graph, options.runner, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
