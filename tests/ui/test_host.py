"""The page on the real back end: the headless host with songs made by sox, playing through a
PulseAudio null sink in real time."""

import http.client
import json
import os

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import page_rig
from page_rig import wait_for

SOURCE = os.path.abspath(os.path.join(page_rig.HERE, "..", ".."))
with open(os.path.join(SOURCE, "src", "i18n", "catalogs", "en.json"), encoding="utf-8") as f:
    ENGLISH = json.load(f)


def songs(folder, *specs):
    """Writes (name, seconds) songs into the folder; their paths."""
    paths = []
    for i, (name, seconds) in enumerate(specs):
        paths.append(page_rig.sox_tone(os.path.join(folder, name + ".wav"), seconds, 330 + 110 * i))
    return paths


def added(host, *specs):
    paths = songs(host.root, *specs)
    host.ok("add_to_playlist", {"paths": paths})
    return host.ok("playlist")["items"]


def state(page):
    """The player's state as the page last read it."""
    return page.js("return __espiao.respostas.player_state || {}")


def calls(page, command):
    return page.js("return __espiao.chamadas.filter(c => c.comando === arguments[0])"
                   ".map(c => c.args)", command)


def click_row(page, song_id):
    page.js("document.querySelector('button.linha[data-musica=\"' + arguments[0] + '\"]').click()",
            song_id)


def keys(page, *sequence):
    ActionChains(page.driver).send_keys(*sequence).perform()


def test_start_up_ends_by_showing_the_window(page, hosts):
    host = hosts()
    page.open(host, ["espiao.js"])
    page.started()
    commands = page.js("return __espiao.comandos")
    start_up = commands[: commands.index("interface_pronta") + 1]
    assert start_up[:2] == ["start_locale", "strings"]
    assert start_up.index("attach_window") < start_up.index("playlist")
    assert commands.count("interface_pronta") == 1
    assert page.js("return __espiao.eventos") == ["tecla-midia", "arrastando", "soltando", "soltou"]
    window = host.get("/test/window")
    assert window["show"] >= 1 and window["focus"] == 1

    # Every element is there, so no notice; the texts come from the catalogue.
    assert page.js("return document.getElementById('aviso').hidden")
    assert page.js("return document.documentElement.lang") == "en"
    assert page.js("return document.title") == "Sonterra"
    assert page.text("rotulo-velocidade") == ENGLISH["speed.label"]
    assert page.js("return document.getElementById('tocar').title") == (
        ENGLISH["transport.play"] + " · ⎵")
    assert page.js("return document.querySelector('.transporte').getAttribute('aria-label')") == (
        ENGLISH["region.transport"])
    # An empty list invites the user in.
    assert page.js("return document.getElementById('musicas').hidden")
    assert ENGLISH["playlist.welcome"] in page.text("lista-vazia")


def test_assets_and_fonts_are_the_embedded_files(page, hosts):
    host = hosts()
    served = {
        "/index.html": "text/html", "/style.css": "text/css", "/app.js": "text/javascript",
        "/fontes/RobotoMono.woff2": "font/woff2", "/fontes/ShareTechMono-400.woff2": "font/woff2",
        "/fontes/RobotoMono-OFL.txt": None, "/fontes/ShareTechMono-OFL.txt": None,
    }
    for path, mime in served.items():
        connection = http.client.HTTPConnection("127.0.0.1", host.port, timeout=10)
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
        connection.close()
        assert response.status == 200, path
        assert response.getheader("Content-Security-Policy") == (
            "default-src 'self'; style-src 'self' 'unsafe-inline'"), path
        if mime:
            assert response.getheader("Content-Type").startswith(mime), path
        if path.startswith("/fontes/"):
            # The fonts go out byte for byte as the packages ship them.
            with open(os.path.join(SOURCE, "third_party", "fonts", path[len("/fontes/"):]), "rb") as f:
                assert body == f.read(), path

    page.open(host, ["espiao.js"])
    page.started()
    loaded = page.js_async("""
        const done = arguments[arguments.length - 1];
        document.fonts.ready.then(() => done([...document.fonts]
            .filter(f => f.status === 'loaded').map(f => f.family.replace(/"/g, ''))));
    """)
    assert sorted(set(loaded)) == ["Roboto Mono", "Share Tech Mono"]
    assert page.js("return getComputedStyle(document.getElementById('posicao')).fontFamily"
                   ).replace('"', "").startswith("Share Tech Mono")


