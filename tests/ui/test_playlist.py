"""The playlist panel: the real back end in the headless host for what the list becomes, the
fake back end where the order of answers or the clock matters."""

import os
import sqlite3

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import page_rig
from page_rig import wait_for

EN = page_rig.catalogue("en")


def songs(folder, *names, seconds=3):
    return [page_rig.sox_tone(os.path.join(folder, name + ".wav"), seconds, 330 + 110 * i)
            for i, name in enumerate(names)]


def calls(page, command):
    return page.js("return __espiao.chamadas.filter(c => c.comando === arguments[0])"
                   ".map(c => c.args)", command)


def notice(page):
    return page.js("const a = document.getElementById('aviso');"
                   "return a.hidden ? null : a.firstChild.textContent")


def row_titles(page):
    return page.js("return [...document.querySelectorAll('#musicas li .nome')]"
                   ".map(n => n.textContent)")


def titles(host):
    return [item["title"] for item in host.ok("playlist")["items"]]


def fake_song(i):
    return {"id": i, "artist": "Band", "title": "Song %d" % i, "separated": False,
            "name_inferred": False, "duration_seconds": 10, "original_missing": False}


def open_page(page, host):
    page.open(host, ["espiao.js"])
    page.started()


def menu(page, item=None):
    if page.js("return document.getElementById('acoes-lista').hidden"):
        page.click("menu-lista")
    if item:
        page.click(item)


def type_into(page, element_id, text, *end):
    field = page.driver.find_element("id", element_id)
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.BACKSPACE, text, *end)


# ---- on the fake back end ----

# An unsaved list goes by the name the back end gives it; the folder last opened is not its
# name, since files from outside or an imported list may have filled it since.
@pytest.mark.parametrize("lista, shown, unsaved", [
    ({"name": "Music", "folder": "/home/ana/Music", "items": None}, "Music* ▾", True),
    ({"name": "New Song", "folder": "/home/ana/Music", "items": None}, "New Song* ▾", True),
    ({"name": None, "folder": "/home/ana/Music", "items": None},
     EN["playlist.untitled"] + "* ▾", True),
    ({"saved": True, "name": "Gig <b>night</b>", "folder": "/x/Music", "items": None},
     "Gig <b>night</b> ▾", False),
    ({"name": "Music", "folder": "/x/Music", "items": []}, EN["playlist.new"] + " ▾", False),
])
def test_the_menu_button_names_the_list(fake, lista, shown, unsaved):
    fake.open()
    fake.advance(32)
    fake.js("Object.assign(__falso.lista, arguments[0]);"
            "if (arguments[0].items === null) __falso.lista.items = [__falso.musica(9, 'Nove')];"
            "__falso.estado.playlist_generation = 2", lista)
    fake.advance(32)
    assert fake.text("menu-lista") == shown
    hover = EN["playlist.actions"] + (" · " + EN["playlist.unsaved"] if unsaved else "")
    assert fake.js("return document.getElementById('menu-lista').title") == hover
    # The name is text: whatever elements the button holds are its own two parts.
    assert fake.js("return [...document.querySelectorAll('#menu-lista *')]"
                   ".every(e => e.tagName === 'SPAN' && e.children.length === 0)")
    assert fake.js("return document.querySelectorAll('#menu-lista *').length") <= 2


