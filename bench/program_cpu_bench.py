#!/usr/bin/python3
"""The program's CPU with its window shown: playing against paused.

    bench/program_cpu_bench.py [--build build] [--seconds 20] [--rounds 3]

Run by hand, after a build (it is not part of CTest). Without a display it starts one of its own
(tests/platform/gtk/run-under-xvfb). The real program is started with a song on its command line
on a PulseAudio null sink; its page opens and plays the song. The sink's monitor is recorded to
know, from the sound itself, when it plays and when Space (sent to the window by xdotool) has
paused it.

The CPU time counted is that of every process the program started (the program, the web
engine's web and network processes, whatever sandbox helpers run between them), read from
/proc, over each span. The display server's own time is shown beside it: it does the drawing
that a desktop's compositor would.
"""

import argparse
import array
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from on_display import SOURCE, ensure

ensure(__file__)
import page_rig  # noqa: E402  (the rig's folder is on the path from here)

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of one process, in seconds; None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return (int(fields[11]) + int(fields[12])) / TICK


def parents():
    out = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    out[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (FileNotFoundError, ProcessLookupError):
                pass
    return out


def tree(root):
    """The process and all its descendants."""
    family = parents()
    found, frontier = {root}, [root]
    while frontier:
        p = frontier.pop()
        for child, parent in family.items():
            if parent == p and child not in found:
                found.add(child)
                frontier.append(child)
    return found


def name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except FileNotFoundError:
        return "?"


def span(root, others, seconds):
    """CPU over `seconds` of the tree of `root` (as percent of one core, and per process name),
    and of each process in `others`."""
    before = {p: cpu_seconds(p) for p in tree(root)}
    others_before = {p: cpu_seconds(p) for p in others}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    per_name = {}
    total = 0.0
    for p in tree(root):
        now = cpu_seconds(p)
        if now is None:
            continue
        used = now - (before.get(p) or 0.0)
        total += used
        per_name[name(p)] = per_name.get(name(p), 0.0) + used
    rest = {p: (cpu_seconds(p) or 0.0) - (others_before[p] or 0.0) for p in others}
    pct = lambda s: 100.0 * s / elapsed
    return pct(total), {k: pct(v) for k, v in per_name.items()}, {p: pct(v) for p, v in rest.items()}


class Monitor:
    """Records the null sink's monitor; `level` is the RMS of the last half second."""

    def __init__(self, sink):
        env = dict(os.environ, **sink.environment())
        self.process = subprocess.Popen(
            ["parec", "-d", "sonterra_null.monitor", "--raw", "--format=float32le",
             "--channels=1", "--rate=48000", "--latency-msec=50"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.last = array.array("f")
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            chunk = self.process.stdout.read(4800 * 4)
            if not chunk:
                return
            samples = array.array("f")
            samples.frombytes(chunk[: len(chunk) // 4 * 4])
            with self.lock:
                self.last.extend(samples)
                del self.last[:-24000]

    def level(self):
        with self.lock:
            s = list(self.last)
        return math.sqrt(sum(x * x for x in s) / len(s)) if len(s) >= 24000 else None

    def silent(self):
        level = self.level()
        return level is not None and level < 1e-4

    def stop(self):
        self.process.kill()
        self.process.wait()


def window_id():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Sonterra$"],
                         capture_output=True, text=True)
    ids = out.stdout.split()
    return ids[0] if ids else None


def xvfb_pid():
    """The display server started beside us by run-under-xvfb (a child of our grandparent)."""
    family = parents()
    grandparent = family.get(os.getppid())
    for pid, parent in family.items():
        if parent == grandparent and name(pid) == "Xvfb":
            return pid
    return None


def show(label, rounds):
    totals = [r[0] for r in rounds]
    print("%-8s tree %%CPU of one core: min %.2f, median %.2f, max %.2f" % (
        label, min(totals), statistics.median(totals), max(totals)))
    names = sorted({n for r in rounds for n in r[1]})
    for n in names:
        values = [r[1].get(n, 0.0) for r in rounds]
        if max(values) >= 0.05:
            print("           %-22s median %.2f" % (n, statistics.median(values)))
    xs = [v for r in rounds for v in r[2].values()]
    if xs:
        print("           %-22s median %.2f (not counted)" % ("Xvfb", statistics.median(xs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=820)
    options = parser.parse_args()
    exe = os.path.join(os.path.abspath(options.build), "src", "app", "sonterra")
    if not os.access(exe, os.X_OK):
        sys.exit("no %s: build first" % exe)

    root = tempfile.mkdtemp(prefix="sonterra-cpu-bench-")
    sink = page_rig.PulseSink(root)
    monitor = Monitor(sink)
    program = None
    try:
        song = page_rig.sox_tone(os.path.join(root, "Bench Band - Steady Tone.wav"),
                                 60 * (options.seconds * options.rounds * 2 // 60 + 2), 220)
        env = {k: v for k, v in os.environ.items() if not k.startswith("SONTERRA_")}
        env.update(sink.environment())
        data = os.path.join(root, "data")
        env.update({"SONTERRA_DATA": data, "HOME": os.path.join(root, "home"),
                    "SONTERRA_INSTRUMENTS": os.path.join(root, "instruments"),
                    "SONTERRA_MODELS": os.path.join(root, "models")})
        program = subprocess.Popen([exe, song], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        window = page_rig.wait_for(window_id, 30, 0.2, "the window")
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(options.width),
                        str(options.height)], check=True)
        page_rig.wait_for(lambda: (monitor.level() or 0) > 0.05, 30, 0.2, "the song to sound")
        others = [p for p in [xvfb_pid()] if p]
        time.sleep(3)
        playing, paused = [], []
        for _ in range(options.rounds):
            playing.append(span(program.pid, others, options.seconds))
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "space"], check=True)
            page_rig.wait_for(monitor.silent, 10, 0.1, "silence")
            time.sleep(2)
            paused.append(span(program.pid, others, options.seconds))
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "space"], check=True)
            page_rig.wait_for(lambda: (monitor.level() or 0) > 0.05, 10, 0.1, "sound again")
            time.sleep(2)
        print("%d rounds of %.0f s, window %dx%d, %d processes in the tree" % (
            options.rounds, options.seconds, options.width, options.height, len(tree(program.pid))))
        show("playing", playing)
        show("paused", paused)
        extra = [a[0] - b[0] for a, b in zip(playing, paused)]
        print("playing - paused: min %.2f, median %.2f, max %.2f %% of one core" % (
            min(extra), statistics.median(extra), max(extra)))
    finally:
        if program is not None:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        monitor.stop()
        sink.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