def test_transport_on_a_playing_song(page, hosts):
    host = hosts()
    items = added(host, ("Alpha - First", 30), ("Beta - Second", 30), ("Gamma - Third", 30))
    page.open(host, ["espiao.js"])
    page.started()
    # A list that was empty at the last build opens its first song, stopped.
    page.until("return document.getElementById('titulo').textContent === 'First'")
    page.until("return !document.getElementById('tocar').disabled")
    assert calls(page, "play") == []
    assert not state(page).get("playing")

    click_row(page, items[1]["id"])
    page.until("return document.getElementById('titulo').textContent === 'Second'")
    assert page.text("artista") == "Beta"
    wait_for(lambda: state(page).get("position_seconds") > 1.2, what="the song to play")
    page.until("return document.getElementById('posicao').textContent !== '00:00'",
               what="the clock to move")
    assert page.text("restante") == "00:30"
    assert page.js("return document.querySelector('li[aria-current=\"true\"]').dataset.musica"
                   ) == str(items[1]["id"])

    # Space and the button both toggle.
    page.js("document.activeElement.blur()")
    keys(page, Keys.SPACE)
    wait_for(lambda: not state(page).get("playing"), what="Space to pause")
    page.until("return !document.getElementById('tocar').classList.contains('tocando')")
    keys(page, Keys.SPACE)
    wait_for(lambda: state(page).get("playing"), what="Space to play again")
    page.until("return document.getElementById('tocar').classList.contains('tocando')")
    page.click("tocar")
    wait_for(lambda: not state(page).get("playing"), what="the button to pause")
    page.until("return !document.getElementById('tocar').classList.contains('tocando')")
    # With the focus on the play button, Space still toggles once, not twice.
    assert page.js("return document.activeElement.id") == "tocar"
    sent = len(page.js("return __espiao.comandos"))
    keys(page, Keys.SPACE)
    toggles = page.js("return __espiao.comandos.slice(arguments[0])"
                      ".filter(c => c === 'play' || c === 'pause')", sent)
    assert toggles == ["play"]
    wait_for(lambda: state(page).get("playing"), what="Space on the button to play")
    keys(page, Keys.SPACE)
    wait_for(lambda: not state(page).get("playing"), what="Space on the button to pause")

    # Seek with the bar, then 5 s back with the arrow key.
    bar = page.driver.find_element("id", "barra")
    width = bar.size["width"]
    ActionChains(page.driver).move_to_element_with_offset(bar, int(width * 0.25), 0).click().perform()
    wait_for(lambda: abs(state(page).get("position_seconds") - 22.5) < 1.0, what="the bar's seek")
    before = state(page).get("position_seconds")
    page.js("document.activeElement.blur()")
    keys(page, Keys.ARROW_LEFT)
    wait_for(lambda: abs(state(page).get("position_seconds") - (before - 5)) < 0.01,
             what="ArrowLeft to go 5 s back")

    # Speed by keys, and the value shown in amber while reduced.
    keys(page, "-")
    wait_for(lambda: abs(state(page).get("speed") - 0.95) < 1e-6, what="the speed to drop")
    assert page.text("velocidade-valor") == "95%"
    assert page.js("return document.getElementById('velocidade-valor').classList.contains('reduzida')")
    keys(page, "=")
    wait_for(lambda: state(page).get("speed") == 1.0, what="the speed back at 100 %")
    page.until("return !document.getElementById('velocidade-valor').classList.contains('reduzida')"
               " && document.getElementById('velocidade-valor').textContent === '100%'")

    # The waveform: played columns green up to the position, the rest grey.
    page.until("return document.getElementById('barra').value > 500")
    colours = page.js("""
        const c = document.getElementById('onda');
        const ctx = c.getContext('2d');
        const y = Math.floor(c.height / 2);
        const at = (x) => Array.from(ctx.getImageData(x, y, 1, 1).data);
        return [at(2), at(c.width - 3), c.width];
    """)
    played, unplayed, canvas_width = colours
    assert canvas_width > 100
    assert played[:3] == [0x6E, 0xE7, 0xA0] and played[3] == 255
    assert unplayed[:3] == [0x2F, 0x2D, 0x29] and unplayed[3] == 255