# The end of a name too long for the button: the star and the triangle stay in sight.
@pytest.mark.parametrize("width", [520, 1280])
def test_a_long_list_name_keeps_its_star_and_triangle(fake, width):
    # A queue line beside it, as long as it gets.
    fake.open(width=width, respostas={"separation_status": {
        "running": {"song_id": None, "stage": None, "fraction": 0, "engine_error": "no-engine",
                    "last_finished": None}, "queued": 0, "queued_ids": [], "failed": []}})
    fake.advance(32)
    assert fake.text("fila") == EN["error.no_engine"]
    fake.js("__falso.lista.name = 'A folder with a very long name '.repeat(4);"
            "__falso.estado.playlist_generation = 2")
    fake.advance(32)
    assert fake.text("menu-lista").endswith("* ▾")
    # Where each of the last three characters is drawn, against the box the button shows.
    drawn = fake.js("""
        const menu = document.getElementById('menu-lista');
        const box = menu.getBoundingClientRect();
        const walker = document.createTreeWalker(menu, NodeFilter.SHOW_TEXT);
        const spots = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = 0; i < node.length; i++) spots.push([node, i]);
        }
        return spots.slice(-3).map(([node, i]) => {
          const r = document.createRange();
          r.setStart(node, i);
          r.setEnd(node, i + 1);
          const c = r.getBoundingClientRect();
          // A character the ellipsis cut away has no width.
          const inside = c.left >= box.left - 0.5 && c.right <= box.right + 0.5;
          return [node.data[i], c.width > 0 && inside];
        });""")
    assert drawn == [["*", True], [" ", True], ["▾", True]]
    assert fake.js("return document.getElementById('menu-lista').getBoundingClientRect().width") \
        <= 260.5
    # Nothing is drawn over them.
    assert fake.js("return document.getElementById('menu-lista').getBoundingClientRect().right"
                   " <= document.getElementById('fila').getBoundingClientRect().left")


# Files handed over from outside may join a list that held songs already: the page plays the
# first of them where it stands, and the list's first row only when the song named is not there.
@pytest.mark.parametrize("asked, played", [(3, 3), (99, 1), (None, 1)])
def test_autoplay_plays_the_song_the_back_end_names(fake, asked, played):
    fake.open()
    fake.advance(32)
    assert [a["id"] for a in fake.args("load_song")] == [1]  # opened at start, not played
    assert fake.sent("play") == 0
    fake.js("Object.assign(__falso.lista, {autoplay: true, autoplay_song: arguments[0]});"
            "__falso.estado.playlist_generation = 2", asked)
    fake.advance(64)
    assert [a["id"] for a in fake.args("load_song")] == [1, played]
    assert fake.sent("play") == 1


def test_only_the_newest_rebuild_paints(fake):
    fake.open()
    fake.advance(32)
    fake.js("__falso.segurar('playlist')")
    lists = [[fake.js("return __falso.musica(7, 'Older')")],
             [fake.js("return __falso.musica(8, 'Newer')")]]
    for generation in (2, 3):
        fake.set_state(playlist_generation=generation)
        fake.advance(16)
    assert fake.js("return __falso.esperando.playlist.length") == 2
    newest = {"saved": False, "name": None, "folder": None, "items": lists[1], "autoplay": False}
    older = dict(newest, items=lists[0])
    fake.js("__falso.soltar('playlist', 1, true, arguments[0])", newest)
    fake.advance(0)
    fake.js("__falso.soltar('playlist', 0, true, arguments[0])", older)
    fake.advance(0)
    assert row_titles(fake.page) == ["Newer"]
    assert fake.text("contagem") == "1"


def test_a_change_during_start_up_is_drawn(fake):
    # The first list read is on its way when the list changes in the back end; its answer is
    # the list as it was.
    fake.open(started=False, segurar=["playlist"])
    assert fake.js("return __falso.esperando.playlist.length") == 1
    before = fake.js("return JSON.parse(JSON.stringify(__falso.lista))")
    fake.js("__falso.lista.items = [1, 2, 3, 4, 5, 6].map(i => __falso.musica(i, 'S' + i));"
            "__falso.estado.playlist_generation = 2;"
            "__falso.seguros.delete('playlist')")
    fake.js("__falso.soltar('playlist', 0, true, arguments[0])", before)
    fake.advance(100)
    assert fake.sent("interface_pronta") == 1
    assert row_titles(fake.page) == ["S1", "S2", "S3", "S4", "S5", "S6"]
    assert fake.text("contagem") == "6"


