#!/usr/bin/python3
"""The page's frame loop in WebKitGTK, on the real back end with a song playing.

    bench/page_frame_bench.py [--build build] [--frames 1200] [--separation SECONDS]

Run by hand, after a build (it is not part of CTest). Without a display it starts one of its own
(tests/support/run-under-xvfb). The page runs in WebKitGTK's MiniBrowser, driven through
WebKitWebDriver, against the headless host playing a song made by sox into a PulseAudio null
sink, in real time.

Two figures per frame:
- the script's time: from the moment player_state's answer is handed to the page until the frame
  asks for the next one (the painting, the canvases and the change-only writes), plus the part
  of the animation-frame callback before its await. The wait for player_state itself is not
  counted.
- the DOM mutations (a MutationObserver on the whole document: nodes, attributes, texts).

Each is given as median, 99th percentile and maximum, playing and paused (a paused song changes
nothing, so its frames should write nothing), at the two widths of the layout.

With --separation, a background separation on the real network (htdemucs_6s' architecture with
random weights: the graph of tests/separation/network_test.py, made and cached by the model tool)
is measured in the same run, at 1280 px: frames per second and dropouts of the playing song
(silences over 5 ms in the null sink's recording of its tone) without a separation and while one
runs (a song of SECONDS), then the same separation again with the song paused, so that its wall
time with and without the playing song and the page can be compared.
"""

import argparse
import math
import os
import shutil
import statistics
import sys
import tempfile
import time

from on_display import SOURCE, ensure

ensure(__file__)
import page_rig  # noqa: E402  (the rig's folder is on the path from here)
from recording import Recording, dropouts  # noqa: E402

# Loaded before the page's script. The script's scope is closed, so the frame is measured at
# its edges: the bridge's answer to player_state (the await ends there) and the next animation
# frame the loop asks for (its `finally`).
MEDIDOR = r"""
(() => {
  "use strict";
  const ponte = window.sonterra;
  const rafReal = window.requestAnimationFrame.bind(window);
  const m = { quadros: [], ativo: false, resposta: null, mutacoes: 0, alvos: {} };
  window.__medidor = m;
  const contar = (registros) => {
    for (const r of registros) {
      m.mutacoes += 1;
      const alvo = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      const nome = (alvo && (alvo.id || alvo.className || alvo.tagName)) + ":" + r.type +
          (r.attributeName ? "/" + r.attributeName : "");
      m.alvos[nome] = (m.alvos[nome] || 0) + 1;
    }
  };
  const observador = new MutationObserver(contar);
  document.addEventListener("DOMContentLoaded", () => observador.observe(document.documentElement,
      { subtree: true, childList: true, attributes: true, characterData: true }));
  window.sonterra = {
    invoke(comando, args) {
      const antes = performance.now();
      const p = ponte.invoke(comando, args);
      if (comando === "interface_pronta") m.pronto = true;
      if (comando !== "player_state") return p;
      m.ponte = performance.now() - antes;
      return p.then((s) => { m.estado = s; m.resposta = performance.now(); return s; });
    },
    listen: (evento, tratador) => ponte.listen(evento, tratador),
  };
  window.requestAnimationFrame = (fn) => {
    const fim = performance.now();
    if (m.resposta !== null) {
      contar(observador.takeRecords());
      if (m.ativo) {
        m.quadros.push({ depois: fim - m.resposta, antes: m.antes - m.ponteNoQuadro,
          ponte: m.ponteNoQuadro, mutacoes: m.mutacoes, tocando: !!m.estado.playing,
          posicao: m.estado.position_seconds });
      }
      m.resposta = null;
    }
    m.mutacoes = 0;
    return rafReal((t) => {
      const inicio = performance.now();
      fn(t);
      m.antes = performance.now() - inicio;
      m.ponteNoQuadro = m.ponte;
    });
  };
})();
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(p / 100 * len(ordered)) - 1))]


def summary(values, unit, digits):
    f = "%%.%df" % digits
    return ("median " + f + ", p99 " + f + ", max " + f + " %s") % (
        statistics.median(values), percentile(values, 99), max(values), unit)


def measure(page, frames):
    page.js("__medidor.quadros = []; __medidor.alvos = {}; __medidor.ativo = true")
    page_rig.wait_for(lambda: page.js("return __medidor.quadros.length") >= frames,
                      timeout=frames / 10 + 30, step=0.25, what="%d frames" % frames)
    page.js("__medidor.ativo = false")
    got = page.js("return __medidor.quadros")
    targets = page.js("return __medidor.alvos")
    return got[:frames], targets


def report(label, got, targets, seconds):
    own = [q["depois"] + q["antes"] for q in got]
    mutations = [q["mutacoes"] for q in got]
    playing = sum(1 for q in got if q["tocando"])
    moved = got[-1]["posicao"] - got[0]["posicao"]
    print("%-16s %5d frames in %.1f s (%.0f/s), %d of them playing, position moved %.1f s" % (
        label, len(got), seconds, len(got) / seconds, playing, moved))
    print("    script per frame    " + summary(own, "ms", 3))
    print("      after the answer  " + summary([q["depois"] for q in got], "ms", 3))
    print("      before the await  " + summary([q["antes"] for q in got], "ms", 3))
    print("    (bridge's own call  " + summary([q["ponte"] for q in got], "ms", 3) + ", not counted)")
    print("    mutations per frame " + summary(mutations, "", 2) + " (total %d)" % sum(mutations))
    for name, n in sorted(targets.items(), key=lambda kv: -kv[1])[:6]:
        print("        %6d  %s" % (n, name))


def network_graph(build):
    """The real network's graph, from the engine test's cache (made there when missing)."""
    sys.path.insert(0, os.path.join(SOURCE, "tests", "separation"))
    import network_test

    return network_test.network_files(os.path.join(build, "tools", "model", "sonterra-run-graph"))[1]


def separated(host, song_id, since):
    """Seconds from `since` until the song is separated (polled every 0.2 s); a separation that
    failed ends the bench, since its time says nothing."""
    page_rig.wait_for(lambda: host.ok("separation_status")["running"]["last_finished"] == song_id,
                      timeout=3600, step=0.2, what="the separation of song %d" % song_id)
    seconds = time.monotonic() - since
    failed = [f for f in host.ok("separation_status")["failed"] if f.get("id") == song_id]
    if failed:
        sys.exit("the separation of song %d failed: %s" % (song_id, failed[0]))
    return seconds


def processor_times():
    """The machine's busy and total processor time so far, in clock ticks (/proc/stat)."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + fields[4]  # idle and iowait
    return sum(fields) - idle, sum(fields)


