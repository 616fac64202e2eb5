"""The separation queue on the page: a small test graph stands in for the model in the real
back end, as in the back end's own separation tests; the fake back end gives exact statuses and
the clock for the batch button."""

import os
import subprocess
import time

import pytest

import page_rig
from page_rig import wait_for

EN = page_rig.catalogue("en")
MODEL = "htdemucs_6s_fp16weights.onnx"


def with_model(host):
    subprocess.run(["/usr/bin/python3", os.path.join(page_rig.SOURCE, "tests", "support",
                                                     "make_graph.py"),
                    "scale", os.path.join(host.root, "models", MODEL)], check=True)


def add(host, name, seconds):
    path = page_rig.sox_tone(os.path.join(host.root, name + ".wav"), seconds)
    host.ok("add_to_playlist", {"paths": [path]})
    return [i for i in host.ok("playlist")["items"] if i["title"] == name][0]["id"]


def status(running=None, queued=0, queued_ids=(), failed=(), last=None, error=None, fraction=0):
    return {"running": {"song_id": running, "stage": "separating" if running else None,
                        "fraction": fraction, "engine_error": error, "last_finished": last},
            "queued": queued, "queued_ids": list(queued_ids), "failed": list(failed)}


def song(i, title, **extra):
    item = {"id": i, "artist": None, "title": title, "separated": False, "name_inferred": False,
            "duration_seconds": 10, "original_missing": False}
    item.update(extra)
    return item


def marks(page):
    return page.js("return [...document.querySelectorAll('#musicas li')].map(li => {"
                   "const m = li.querySelector('.marca'), a = li.querySelector('.acao');"
                   "return [m.textContent, m.className, m.title, a.hidden ? null : a.textContent,"
                   "a.title]})")


def notice(fake):
    n = fake.notice()
    return n and n[0]


# ---- on the fake back end ----

def test_marks_and_the_queue_line_follow_the_status(fake):
    error = "<b>decode</b> failed"
    fake.open(musicas=[song(1, "Run"), song(2, "Wait"), song(3, "Broke"), song(4, "Ready",
              separated=True), song(5, "Gone", original_missing=True),
              song(6, "Stems only", separated=True, original_missing=True), song(7, "Fresh")],
              respostas={"separation_status": status(1, 3, [2, 7], [
                  {"id": 3, "artist": None, "title": "Broke", "error": error}], fraction=0.426)})
    fake.advance(32)
    assert marks(fake.page) == [
        [EN["separation.running"] + " 43%", "marca fila", "", None, ""],
        [EN["separation.queued"], "marca fila", "", None, ""],
        [EN["separation.failed"], "marca falhou", error, EN["separation.retry_short"],
         EN["separation.retry"] + " — " + error],
        [EN["separation.ready"], "marca pronta", "", None, ""],
        [EN["playlist.file_missing"], "marca sumida", EN["playlist.file_missing_why"], None, ""],
        [EN["playlist.instruments_only"], "marca so-instrumentos",
         EN["playlist.instruments_only_why"], None, ""],
        [EN["separation.queued"], "marca fila", "", None, ""],
    ]
    assert fake.js("return document.querySelectorAll('#musicas b').length") == 0
    assert fake.js("return document.querySelector('li[data-musica=\"5\"]').classList"
                   ".contains('sumida')")
    assert fake.js("return getComputedStyle(document.querySelector('li.sumida .nome'))"
                   ".textDecorationLine") == "line-through"
    assert fake.text("fila") == "Separating 1/3 43%"
    assert not fake.js("return document.getElementById('cancelar-fila').hidden")
    retry = "document.querySelector('li[data-musica=\"3\"] .acao')"
    assert fake.js("return " + retry + ".getAttribute('aria-label')") == (
        EN["separation.retry"] + " — " + error + " — Broke")

    # Retrying queues the song and polls at once.
    polls = fake.sent("separation_status")
    fake.js(retry + ".click()")
    fake.advance(0)
    assert fake.args("enqueue_separation") == [{"id": 3}]
    assert fake.sent("separation_status") == polls + 1

    # The queue line by the status; the next poll comes 1.5 s after the last one ended.
    cases = [
        (status(None, 2, [2, 7]), "2 " + EN["queue.queued"], True),
        (status(None, 0), "", False),
        (status(None, 0, error="no-engine"), EN["error.no_engine"], False),
        (status(None, 0, error="bizarre-code"), EN["error.unexpected"], False),
    ]
    for answer, line, cancel in cases:
        fake.js("__falso.respostas.separation_status = arguments[0]", answer)
        fake.advance(1500, frames=False)
        assert fake.text("fila") == line
        assert fake.js("return document.getElementById('cancelar-fila').hidden") == (not cancel)