@pytest.mark.parametrize("how", ["remove", "close list"])
def test_letting_go_of_the_loading_song_plays_nothing(fake, how):
    fake.open()
    fake.advance(32)
    fake.js("__falso.segurar('load_song')")
    fake.click_row(2)
    fake.advance(0)
    if how == "remove":
        fake.js("document.querySelector('li[data-musica=\"2\"] .remover').click()")
    else:
        menu(fake)
        fake.click("fechar-lista")
        fake.click("fechar-lista")
    fake.advance(0)
    # The load's answer comes after all: it is dropped.
    fake.js("__falso.soltar('load_song', 0, true)")
    fake.advance(100)
    assert fake.sent("play") == 0
    assert fake.sent("close_song") == 1
    assert fake.text("titulo") == ""
    assert fake.js("return document.querySelectorAll('.progresso.visivel').length") == 0
    if how == "remove":
        assert fake.args("remove_from_playlist") == [{"song": 2}]
        assert row_titles(fake.page) == ["Um", "Tres"]
    else:
        assert fake.sent("close_playlist") == 1


def test_drop_feedback_and_duplicates(fake):
    fake.open()
    fake.advance(32)
    has = "return document.getElementById('app').classList.contains(arguments[0])"
    fake.js("__falso.emitir('arrastando', true)")
    assert fake.js(has, "recebendo")
    assert fake.js("return getComputedStyle(document.querySelector('#musicas li')).opacity") == "0.6"
    fake.js("__falso.emitir('arrastando', false); __falso.emitir('soltando', true)")
    assert not fake.js(has, "recebendo")
    assert fake.js(has, "recebendo-arquivos")
    spinner = "return getComputedStyle(document.querySelector('.cabeca-biblioteca'), '::after')"
    assert fake.js(spinner + ".animationName") == "girar"
    assert fake.js(spinner + ".width") == "12px"
    fake.js("__falso.emitir('soltando', false); __falso.emitir('soltou', {added: 0, duplicates: 0})")
    assert not fake.js(has, "recebendo-arquivos")
    assert fake.notice() is None
    fake.js("__falso.emitir('soltou', {added: 1, duplicates: 2})")
    assert fake.notice()[0] == EN["playlist.already_in#other"].replace("{count}", "2")


def test_a_failed_clear_shows_the_catalogue_text(fake):
    fake.open(falhar={"clear_playlist": "db-failed"})
    fake.advance(32)
    menu(fake)
    fake.click("limpar-lista")
    fake.click("limpar-lista")
    fake.advance(0)
    assert fake.notice() == [EN["error.db_failed"], EN["error.see_log"]]
    assert len(row_titles(fake.page)) == 3


def test_renaming_keeps_the_box_open_until_it_succeeds(fake):
    fake.open(falhar={"rename_song": "needs-a-name"},
              musicas=[{"id": 1, "artist": None, "title": "track01", "separated": False,
                        "name_inferred": True, "duration_seconds": 10, "original_missing": False}])
    fake.advance(32)
    pencil = "document.querySelector('li[data-musica=\"1\"] .renomear')"
    assert fake.js("return " + pencil + ".title") == (
        EN["playlist.rename"] + " — " + EN["playlist.rename_why"])
    assert fake.js("return " + pencil + ".getAttribute('aria-label')") == (
        EN["playlist.rename"] + " — track01")
    fake.js(pencil + ".click()")
    box_open = "return !document.getElementById('renomear-musica').hidden"
    assert fake.js(box_open)
    assert fake.js("return document.activeElement.id") == "renome-titulo"
    assert fake.js("const f = document.activeElement;"
                   "return [f.selectionStart, f.selectionEnd]") == [0, len("track01")]
    assert fake.js("return document.getElementById('renome-artista').placeholder") == (
        EN["playlist.rename_artist"])
    # A blank title sends nothing.
    fake.js("document.getElementById('renome-titulo').value = '   '")
    fake.click("renome-ok")
    fake.advance(0)
    assert fake.sent("rename_song") == 0
    # A failure is shown, and the box stays with its title selected.
    fake.js("document.getElementById('renome-titulo').value = 'Song';"
            "document.getElementById('renome-artista').value = '  '")
    fake.click("renome-ok")
    fake.advance(0)
    assert fake.args("rename_song") == [{"id": 1, "artist": None, "title": "Song"}]
    assert fake.notice()[0] == EN["error.needs_a_name"]
    assert fake.js(box_open)
    assert fake.js("return document.activeElement.id") == "renome-titulo"
    # Escape closes the box, the top layer, and nothing else.
    ActionChains(fake.page.driver).send_keys(Keys.ESCAPE).perform()
    assert not fake.js(box_open)


