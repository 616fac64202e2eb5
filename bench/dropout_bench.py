#!/usr/bin/python3
"""Dropouts in a 440 Hz tone the program plays while the machine is busy, beside aplay.

    bench/dropout_bench.py [--build build] [--program app|host] [--busy 24] [--seconds 30]
                           [--rounds 3] [--realtime on|off|both]

Run by hand, after a build (it is not part of CTest: it keeps every processor busy). A private
PulseAudio server with a null sink takes ALSA's default device, as in the tests; its monitor is
recorded with parec while `--busy` shell loops spin at normal priority. A dropout is a silence
longer than 5 ms inside the recording of the tone; each round counts them and adds up their
length. The same file is then played by aplay through the same ALSA plugin, the peer: with its
own buffer (half a second), and with the program's (four periods of 10 ms).

The program is the real one (`app`, its window on a display of its own when none is set, the
song named on its command line, which the page plays) or the headless host (`host`, the song
loaded and played through its commands). `--realtime off` starts it unable to have real-time
scheduling (CAP_SYS_NICE taken away with setpriv, RLIMIT_RTPRIO 0, a system bus address where
nothing listens), as before the output layer asked for it; `both` measures it either way. Each
round names the program's threads that ran at a real-time policy.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--program", choices=("app", "host"), default="app")
    parser.add_argument("--busy", type=int, default=24, help="busy loops beside the playback")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--realtime", choices=("on", "off", "both"), default="both")
    return parser.parse_args()


options = parse()
if options.program == "app":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from on_display import ensure  # noqa: E402

    ensure(__file__)
sys.path.insert(0, os.path.join(SOURCE, "tests", "ui"))
import page_rig  # noqa: E402
from recording import RATE, Recording, dropouts  # noqa: E402


def realtime_threads(pid):
    """The threads of `pid` at a real-time policy, as "name policy/priority"."""
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return found
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except (FileNotFoundError, ProcessLookupError):
            continue
        policy, priority = int(fields[38]), int(fields[37])
        if policy in (1, 2):  # SCHED_FIFO, SCHED_RR; the separator's SCHED_IDLE is not one
            found.append("%s %s/%d" % (name, {1: "FIFO", 2: "RR"}.get(policy, policy), priority))
    return found


class Busy:
    """`n` shell loops that spin until stopped."""

    def __init__(self, n):
        self.loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(n)]

    def stop(self):
        for p in self.loops:
            p.kill()
        for p in self.loops:
            p.wait()


def without_realtime(root, exe):
    """A launcher for `exe` that cannot have real-time scheduling either way."""
    path = os.path.join(root, "no-realtime-" + os.path.basename(exe))
    take = ["setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice"] if os.geteuid() == 0 else []
    with open(path, "w") as f:
        f.write("#!/bin/sh\nDBUS_SYSTEM_BUS_ADDRESS=unix:path=%s/nobody exec %s prlimit "
                "--rtprio=0:0 %s \"$@\"\n" % (root, " ".join(take), exe))
    os.chmod(path, 0o755)
    return path


def program_env(root, sink):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("SONTERRA_") and k not in ("HOME", "XDG_DATA_HOME")}
    env.update(sink.environment())
    home = tempfile.mkdtemp(prefix="program-", dir=root)
    for sub in ("data", "instruments", "models", "home"):
        os.mkdir(os.path.join(home, sub))
    env.update({
        "SONTERRA_DATA": os.path.join(home, "data"),
        "SONTERRA_INSTRUMENTS": os.path.join(home, "instruments"),
        "SONTERRA_MODELS": os.path.join(home, "models"),
        "HOME": os.path.join(home, "home"),
        # The status check must not reach the maker's server: a loopback port nobody serves.
        "https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
    })
    return env


class App:
    def __init__(self, root, sink, exe, song):
        self.process = subprocess.Popen([exe, song], env=program_env(root, sink),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class HeadlessHost:
    def __init__(self, root, sink, exe, song):
        page_rig.HOST_EXE = exe
        self.host = page_rig.Host(root, sink, [song])
        self.pid = self.host.process.pid
        (item,) = self.host.ok("playlist")["items"]
        self.host.ok("load_song", {"id": item["id"], "pedido": 1})
        self.host.ok("play")

    def stop(self):
        self.host.stop()


def measure(label, start, sink, seconds, busy, round_number):
    """One round: start the player, wait for the tone, spin the loops, record."""
    recording = Recording(sink)
    player = None
    loops = None
    try:
        page_rig.wait_for(lambda: recording.mark() > RATE // 5, 15, 0.05, "parec")
        player = start()
        page_rig.wait_for(recording.sounding, 60, 0.05, "the tone (%s)" % label)
        time.sleep(1)
        loops = Busy(busy)
        time.sleep(1)
        first = recording.mark()
        time.sleep(seconds / 2)
        threads = realtime_threads(player.pid)
        time.sleep(seconds / 2)
        last = recording.mark()
    finally:
        if loops is not None:
            loops.stop()
        if player is not None:
            player.stop()
        recording.stop()
    count, silent = dropouts(recording.between(first, last))
    print("  %-26s round %d: %3d dropouts, %.3f s silent in %.1f s; real-time threads: %s" % (
        label, round_number, count, silent, (last - first) / RATE, ", ".join(threads) or "none"),
        flush=True)
    return count, silent


class Aplay:
    def __init__(self, sink, song, buffer_us=None):
        sizes = [] if buffer_us is None else ["--buffer-time=%d" % buffer_us,
                                              "--period-time=%d" % (buffer_us // 4)]
        self.process = subprocess.Popen(["aplay", "-q", *sizes, song],
                                        env=dict(os.environ, **sink.environment()),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid

    def stop(self):
        self.process.kill()
        self.process.wait()


def summary(label, results):
    counts = [c for c, _ in results]
    silent = [s for _, s in results]
    print("%-28s dropouts min %d, median %g, max %d; silent s min %.3f, median %.3f, max %.3f" % (
        label, min(counts), statistics.median(counts), max(counts), min(silent),
        statistics.median(silent), max(silent)))


def main():
    build = os.path.abspath(options.build)
    exe = os.path.join(build, "src", "desktop", "sonterra") if options.program == "app" else \
        os.path.join(build, "tools", "host", "sonterra-host")
    if not os.access(exe, os.X_OK):
        sys.exit("no %s: build first" % exe)
    for tool in ("parec", "aplay", "sox", "setpriv", "prlimit"):
        if shutil.which(tool) is None:
            sys.exit("no %s on the path (scripts/setup installs it)" % tool)

    root = tempfile.mkdtemp(prefix="sonterra-dropout-bench-")
    sink = page_rig.PulseSink(root)
    try:
        song = page_rig.sox_tone(os.path.join(root, "Bench Band - Tone.wav"),
                                 options.seconds + 30, 440, rate=RATE)
        kind = App if options.program == "app" else HeadlessHost
        modes = {"on": ["on"], "off": ["off"], "both": ["off", "on"]}[options.realtime]
        print("%d busy loops on %d processors, %.0f s per round, %d rounds, %s" % (
            options.busy, os.cpu_count(), options.seconds, options.rounds, options.program),
            flush=True)
        players = []
        for mode in modes:
            launcher = exe if mode == "on" else without_realtime(root, exe)
            players.append(("%s, real-time %s" % (options.program, mode),
                            lambda launcher=launcher: kind(root, sink, launcher, song)))
        players.append(("aplay", lambda: Aplay(sink, song)))
        players.append(("aplay, 40 ms buffer", lambda: Aplay(sink, song, 40000)))
        # Round by round, so that a change in the machine's other work falls on all of them.
        results = {label: [] for label, _ in players}
        for r in range(options.rounds):
            for label, start in players:
                results[label].append(measure(label, start, sink, options.seconds, options.busy,
                                              r + 1))
        for label, _ in players:
            summary(label, results[label])
    finally:
        sink.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
