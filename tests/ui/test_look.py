"""What the page looks like, measured in the engine: contrast from the computed colours, and
controls that must keep their place while others come and go. On the fake back end, where every
state can be set at once."""

import os

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import page_rig

EN = page_rig.catalogue("en")
KEYS = ["vocals", "drums", "bass", "guitar", "piano", "other"]
FADERS = [{"key": k, "i18n_key": "instrument." + k, "gain": 0.8, "muted": k == "piano",
           "soloed": False} for k in KEYS]

with open(os.path.join(page_rig.HERE, "contraste.js"), encoding="utf-8") as f:
    CONTRAST = f.read()


def songs():
    musica = lambda id, title, **extra: dict({
        "id": id, "artist": "Band", "title": title, "separated": False, "name_inferred": False,
        "duration_seconds": 200, "original_missing": False}, **extra)
    return [musica(1, "Opened"), musica(2, "Separated", separated=True),
            musica(3, "Only stems", separated=True, original_missing=True),
            musica(4, "Gone", original_missing=True), musica(5, "Plain", artist=None)]


def overview():
    return {"space_used": 3000000, "sacrifice": [{"id": 2, "artist": "Band", "title": "Separated",
                                                  "bytes": 3000000}],
            "orphans": [], "count_in_bars": 2, "master_gain": 0.63, "normalize": True,
            "update_notice": True, "loudness_target": -14, "locale": ""}


def low_contrast(fake, scene):
    found = fake.js(CONTRAST + "; return __contraste()")
    assert len(found) > 5, scene
    return [(scene, f["onde"], f["texto"], round(f["razao"], 2), f["cor"], f["fundo"])
            for f in found if f["razao"] < 4.5]


@pytest.mark.parametrize("width", [520, 1280])
def test_every_text_has_a_contrast_of_at_least_4_5(fake, width):
    fake.open(width=width, musicas=songs(),
              respostas={"faders": FADERS, "versions_open": True, "settings_overview": overview(),
                         "lyrics_url": "https://example.invalid/?q={query}"})
    fake.advance(32)
    failing = low_contrast(fake, "nothing loaded")
    fake.play_first()
    fake.set_state(has_instruments=True, speed=0.85, loop_a=48000, loop_b=96000, loop_on=True,
                   countin_armed=True, has_grid=False, repeat_mode="all", shuffle=True,
                   pinned="without:vocals", clip_samples=500, position=48000 * 3,
                   position_seconds=3)
    fake.advance(32)
    fake.js("document.querySelector('[data-instrumento=drums] .solo').click()")
    fake.js("__falso.falhar.next_song = 'db-failed'")
    fake.click("proxima")
    fake.advance(64)
    assert fake.notice()[0] == EN["error.db_failed"]
    assert not fake.js("return document.getElementById('corte').hidden")
    assert fake.js("return document.querySelectorAll('.linha-fader.abafada').length") == 5
    failing += low_contrast(fake, "playing")
    fake.click("menu-lista")
    failing += low_contrast(fake, "list menu")
    fake.click("menu-lista")
    fake.click("abrir-ajustes")
    fake.advance(0)
    failing += low_contrast(fake, "settings")
    fake.js("document.querySelector('#ajustes-caixa .aba[data-aba=\"espaco\"]').click()")
    failing += low_contrast(fake, "settings, disk")
    fake.js("document.querySelector('#ajustes-caixa [data-acao=\"fechar\"]').click()")
    fake.click("abrir-letra")
    fake.advance(0)
    failing += low_contrast(fake, "lyrics editor")
    assert failing == [], "\n".join(map(str, failing))


@pytest.mark.parametrize("width", [520, 1280])
def test_volume_and_balance_are_labelled_above_their_sliders(fake, width):
    fake.open(width=width)
    fake.advance(32)
    for label, slider, key in [("rotulo-volume", "volume", "output.volume_label"),
                               ("rotulo-balanco", "balanco", "output.balance_label")]:
        assert fake.text(label) == EN[key]
        box, under = fake.js("return [arguments[0], arguments[1]].map(id => {"
                             "  const r = document.getElementById(id).getBoundingClientRect();"
                             "  return [r.left, r.right, r.top, r.bottom]; })", label, slider)
        assert box[1] > box[0] and box[3] > box[2], label
        # Over its own slider, not beside another one.
        assert under[0] - 0.5 <= box[0] < under[1] and box[3] <= under[2] + 0.5, label
    # The row stays as high as its buttons.
    assert fake.js("return document.querySelector('.velocidade').getBoundingClientRect().height") \
        == fake.js("return document.getElementById('velocidade-valor').getBoundingClientRect()"
                   ".height")


# player_mode, a song loaded, its stems -> the button pressed, its hover
MIXER_BUTTON = [
    (False, False, False, "true", "player_mode.using_mixer"),
    (False, True, True, "true", "player_mode.using_mixer"),
    (False, True, False, "false", "separation.falling_back"),
    (True, True, True, "false", "player_mode.player_only"),
    (True, False, False, "false", "player_mode.player_only"),
]


