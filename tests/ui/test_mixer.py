"""The mixer and the versions: gestures checked in the back end's own mix (`faders`,
`player_state`) on the real host; the metronome row's states on the fake back end."""

import json
import os

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import page_rig
from page_rig import wait_for

EN = page_rig.catalogue("en")
KEYS = ["vocals", "drums", "bass", "guitar", "piano", "other"]


def levels(host):
    return {f["key"]: round(f["gain"] * 100) for f in host.ok("faders")}


def calls(page, command):
    return page.js("return __espiao.comandos.filter(c => c === arguments[0]).length", command)


def row(page, key):
    return page.driver.find_element("css selector", ".linha-fader[data-instrumento='%s']" % key)


def fader(page, key):
    return page.driver.find_element("css selector",
                                    ".linha-fader[data-instrumento='%s'] input" % key)


def classes(page, selector):
    return page.js("return [...document.querySelectorAll(arguments[0])]"
                   ".map(e => [...e.classList])", selector)


def thumb_offset(page, element, value):
    """The offset from the range's centre at which the pointer puts the range on `value`."""
    width = page.js("return arguments[0].getBoundingClientRect().width", element)
    # The style sheet's thumb: 18 px wide from 950 px, 16 px below.
    thumb = 18 if page.js("return innerWidth") >= 950 else 16
    x = thumb / 2 + (width - thumb) * value / 100
    return round(x - width / 2)


def drag(page, element, start, end):
    ActionChains(page.driver) \
        .move_to_element_with_offset(element, thumb_offset(page, element, start), 0) \
        .click_and_hold() \
        .move_to_element_with_offset(element, thumb_offset(page, element, (start + end) / 2), 0) \
        .move_to_element_with_offset(element, thumb_offset(page, element, end), 0) \
        .release().perform()


def press_through(page, element):
    """A click where the element is drawn, whether or not it takes pointer events."""
    body = page.driver.find_element("tag name", "body")
    x, y = page.js("""const b = arguments[0].getBoundingClientRect();
        const d = document.body.getBoundingClientRect();
        return [Math.round(b.left + b.width / 2 - (d.left + d.width / 2)),
                Math.round(b.top + b.height / 2 - (d.top + d.height / 2))]""", element)
    ActionChains(page.driver).move_to_element_with_offset(body, x, y).click().perform()


def ctrl_click(page, element, x=0):
    ActionChains(page.driver).key_down(Keys.CONTROL).move_to_element_with_offset(element, x, 0) \
        .click().key_up(Keys.CONTROL).perform()


def open_mixer(page, host):
    page.open(host, ["espiao.js"])
    page.started()
    page.until("return document.querySelectorAll('#faders .linha-fader').length === 7")


def test_linked_faders_move_together_and_stop_at_the_ends(page, hosts):
    host = hosts()
    host.ok("set_gain", {"instrument": "drums", "gain": 0.8})
    host.ok("set_gain", {"instrument": "bass", "gain": 0.3})
    open_mixer(page, host)
    assert [r.get_attribute("data-instrumento") for r in
            page.driver.find_elements("css selector", "#faders .linha-fader[data-instrumento]")] \
        == KEYS
    assert page.js("return document.querySelector('[data-instrumento=drums] .valor').textContent") \
        == "80%"

    # Ctrl-click links, on the range (away from its thumb) or on the name, and moves nothing.
    ctrl_click(page, fader(page, "drums"), thumb_offset(page, fader(page, "drums"), 20))
    ctrl_click(page, page.driver.find_element("css selector", "[data-instrumento=bass] .nome"))
    page.until("return document.querySelectorAll('.linha-fader.vinculada').length === 2")
    assert levels(host)["drums"] == 80 and levels(host)["bass"] == 30
    assert calls(page, "set_gain") == 0

    drag(page, fader(page, "drums"), 80, 40)
    wait_for(lambda: levels(host)["drums"] == 40, 10, what="drums at 40")
    assert levels(host)["bass"] == 0
    drag(page, fader(page, "drums"), 40, 60)
    wait_for(lambda: levels(host)["drums"] == 60, 10, what="drums at 60")
    assert levels(host)["bass"] == 20
    assert page.js("return document.querySelector('[data-instrumento=bass] .valor').textContent") \
        == "20%"
    # Each drag sends many levels and stores once.
    wait_for(lambda: calls(page, "save_mix") == 2, 10, what="one save per drag")
    assert calls(page, "set_gain") > 4

    # Unlinked again, a row moves alone.
    ctrl_click(page, page.driver.find_element("css selector", "[data-instrumento=bass] .nome"))
    page.until("return document.querySelectorAll('.linha-fader.vinculada').length === 1")
    drag(page, fader(page, "drums"), 60, 70)
    wait_for(lambda: levels(host)["drums"] == 70, 10, what="drums at 70")
    assert levels(host)["bass"] == 20


