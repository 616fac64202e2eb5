#!/usr/bin/python3
"""Rebuilding a 2,000-song list in WebKitGTK: the time from the playlist answer to the rows in
sight laid out, to the first task after the next frame (the list's next step of rows may run
ahead of it), and to the last of the 2,000 rows laid out; for a list whose every row changes
(reversed) and for a list filled from empty. The page runs on the fake back end of the page
tests (real timers and animation frames), its files served by the headless host.

    tests/support/run-under-xvfb bench/page_playlist_bench.py HOST_EXE [REPETITIONS] [WIDTH]
"""

import json
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ui"))
os.environ["SONTERRA_HOST_EXE"] = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""

import page_rig  # noqa: E402

SONGS = 2000

# Stamps the playlist answer as it reaches the page, then the list laid out (read in the
# mutation callback that follows the rebuild) and the next frame painted.
MEASURE = """
(() => {
  const ponte = window.sonterra;
  window.__tempos = [];
  window.__medir = false;
  let resposta = 0;
  let inicio = 0;
  let primeira = null;
  window.sonterra = {
    invoke(comando, args) {
      const p = ponte.invoke(comando, args);
      if (comando !== "playlist" || !window.__medir) return p;
      window.__medir = false;
      return p.then((v) => { resposta = performance.now(); return v; });
    },
    listen: (e, h) => ponte.listen(e, h),
  };
  window.addEventListener("DOMContentLoaded", () => {
    const lista = document.getElementById("musicas");
    new MutationObserver(() => {
      if (resposta) {
        inicio = resposta;
        resposta = 0;
        void lista.getBoundingClientRect().height;
        const disposta = performance.now() - inicio;
        primeira = { disposta, pintada: null };
        const medida = primeira;
        requestAnimationFrame(() => {
          const canal = new MessageChannel();
          canal.port1.onmessage = () => { medida.pintada = performance.now() - inicio; };
          canal.port2.postMessage(0);
        });
      }
      if (primeira && lista.children.length === %d) {
        void lista.getBoundingClientRect().height;
        const medida = primeira;
        medida.todas = performance.now() - inicio;
        primeira = null;
        const esperar = () => medida.pintada === null ? setTimeout(esperar, 5)
          : __tempos.push([medida.disposta, medida.pintada, medida.todas]);
        esperar();
      }
    }).observe(lista, { childList: true, subtree: true, characterData: true, attributes: true });
  });
})();
""" % SONGS


class NoSink:
    def environment(self):
        return {}


def summary(name, values):
    values = sorted(values)
    print("%-56s min %7.2f  median %7.2f  max %7.2f ms  (n=%d)" % (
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
        page.until("return document.querySelectorAll('#musicas li').length === %d" % SONGS, 30)
        generation = [1]

        def rebuild(change, measured=True):
            """Changes the fake's list, bumps its generation and waits for the measured rebuild."""
            count = page.js("return __tempos.length")
            generation[0] += 1
            page.js("window.__medir = arguments[1];" + change +
                    "; __falso.estado.playlist_generation = arguments[0]", generation[0], measured)
            if measured:
                page.until("return __tempos.length === arguments[0]", 120, None, count + 1)
                return page.js("return __tempos[__tempos.length - 1]")
            page.until("return __falso.vezes('playlist') >= 1 && "
                       "document.querySelectorAll('#musicas li').length === 0", 60)
            return None

        print("rebuild of %d rows, window %d px wide, WebKitGTK %s" % (
            SONGS, width, page.js("return navigator.userAgent")))
        # Every row keeps its place but shows another song: each row written again.
        reordered = [rebuild("__falso.lista.items.reverse()") for _ in range(repetitions)]
        # From an empty list: every row built.
        filled = []
        for _ in range(repetitions):
            rebuild("window.__todas = window.__todas || __falso.lista.items; __falso.lista.items = []",
                    measured=False)
            filled.append(rebuild("__falso.lista.items = __todas"))
        for name, times in (("reversed list", reordered), ("empty list filled", filled)):
            summary(name + ": answer -> rows in sight laid out", [t[0] for t in times])
            summary(name + ": answer -> task after the next frame", [t[1] for t in times])
            summary(name + ": answer -> all rows laid out", [t[2] for t in times])
    finally:
        driver.quit()
        page.stop()
        host.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