@pytest.mark.parametrize("player_mode,loaded,stems,pressed,hover", MIXER_BUTTON)
def test_the_mixer_button_is_pressed_only_while_the_mixer_plays(fake, player_mode, loaded, stems,
                                                                pressed, hover):
    # A list that was empty opens its first song: without songs nothing is loaded.
    fake.open(estado={"player_mode": player_mode}, musicas=None if loaded else [])
    if loaded:
        fake.play_first()
    fake.set_state(has_instruments=stems)
    fake.advance(32)
    button = "document.getElementById('modo-mix')"
    assert fake.js("return " + button + ".getAttribute('aria-pressed')") == pressed
    assert fake.js("return " + button + ".title") == EN[hover]
    assert fake.js("return " + button + ".getAttribute('aria-label')") == EN[hover]


HINT_WIDTHS = """
    const d = document.getElementById('dica-flutuante');
    if (d.hidden) return null;
    const shown = d.getBoundingClientRect().width;
    const [left, top] = [d.style.left, d.style.top];
    d.style.left = '0px';
    const free = d.getBoundingClientRect().width;
    d.style.left = left;
    d.style.top = top;
    return [d.textContent, shown, free];
"""


@pytest.mark.parametrize("tag", ["de", "fr", "es", "it"])
def test_a_hint_has_its_own_width_wherever_the_last_one_stood(fake, tag):
    textos = dict(EN, **page_rig.catalogue(tag))
    fake.open(width=520, textos=textos, idioma=tag, respostas={"settings_overview": overview()})
    fake.play_first()
    driver = fake.page.driver
    # Settings opens with the focus on its close button, whose hint stands at the right edge;
    # closed, it gives the focus back to the gear, whose hint is wider.
    ActionChains(driver).click(driver.find_element("id", "abrir-ajustes")).perform()
    fake.advance(0)
    assert fake.js("return document.activeElement.dataset.acao") == "fechar"
    assert fake.js(HINT_WIDTHS)[0] == textos["settings.close"]
    ActionChains(driver).send_keys(Keys.ESCAPE).perform()
    assert fake.js("return document.activeElement.id") == "abrir-ajustes"
    text, shown, free = fake.js(HINT_WIDTHS)
    assert text == textos["settings.open"]
    assert abs(shown - free) < 0.5, (text, shown, free)
    # Hovered one after the other, near the edge and away from it.
    for first, then in [("abrir-ajustes", "abrir-letra"), ("abrir-letra", "zero"),
                        ("zero", "abrir-ajustes")]:
        for element_id in (first, then):
            ActionChains(driver).move_to_element(driver.find_element("id", element_id)).perform()
            text, shown, free = fake.js(HINT_WIDTHS)
            assert abs(shown - free) < 0.5, (first, then, text, shown, free)


def test_the_loading_bar_reaches_the_end_before_it_fades(fake):
    fake.open()
    fake.advance(32)
    fake.js("__falso.segurar('load_song')")
    fake.click_row(2)
    fake.set_state(loading_total=6, loading_done=2)
    fake.advance(16)
    # The load ends; 180 ms later the bar begins to fade. Its width's animation, stopped there:
    running, width, full = fake.page.js_async("""
        const done = arguments[0];
        const bar = document.querySelector('li[data-musica="2"] .progresso');
        __falso.soltar('load_song', 0, true);
        __relogio.avancar(0, {quadros: false}).then(() => {
          const fill = bar.getAnimations().filter((a) => a.transitionProperty === 'width');
          for (const a of fill) {
            a.pause();
            a.currentTime = 180;
          }
          done([fill.length, bar.getBoundingClientRect().width,
                bar.offsetParent.clientWidth]);
        });""")
    assert running == 1
    assert width == pytest.approx(full, abs=0.5)
    fake.advance(170, frames=False)
    assert fake.js("return document.querySelector('li[data-musica=\"2\"] .progresso')"
                   ".classList.contains('visivel')")
    fake.advance(20, frames=False)
    assert not fake.js("return document.querySelector('li[data-musica=\"2\"] .progresso')"
                       ".classList.contains('visivel')")


PLACES = """return ['nivel', 'faders', 'rotulo-mixer', 'abrir-ajustes', 'modo-mix', 'musicas']
    .map((id) => { const r = document.getElementById(id).getBoundingClientRect();
                   return [id, r.left, r.top, r.width, r.height]; })"""


@pytest.mark.parametrize("width", [520, 950, 1280])
@pytest.mark.parametrize("tag", ["en", "de", "es"])
def test_nothing_moves_when_clipping_or_a_count_in_starts(fake, tag, width):
    fake.open(width=width, textos=dict(EN, **page_rig.catalogue(tag)), idioma=tag)
    fake.play_first()
    fake.set_state(has_grid=True, bpm=120, beat_period=0.5, position=48000 * 75,
                   position_seconds=75)
    fake.advance(32)
    before = fake.js(PLACES)
    fake.set_state(clip_samples=500, countin_running=True, countin_left=4)
    fake.advance(32)
    assert not fake.js("return document.getElementById('corte').hidden")
    assert fake.text("posicao") == "4"
    assert fake.js(PLACES) == before
    # The notice stays readable and clickable where it stands.
    box = fake.js("const r = document.getElementById('corte').getBoundingClientRect();"
                  "return [r.left + r.width / 2, r.top + r.height / 2]")
    assert fake.js("return document.elementFromPoint(arguments[0], arguments[1]).id", *box) \
        == "corte"
    assert fake.js("const c = document.getElementById('corte');"
                   "return c.scrollWidth <= c.clientWidth")
    fake.set_state(clip_samples=500, countin_running=False, countin_left=0)
    fake.click("corte")
    fake.advance(32)
    assert fake.js(PLACES) == before