def test_thumbs_and_texts_show_one_level_before_any_song(page, hosts):
    host = hosts()
    host.ok("set_gain", {"instrument": "bass", "gain": 0.3})
    open_mixer(page, host)
    shown = "return [...document.querySelectorAll('.linha-fader[data-instrumento]')].map(" \
            "r => [r.dataset.instrumento, r.querySelector('input').value, " \
            "r.querySelector('.valor').textContent])"
    levels_now = {k: str(v) for k, v in levels(host).items()}
    assert page.js(shown) == [[k, levels_now[k], levels_now[k] + "%"] for k in KEYS]
    # Muted and unmuted, with nothing loaded: the thumb and the text still agree.
    for key in ("drums", "bass"):
        for muted in (True, False):
            page.driver.find_element("css selector", "[data-instrumento=%s] .mudo" % key).click()
            wait_for(lambda: host.ok("faders")[KEYS.index(key)]["muted"] == muted, 10,
                     what="%s muted %s" % (key, muted))
    page.until("return __espiao.comandos.filter(c => c === 'save_mix').length === 4")
    assert page.js(shown) == [[k, levels_now[k], levels_now[k] + "%"] for k in KEYS]


def test_solo_and_mute(page, hosts):
    host = hosts()
    open_mixer(page, host)
    page.driver.find_element("css selector", "[data-instrumento=drums] .solo").click()
    wait_for(lambda: host.ok("faders")[1]["soloed"], 10, what="drums soloed")
    page.until("return document.querySelectorAll('.linha-fader.abafada').length > 0")
    marked = [k for k in KEYS if "abafada" in row(page, k).get_attribute("class")]
    assert marked == ["vocals", "bass", "guitar", "piano", "other"]
    assert "abafada" not in page.driver.find_element("id", "linha-metronomo").get_attribute("class")
    assert set(levels(host).values()) == {100}
    assert calls(page, "save_mix") == 0

    # Solo again: nothing is marked.
    page.driver.find_element("css selector", "[data-instrumento=drums] .solo").click()
    wait_for(lambda: not host.ok("faders")[1]["soloed"], 10, what="drums back")
    wait_for(lambda: classes(page, ".linha-fader.abafada") == [], 10, what="no row marked")

    page.driver.find_element("css selector", "[data-instrumento=bass] .mudo").click()
    wait_for(lambda: host.ok("faders")[2]["muted"], 10, what="bass muted")
    wait_for(lambda: calls(page, "save_mix") == 1, 10, what="the mute stored")
    assert page.js("return document.querySelector('[data-instrumento=bass] .valor').textContent") \
        == "—"
    assert page.js("return document.querySelector('[data-instrumento=bass] input')"
                   ".style.getPropertyValue('--pct')") == "0%"