def test_a_missing_model_says_how_to_make_it(fake):
    fake.open(respostas={"separation_status": status(None, 0)})
    fake.advance(32)
    assert fake.js("return document.getElementById('fila').title") == ""
    how = EN["error.no_engine"] + ". " + EN["error.no_engine_how"]
    # The notice comes once songs wait for the missing model (not at a start with nothing
    # queued); the line's hover says it all along.
    for answer, shown in [(status(None, 0, error="no-engine"), None),
                          (status(None, 1, [2], error="no-engine"), how),
                          (status(None, 1, [2], error="no-engine"), None)]:
        fake.js("__falso.respostas.separation_status = arguments[0]", answer)
        fake.advance(1500, frames=False)
        assert fake.text("fila") == EN["error.no_engine"]
        assert fake.js("return document.getElementById('fila').title") == EN["error.no_engine_how"]
        assert notice(fake) == shown
        fake.click("aviso")  # read and put away
    fake.js("__falso.respostas.separation_status = arguments[0]", status(None, 1, [2]))
    fake.advance(1500, frames=False)
    assert fake.js("return document.getElementById('fila').title") == ""


def test_the_poll_waits_for_the_previous_one(fake):
    fake.open(segurar=["separation_status"])
    fake.advance(5000, frames=False)
    assert fake.sent("separation_status") == 1
    fake.js("__falso.soltar('separation_status', 0, true)")
    fake.advance(1499, frames=False)
    assert fake.sent("separation_status") == 1
    fake.advance(1, frames=False)
    assert fake.sent("separation_status") == 2
    # A failed poll is shown, and the next one still comes.
    fake.js("__falso.soltar('separation_status', 1, false, 'db-failed')")
    fake.advance(0, frames=False)
    assert fake.notice() == [EN["error.db_failed"], EN["error.see_log"]]
    fake.advance(1500, frames=False)
    assert fake.sent("separation_status") == 3


def test_a_separation_between_two_polls_marks_its_row(fake):
    fake.open(musicas=[song(1, "Um"), song(2, "Dois"), song(3, "Tres")],
              respostas={"separation_status": status(last=None)})
    fake.advance(32)
    mark = "return document.querySelector('li[data-musica=\"%d\"] .marca').textContent"
    assert fake.js(mark % 2) == EN["separation.none"]
    # The second song was queued, separated and finished between this poll and the next: no
    # poll saw it queued or running.
    fake.js("__falso.lista.items[1].separated = true;"
            "__falso.respostas.separation_status = arguments[0]", status(last=2))
    fake.advance(1500, frames=False)
    assert fake.js(mark % 2) == EN["separation.ready"]
    assert fake.js("return document.querySelector('li[data-musica=\"2\"] .acao').hidden")
    # Polls that find nothing new rebuild nothing.
    reads = fake.sent("playlist")
    fake.advance(4500, frames=False)
    assert fake.sent("playlist") == reads


def test_cancel_empties_the_queue(fake):
    fake.open(respostas={"separation_status": status(1, 3, [2, 3]), "cancel_separation": 2})
    fake.advance(32)
    button = "return document.getElementById('cancelar-fila')"
    assert fake.js(button + ".title") == EN["separation.cancel"]
    assert fake.js(button + ".getAttribute('aria-label')") == EN["separation.cancel"]
    fake.js("__falso.respostas.separation_status = arguments[0]", status())
    fake.click("cancelar-fila")
    fake.advance(0, frames=False)
    assert fake.sent("cancel_separation") == 1
    assert notice(fake) == EN["separation.cancelled#other"].replace("{count}", "2")
    assert fake.js(button + ".hidden")


