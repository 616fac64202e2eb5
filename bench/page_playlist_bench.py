#!/usr/bin/python3
"""Rebuilding a 2,000-song list in WebKitGTK: the time from the playlist answer to the list laid
out, and to the first frame painted after it. The page runs on the fake back end of the page
tests (real timers and animation frames), its files served by the headless host.

    tests/platform/gtk/run-under-xvfb bench/page_playlist_bench.py HOST_EXE [REPETITIONS] [WIDTH]
"""

import json
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ui"))
os.environ["SONTERRA_HOST_EXE"] = sys.argv[1] if len(sys.argv) > 1 else ""

import page_rig  # noqa: E402

SONGS = 2000

# Stamps the playlist answer as it reaches the page, then the list laid out (read in the
# mutation callback that follows the rebuild) and the next frame painted.
MEASURE = """
(() => {
  const ponte = window.sonterra;
  window.__tempos = [];
  let resposta = 0;
  window.sonterra = {
    invoke(comando, args) {
      const p = ponte.invoke(comando, args);
      if (comando !== "playlist") return p;
      return p.then((v) => { resposta = performance.now(); return v; });
    },
    listen: (e, h) => ponte.listen(e, h),
  };
  window.addEventListener("DOMContentLoaded", () => {
    new MutationObserver(() => {
      if (!resposta) return;
      const inicio = resposta;
      resposta = 0;
      void document.getElementById("musicas").getBoundingClientRect().height;
      const disposta = performance.now();
      requestAnimationFrame(() => {
        const canal = new MessageChannel();
        canal.port1.onmessage = () => __tempos.push([disposta - inicio, performance.now() - inicio]);
        canal.port2.postMessage(0);
      });
    }).observe(document.getElementById("musicas"), { childList: true });
  });
})();
"""


class NoSink:
    def environment(self):
        return {}


def summary(name, values):
    values = sorted(values)
    print("%-34s min %7.2f  median %7.2f  max %7.2f ms  (n=%d)" % (
        name, values[0], statistics.median(values), values[-1], len(values)))


def main():
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    width = int(sys.argv[3]) if len(sys.argv) > 3 else 1280
    root = tempfile.mkdtemp(prefix="sonterra-bench-")
    host = page_rig.Host(root, NoSink())
    driver = page_rig.start_browser()
    page = page_rig.Page(driver)
    try:
        songs = [{"id": i, "artist": "Artist %d" % i if i % 3 else None,
                  "title": "Song number %d with a longer title" % i, "separated": i % 4 == 0,
                  "name_inferred": i % 5 == 0, "duration_seconds": 180 + i % 120,
                  "original_missing": i % 50 == 0} for i in range(1, SONGS + 1)]
        config = {"textos": page_rig.catalogue("en"), "musicas": songs,
                  "anexada": None}
        page.open(host, [("config.js", "window.__config = " + json.dumps(config) + ";"),
                         "falso.js", ("medir.js", MEASURE)], width=width)
        page.until("return window.__falso && __falso.vezes('interface_pronta') === 1", 30)
        page.until("return __tempos.length === 1", 30)
        for generation in range(2, repetitions + 2):
            page.js("__falso.estado.playlist_generation = arguments[0]", generation)
            page.until("return __tempos.length === arguments[0]", 30, None, generation)
        rows = page.js("return document.querySelectorAll('#musicas li').length")
        assert rows == SONGS, rows
        times = page.js("return __tempos.slice(1)")
        print("rebuild of %d rows, window %d px wide, WebKitGTK %s" % (
            SONGS, width, page.js("return navigator.userAgent")))
        summary("answer -> list laid out", [t[0] for t in times])
        summary("answer -> next frame painted", [t[1] for t in times])
    finally:
        driver.quit()
        page.stop()
        host.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
