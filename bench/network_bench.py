#!/usr/bin/python3
"""The engine on the real six-source network beside PyTorch Demucs, same weights, same songs.

    bench/network_bench.py [--build build] [--seconds 60,240] [--rounds 1]

Run by hand, after a build (it is not part of CTest: it fills every processor for minutes). The
network is htdemucs_6s' architecture with random weights, which costs what the published one
costs: the checkpoint and the model tool's graph of the engine's test (tests/separation/
network_test.py, cached in ~/.cache/sonterra/network-test). Each song (a mixture made here, 44.1
kHz stereo) is separated in turns, each in a process of its own:
- the engine: build/tools/model/sonterra-run-graph --separate, the program's OnnxDemucs with the
  session options the worker uses (segments, window, overlap-add, the six stems at 48 kHz);
- PyTorch: demucs.apply.apply_model with its defaults (shifts 1, overlap 0.25, split), on the
  checkpoint's weights rounded to 16 bits as the graph stores them.
For each: wall time, processor time (user + system, all threads) and the peak of the resident
memory (the kernel's high-water mark of the process), and the ratios engine / PyTorch.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "separation"))
import network_test  # noqa: E402


def pytorch_child(checkpoint, song_file):
    """The PyTorch side, in this process (started by the benchmark)."""
    import numpy as np
    import torch

    import export_model
    from demucs.apply import apply_model

    model = export_model.rounded_to_half(export_model.load_network(checkpoint))
    mix = torch.from_numpy(np.fromfile(song_file, dtype=np.float32).reshape(-1, 2).T.copy())
    with torch.no_grad():
        apply_model(model, mix[None], progress=False)


def measured(command):
    """Runs `command` alone; its wall time, processor time and peak resident memory (MiB)."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    if status != 0:
        sys.exit("failed (%d): %s" % (status, " ".join(command)))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--seconds", default="60,240")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--pytorch-child", nargs=2, help=argparse.SUPPRESS)
    options = parser.parse_args()
    runner = os.path.join(os.path.abspath(options.build), "tools", "model", "sonterra-run-graph")
    if not os.access(runner, os.X_OK):
        sys.exit("no %s: build first" % runner)
    if options.pytorch_child:
        network_test.importable()
        pytorch_child(*options.pytorch_child)
        return
    checkpoint, graph = network_test.network_files(runner)
    import numpy as np
    import onnx
    import torch

    version = subprocess.run([runner], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout.splitlines()[0]
    print("torch %s (%d threads), onnx %s, %s; %d processors" % (
        torch.__version__, torch.get_num_threads(), onnx.__version__, version, os.cpu_count()))
    with tempfile.TemporaryDirectory(prefix="network-bench-") as work:
        for seconds in [float(s) for s in options.seconds.split(",")]:
            song_file = os.path.join(work, "song.f32")
            network_test.song(np, int(seconds * network_test.RATE)).tofile(song_file)
            sides = {
                "engine": [runner, "--separate", graph, song_file, str(network_test.RATE),
                           "/dev/null"],
                "PyTorch": [sys.executable, os.path.abspath(__file__), "--build", options.build,
                            "--pytorch-child", checkpoint, song_file],
            }
            got = {side: [] for side in sides}
            for r in range(options.rounds):
                for side, command in sides.items():
                    got[side].append(measured(command))
                    wall, cpu, peak = got[side][-1]
                    print("  %3.0f s song, round %d, %-8s wall %6.1f s, CPU %7.1f s, peak %6.0f MiB"
                          % (seconds, r + 1, side, wall, cpu, peak), flush=True)
            median = {side: [statistics.median(v[i] for v in got[side]) for i in range(3)]
                      for side in sides}
            (w, c, p), (tw, tc, tp) = median["engine"], median["PyTorch"]
            print("%3.0f s song: engine / PyTorch: wall %.2f, CPU %.2f, peak memory %.2f "
                  "(%.0f / %.0f MiB)" % (seconds, w / tw, c / tc, p / tp, p, tp), flush=True)


if __name__ == "__main__":
    main()