@pytest.mark.parametrize("lengths, expected", [
    ([1000, 1000], EN["separation.batch_cost#other"].format(count=2, minutes=17, mb=247)),
    ([30], EN["separation.batch_cost#one"].format(count=1, minutes=1, mb=4)),
    ([None, 0], EN["separation.batch_unknown#other"].format(count=2)),
    ([2000, None], EN["separation.batch_cost#other"].format(count=2, minutes=17, mb=247)
     + " — " + EN["separation.batch_unknown#one"].format(count=1)),
])
def test_the_batch_estimate(fake, lengths, expected):
    # Separated, queued and running songs are not part of the batch.
    items = [song(10 + i, "S%d" % i, duration_seconds=s) for i, s in enumerate(lengths)]
    items += [song(1, "Done", separated=True, duration_seconds=500),
              song(2, "Waiting", duration_seconds=500), song(3, "Running", duration_seconds=500)]
    fake.open(musicas=items, respostas={"separation_status": status(3, 2, [2]),
                                        "enqueue_all_missing": len(lengths)})
    fake.advance(32)
    button = "return document.getElementById('separar-todas')"
    assert fake.text("separar-todas") == EN["separation.separate_all"]
    assert not fake.js(button + ".hidden")
    fake.click("separar-todas")
    assert notice(fake) == expected
    confirm = EN["separation.batch_confirm#" + ("one" if len(lengths) == 1 else "other")]
    assert fake.text("separar-todas") == confirm.format(count=len(lengths))
    assert fake.js(button + ".classList.contains('armado')")
    # A poll while armed leaves the button alone; 8 s disarm it and empty the notice bar.
    fake.advance(7990, frames=False)
    assert fake.text("separar-todas") == confirm.format(count=len(lengths))
    fake.advance(20, frames=False)
    assert fake.text("separar-todas") == EN["separation.separate_all"]
    assert fake.notice() is None
    assert fake.sent("enqueue_all_missing") == 0
    # Two clicks queue them.
    fake.click("separar-todas")
    fake.advance(2000, frames=False)
    fake.js("__falso.respostas.separation_status = arguments[0]",
            status(3, 2 + len(lengths), [2] + [10 + i for i in range(len(lengths))]))
    fake.click("separar-todas")
    fake.advance(0, frames=False)
    assert fake.sent("enqueue_all_missing") == 1
    queued = EN["separation.batch_queued#" + ("one" if len(lengths) == 1 else "other")]
    assert notice(fake) == queued.format(count=len(lengths))
    # Everything is queued now: nothing is left for the button.
    assert fake.js(button + ".hidden")


def test_an_empty_batch_hides_the_button(fake):
    fake.open(musicas=[song(1, "Done", separated=True)])
    fake.advance(32)
    assert fake.js("return document.getElementById('separar-todas').hidden")


@pytest.mark.parametrize("separated, player_mode, pinned, shown", [
    (False, False, "", EN["intent.mix"]),
    (False, False, "full", EN["mixer.reset"]),
    (False, False, "without:drums", EN["version.without"].format(instrument=EN["instrument.drums"])),
    (False, False, "only:bass", EN["version.only"].format(instrument=EN["instrument.bass"])),
    (False, False, "only:", EN["intent.mix"]),
    (False, True, "", None),
    (True, False, "", None),
])
def test_the_switch_offer(fake, separated, player_mode, pinned, shown):
    fake.open(musicas=[song(1, "Tune <i>x</i>", separated=separated), song(2, "Other")],
              estado={"player_mode": player_mode, "pinned": pinned})
    fake.play_first()
    offer = "return document.getElementById('oferta').hidden"
    assert fake.js(offer)
    fake.js("__falso.respostas.separation_status = arguments[0]", status(running=1))
    fake.advance(1500)
    assert fake.js(offer)
    # The song finished: the list, rebuilt, has its stems.
    fake.js("__falso.lista.items[0].separated = true")
    fake.js("__falso.respostas.separation_status = arguments[0]", status(last=1))
    fake.advance(1500)
    if shown is None:
        assert fake.js(offer)
        return
    assert not fake.js(offer)
    assert fake.text("oferta-texto") == EN["separation.finished_offer"].format(
        title="Tune <i>x</i>", version=shown)
    assert fake.js("return document.querySelectorAll('#oferta i').length") == 0
    # Keeping on answers it for this song: the next polls leave it hidden.
    fake.click("oferta-ficar")
    fake.advance(1500)
    assert fake.js(offer)
    # Another song hides it.
    fake.js("__falso.respostas.separation_status = arguments[0]", status(last=1))
    fake.click_row(2)
    fake.advance(1500)
    assert fake.js(offer)