# The list from the keyboard: the focus moves between rows and the list follows it, so that
# Enter acts only on a row in sight; one out of sight comes back into sight instead.
@pytest.mark.parametrize("width", [520, 1280])
def test_the_keys_move_the_focus_through_the_list_in_sight(fake, width):
    fake.open(width=width, height=820, musicas=[fake_song(i) for i in range(1, 41)])
    fake.advance(32)
    focused = """
        const e = document.activeElement, li = e.closest('#musicas > li');
        if (!li || !e.matches('button.linha')) return null;
        const lista = document.getElementById('musicas'), caixa = lista.getBoundingClientRect();
        const topo = Math.max(caixa.top + lista.clientTop, 0);
        const fundo = Math.min(caixa.top + lista.clientTop + lista.clientHeight, innerHeight);
        const r = li.getBoundingClientRect();
        return [Number(li.dataset.musica), r.top >= topo - 0.5 && r.bottom <= fundo + 0.5];"""
    keys = lambda *k: ActionChains(fake.page.driver).send_keys(*k).perform()
    fake.js("document.querySelector('button.linha[data-musica=\"1\"]').focus()")
    keys(Keys.ARROW_DOWN)
    assert fake.js(focused) == [2, True]
    keys(Keys.ARROW_UP, Keys.ARROW_UP)
    assert fake.js(focused) == [1, True]
    # A page down: first to the last row in sight, then a page further, the list following.
    keys(Keys.PAGE_DOWN)
    last_in_sight, seen = fake.js(focused)
    assert seen and 4 < last_in_sight < 40
    keys(Keys.PAGE_DOWN)
    assert fake.js(focused) == [2 * last_in_sight - 1, True]
    keys(Keys.PAGE_UP)
    further, seen = fake.js(focused)
    assert seen and further < 2 * last_in_sight - 1
    keys(Keys.END)
    assert fake.js(focused) == [40, True]
    keys(Keys.HOME)
    assert fake.js(focused) == [1, True]
    # Home moved the focus; it did not restart the song, as it does elsewhere.
    assert fake.sent("back_to_zero") == 0
    keys(Keys.ARROW_DOWN, Keys.ENTER)
    fake.advance(32)
    assert fake.args("load_song")[-1]["id"] == 2
    loads = fake.sent("load_song")
    # Scrolled away (the wheel, the scrollbar), the focused row is out of sight: Enter brings it
    # back into sight and opens nothing.
    fake.js("document.getElementById('musicas').scrollTop = 1e6")
    assert fake.js(focused) == [2, False]
    keys(Keys.ENTER)
    fake.advance(32)
    assert fake.sent("load_song") == loads
    assert fake.js(focused) == [2, True]
    keys(Keys.ENTER)
    fake.advance(32)
    assert fake.sent("load_song") == loads + 1
    # Away from the list, Home restarts the song.
    fake.js("document.activeElement.blur()")
    keys(Keys.HOME)
    fake.advance(0)
    assert fake.sent("back_to_zero") == 1


# ---- on the real back end ----