# A mute or solo the back end refused: the error is shown and the row goes back to what `faders`
# says, not to what its own button was pressed to.
@pytest.mark.parametrize("command,button", [("set_muted", "mudo"), ("set_solo", "solo")])
def test_a_refused_mute_or_solo_leaves_the_row_as_the_back_end_has_it(page, hosts, command,
                                                                      button):
    host = hosts()
    refuse = "window.__falhar = %s;" % json.dumps({command: "db-failed"})
    page.open(host, [("falhar.js", refuse), "espiao.js"])
    page.started()
    page.until("return document.querySelectorAll('#faders .linha-fader').length === 7")
    page.driver.find_element("css selector", "[data-instrumento=drums] .%s" % button).click()
    notice = "const a = document.getElementById('aviso'); return a.hidden ? null : a.textContent"
    page.until(notice + " === arguments[0]", 10, None, EN["error.db_failed"])
    drums = "document.querySelector('[data-instrumento=drums] .%s')" % button
    page.until("return %s.getAttribute('aria-pressed') === 'false'" % drums, 10,
               what="the drums row as the back end has it")
    assert page.js("return document.querySelector('[data-instrumento=drums] .valor')"
                   ".textContent") == "100%"
    assert classes(page, ".linha-fader.abafada") == []
    assert not host.ok("faders")[1]["muted"] and not host.ok("faders")[1]["soloed"]
    assert calls(page, "save_mix") == 0


def test_versions_and_the_full_band(page, hosts):
    host = hosts()
    open_mixer(page, host)
    page.click("rotulo-versoes")
    page.until("return !document.getElementById('versoes-caixa').classList.contains('recolhida')")
    wait_for(lambda: host.ok("versions_open") is True, 10, what="the fold stored")

    chip = lambda v: page.driver.find_element("css selector", "[data-versao='%s']" % v)
    pinned = lambda: host.ok("player_state")["pinned"]
    pressed = "return [...document.querySelectorAll('[data-versao][aria-pressed=true]')]" \
              ".map(c => c.dataset.versao)"

    chip("only:vocals").click()
    wait_for(lambda: pinned() == "only:vocals", 10, what="only vocals pinned")
    page.until(pressed + ".join() === 'only:vocals'")
    page.until("return document.querySelector('[data-instrumento=drums] .valor').textContent"
               " === '0%'", what="the faders read again")
    # Another chip replaces the pin; the pinned chip unpins.
    chip("without:drums").click()
    wait_for(lambda: pinned() == "without:drums", 10, what="without drums pinned")
    page.until(pressed + ".join() === 'without:drums'")
    chip("without:drums").click()
    wait_for(lambda: pinned() == "", 10, what="nothing pinned")
    page.until(pressed + ".length === 0")

    chip("without:vocals").click()
    wait_for(lambda: pinned() == "without:vocals", 10, what="without vocals pinned")
    page.until("return document.querySelector('[data-instrumento=vocals] .valor').textContent"
               " === '0%'")
    page.click("tudo")
    wait_for(lambda: pinned() == "" and set(levels(host).values()) == {100}, 10,
             what="the full band, nothing pinned")
    page.until(pressed + ".length === 0")
    page.until("return [...document.querySelectorAll('[data-instrumento] .valor')]"
               ".every(v => v.textContent === '100%')")
    order = page.js("return __espiao.comandos.filter(c => ['set_pinned_version', "
                    "'apply_version', 'faders', 'save_mix'].includes(c))")
    assert order[-4:] == ["set_pinned_version", "apply_version", "faders", "save_mix"]