def test_the_end_of_a_song_moves_on_exactly_one(page, hosts, tmp_path):
    host = hosts(*songs(tmp_path, ("Short", 1.0), ("Next", 8), ("After", 8)))
    page.open(host, ["espiao.js"])
    page.started()
    page.until("return document.getElementById('titulo').textContent === 'Next'", 20,
               "the next song")
    wait_for(lambda: state(page).get("playing") and state(page).get("duration_seconds") == 8,
             what="the next song to play")
    loads = [c["id"] for c in calls(page, "load_song")]
    items = host.ok("playlist")["items"]
    assert loads == [items[0]["id"], items[1]["id"]]
    assert [c["from"] for c in calls(page, "next_song")] == [items[0]["id"]]
    assert len(calls(page, "play")) == 2


def test_the_mixer_skips_a_song_without_stems_whose_original_is_gone(page, hosts, tmp_path):
    # Mixer mode, the default: none of these songs has stems.
    paths = songs(tmp_path, ("Short", 1.0), ("Gone", 8), ("After", 8))
    host = hosts(*paths)
    os.remove(paths[1])
    page.open(host, ["espiao.js"])
    page.started()
    items = host.ok("playlist")["items"]
    wait_for(lambda: state(page).get("playing") and state(page).get("duration_seconds") == 8, 20,
             what="the song after the missing one to play")
    assert page.text("titulo") == "After"
    assert [c["id"] for c in calls(page, "load_song")] == [m["id"] for m in items]
    assert not host.ok("player_state")["player_mode"]

    # Opened by hand it says what is wrong, and offers no switch to the mixer it is already in.
    click_row(page, items[1]["id"])
    notice = "const a = document.getElementById('aviso');" \
             "return a.hidden ? null : [a.firstChild.textContent, a.title]"
    page.until("return !document.getElementById('aviso').hidden", 10, "the notice")
    assert page.js(notice) == [ENGLISH["player.original_missing"],
                               ENGLISH["player.original_missing_why"]]
    assert page.js("return document.querySelector('#aviso .aviso-acao')") is None


def test_names_the_command_line_could_not_open_are_told_once(page, hosts, tmp_path):
    song = songs(tmp_path, ("Band - Here", 8))[0]
    folder = tmp_path / "Albums"
    folder.mkdir()
    missing = str(tmp_path / "Band - Gone.mp3")
    for width in (520, 1280):
        host = hosts(missing, song, str(folder))
        page.open(host, ["espiao.js"], width=width)
        page.started()
        page.until("return document.getElementById('titulo').textContent === 'Here'", 20,
                   "the song that is there")
        notice = "const a = document.getElementById('aviso');" \
                 "return a.hidden ? null : [a.textContent, a.title]"
        page.until("return !document.getElementById('aviso').hidden", 10, "the notice")
        assert page.js(notice) == [
            ENGLISH["playlist.not_opened"].replace("{names}", missing + ", " + str(folder)),
            ENGLISH["playlist.not_opened_why"]]
        if os.environ.get("SONTERRA_SCREENSHOTS"):
            page.js("document.getElementById('aviso').scrollIntoView()")
            page.driver.save_screenshot(os.path.join(os.environ["SONTERRA_SCREENSHOTS"],
                                                     "not-opened-%d.png" % width))
        # Said once: the next reading of the list has nothing to tell.
        assert host.ok("playlist")["not_opened"] == []
        host.stop()