def test_starting_empty_then_adding_opens_the_first_playable_song_stopped(page, hosts):
    host = hosts()
    # A saved list whose first song is gone from the disk; the page starts on a new, empty one.
    host.ok("add_to_playlist", {"paths": songs(host.root, "Gone", "First", "Second")})
    host.ok("save_playlist", {"name": "Rehearsal"})
    os.remove(os.path.join(host.root, "Gone.wav"))
    host.ok("close_playlist")
    open_page(page, host)
    assert page.js("return document.getElementById('musicas').hidden")
    # The frame loop has seen the list's generation once: what follows is a change.
    page.until("return !!__espiao.respostas.player_state")
    ((saved, _),) = host.ok("saved_playlists")
    host.ok("open_saved_playlist", {"id": saved})
    page.until("return document.querySelectorAll('#musicas li').length === 3")
    page.until("return document.getElementById('titulo').textContent === 'First'")
    wait_for(lambda: host.ok("player_state")["loaded"], what="the song loaded")
    assert calls(page, "play") == []
    # Another length, or the fingerprint would take it for the missing file moved.
    (later,) = songs(host.root, "Later", seconds=4)
    host.ok("add_to_playlist", {"paths": [later]})
    page.until("return document.querySelectorAll('#musicas li').length === 4")
    assert len(calls(page, "load_song")) == 1
    assert page.text("titulo") == "First"
    assert not state_playing(host)


def state_playing(host):
    return host.ok("player_state")["playing"]


def held_drag(page, song_id, dy):
    """Presses on the row's name and moves by dy px, in steps of at most 4 px; the button stays
    down."""
    row = page.driver.find_element("css selector", 'button.linha[data-musica="%d"]' % song_id)
    chain = ActionChains(page.driver).click_and_hold(row)
    left = dy
    while left:
        step = max(-4, min(4, left))
        chain.move_by_offset(0, step)
        left -= step
    chain.perform()


def drag(page, song_id, dy):
    """held_drag, then lets go."""
    held_drag(page, song_id, dy)
    ActionChains(page.driver).release().perform()


def test_a_short_drag_opens_and_a_longer_one_moves(page, hosts):
    host = hosts()
    host.ok("add_to_playlist", {"paths": songs(host.root, "A", "B", "C", seconds=60)})
    open_page(page, host)
    page.until("return document.getElementById('titulo').textContent === 'A'")
    ids = [item["id"] for item in host.ok("playlist")["items"]]
    drag(page, ids[1], 5)
    page.until("return document.getElementById('titulo').textContent === 'B'")
    assert calls(page, "move_in_playlist") == []
    assert titles(host) == ["A", "B", "C"]

    height = page.js("return document.querySelector('#musicas li').getBoundingClientRect().height")
    # From the middle of C into the first row: C goes first.
    drag(page, ids[2], -int(height * 2))
    wait_for(lambda: titles(host) == ["C", "A", "B"], what="the move")
    assert calls(page, "move_in_playlist") == [{"song": ids[2], "to": 0}]
    # The page's own rebuild, then the frame loop's for the new generation.
    page.until("return __espiao.comandos.filter(c => c === 'playlist').length === 3")
    page.until("return [...document.querySelectorAll('#musicas li .nome')].map(n => n.textContent)"
               ".join() === 'C,A,B'")
    assert page.js("return document.querySelectorAll('.arrastando, .alvo').length") == 0
    # Dropping a row back on itself moves nothing.
    drag(page, ids[0], 8)
    assert len(calls(page, "move_in_playlist")) == 1
    assert page.text("titulo") == "B"


# The target row and the side of it where the amber line is drawn: "top" or "bottom".
LINE = """const t = document.querySelector('#musicas li.alvo');
    if (!t) return null;
    const shadow = getComputedStyle(t).boxShadow;
    const amber = shadow.split(/,(?![^(]*\\))/).find(s => s.includes('rgb(242, 169, 59)'));
    if (!amber) return [Number(t.dataset.musica), null];
    const y = Number(amber.replace(/rgba?\\([^)]*\\)/, '').trim().split(/\\s+/)[1]
      .replace('px', ''));
    return [Number(t.dataset.musica), y > 0 ? 'top' : y < 0 ? 'bottom' : null];"""