@pytest.mark.parametrize("then,offered", [
    # The batch moved on and finished another song: the offer stays, and Measure works.
    (status(last=2), True),
    # The song failed: it has no stems to switch to.
    (status(last=1, failed=[{"id": 1, "artist": None, "title": "Tune", "error": "x"}]), False),
])
def test_the_offer_follows_the_list_not_the_last_finished_song(fake, then, offered):
    fake.open(musicas=[song(1, "Tune"), song(2, "Next")])
    fake.play_first()
    fake.js("__falso.respostas.separation_status = arguments[0]", status(running=1, queued=2,
                                                                          queued_ids=[2]))
    fake.advance(1500)
    if offered:
        fake.js("__falso.lista.items[0].separated = true")
    fake.js("__falso.respostas.separation_status = arguments[0]", status(running=2, last=1))
    fake.advance(1500)
    fake.js("__falso.respostas.separation_status = arguments[0]", then)
    fake.advance(3000)
    assert fake.js("return document.getElementById('oferta').hidden") == (not offered)
    hover = fake.js("return document.getElementById('acao-metronomo').title")
    assert hover == EN["tempo.measure_long" if offered else "tempo.needs_instruments"]
    fake.click("acao-metronomo")
    fake.advance(32)
    assert fake.sent("detect_tempo") == (1 if offered else 0)


# ---- on the real back end, with a test graph as the model ----

def test_a_separation_goes_queued_running_ready_and_the_list_rebuilds_once(page, hosts):
    host = hosts()
    first = add(host, "First", 60)
    # Long enough that a poll or two find it running.
    second = add(host, "Second", 90)
    page.open(host, ["espiao.js"])
    page.started()
    # Every mark the second row shows, in order.
    page.js("""
        window.__vistas = [];
        const olhar = () => {
          const m = document.querySelector('li[data-musica="%d"] .marca');
          const texto = m ? m.textContent : null;
          if (texto && window.__vistas[window.__vistas.length - 1] !== texto) __vistas.push(texto);
        };
        new MutationObserver(olhar).observe(document.getElementById('musicas'),
          {subtree: true, childList: true, characterData: true});
        olhar();""" % second)
    page.until("return document.querySelector('li[data-musica=\"%d\"] .acao') !== null" % second)
    with_model(host)
    host.ok("enqueue_separation", {"id": first})
    page.js("document.querySelector('li[data-musica=\"%d\"] .acao').click()" % second)
    page.until("return document.querySelector('li[data-musica=\"%d\"] .marca').textContent"
               " === arguments[0]" % second, 120, "the second song ready", EN["separation.ready"])
    seen = page.js("return __vistas")
    assert seen[0] == EN["separation.none"]
    assert EN["separation.queued"] in seen
    running = [s for s in seen if s.startswith(EN["separation.running"] + " ")]
    assert running and all(s.endswith("%") for s in running)
    assert seen.index(EN["separation.queued"]) < seen.index(running[0])
    assert seen[-1] == EN["separation.ready"]
    # One rebuild when the running song changed, one when the queue ran dry; none while a
    # song ran, none after.
    page.until("return document.getElementById('fila').textContent === ''", 20)
    time.sleep(3.2)
    assert page.js("return __espiao.comandos.filter(c => c === 'playlist').length") == 3
    assert page.js("return document.getElementById('separar-todas').hidden")


