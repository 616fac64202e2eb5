"""The tempo panel: what is stored and what the player follows on the real host; the notice,
the reset and late answers on the fake back end."""

import os

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import page_rig
from page_rig import wait_for

EN = page_rig.catalogue("en")

PANEL_OPEN = "return !document.getElementById('ajuste-tempo').hidden"


def bounds(page, element_id):
    return page.js("const r = document.getElementById(arguments[0]);"
                   "return [Number(r.min), Number(r.max), Number(r.value)]", element_id)


def type_into(page, element_id, text):
    field = page.driver.find_element("id", element_id)
    field.click()
    ActionChains(page.driver).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL) \
        .send_keys(text, Keys.TAB).perform()


def escape(page):
    ActionChains(page.driver).send_keys(Keys.ESCAPE).perform()


def test_the_panel_stores_clamps_and_previews(page, hosts):
    host = hosts()
    path = page_rig.sox_tone(os.path.join(host.root, "Alpha - First.wav"), 30)
    host.ok("add_to_playlist", {"paths": [path]})
    song = host.ok("playlist")["items"][0]["id"]
    host.ok("set_tempo", {"id": song, "bpm": 146, "firstBeat": 0.5})
    info = lambda: host.ok("tempo_info", {"id": song})

    page.open(host, ["espiao.js"])
    page.started()
    page.until("return document.getElementById('titulo').textContent === 'First'")
    page.until("return document.getElementById('nome-metronomo').textContent === arguments[0]",
               10, None, EN["channel.metronome"] + " · 146")
    assert not page.js(PANEL_OPEN)
    page.click("nome-metronomo")
    page.until(PANEL_OPEN, 10, "the panel to open")
    assert page.js("return document.getElementById('app').classList.contains('ajustando-tempo')")
    assert not page.js("return document.getElementById('veu-tempo').hidden")
    assert page.js("return document.getElementById('tempo-bpm-num').value") == "146.00"
    assert page.js("return document.getElementById('tempo-fase-num').value") == "500"
    assert bounds(page, "tempo-bpm") == [143, 149, 146]
    # Half a beat at 146 BPM either side of the first beat, in whole milliseconds.
    assert bounds(page, "tempo-fase") == [295, 705, 500]
    assert not page.js("return document.getElementById('tempo-reset').disabled")

    # Far outside the range's bounds: the range moves its centre to the typed number.
    type_into(page, "tempo-bpm-num", "73")
    wait_for(lambda: info()["bpm"] == 73, 10, what="73 stored")
    assert bounds(page, "tempo-bpm") == [70, 76, 73]
    assert info()["manual"] is True and info()["first_beat"] == 0.5

    # Dragging previews: the player follows, nothing is stored until the release.
    bpm = page.driver.find_element("id", "tempo-bpm")
    ActionChains(page.driver).move_to_element(bpm).click_and_hold() \
        .move_by_offset(bpm.size["width"] // 6, 0).perform()
    shown = float(page.js("return document.getElementById('tempo-bpm-num').value"))
    assert 73.3 < shown < 76
    wait_for(lambda: abs(host.ok("player_state")["bpm"] - shown) < 1e-3, 10,
             what="the player to follow the preview")
    assert info()["bpm"] == 73
    ActionChains(page.driver).release().perform()
    wait_for(lambda: abs(info()["bpm"] - shown) < 1e-6, 10, what="the release to store")

    # The values sent are clamped: 20..400, and a first beat of at least 0.
    type_into(page, "tempo-bpm-num", "500")
    wait_for(lambda: info()["bpm"] == 400, 10, what="500 stored as 400")
    assert page.js("return document.getElementById('tempo-bpm-num').value") == "400.00"
    type_into(page, "tempo-fase-num", "-120")
    wait_for(lambda: info()["first_beat"] == 0, 10, what="a negative first beat stored as 0")
    assert bounds(page, "tempo-bpm")[2] == 400
    state = host.ok("player_state")
    assert state["has_grid"] and state["bpm"] == 400 and state["first_beat"] == 0

    # Escape closes the panel, and then it is no longer the panel's.
    escape(page)
    assert not page.js(PANEL_OPEN)
    assert not page.js("return document.getElementById('app').classList.contains('ajustando-tempo')")
    prevented = page.js("""
        const e = new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true});
        document.body.dispatchEvent(e);
        return e.defaultPrevented;""")
    assert prevented is False


def drag_to_the_left_end(page, element_id):
    r = page.driver.find_element("id", element_id)
    ActionChains(page.driver).move_to_element(r).click_and_hold() \
        .move_by_offset(-r.size["width"], 0).release().perform()


def test_the_fields_show_what_the_player_follows(page, hosts):
    host = hosts()
    path = page_rig.sox_tone(os.path.join(host.root, "Alpha - First.wav"), 30)
    host.ok("add_to_playlist", {"paths": [path]})
    song = host.ok("playlist")["items"][0]["id"]
    host.ok("set_tempo", {"id": song, "bpm": 120, "firstBeat": 0.8})
    info = lambda: host.ok("tempo_info", {"id": song})
    field = lambda element_id: page.js("return document.getElementById(arguments[0]).value",
                                       element_id)

    page.open(host, ["espiao.js"])
    page.started()
    page.until("return document.getElementById('nome-metronomo').textContent === arguments[0]",
               10, None, EN["channel.metronome"] + " · 120")
    # The page shows an answer a moment after the library has it: each check waits for it.
    shows = lambda element_id, expected: wait_for(
        lambda: bounds(page, element_id) == expected, 10,
        what="%s at %s" % (element_id, expected))
    page.click("nome-metronomo")
    page.until(PANEL_OPEN, 10, "the panel to open")
    shows("tempo-fase", [550, 1050, 800])

    # A new tempo: the first beat's range spans half a beat of it, not of the one before.
    type_into(page, "tempo-bpm-num", "60")
    wait_for(lambda: info()["bpm"] == 60, 10, what="60 stored")
    shows("tempo-fase", [300, 1300, 800])
    type_into(page, "tempo-bpm-num", "20")
    wait_for(lambda: info()["bpm"] == 20, 10, what="20 stored")
    # The ranges end where the values sent end: 20 BPM and a first beat of 0.
    shows("tempo-bpm", [20, 23, 20])
    shows("tempo-fase", [0, 2300, 800])

    # Already at the range's lower end, the thumb goes no further.
    drag_to_the_left_end(page, "tempo-bpm")
    assert field("tempo-bpm-num") == "20.00"
    assert info()["bpm"] == 20 and host.ok("player_state")["bpm"] == 20
    drag_to_the_left_end(page, "tempo-fase")
    wait_for(lambda: info()["first_beat"] == 0, 10, what="the first beat at 0")
    wait_for(lambda: field("tempo-fase-num") == "0", 10, what="the first beat's field at 0")
    state = host.ok("player_state")
    assert state["has_grid"] and state["first_beat"] == 0 and state["bpm"] == 20


# ---- on the fake back end ----

GRID = dict(has_grid=True, bpm=120, first_beat=0.25, beat_period=0.5)


def open_with_grid(fake, tempo, **config):
    fake.open(respostas={"tempo_info": tempo}, **config)
    fake.play_first()
    fake.set_state(**GRID)
    fake.advance(32)


@pytest.mark.parametrize("stability,manual,text,amber", [
    (0.49, False, EN["tempo.steady"], False),
    (0.5, False, EN["tempo.varies"].replace("{bpm}", "0.5"), True),
    (None, True, EN["tempo.steady"], False),
    (2.345, True, EN["tempo.varies"].replace("{bpm}", "2.3"), True),
])
def test_the_notice_and_the_reset_follow_the_stored_row(fake, stability, manual, text, amber):
    open_with_grid(fake, {"bpm": 120, "first_beat": 0.25, "beats_per_bar": 4,
                          "stability": stability, "manual": manual})
    fake.click("nome-metronomo")
    fake.advance(0)
    assert fake.js(PANEL_OPEN)
    assert fake.args("tempo_info") == [{"id": 1}]
    assert fake.text("tempo-aviso") == text
    assert fake.js("return document.getElementById('tempo-aviso').classList.contains('atencao')") \
        == amber
    assert fake.js("return document.getElementById('tempo-reset').disabled") == (not manual)
    assert fake.js("return [document.getElementById('tempo-fase').min,"
                   "document.getElementById('tempo-fase').max]") == ["0", "500"]
    # Storing a value enables the way back.
    fake.js("const f = document.getElementById('tempo-fase-num'); f.value = '300';"
            "f.dispatchEvent(new Event('change'))")
    fake.advance(0)
    assert fake.args("set_tempo") == [{"id": 1, "bpm": 120, "firstBeat": 0.3}]
    assert not fake.js("return document.getElementById('tempo-reset').disabled")
    # A second click on the name closes.
    fake.click("nome-metronomo")
    assert not fake.js(PANEL_OPEN)


def test_back_to_the_measured_tempo(fake):
    open_with_grid(fake, {"bpm": 97, "first_beat": 0.1, "beats_per_bar": 4, "stability": 0.1,
                          "manual": True})
    fake.click("nome-metronomo")
    fake.advance(0)
    fake.js("__falso.respostas.tempo_info = {bpm: 96.5, first_beat: 0.2, beats_per_bar: 4,"
            "stability: 0.1, manual: false}; __falso.respostas.detect_tempo = 96.5")
    fake.click("tempo-reset")
    fake.advance(0)
    order = fake.js("return __falso.chamadas.map(c => c.comando).filter(c => ["
                    "'clear_manual_tempo', 'detect_tempo', 'tempo_info'].includes(c))")
    assert order == ["tempo_info", "clear_manual_tempo", "detect_tempo", "tempo_info"]
    assert fake.js(PANEL_OPEN)
    assert fake.js("return document.getElementById('tempo-bpm-num').value") == "96.50"
    assert fake.js("return document.getElementById('tempo-reset').disabled")
    assert fake.notice()[0] == "96.5 BPM"

    # A failed measurement is shown and leaves the panel as it was.
    fake.js("__falso.falhar.detect_tempo = 'no-pulse'")
    fake.js("__falso.respostas.tempo_info = {bpm: 96.5, first_beat: 0.2, beats_per_bar: 4,"
            "stability: 0.1, manual: true}")
    fake.click("nome-metronomo")
    fake.click("nome-metronomo")
    fake.advance(0)
    fake.click("tempo-reset")
    fake.advance(0)
    assert fake.notice()[0] == EN["error.no_pulse"]
    assert fake.sent("tempo_info") == 3


def test_a_late_answer_does_not_open_the_panel_over_another_song(fake):
    open_with_grid(fake, {"bpm": 120, "first_beat": 0, "beats_per_bar": 4, "stability": None,
                          "manual": False}, segurar=["tempo_info"])
    fake.click("nome-metronomo")
    fake.advance(0)
    fake.click_row(2)
    fake.advance(32)
    fake.js("__falso.soltar('tempo_info', 0, true)")
    fake.advance(32)
    assert not fake.js(PANEL_OPEN)
    # Without a grid the name opens nothing; with no song nothing is sent.
    fake.set_state(has_grid=False)
    fake.advance(32)
    fake.click("nome-metronomo")
    fake.advance(0)
    assert fake.sent("tempo_info") == 1
    assert not fake.js(PANEL_OPEN)


def test_closing_by_the_veil_the_button_and_a_new_song(fake):
    open_with_grid(fake, {"bpm": 120, "first_beat": 0, "beats_per_bar": 4, "stability": None,
                          "manual": False})
    closers = [
        lambda: fake.click("veu-tempo"),
        lambda: fake.click("tempo-fechar"),
        lambda: fake.click_row(2),
    ]
    for close in closers:
        fake.set_state(**GRID)
        fake.advance(32)
        fake.click("nome-metronomo")
        fake.advance(0)
        assert fake.js(PANEL_OPEN)
        close()
        fake.advance(32)
        assert not fake.js(PANEL_OPEN)
        assert not fake.js("return document.getElementById('app').classList"
                           ".contains('ajustando-tempo')")
        assert fake.js("return document.getElementById('veu-tempo').hidden")
    # Only one panel and one veil, however the rows were built.
    assert fake.js("return document.querySelectorAll('#ajuste-tempo, #veu-tempo').length") == 2


def test_escape_closes_the_layer_above_the_panel_first(fake):
    open_with_grid(fake, {"bpm": 120, "first_beat": 0, "beats_per_bar": 4, "stability": None,
                          "manual": False})
    fake.click("nome-metronomo")
    fake.advance(0)
    fake.click("abrir-letra")
    fake.advance(0)
    editor_open = "return !document.getElementById('letra').hidden"
    assert fake.js(editor_open) and fake.js(PANEL_OPEN)
    escape(fake.page)
    assert not fake.js(editor_open)
    assert fake.js(PANEL_OPEN)
    escape(fake.page)
    assert not fake.js(PANEL_OPEN)