def test_play_at_the_end_of_the_last_song_starts_it_again(page, hosts, tmp_path):
    host = hosts(*songs(tmp_path, ("Only - Song", 2.5)))
    page.open(host, ["espiao.js"])
    page.started()
    wait_for(lambda: state(page).get("playing"), what="the song to play")
    wait_for(lambda: calls(page, "next_song"), 20, what="the end of the song")
    s = state(page)
    assert not s["playing"] and s["position"] == s["length"]
    page.click("tocar")
    wait_for(lambda: state(page).get("playing") and 0 < state(page)["position_seconds"] < 2, 10,
             what="the song to play from its start")
    assert page.text("titulo") == "Song"


def test_only_the_last_of_quick_clicks_plays(page, hosts):
    host = hosts()
    items = added(host, *[("Song %d" % i, 4 + i) for i in range(6)])
    page.open(host, ["espiao.js"])
    page.started()
    page.until("return !document.getElementById('tocar').disabled")
    plays_before = len(calls(page, "play"))
    page.js("for (const id of arguments[0]) document.querySelector("
            "'button.linha[data-musica=\"' + id + '\"]').click()",
            [m["id"] for m in items[1:]])
    last = items[-1]
    page.until("return !document.getElementById('tocar').disabled", 30, "the last load")
    wait_for(lambda: state(page).get("playing"), what="the last song to play")
    assert state(page).get("duration_seconds") == 9
    assert page.text("titulo") == last["title"]
    assert page.js("return [...document.querySelectorAll('li[aria-current=\"true\"]')]"
                   ".map(li => li.dataset.musica)") == [str(last["id"])]
    assert len(calls(page, "play")) == plays_before + 1


def test_text_from_files_is_shown_as_text(page, hosts):
    host = hosts()
    artist = "<i onmouseover=window.__xss=2>Band"
    title = "<img src=x onerror=window.__xss=1>"
    added(host, (artist + " - " + title, 3))
    list_name = "<b id=__xss3>Gig</b>"
    host.ok("save_playlist", {"name": list_name})
    page.open(host, ["espiao.js"])
    page.started()
    page.until("return document.getElementById('titulo').textContent === arguments[0]", 15,
               "the title", title)
    assert page.text("artista") == artist
    assert page.js("return document.querySelector('button.linha .nome').textContent") == (
        title + " — " + artist)
    assert page.text("menu-lista").startswith(list_name)
    assert page.js("return document.querySelectorAll('img, i, b, #__xss3').length") == 0
    assert page.js("return window.__xss === undefined")


def test_a_failed_catalogue_still_shows_the_window(page, hosts):
    host = hosts()
    page.open(host, [("falhar.js", "window.__falhar = {strings: 'boom'};"), "espiao.js"])
    page.started()
    assert not page.js("return document.getElementById('aviso').hidden")
    assert page.text("aviso") == "error.unexpected"
    assert page.js("return document.getElementById('aviso').title") == "error.see_log"
    assert host.get("/test/window")["focus"] == 1


def test_reload_keeps_the_playing_song(page, hosts, tmp_path):
    host = hosts(*songs(tmp_path, ("Kept - Playing", 30), ("Other", 30)))
    page.open(host, ["espiao.js"])
    page.started()
    wait_for(lambda: state(page).get("playing"), what="the first song to play")
    page.driver.refresh()
    page.started()
    page.until("return !document.getElementById('tocar').disabled")
    assert page.text("titulo") == "Playing"
    assert page.text("artista") == "Kept"
    assert not page.js("return document.getElementById('barra').disabled")
    assert "load_song" not in page.js("return __espiao.comandos")
    wait_for(lambda: state(page).get("playing"), what="the new page to see it playing")
    page.until("return document.getElementById('tocar').classList.contains('tocando')")