def test_a_dragged_song_lands_where_the_line_says(page, hosts):
    host = hosts()
    host.ok("add_to_playlist", {"paths": songs(host.root, "A", "B", "C", "D", seconds=60)})
    open_page(page, host)
    page.until("return document.getElementById('titulo').textContent === 'A'")
    ids = {item["title"]: item["id"] for item in host.ok("playlist")["items"]}
    height = page.js("return document.querySelector('#musicas li').getBoundingClientRect().height")
    moves = 0
    # (song dragged, rows moved): down by one and by two rows, up by two.
    for title, rows in [("A", 1), ("A", 2), ("D", -2)]:
        order = titles(host)
        held_drag(page, ids[title], int(height * rows))
        target, side = page.js(LINE)
        ActionChains(page.driver).release().perform()
        moves += 1
        wait_for(lambda: len(calls(page, "move_in_playlist")) == moves, what="the move")
        wait_for(lambda: titles(host) != order, what="the new order")
        now = titles(host)
        by_id = {v: k for k, v in ids.items()}
        at = now.index(by_id[target])
        assert side in ("top", "bottom")
        neighbour = now[at - 1] if side == "top" else now[at + 1]
        assert neighbour == title, (title, rows, side, now)
        page.until("return [...document.querySelectorAll('#musicas li .nome')]"
                   ".map(n => n.textContent).join() === arguments[0]", 15, "the rebuilt list",
                   ",".join(now))