def test_a_pinned_version_is_named_when_folded_and_never_stored_as_a_songs_mix(page, hosts):
    host = hosts()
    paths = [page_rig.sox_tone(os.path.join(host.root, name + ".wav"), 20, hz)
             for name, hz in (("A", 330), ("B", 440))]
    host.ok("add_to_playlist", {"paths": paths})
    a, b = [i["id"] for i in host.ok("playlist")["items"]]
    open_mixer(page, host)
    loaded = "return (__espiao.respostas.load_song || {}).id === arguments[0]" \
             " && !document.getElementById('tocar').disabled"
    page.until(loaded, 10, "A loaded", a)
    # A's own mix, stored.
    host.ok("set_gain", {"instrument": "bass", "gain": 0.3})
    host.ok("save_mix")
    label = "const b = document.getElementById('rotulo-versoes');" \
            "return [b.textContent, b.title].join('|')"
    unpinned = EN["mixer.versions"] + "|" + EN["version.none_pinned"]
    assert page.js(label) == unpinned

    host.ok("set_pinned_version", {"version": "without", "instrument": "vocals"})
    without_vocals = EN["version.without"].format(instrument=EN["instrument.vocals"])
    page.until(label + " === arguments[0]", 10, "the folded label to name the pin",
               EN["mixer.versions"] + "· " + without_vocals + "|"
               + EN["version.pinned"].format(version=without_vocals))
    assert page.js("return document.getElementById('versoes-caixa').classList"
                   ".contains('recolhida')")
    # In amber, like everything that is in force.
    assert page.js("return getComputedStyle(document.querySelector('#rotulo-versoes"
                   " .versao-fixada')).color") == "rgb(242, 169, 59)"

    # Leaving A while pinned, then coming back unpinned: A plays its own mix.
    page.js("document.querySelector('button.linha[data-musica=\"%d\"]').click()" % b)
    page.until(loaded, 10, "B loaded", b)
    wait_for(lambda: levels(host)["vocals"] == 0, 10, what="B under the pin")
    host.ok("set_pinned_version", {"version": "", "instrument": None})
    page.until(label + " === arguments[0]", 10, "the label without a pin", unpinned)
    page.js("document.querySelector('button.linha[data-musica=\"%d\"]').click()" % a)
    page.until(loaded, 10, "A loaded again", a)
    wait_for(lambda: levels(host) == dict({k: 100 for k in KEYS}, bass=30), 10,
             what="A's own mix")


def test_a_song_without_stems_says_why_once(page, hosts):
    host = hosts()
    path = page_rig.sox_tone(os.path.join(host.root, "Alpha - First.wav"), 20)
    host.ok("add_to_playlist", {"paths": [path]})
    open_mixer(page, host)
    page.until("return document.getElementById('titulo').textContent === 'First'")
    page.until("return document.querySelector('.mixer').classList.contains('inerte')")
    assert page.js("return document.querySelector('[data-instrumento=drums] input').disabled")
    assert page.js("return document.getElementById('tudo').disabled")
    # The metronome's controls are left to its own painting: its button offers to measure.
    assert not page.js("return document.getElementById('acao-metronomo').disabled")
    assert page.js("return document.getElementById('acao-metronomo').classList.contains('precisa')")

    notice = "const a = document.getElementById('aviso'); return a.hidden ? null : a.textContent"
    press_through(page, fader(page, "drums"))
    page.until(notice + " === arguments[0]", 10, None, EN["separation.falling_back"])
    assert page.js("return document.getElementById('aviso').title") \
        == EN["separation.falling_back_why"]
    page.click("aviso")
    assert page.js(notice) is None
    press_through(page, fader(page, "vocals"))
    page.click("rotulo-versoes")
    press_through(page, page.driver.find_element("css selector", "[data-versao='only:bass']"))
    assert page.js(notice) is None
    assert levels(host) == {k: 100 for k in KEYS}


# ---- the metronome row, on the fake back end ----

FADERS = [{"key": k, "i18n_key": "instrument." + k, "gain": 1, "muted": False, "soloed": False}
          for k in KEYS]

# has_grid, metronome_on, has_instruments ->
#   button text, pressed, class "precisa", row "ativo", value text, name
METRONOME_CASES = [
    (True, True, True, "M", "false", False, True, "60%", EN["channel.metronome"] + " · 124"),
    (True, False, True, "M", "true", False, False, "—", EN["channel.metronome"] + " · 124"),
    (True, True, False, "M", "false", False, True, "60%", EN["channel.metronome"] + " · 124"),
    (False, True, True, EN["tempo.measure"], None, False, False, "60%", EN["channel.metronome"]),
    (False, True, False, EN["tempo.measure"], None, True, False, "60%", EN["channel.metronome"]),
]


