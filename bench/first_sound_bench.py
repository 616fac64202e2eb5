#!/usr/bin/python3
"""From a load_song and a play to the first sound, beside aplay's own start.

    bench/first_sound_bench.py [--build build] [--rounds 3] [--cores 0,1] [--busy 0]

Run by hand, after a build (it is not part of CTest). The headless host plays through a private
PulseAudio server's null sink, whose monitor parec records in small reads, each stamped with the
moment it came; the monitor runs on the server's clock, so the reads that came soonest after their
samples give the moment every sample sounded. The first sound of a case is the first recorded
sample above a small level after the moment its request was sent. aplay, started the same way, is the peer: what it takes is what the sound server and
the recording take of any program.

The cases, for songs of 30 s, 90 s and 8 minutes: separated and loaded before; separated and never
loaded (the first load after the separation worker wrote the stems); the original, loaded before;
and Play on a loaded song paused in its middle. A small test graph stands in for the separation
model: what it makes of the music does not matter to a load. Before the cases one song of its own
is played once, since a program's first stream also describes the device and connects to the
sound server. `--cores` runs the host on those
processors only (taskset); `--busy` spins that many shell loops beside it.
"""

import argparse
import array
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "ui"))
import page_rig  # noqa: E402
from page_rig import wait_for  # noqa: E402

RATE = 48000
SOUND = 0.02  # a recorded sample above this is sound
MODEL = "htdemucs_6s_fp16weights.onnx"
LENGTHS = (("30 s", 30), ("90 s", 90), ("8 min", 480))


def parse():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default=None, help="processors for the host, as taskset -c")
    parser.add_argument("--busy", type=int, default=0, help="busy loops beside the host")
    return parser.parse_args()


class TimedRecording:
    """The monitor's samples, and for each read the moment it came and how many had come."""

    def __init__(self, sink):
        self.process = subprocess.Popen(
            ["parec", "-d", "sonterra_null.monitor", "--raw", "--format=float32le",
             "--channels=1", "--rate=%d" % RATE, "--latency-msec=5"],
            env=dict(os.environ, **sink.environment()), stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.samples = array.array("f")
        self.reads = []  # (moment, samples so far)
        self.lock = threading.Lock()
        self.rest = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 8192)
            now = time.monotonic()
            if not chunk:
                return
            data = self.rest + chunk
            whole = len(data) // 4 * 4
            self.rest = data[whole:]
            samples = array.array("f")
            samples.frombytes(data[:whole])
            with self.lock:
                self.samples.extend(samples)
                self.reads.append((now, len(self.samples)))

    def count(self):
        with self.lock:
            return len(self.samples)

    def first_sound_after(self, moment):
        """When the first sample above SOUND recorded after `moment` sounded; None before one.

        The monitor runs on the sound server's clock, one sample every 1/RATE s, and a read
        comes at least as late as its last sample: the reads that came soonest after their
        samples place every sample, through the smallest lag seen in the last ten seconds."""
        with self.lock:
            zero = None  # when sample 0 sounded
            for came, total in reversed(self.reads):
                if came < moment - 10:
                    break
                lag = came - total / RATE
                zero = lag if zero is None else min(zero, lag)
            if zero is None:
                return None
            first = max(0, int((moment - zero) * RATE))
            for i in range(first, len(self.samples)):
                if abs(self.samples[i]) > SOUND:
                    return zero + i / RATE
            return None

    def silent_for(self, seconds):
        with self.lock:
            last = self.samples[-int(seconds * RATE):]
            return len(last) >= int(seconds * RATE) and max(abs(x) for x in last) < SOUND

    def stop(self):
        self.process.kill()
        self.process.wait()


def first_sound(recording, start, what):
    """Runs `start`, the moment just before it, and waits for the sound; seconds to it."""
    wait_for(lambda: recording.silent_for(0.3), 30, 0.02, "silence before " + what)
    moment = time.monotonic()
    start()
    heard = wait_for(lambda: recording.first_sound_after(moment), 120, 0.01, "sound of " + what)
    return heard - moment


def launcher(root, exe, cores):
    if cores is None:
        return exe
    path = os.path.join(root, "host-on-" + cores.replace(",", "-"))
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec taskset -c %s %s \"$@\"\n" % (cores, exe))
    os.chmod(path, 0o755)
    return path