def test_dragging_near_an_edge_scrolls_the_list(fake):
    fake.open(musicas=[{"id": i, "artist": None, "title": "Song %d" % i, "separated": False,
                        "name_inferred": False, "duration_seconds": 10,
                        "original_missing": False} for i in range(1, 121)])
    fake.advance(200)
    page = fake.page
    fake.js("document.addEventListener('pointermove', e => { window.__y = e.clientY }, true)")
    top, bottom, row = fake.js(
        "const r = document.getElementById('musicas').getBoundingClientRect();"
        "return [r.top, r.bottom, document.querySelector('#musicas li').offsetHeight]")
    shown = int((bottom - top) // row)
    scroll = "return document.getElementById('musicas').scrollTop"

    def hold_at(y):
        ActionChains(page.driver).move_by_offset(0, int(round(y - fake.js("return __y"))))\
            .perform()

    held_drag(page, 2, 8)
    # Held a few pixels inside the bottom edge, the list scrolls while the pointer rests.
    hold_at(bottom - 4)
    fake.advance(2000)
    down = fake.js(scroll)
    assert down > 20 * row
    target, _ = fake.js(LINE)
    assert target > shown + 20
    # Held near the top edge it scrolls back.
    hold_at(top + 4)
    fake.advance(500)
    assert fake.js(scroll) < down - 5 * row
    target, _ = fake.js(LINE)
    ActionChains(page.driver).release().perform()
    fake.advance(32)
    (move,) = fake.args("move_in_playlist")
    assert move["song"] == 2
    positions = fake.js("return Object.fromEntries([...document.querySelectorAll('#musicas li')]"
                        ".map(li => [li.dataset.musica, Number(li.dataset.posicao)]))")
    assert move["to"] == positions[str(target)]
    # Nothing scrolls once it is let go.
    after = fake.js(scroll)
    fake.advance(500)
    assert fake.js(scroll) == after


def test_adding_files_already_in_the_list_says_how_many(page, hosts):
    host = hosts()
    one, two, three = songs(host.root, "One", "Two", "Three")
    host.ok("add_to_playlist", {"paths": [one, two]})
    open_page(page, host)
    host.post("/test/dialogs", {"pick_files": [one, two, three]})
    menu(page, "adicionar-musica")
    page.until("return document.querySelectorAll('#musicas li').length === 3")
    wait_for(lambda: notice(page), what="the notice")
    assert notice(page) == EN["playlist.already_in#other"].replace("{count}", "2")
    assert page.js("return document.getElementById('acoes-lista').hidden")


# library.db put back from a backup while the program runs: the first write finds it, the page
# says so, and the file put in its place is left as it was.
def test_a_library_file_replaced_under_the_program_is_told_and_left_alone(page, hosts):
    host = hosts()
    host.ok("add_to_playlist", {"paths": songs(host.root, "One")})
    open_page(page, host)
    page.until("return document.querySelectorAll('#musicas li').length === 1")
    backup = host.path("backup.db")
    with sqlite3.connect(backup) as kept:
        kept.execute("CREATE TABLE kept (what TEXT)")
        kept.execute("INSERT INTO kept VALUES ('restored')")
    kept.close()
    with open(backup, "rb") as f:
        restored = f.read()
    os.rename(backup, os.path.join(host.data, "library.db"))
    assert notice(page) is None

    assert host.call("save_playlist", {"name": "Gig"}) == {"err": "db-failed"}
    wait_for(lambda: notice(page) == EN["library.replaced"], what="the notice")
    assert page.js("return document.getElementById('aviso').title") == EN["library.replaced_why"]
    with open(os.path.join(host.data, "library.db"), "rb") as f:
        assert f.read() == restored
    assert "nothing more is written to it" in host.crash_log()


def test_removing_says_what_became_of_the_queue(page, hosts):
    host = hosts()
    host.ok("add_to_playlist", {"paths": songs(host.root, "Keep", "Queued")})
    open_page(page, host)
    queued = host.ok("playlist")["items"][1]["id"]
    # Its load has ended (which empties the notice bar).
    page.until("return __espiao.respostas.load_song !== undefined")
    # No model in the host's folder: the song stays queued until it is taken away.
    host.ok("enqueue_separation", {"id": queued})
    page.js("document.querySelector('li[data-musica=\"%d\"] .remover').click()" % queued)
    wait_for(lambda: titles(host) == ["Keep"], what="the removal")
    wait_for(lambda: notice(page) == EN["separation.dequeued"], what="the dequeued notice")
    assert page.text("titulo") == "Keep"
    assert calls(page, "close_song") == []


def test_saved_lists_are_named_opened_and_deleted(page, hosts, tmp_path):
    host = hosts()
    host.ok("add_to_playlist", {"paths": songs(host.root, "Song")})
    open_page(page, host)
    page.until("return document.querySelectorAll('#musicas li').length === 1")

    # Naming the list saves it under the name typed.
    menu(page, "salvar-playlist")
    assert not page.js("return document.getElementById('nomear-lista').hidden")
    assert page.js("return document.activeElement.id") == "nome-lista"
    assert page.js("return document.getElementById('nome-lista').maxLength") == 80
    name = "<i>Gig</i> & co"
    type_into(page, "nome-lista", name, Keys.ENTER)
    page.until("return document.getElementById('nomear-lista').hidden")
    page.until("return document.getElementById('menu-lista').textContent === arguments[0]", 15,
               "the saved name", name + " ▾")

    # A second list cannot take a name already used: the notice says so, the box stays, its
    # field selected.
    menu(page, "fechar-lista")
    page.until("return document.getElementById('menu-lista').textContent === arguments[0]", 15,
               "a new list", EN["playlist.new"] + " ▾")
    host.ok("add_to_playlist", {"paths": songs(host.root, "Other")})
    page.until("return document.querySelectorAll('#musicas li').length === 1")
    menu(page, "salvar-playlist")
    assert page.js("return document.getElementById('nome-lista').value") == ""
    type_into(page, "nome-lista", name)
    page.click("nome-ok")
    wait_for(lambda: notice(page) is not None, what="the failure")
    assert notice(page) == EN["error.name_taken"]
    # The log has nothing to add to that: the notice's hover does not send the user there.
    assert page.js("return document.getElementById('aviso').title") == ""
    assert not page.js("return document.getElementById('nomear-lista').hidden")
    assert page.js("const f = document.activeElement;"
                   "return [f.id, f.selectionStart, f.selectionEnd]") == ["nome-lista", 0, len(name)]
    page.click("nome-cancela")
    assert page.js("return document.getElementById('nomear-lista').hidden")

    # The saved lists, their names as text.
    menu(page, "abrir-lista")
    page.until("return !document.getElementById('acoes-salvas').hidden")
    assert page.js("return document.getElementById('acoes-principais').hidden")
    assert page.js("return [...document.querySelectorAll('#acoes-salvas .abrir-salva')]"
                   ".map(b => b.textContent)") == [name]
    assert page.js("return document.querySelectorAll('#acoes-salvas i').length") == 0
    delete = "document.querySelector('#acoes-salvas .apagar-lista')"
    assert page.js("return " + delete + ".title") == EN["playlist.delete"].replace("{name}", name)
    assert page.text("acoes-salvas").endswith("\u25C2 " + EN["playlist.back"])
    # Back shows the main group; the popup stays open.
    page.js("document.querySelector('#acoes-salvas .voltar').click()")
    assert not page.js("return document.getElementById('acoes-principais').hidden")
    assert not page.js("return document.getElementById('acoes-lista').hidden")

    # Opening it.
    page.click("abrir-lista")
    page.until("return !document.getElementById('acoes-salvas').hidden")
    page.js("document.querySelector('#acoes-salvas .abrir-salva').click()")
    page.until("return document.getElementById('menu-lista').textContent === arguments[0]", 15,
               "the saved list", name + " ▾")
    assert page.js("return document.getElementById('acoes-lista').hidden")
    assert row_titles(page) == ["Song"]

    # Deleting takes two clicks; the popup stays open between them.
    menu(page, "abrir-lista")
    page.until("return !document.getElementById('acoes-salvas').hidden")
    page.js(delete + ".click()")
    assert page.js("return " + delete + ".textContent") == EN["playlist.delete_arm"]
    assert page.js("return " + delete + ".title") == (
        EN["playlist.delete_confirm"].replace("{name}", name))
    assert host.ok("saved_playlists") != []
    page.js(delete + ".click()")
    wait_for(lambda: host.ok("saved_playlists") == [], what="the deletion")
    wait_for(lambda: notice(page) == EN["playlist.deleted"].replace("{name}", name),
             what="the deleted notice")
    page.until("return document.querySelector('#acoes-salvas .sem-salvas') !== null")
    assert page.text("acoes-salvas").startswith(EN["playlist.no_saved"])


def test_renaming_the_loaded_song_changes_the_display(page, hosts):
    host = hosts()
    host.ok("add_to_playlist", {"paths": songs(host.root, "Artist - Old")})
    open_page(page, host)
    page.until("return document.getElementById('titulo').textContent === 'Old'")
    song = host.ok("playlist")["items"][0]["id"]
    page.js("document.querySelector('li[data-musica=\"%d\"] .renomear').click()" % song)
    assert page.js("return document.getElementById('renome-artista').value") == "Artist"
    type_into(page, "renome-titulo", "  <b>New</b> ")
    type_into(page, "renome-artista", "", Keys.ENTER)
    page.until("return document.getElementById('renomear-musica').hidden")
    item = host.ok("playlist")["items"][0]
    assert (item["artist"], item["title"]) == (None, "<b>New</b>")
    page.until("return document.getElementById('titulo').textContent === '<b>New</b>'")
    assert page.text("artista") == ""
    assert row_titles(page) == ["<b>New</b>"]
    assert page.js("return document.querySelectorAll('#musicas b, #titulo b').length") == 0
    assert notice(page) == EN["playlist.renamed"].replace("{name}", "<b>New</b>")


# The back end found library.db replaced under it and writes nothing more there: the page says
# so once, in the interface's language, with the reason as hover text.
@pytest.mark.parametrize("tag", ["en", "de"])
def test_a_replaced_library_file_is_told_once(fake, tag):
    texts = page_rig.catalogue(tag)
    fake.open(textos=texts, idioma=tag)
    fake.advance(32)
    assert fake.notice() is None
    fake.set_state(library_replaced=True)
    fake.advance(32)
    assert fake.notice() == [texts["library.replaced"], texts["library.replaced_why"]]
    fake.click("aviso")
    fake.advance(64)
    assert fake.notice() is None