@pytest.mark.parametrize("grid,on,stems,text,pressed,needs,active,value,name", METRONOME_CASES)
def test_the_metronome_row_follows_the_player(fake, grid, on, stems, text, pressed, needs, active,
                                              value, name):
    fake.open(respostas={"faders": FADERS})
    fake.play_first()
    fake.set_state(has_grid=grid, bpm=123.6 if grid else 0, beat_period=0.485 if grid else 0,
                   metronome_on=on, has_instruments=stems, metronome_gain=0.6)
    fake.advance(32)
    button = "document.getElementById('acao-metronomo')"
    assert fake.js("return " + button + ".textContent") == text
    assert fake.js("return " + button + ".getAttribute('aria-pressed')") == pressed
    assert fake.js("return " + button + ".classList.contains('precisa')") == needs
    assert fake.js("return document.getElementById('linha-metronomo').classList.contains('ativo')") \
        == active
    assert fake.text("valor-metronomo") == value
    assert fake.text("nome-metronomo") == name
    assert fake.js("return document.getElementById('ganho-metronomo').disabled") == (not grid)
    if grid:
        hover = EN["metronome.on_now" if on else "metronome.off_now"]
    else:
        hover = EN["tempo.measure_long" if stems else "tempo.needs_instruments"]
    assert fake.js("return " + button + ".getAttribute('aria-label')") == hover
    # Solo never silences the metronome.
    fake.js("document.querySelector('[data-instrumento=drums] .solo').click()")
    fake.advance(0)
    assert not fake.js("return document.getElementById('linha-metronomo')"
                       ".classList.contains('abafada')")

    fake.click("acao-metronomo")
    fake.advance(32)
    if grid:
        assert fake.args("set_metronome_on") == [{"on": not on}]
        assert fake.sent("detect_tempo") == 0
    elif stems:
        # Measured first, then switched on.
        assert fake.sent("detect_tempo") == 1
        assert fake.args("set_metronome_on") == [{"on": True}]
    else:
        assert fake.sent("detect_tempo") == 0 and fake.sent("set_metronome_on") == 0
        assert fake.notice()[0] == EN["tempo.needs_instruments"]


@pytest.mark.parametrize("width,gap", [(520, 4), (1280, 8)])
def test_s_and_m_stand_the_small_gap_apart_and_a_solo_outranks_a_link(fake, width, gap):
    # The first song opens with its stems: the mixer is not inert.
    fake.open(width=width, respostas={"faders": FADERS}, estado={"has_instruments": True})
    fake.advance(32)
    box = "const b = document.querySelector(arguments[0]).getBoundingClientRect();" \
          "return [b.left, b.right];"
    for key in KEYS:
        solo = fake.js(box, "[data-instrumento=%s] .solo" % key)
        mute = fake.js(box, "[data-instrumento=%s] .mudo" % key)
        assert mute[0] - solo[1] == pytest.approx(gap, abs=0.01), key
    # The metronome's measure button covers S, the gap and M exactly.
    measure = fake.js(box, "#acao-metronomo")
    assert measure == pytest.approx([fake.js(box, "[data-instrumento=drums] .solo")[0],
                                     fake.js(box, "[data-instrumento=drums] .mudo")[1]], abs=0.01)

    # Drums linked, then silenced by the bass's solo: its name says silenced; the ring stays.
    fake.js("document.querySelector('[data-instrumento=drums] .nome').dispatchEvent("
            "new PointerEvent('pointerdown', {bubbles: true, ctrlKey: true}))")
    fake.js("document.querySelector('[data-instrumento=bass] .solo').click()")
    fake.advance(0)
    assert "vinculada" in classes(fake.page, "[data-instrumento=drums]")[0]
    assert "abafada" in classes(fake.page, "[data-instrumento=drums]")[0]
    colour = "return getComputedStyle(document.querySelector(arguments[0])).color"
    silenced = fake.js(colour, "[data-instrumento=vocals] .nome")  # silenced, not linked
    assert fake.js(colour, "[data-instrumento=drums] .nome") == silenced != "rgb(242, 169, 59)"
    assert fake.js("return getComputedStyle(document.querySelector("
                   "'[data-instrumento=drums] .ponto')).boxShadow").startswith("rgb(242, 169, 59)")
    # Unsilenced, the link's amber comes back.
    fake.js("document.querySelector('[data-instrumento=bass] .solo').click()")
    fake.advance(0)
    assert fake.js(colour, "[data-instrumento=drums] .nome") == "rgb(242, 169, 59)"


