"""The null sink's monitor recorded with parec, for the bench scripts that listen to what a
player sends to the sound server: mono float samples at 48 kHz, all of them or only the last
`keep`."""

import array
import math
import os
import subprocess
import threading

RATE = 48000
SILENCE = 1e-4  # a tone sample this small is no sound
DROPOUT_MS = 5


def dropouts(samples):
    """Silences longer than DROPOUT_MS in the recording of a tone: their count and their length
    in seconds."""
    shortest = RATE * DROPOUT_MS // 1000
    runs, run = [], 0
    for x in samples:
        if -SILENCE < x < SILENCE:
            run += 1
        else:
            if run > shortest:
                runs.append(run)
            run = 0
    if run > shortest:
        runs.append(run)
    return len(runs), sum(runs) / RATE


class Recording:
    def __init__(self, sink, keep=None):
        self.process = subprocess.Popen(
            ["parec", "-d", "sonterra_null.monitor", "--raw", "--format=float32le",
             "--channels=1", "--rate=%d" % RATE, "--latency-msec=50"],
            env=dict(os.environ, **sink.environment()), stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.keep = keep
        self.samples = array.array("f")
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
                self.samples.extend(samples)
                if self.keep is not None:
                    del self.samples[:-self.keep]

    def mark(self):
        """How many samples came so far (with `keep`, how many are kept)."""
        with self.lock:
            return len(self.samples)

    def between(self, start, end):
        with self.lock:
            return self.samples[start:end]

    def last(self, count):
        """The last `count` samples, or None before that many came."""
        with self.lock:
            return self.samples[-count:] if len(self.samples) >= count else None

    def sounding(self):
        """True when the last 0.1 s holds the tone."""
        last = self.last(RATE // 10)
        return last is not None and max(abs(x) for x in last) > 0.05

    def level(self):
        """The RMS of the last half second; None before there is one."""
        last = self.last(RATE // 2)
        return None if last is None else math.sqrt(sum(x * x for x in last) / len(last))

    def silent(self):
        level = self.level()
        return level is not None and level < 1e-4

    def stop(self):
        self.process.kill()
        self.process.wait()
