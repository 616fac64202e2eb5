#!/usr/bin/python3
"""The program's CPU with its window shown, against the same window with a bare page.

    bench/program_cpu_bench.py [--build build] [--seconds 20] [--rounds 3] [--also LABEL=PROGRAM]

Run by hand, after a build (it is not part of CTest). Without a display it starts one of its own
(tests/support/run-under-xvfb). Two programs run one after the other, in turns, round by
round: the program itself, and sonterra_bare_page, the same program (its start-up, back end,
window shell and web view) built with a bare page instead of its own (bench/bare_page: one
animation frame and one player_state per frame, nothing painted). So the ratio of the two is
what the page costs beyond the frame loop the window needs anyway. --also adds other builds of
the program to the same turns (a copy of the program from before a change, say).

Each starts with an empty data folder and nothing loaded (idle); then a second launch hands it a
song, which its page opens and plays (playing); then Space, sent to the window by xdotool,
pauses it (paused). Both play on a PulseAudio null sink, whose monitor is recorded to know from
the sound itself when the song plays and when it has stopped. The window is 1280x820.

The CPU time counted is that of every process the program started (the program, the web
engine's web and network processes, whatever sandbox helpers run between them), read from
/proc, over each span. The display server's own time is shown beside it: it does the drawing
that a desktop's compositor would. When perf can place a probe on the program's player_state
command (as root), the page's frames per second are counted too: the engine decides how often
the page gets an animation frame, and each one costs a command and whatever the page paints.
Beside the CPU, bench/window_damage counts the X server's damage reports on the window: how
often and how much of it was drawn again, which is what the page makes the engine paint.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from on_display import SOURCE, ensure

ensure(__file__)
import page_rig  # noqa: E402  (the rig's folder is on the path from here)
from recording import RATE, Recording  # noqa: E402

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


def span(root, others, seconds, frames=None, damage=None):
    """CPU over `seconds` of the tree of `root` (as percent of one core, and per process name),
    of each process in `others`, the frames per second `frames` counted (None without), and the
    window's redrawing per second as (reports, pixels) when `damage` is its counter."""
    before = {p: cpu_seconds(p) for p in tree(root)}
    others_before = {p: cpu_seconds(p) for p in others}
    counting = frames.start(root, seconds) if frames else None
    drawing = damage.start(seconds) if damage else None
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
    rate = frames.rate(counting, seconds) if counting else None
    drawn = damage.rate(drawing, seconds) if drawing else None
    return (pct(total), {k: pct(v) for k, v in per_name.items()},
            {p: pct(v) for p, v in rest.items()}, rate, drawn)