def test_holding_ctrl_marks_the_page_as_linking_until_it_is_let_go(fake):
    fake.open(respostas={"faders": FADERS}, estado={"has_instruments": True})
    fake.advance(32)
    linking = "return document.body.classList.contains('vinculando')"
    key = ("document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent(arguments[1], "
           "{key: 'Control', ctrlKey: arguments[2], bubbles: true}))")
    steps = [
        ("body", "keydown", True, True),
        # Let go on a fader, whose own handlers see the key after the page's.
        ("[data-instrumento=drums] input", "keyup", False, False),
        ("[data-instrumento=drums] input", "keydown", True, True),
        ("body", "keyup", False, False),
    ]
    for target, kind, ctrl, expected in steps:
        fake.js(key, target, kind, ctrl)
        assert fake.js(linking) is expected, (target, kind)
    fake.js(key, "body", "keydown", True)
    fake.js("window.dispatchEvent(new Event('blur'))")
    assert fake.js(linking) is False


def test_the_metronome_row_while_measuring_and_in_player_mode(fake):
    fake.open(respostas={"faders": FADERS}, segurar=["detect_tempo"])
    fake.play_first()
    fake.set_state(has_instruments=True)
    fake.advance(32)
    fake.click("acao-metronomo")
    fake.advance(32)
    button = "document.getElementById('acao-metronomo')"
    assert fake.js("return " + button + ".textContent") == "…"
    assert fake.js("return " + button + ".disabled")
    assert fake.js("return " + button + ".getAttribute('aria-pressed')") is None
    assert fake.notice()[0] == EN["tempo.measuring"]
    fake.js("__falso.soltar('detect_tempo', 0, true, 121.04)")
    fake.advance(32)
    assert fake.notice()[0] == "121.0 BPM"
    assert fake.js("return " + button + ".textContent") == EN["tempo.measure"]

    # Dragging the metronome's level is not overwritten by the polled one.
    fake.set_state(has_grid=True, bpm=121, beat_period=60 / 121, metronome_gain=0.6,
                   player_mode=False)
    fake.advance(32)
    fake.js("""const r = document.getElementById('ganho-metronomo');
               r.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}));
               r.value = '25'; r.dispatchEvent(new Event('input', {bubbles: true}));""")
    fake.advance(64)
    assert fake.args("set_metronome_gain")[-1] == {"gain": 0.25}
    assert fake.text("valor-metronomo") == "25%"
    fake.js("window.dispatchEvent(new PointerEvent('pointerup'))")
    fake.advance(32)
    assert fake.text("valor-metronomo") == "60%"

    # Player mode: everything in both panels is disabled and hidden from screen readers.
    fake.set_state(player_mode=True)
    fake.advance(32)
    assert fake.js("return [...document.querySelectorAll('.mixer button, .mixer input, "
                   "#versoes-caixa button')].every(c => c.disabled)")
    assert fake.js("return document.querySelector('.mixer').getAttribute('aria-hidden')") == "true"