def test_a_hidden_window_still_moves_to_the_next_song(page, hosts, tmp_path):
    host = hosts(*songs(tmp_path, ("Brief", 1.5), ("Then", 8)))
    page.open(host, ["oculto.js", "espiao.js"])
    page.started()
    page.until("return document.getElementById('titulo').textContent === 'Brief'")
    page.js("__oculto.esconder(true)")
    # No animation frame comes while hidden; the player is still polled, and the end of the
    # song opens the next one.
    wait_for(lambda: state(page).get("duration_seconds") == 8 and state(page).get("playing"), 20,
             what="the next song to play while hidden")
    assert page.text("titulo") == "Then"
    frames = page.js("return __oculto.quadrosVisiveis")
    page.js("__oculto.esconder(false)")
    page.until("return __oculto.quadrosVisiveis > arguments[0] + 3", 10, "frames again", frames)


def test_files_over_the_window_light_the_list(page, hosts):
    host = hosts()
    (song,) = songs(host.root, ("Dropped", 2))
    page.open(host, ["espiao.js"])
    page.started()
    host.post("/test/drop", {"kind": "entered", "paths": [song]})
    page.until("return document.getElementById('app').classList.contains('recebendo')")
    host.post("/test/drop", {"kind": "left", "paths": []})
    page.until("return !document.getElementById('app').classList.contains('recebendo')")


def test_settings_show_a_newer_version_from_the_real_commands(page, hosts):
    host = hosts()
    # The build's own version, whatever project() says; the next major one is newer.
    current = os.environ["SONTERRA_PROJECT_VERSION"]
    newer = "%d.0.0" % (int(current.split(".")[0]) + 1)
    # As the status check leaves it once a newer version's document has been applied.
    import sqlite3
    with sqlite3.connect(os.path.join(host.data, "library.db"), timeout=5) as db:
        db.execute("INSERT INTO settings (key, value) VALUES ('latest_version', ?) "
                   "ON CONFLICT (key) DO UPDATE SET value = excluded.value", (newer,))
    page.open(host, ["espiao.js"])
    page.started()
    page.click("abrir-ajustes")
    block = "document.querySelector('#ajustes-caixa .bloco-versao')"
    page.until("return %s && %s.querySelector('[data-acao=\"baixar\"]') !== null" % (block, block),
               10, "the version block")
    texts = page.js("return [...%s.querySelectorAll('p')].map(p => p.textContent)" % block)
    assert texts == [ENGLISH["update.available_why"].replace("{current}", current),
                     ENGLISH["update.reinstall_linux"]]
    if os.environ.get("SONTERRA_SCREENSHOTS"):
        page.driver.save_screenshot(os.path.join(os.environ["SONTERRA_SCREENSHOTS"],
                                                 "settings-newer-version.png"))

    page.js("document.querySelector('#ajustes-caixa [data-acao=\"baixar\"]').click()")
    wait_for(lambda: host.get("/test/urls"), what="the download page to open")
    [url] = host.get("/test/urls")
    assert url.startswith("https://") and url.endswith("/#download")  # English: the site's root

    # The switch silences the notice at once, and brings it back.
    toggle = "document.querySelector('#ajustes-caixa [data-acao=\"avisos\"]')"
    page.js("%s.click()" % toggle)
    page.until("return %s.childElementCount === 0" % block, 10, "the block to empty")
    assert host.ok("versao_nova") is None
    page.js("%s.click()" % toggle)
    page.until("return %s.childElementCount > 0" % block, 10, "the block to come back")
    assert host.ok("versao_nova")["latest"] == newer