class Frames:
    """The page's frames per second, from the player_state commands it sends (one per frame):
    perf counts the calls of the command's function through a probe placed on the program's
    own symbol. Without perf, or without the right to place probes, there is no count."""

    SYMBOL = " t sonterra::app::(anonymous namespace)::player_state(sonterra::app::Call const&)"

    def __init__(self, exe, tag):
        self.event = None
        if not shutil.which("perf") or not shutil.which("nm"):
            return
        symbols = subprocess.run(["nm", "-C", exe], capture_output=True, text=True).stdout
        found = [line.split()[0] for line in symbols.splitlines() if line.endswith(self.SYMBOL)]
        if len(found) != 1:
            return
        event = "sonterra_bench:player_state_" + re.sub(r"\W", "_", tag)
        subprocess.run(["perf", "probe", "-q", "-d", event], capture_output=True)
        placed = subprocess.run(["perf", "probe", "-q", "-x", exe, "-a",
                                 "%s=0x%s" % (event, found[0])], capture_output=True)
        if placed.returncode == 0:
            self.event = event

    def __bool__(self):
        return self.event is not None

    def start(self, pid, seconds):
        return subprocess.Popen(["perf", "stat", "-x", ",", "-e", self.event, "-p", str(pid),
                                 "--", "sleep", str(seconds)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def rate(self, counting, seconds):
        _, err = counting.communicate()
        for line in err.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2] == self.event and fields[0].isdigit():
                return int(fields[0]) / seconds
        return None

    def remove(self):
        if self.event:
            subprocess.run(["perf", "probe", "-q", "-d", self.event], capture_output=True)


class Damage:
    """The window's redrawing, from the X server's damage reports (bench/window_damage): how
    often the window is drawn again and how many pixels, whatever that costs on this machine."""

    def __init__(self, exe, window):
        self.exe = exe
        self.window = window

    def start(self, seconds):
        return subprocess.Popen([self.exe, self.window, str(seconds)], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)

    def rate(self, counting, seconds):
        out, _ = counting.communicate()
        fields = out.split()
        if counting.returncode != 0 or len(fields) != 4:
            return None
        return int(fields[1]) / seconds, int(fields[3]) / seconds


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


STATES = ("idle", "paused", "playing")


def one_run(exe, folder, sink, monitor, song, options, others, frames, damage_exe=None):
    """Starts `exe` with a data folder of its own and measures it idle, playing and paused; a
    span for each state."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("SONTERRA_")}
    env.update(sink.environment())
    env.update({"SONTERRA_DATA": os.path.join(folder, "data"), "HOME": os.path.join(folder, "home"),
                "SONTERRA_INSTRUMENTS": os.path.join(folder, "instruments"),
                "SONTERRA_MODELS": os.path.join(folder, "models")})
    program = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    got = {}
    try:
        window = page_rig.wait_for(window_id, 30, 0.2, "the window")
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(options.width),
                        str(options.height)], check=True)
        damage = Damage(damage_exe, window) if damage_exe else None
        time.sleep(options.settle)
        got["idle"] = span(program.pid, others, options.seconds, frames, damage)
        got["processes"] = len(tree(program.pid))
        # A second launch hands the song over; the running page opens it and plays.
        subprocess.run([exe, song], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=30)
        page_rig.wait_for(lambda: (monitor.level() or 0) > 0.05, 30, 0.1, "the song to sound")
        time.sleep(options.settle)
        got["playing"] = span(program.pid, others, options.seconds, frames, damage)
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "space"], check=True)
        page_rig.wait_for(monitor.silent, 10, 0.1, "silence")
        time.sleep(options.settle)
        got["paused"] = span(program.pid, others, options.seconds, frames, damage)
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        page_rig.wait_for(lambda: window_id() is None, 10, 0.1, "the window to close")
    return got


def show(label, rounds):
    totals = [r[0] for r in rounds]
    print("  %-7s tree %%CPU of one core: min %6.2f, median %6.2f, max %6.2f" % (
        label, min(totals), statistics.median(totals), max(totals)))
    names = sorted({n for r in rounds for n in r[1]})
    for n in names:
        values = [r[1].get(n, 0.0) for r in rounds]
        if max(values) >= 0.05:
            print("            %-22s median %6.2f" % (n, statistics.median(values)))
    rates = [r[3] for r in rounds if r[3] is not None]
    if rates:
        print("            %-22s median %6.1f" % ("frames per second", statistics.median(rates)))
    drawn = [r[4] for r in rounds if r[4] is not None]
    if drawn:
        print("            %-22s median %6.1f, %.0f pixels" % (
            "window redrawn per s", statistics.median(d[0] for d in drawn),
            statistics.median(d[1] for d in drawn)))
    xs = [v for r in rounds for v in r[2].values()]
    if xs:
        print("            %-22s median %6.2f (not counted)" % ("Xvfb", statistics.median(xs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=3,
                        help="seconds left to each state before it is measured")
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=820)
    parser.add_argument("--also", action="append", default=[], metavar="LABEL=PROGRAM",
                        help="another build of the program to measure in the same turns "
                             "(a copy of an older one, say), against the same bare page")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    programs = [("window", os.path.join(build, "src", "app", "sonterra")),
                ("bare", os.path.join(build, "bench", "sonterra_bare_page"))]
    for also in options.also:
        label, _, exe = also.partition("=")
        if not label or label in ("window", "bare") or not exe:
            sys.exit("--also takes LABEL=PROGRAM, with a label of its own")
        programs.insert(-1, (label, os.path.abspath(exe)))
    damage = os.path.join(build, "bench", "window_damage")
    for exe in [exe for _, exe in programs] + [damage]:
        if not os.access(exe, os.X_OK):
            sys.exit("no %s: build first" % exe)

    frames = {label: Frames(exe, label) for label, exe in programs}
    root = tempfile.mkdtemp(prefix="sonterra-cpu-bench-")
    sink = page_rig.PulseSink(root)
    monitor = Recording(sink, keep=RATE // 2)
    try:
        song = page_rig.sox_tone(os.path.join(root, "Bench Band - Steady Tone.wav"),
                                 options.seconds + 4 * options.settle + 60, 220)
        others = [p for p in [xvfb_pid()] if p]
        results = {label: {s: [] for s in STATES} for label, _ in programs}
        processes = {}
        for r in range(options.rounds):
            # in turns, so that a machine that slows down over the run weighs on both alike
            for label, exe in (programs if r % 2 == 0 else programs[::-1]):
                got = one_run(exe, os.path.join(root, "%s-%d" % (label, r)), sink, monitor,
                              song, options, others, frames[label], damage)
                processes[label] = got["processes"]
                for s in STATES:
                    results[label][s].append(got[s])
        print("%d rounds of %.0f s per state, window %dx%d; processes in the tree: %s" % (
            options.rounds, options.seconds, options.width, options.height,
            ", ".join("%s %d" % kv for kv in processes.items())))
        for label, _ in programs:
            print(label)
            for s in STATES:
                show(s, results[label][s])
        for label, _ in programs[:-1]:
            print("%s / bare, medians of the tree's %%CPU:" % label)
            for s in STATES:
                ours = statistics.median(r[0] for r in results[label][s])
                bare = statistics.median(r[0] for r in results["bare"][s])
                rates = ["%.0f" % statistics.median(f) for f in (
                    [r[3] for r in results[one][s] if r[3] is not None] for one in (label, "bare"))
                    if f]
                print("  %-7s %6.2f / %6.2f = %.2f%s" % (
                    s, ours, bare, ours / bare,
                    "   (frames per second %s)" % " / ".join(rates) if len(rates) == 2 else ""))
    finally:
        for f in frames.values():
            f.remove()
        monitor.stop()
        sink.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