class Songs:
    """The host, its songs, and the separation worker run on them with the test graph."""

    def __init__(self, root, sink, exe, build):
        page_rig.HOST_EXE = exe
        self.host = page_rig.Host(root, sink)
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tests", "support",
                                                         "make_graph.py"),
                        "scale", os.path.join(self.host.root, "models", MODEL)], check=True)
        self.count = 0

    def add(self, seconds):
        """A new song of `seconds` (a FLAC original of a chord, its own for each song, since the
        library knows a file it has seen by its contents), separated; its id."""
        self.count += 1
        name = "Bench %d" % self.count
        path = os.path.join(self.host.root, name + ".flac")
        subprocess.run(["sox", "-R", "-q", "-n", "-r", "44100", "-c", "2", path, "synth",
                        str(seconds), "sine", str(220 + self.count), "sine", "330", "sine", "440",
                        "vol", "0.3"], check=True)
        self.host.ok("add_to_playlist", {"paths": [path]})
        item = [i for i in self.host.ok("playlist")["items"] if i["title"] == name][0]
        self.host.ok("enqueue_separation", {"id": item["id"]})
        # Done once the worker has finished with it, not when its stems appear on disk.
        wait_for(lambda: self.host.ok("separation_status")["running"]["last_finished"]
                 == item["id"], 600, 0.2, "the separation of " + name)
        if any(f.get("id") == item["id"] for f in self.host.ok("separation_status")["failed"]):
            sys.exit("the separation of %s failed" % name)
        return item["id"]

    def measured(self, song):
        """Waits for what the first load of an original measured to be kept (a build that
        keeps nothing goes on after a second)."""
        kept = os.path.join(self.host.data, "overviews", "%d.original" % song)
        try:
            wait_for(lambda: os.path.exists(kept), 1, 0.02, "the original's overview")
        except AssertionError:
            pass

    def mode(self, original):
        self.host.ok("set_player_mode", {"on": original})

    def load_and_play(self, song):
        self.host.ok("load_song", {"id": song, "pedido": 1})
        self.host.ok("play")

    def quiet(self):
        self.host.ok("pause")
        self.host.ok("close_song")


def aplay(sink, song):
    process = subprocess.Popen(["aplay", "-q", song], env=dict(os.environ, **sink.environment()),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return process


def main():
    options = parse()
    build = os.path.abspath(options.build)
    exe = os.path.join(build, "tools", "host", "sonterra-host")
    if not os.access(exe, os.X_OK):
        sys.exit("no %s: build first" % exe)
    for tool in ("parec", "aplay", "sox", "taskset"):
        if shutil.which(tool) is None:
            sys.exit("no %s on the path (scripts/setup installs it)" % tool)

    root = tempfile.mkdtemp(prefix="sonterra-first-sound-bench-")
    sink = page_rig.PulseSink(root)
    recording = TimedRecording(sink)
    loops = []
    songs = None
    try:
        wav = page_rig.sox_tone(os.path.join(root, "aplay.wav"), 5, 440, rate=44100, volume=0.3)
        songs = Songs(root, sink, launcher(root, exe, options.cores), build)
        print("%s: host on %s, %d busy loops, %d processors, %d rounds" % (
            build, options.cores or "every processor", options.busy, os.cpu_count(),
            options.rounds), flush=True)
        # The program's first stream describes the device and connects to the sound server, once
        # a run: a song of its own, loaded and played once before the cases.
        warm = songs.add(5)
        songs.load_and_play(warm)
        wait_for(lambda: not recording.silent_for(0.05), 30, 0.02, "the first song")
        songs.quiet()
        loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"])
                 for _ in range(options.busy)]
        results = {}

        def note(label, seconds):
            results.setdefault(label, []).append(seconds)
            print("  %-34s %6.3f s" % (label, seconds), flush=True)

        for r in range(options.rounds):
            print("round %d" % (r + 1), flush=True)
            process = None

            def start_aplay():
                nonlocal process
                process = aplay(sink, wav)

            note("aplay", first_sound(recording, start_aplay, "aplay"))
            process.kill()
            process.wait()
            for label, seconds in LENGTHS:
                song = songs.add(seconds)
                songs.mode(False)
                note("separated %s, never loaded" % label, first_sound(
                    recording, lambda: songs.load_and_play(song), label))
                songs.quiet()
                note("separated %s, loaded before" % label, first_sound(
                    recording, lambda: songs.load_and_play(song), label))
                # Paused in the middle, once it is all decoded, then Play.
                # (A build that decodes the whole song before it plays has no "decoded".)
                wait_for(lambda: songs.host.ok("player_state").get("decoded", 1 << 62)
                         >= songs.host.ok("player_state")["length"], 120, 0.05, "decoding")
                songs.host.ok("pause")
                songs.host.ok("seek", {"frame": songs.host.ok("player_state")["length"] // 2})
                note("Play on the paused %s" % label, first_sound(
                    recording, lambda: songs.host.ok("play"), label))
                songs.quiet()
                songs.mode(True)
                songs.load_and_play(song)  # the original's first load
                songs.quiet()
                songs.measured(song)
                note("original %s, loaded before" % label, first_sound(
                    recording, lambda: songs.load_and_play(song), label))
                songs.quiet()
        print()
        width = max(len(label) for label in results)
        for label, values in results.items():
            print("%-*s  min %.3f  median %.3f  max %.3f s" % (
                width, label, min(values), statistics.median(values), max(values)))
    finally:
        for p in loops:
            p.kill()
        for p in loops:
            p.wait()
        if songs is not None:
            songs.host.stop()
        recording.stop()
        sink.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