def playing_measure(page, sink, frames):
    """Frames per second of the page and dropouts of the song over `frames` frames, and how many
    processors the whole machine kept busy meanwhile."""
    recording = Recording(sink)
    try:
        page_rig.wait_for(recording.sounding, 20, 0.05, "the tone")
        first, start = recording.mark(), time.monotonic()
        busy0, total0 = processor_times()
        got, _ = measure(page, frames)
        busy1, total1 = processor_times()
        seconds, last = time.monotonic() - start, recording.mark()
    finally:
        recording.stop()
    count, silent = dropouts(recording.between(first, last))
    busy = os.cpu_count() * (busy1 - busy0) / max(1, total1 - total0)
    return len(got) / seconds, count, silent, busy


def background_separation(host, page, sink, root, frames, seconds):
    songs = []
    for n, hz in enumerate((330, 331)):
        path = page_rig.sox_tone(os.path.join(root, "Bench Band - Separated %d.wav" % n), seconds, hz)
        host.ok("add_to_playlist", {"paths": [path]})
        songs.append([i for i in host.ok("playlist")["items"]
                      if i["title"] == "Separated %d" % n][0]["id"])
    fps, count, silent, busy = playing_measure(page, sink, frames)
    print("playing, no separation    %5.1f frames/s, %d dropouts (%.3f s silent); the machine "
          "busy %.2f of %d processors" % (fps, count, silent, busy, os.cpu_count()), flush=True)
    started = time.monotonic()
    host.ok("enqueue_separation", {"id": songs[0]})
    page_rig.wait_for(lambda: host.ok("separation_status")["running"]["stage"] == "separating",
                      timeout=120, step=0.1, what="the separation to start")
    fps_busy, count_busy, silent_busy, _ = playing_measure(page, sink, frames)
    still = host.ok("separation_status")["running"]["song_id"] == songs[0]
    print("playing, separating       %5.1f frames/s, %d dropouts (%.3f s silent)%s" % (
        fps_busy, count_busy, silent_busy, "" if still else " (the separation ended first: "
        "give a longer --separation)"), flush=True)
    with_song = separated(host, songs[0], started)
    page.js("document.getElementById('tocar').click()")
    page.until("return !(__medidor.estado || {}).playing", 10, "a pause")
    started = time.monotonic()
    host.ok("enqueue_separation", {"id": songs[1]})
    alone = separated(host, songs[1], started)
    print("separation of %.0f s: %.1f s while the song plays, %.1f s with it paused (%.2f); "
          "what the playing song (page, host, sound server, this rig) takes of the processors "
          "alone would slow it %.2f" % (seconds, with_song, alone, with_song / alone,
                                        os.cpu_count() / max(0.01, os.cpu_count() - busy)))
    print("with a separation / without: frames %.2f, dropouts %d against %d" % (
        fps_busy / fps, count_busy, count), flush=True)
    with open("/proc/%d/status" % host.process.pid) as f:
        peak = [line.split()[1] for line in f if line.startswith("VmHWM:")][0]
    print("the host's peak resident memory (playing one song, separating the other): %.0f MiB" % (
        int(peak) / 1024), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--frames", type=int, default=1200)
    parser.add_argument("--separation", type=float, metavar="SECONDS",
                        help="also measure a background separation of a song this long")
    options = parser.parse_args()

    host_exe = os.path.join(os.path.abspath(options.build), "tools", "host", "sonterra-host")
    if not os.access(host_exe, os.X_OK):
        sys.exit("no %s: build first" % host_exe)
    page_rig.HOST_EXE = host_exe

    # WebKit gives performance.now() in whole milliseconds unless the page is isolated from
    # other origins; then in 20 us steps. The page's own server says so for this run.
    send = page_rig.PageServer._send

    def isolated(self, request, status, content_type, data, headers=()):
        headers = list(headers) + [("Cross-Origin-Opener-Policy", "same-origin"),
                                   ("Cross-Origin-Embedder-Policy", "require-corp")]
        return send(self, request, status, content_type, data, headers)

    page_rig.PageServer._send = isolated

    root = tempfile.mkdtemp(prefix="sonterra-frame-bench-")
    sink = page_rig.PulseSink(root)
    driver = None
    page = None
    host = None
    try:
        song = page_rig.sox_tone(os.path.join(root, "Bench Band - Frame Loop.wav"), 600, 220)
        host = page_rig.Host(root, sink, [song])
        if options.separation:
            # The separations outlast the song: it starts again, instead of the next one.
            host.ok("set_repeat_mode", {"mode": "one"})
            shutil.copy(network_graph(os.path.abspath(options.build)),
                        os.path.join(host.root, "models", "htdemucs_6s_fp16weights.onnx"))
        driver = page_rig.start_browser()
        page = page_rig.Page(driver)
        print("WebKitGTK %s" % driver.capabilities.get("browserVersion", "?"))
        for width in (1280, 520):
            page.open(host, [("medidor.js", MEDIDOR)], width=width, height=820)
            page.until("return __medidor.pronto", 20, "the end of the start-up")
            resolution = page.js("""
                const seen = new Set(); const end = performance.now() + 50; let a = performance.now();
                while (a < end) { const b = performance.now(); if (b > a) { seen.add(b - a); a = b; } }
                return Math.min(...seen);""")
            print("performance.now() resolution: %.4f ms (cross-origin isolated: %s)" % (
                resolution, page.js("return self.crossOriginIsolated")))
            page.until("return !document.getElementById('tocar').disabled", 20, "the song")
            state = "return (__medidor.estado || {})"
            # the start-up may still be starting the song: let the frame loop report a settled state
            # before deciding whether a click is needed, or the click would pause it
            time.sleep(1.5)
            if not page.js(state + ".playing"):
                page.js("document.getElementById('tocar').click()")
            page.until(state + ".playing", 10, "the song to play")
            time.sleep(1)
            start = time.monotonic()
            got, targets = measure(page, options.frames)
            report("playing, %d px" % width, got, targets, time.monotonic() - start)
            page.js("document.getElementById('tocar').click()")
            page.until("return !(__medidor.estado || {}).playing", 10, "a pause")
            time.sleep(1)
            start = time.monotonic()
            got, targets = measure(page, options.frames // 2)
            report("paused, %d px" % width, got, targets, time.monotonic() - start)
            page.js("document.getElementById('tocar').click()")
            if options.separation and width == 1280:
                page.until("return (__medidor.estado || {}).playing", 10, "the song to play")
                background_separation(host, page, sink, root, options.frames, options.separation)
    finally:
        if driver is not None:
            driver.quit()
        if page is not None:
            page.stop()
        if host is not None:
            host.stop()
        sink.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