def test_switching_to_the_stems_goes_on_where_it_was(page, hosts):
    host = hosts()
    song_id = add(host, "Long", 100)
    host.ok("set_tempo", {"id": song_id, "bpm": 120, "firstBeat": 0})
    host.ok("set_count_in_armed", {"on": True})
    page.open(host, ["espiao.js"])
    page.started()
    page.until("return document.getElementById('titulo').textContent === 'Long'")
    with_model(host)
    page.js("document.querySelector('li[data-musica=\"%d\"] .acao').click()" % song_id)
    page.until("return !document.getElementById('oferta').hidden", 120, "the offer")
    assert page.text("oferta-texto") == EN["separation.finished_offer"].format(
        title="Long", version=EN["intent.mix"])

    host.ok("seek", {"frame": 80 * 44100})
    host.ok("resume")
    page.until("const s = __espiao.respostas.player_state;"
               "return s && s.playing && s.position_seconds >= 80")
    plays = len(page.js("return __espiao.chamadas.filter(c => c.comando === 'play')"))
    before = page.js("return __espiao.respostas.player_state.position") / 44100
    page.click("oferta-trocar")
    page.until("const s = __espiao.respostas.player_state;"
               "return s && s.has_instruments && s.playing", 30, "the switch")
    assert page.js("return document.getElementById('oferta').hidden")
    # The back end goes on from the moment heard: the page moves nothing and starts nothing.
    loads = page.js("return __espiao.chamadas.filter(c => c.comando === 'load_song')"
                    ".map(c => c.args)")
    assert loads[-1]["continuar"] is True
    commands = page.js("return __espiao.comandos")
    after_switch = commands[len(commands) - 1 - commands[::-1].index("load_song"):]
    assert not {"seek", "resume", "play"} & set(after_switch)
    state = host.ok("player_state")
    assert state["has_instruments"] and state["playing"]
    assert not state["countin_running"]
    assert before <= state["position_seconds"] < before + 3
    assert len(page.js("return __espiao.chamadas.filter(c => c.comando === 'play')")) == plays


# Holds the page's queue polls while __fila.segurar is true; __fila.soltar() sends them on.
HOLD_POLLS = ("segurar_fila.js", """
(() => {
  const ponte = window.sonterra;
  const fila = { segurar: false, esperando: [] };
  fila.soltar = () => {
    fila.segurar = false;
    for (const enviar of fila.esperando.splice(0)) enviar();
  };
  window.__fila = fila;
  window.sonterra = {
    invoke(comando, args) {
      if (comando !== "separation_status" || !fila.segurar) return ponte.invoke(comando, args);
      return new Promise((r) => fila.esperando.push(() => r(ponte.invoke(comando, args))));
    },
    listen: (evento, tratador) => ponte.listen(evento, tratador),
  };
})();""")


def test_a_song_separated_while_loaded_gets_its_offer_after_the_batch_moved_on(page, hosts):
    host = hosts()
    loaded = add(host, "Loaded", 90)
    after = add(host, "After", 3)
    page.open(host, [HOLD_POLLS, "espiao.js"])
    page.started()
    page.until("return document.getElementById('titulo').textContent === 'Loaded'")
    with_model(host)
    host.ok("enqueue_separation", {"id": loaded})
    host.ok("enqueue_separation", {"id": after})
    mark = "return document.querySelector('li[data-musica=\"%d\"] .marca').textContent" % loaded
    page.until(mark + ".startsWith(arguments[0])", 60, "the loaded song running",
               EN["separation.running"] + " ")
    # The page looks away until the batch has finished the next song too.
    page.js("__fila.segurar = true")
    wait_for(lambda: host.ok("separation_status")["running"]["last_finished"] == after, 120,
             what="the batch to finish the next song")
    page.js("__fila.soltar()")
    page.until("return !document.getElementById('oferta').hidden", 15, "the offer")
    assert page.js(mark) == EN["separation.ready"]
    assert page.js("return document.getElementById('acao-metronomo').title") \
        == EN["tempo.measure_long"]
    page.js("document.getElementById('acao-metronomo').click()")
    page.until("return __espiao.comandos.includes('detect_tempo')", 10, "the measurement")
    page.until("return document.getElementById('acao-metronomo').textContent !== '…'", 30,
               "the measurement to end")
    assert page.js("return document.getElementById('aviso').textContent") \
        != EN["tempo.needs_instruments"]


def test_without_a_model_the_queue_line_says_so(page, hosts):
    host = hosts()
    song_id = add(host, "Lonely", 2)
    page.open(host, ["espiao.js"])
    page.started()
    page.until("return document.querySelector('li[data-musica=\"%d\"] .acao') !== null" % song_id)
    page.js("document.querySelector('li[data-musica=\"%d\"] .acao').click()" % song_id)
    page.until("return document.querySelector('li[data-musica=\"%d\"] .marca').textContent"
               " === arguments[0]" % song_id, 15, "the song queued", EN["separation.queued"])
    # The engine error comes before the count of songs waiting.
    assert page.text("fila") == EN["error.no_engine"]
    assert not page.js("return document.getElementById('cancelar-fila').hidden")
