"""What the layout leaves in sight, measured in the engine on the fake back end: the list and
every panel at the narrow width, the metronome row at the wide one, and the hover of a row."""

import os
import time

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import page_rig

EN = page_rig.catalogue("en")
KEYS = ["vocals", "drums", "bass", "guitar", "piano", "other"]
FADERS = [{"key": k, "i18n_key": "instrument." + k, "gain": 1, "muted": False, "soloed": False}
          for k in KEYS]
TEMPO = {"bpm": 120, "first_beat": 0.1, "stability": 0.1, "manual": False}
# The box the instrument rows scroll in.
FADER_ROWS = "document.querySelector('#faders [data-instrumento]').parentElement"


def songs(n, title="Song {i} with a title long enough to fill the row", artist="Band {i}"):
    return [{"id": i, "artist": artist.format(i=i), "title": title.format(i=i),
             "separated": False, "name_inferred": False, "duration_seconds": 10,
             "original_missing": False} for i in range(1, n + 1)]


def box(fake, selector):
    """An element's box in the window: [top, bottom, left, right]."""
    return fake.js("const e = document.querySelector(arguments[0]);"
                   "const r = e.getBoundingClientRect(); return [r.top, r.bottom, r.left, r.right]",
                   selector)


def busy_page(fake, width):
    """The fullest screen: versions open, a song with a tempo loaded, a notice showing."""
    fake.open(width=width, musicas=songs(30),
              respostas={"faders": FADERS, "versions_open": True, "tempo_info": TEMPO})
    fake.play_first()
    fake.set_state(has_instruments=True, has_grid=True, bpm=120, beat_period=0.5)
    fake.advance(32)
    fake.js("__falso.falhar.next_song = 'db-failed'")
    fake.click("proxima")
    fake.advance(32)
    assert fake.notice()[0] == EN["error.db_failed"]


def shoot(fake, name):
    """A screenshot into the folder SONTERRA_SCREENSHOTS names, when it names one, for a person
    to look at."""
    folder = os.environ.get("SONTERRA_SCREENSHOTS")
    if folder:
        # The engine paints what the last script changed at its next frame.
        time.sleep(0.5)
        fake.page.driver.save_screenshot(os.path.join(folder, name))


def seen_whole(fake, selector):
    """Scrolled into view the way the user would, the element lies inside the window."""
    fake.js("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest'})", selector)
    top, bottom, _, _ = box(fake, selector)
    return top >= -0.5 and bottom <= fake.js("return innerHeight") + 0.5


def test_the_narrow_page_keeps_rows_of_the_list_and_every_panel_whole(fake):
    busy_page(fake, 520)
    row = fake.js("return document.querySelector('#musicas li').getBoundingClientRect().height")
    assert fake.js("return document.getElementById('musicas').clientHeight") >= 5 * row
    # Each panel is drawn whole, none cut by the grid; the page scrolls to bring it in sight.
    for selector in (".mostrador", ".transporte", "#versoes-caixa", ".mixer", ".biblioteca",
                     "#aviso"):
        assert fake.js("const e = document.querySelector(arguments[0]);"
                       "return e.scrollHeight <= e.clientHeight + 1", selector), selector
        assert seen_whole(fake, selector), selector
    assert fake.js("const f = " + FADER_ROWS + "; return f.scrollHeight <= f.clientHeight + 1")
    # The tempo panel, opened from the metronome's name, comes into sight whole.
    fake.js("window.scrollTo(0, 0)")
    fake.click("nome-metronomo")
    fake.advance(32)
    assert not fake.js("return document.getElementById('ajuste-tempo').hidden")
    assert fake.js("const e = document.getElementById('ajuste-tempo');"
                   "return e.scrollHeight <= e.clientHeight + 1")
    height = fake.js("return innerHeight")
    for button in ("#tempo-reset", "#tempo-fechar", "#tempo-bpm-num"):
        top, bottom, _, _ = box(fake, button)
        assert top >= 0 and bottom <= height, button


def test_the_wide_page_keeps_the_metronome_row_in_sight(fake):
    busy_page(fake, 1280)
    # The page itself does not scroll from 950 px.
    assert fake.js("return document.scrollingElement.scrollHeight <= innerHeight")
    faders = box(fake, "#faders")
    metronome = box(fake, "#linha-metronomo")
    assert metronome[0] >= faders[0] - 0.5 and metronome[1] <= faders[1] + 0.5
    assert metronome[1] <= fake.js("return innerHeight")
    fake.click("nome-metronomo")
    fake.advance(32)
    for button in ("#tempo-reset", "#tempo-fechar"):
        assert seen_whole(fake, button), button


# The hint a row shows while the pointer is on it leaves the next row's name in sight.
@pytest.mark.parametrize("width", [520, 1280])
@pytest.mark.parametrize("tag", ["en", "de", "fr"])
def test_a_rows_hint_leaves_the_next_name_readable(fake, width, tag):
    fake.open(width=width, textos=page_rig.catalogue(tag), idioma=tag, musicas=songs(4))
    fake.advance(100)
    first = fake.page.driver.find_element("css selector", 'button.linha[data-musica="1"]')
    ActionChains(fake.page.driver).move_to_element(first).perform()
    hint = "return document.getElementById('dica-flutuante')"
    assert fake.js(hint + ".hidden") is False
    assert fake.js(hint + ".textContent") == page_rig.catalogue(tag)["playlist.reorder_hint"]
    covered = fake.js("""
        const d = document.getElementById('dica-flutuante').getBoundingClientRect();
        const nome = document.querySelector('li[data-musica="2"] .nome');
        const caixa = nome.getBoundingClientRect();
        const r = document.createRange();
        r.selectNodeContents(nome);
        const texto = r.getBoundingClientRect();
        // The text as drawn: cut where the ellipsis cuts it.
        const left = Math.max(texto.left, caixa.left), right = Math.min(texto.right, caixa.right);
        const top = Math.max(texto.top, caixa.top), bottom = Math.min(texto.bottom, caixa.bottom);
        return d.left < right && d.right > left && d.top < bottom && d.bottom > top;""")
    assert covered is False


# Titles written right to left are cut at their end, as any other: their first words stay in
# sight, in the display, in the rows and in the lyrics panel beside the list.
ARABIC = "أغنية طويلة جدا عن البحر والليل والقمر في المدينة القديمة وعن الطريق إلى البيت"
HEBREW = "שיר ארוך מאוד על הים והלילה והירח בעיר העתיקה ועל הדרך הארוכה הביתה בערב"


def drawn_from_its_start(fake, selector):
    """Whether the element's text overflows it, and whether its first letter is drawn inside
    its box."""
    return fake.js("""
        const e = document.querySelector(arguments[0]);
        const texto = e.firstChild;
        const caixa = e.getBoundingClientRect();
        const r = document.createRange();
        r.setStart(texto, 0);
        r.setEnd(texto, 1);
        const l = r.getBoundingClientRect();
        const dentro = l.left >= caixa.left - 0.5 && l.right <= caixa.right + 0.5;
        return [e.scrollWidth > e.clientWidth, dentro];""", selector)


@pytest.mark.parametrize("width", [520, 1280])
def test_right_to_left_titles_are_cut_at_their_end(fake, width):
    items = songs(3)
    items[0].update(title=ARABIC, artist="فرقة البحر")
    items[1].update(title=HEBREW, artist=None)
    fake.open(width=width, height=820, musicas=items)
    fake.advance(32)
    shown = ["#titulo", 'li[data-musica="1"] .nome', 'li[data-musica="2"] .nome']
    if width >= 950:
        shown.append("#letra-painel-nome")
    for selector in shown:
        assert drawn_from_its_start(fake, selector) == [True, True], selector
    shoot(fake, "right-to-left-%dx820.png" % width)


# With the versions open the instrument rows scroll above the metronome row, which stays at the
# mixer's foot: every control of theirs the keyboard reaches (Tab, from the first one) is
# brought whole into view, above the metronome row.
@pytest.mark.parametrize("width", [950, 1280])
def test_every_fader_row_is_reachable_with_the_versions_open(fake, width):
    fake.open(width=width, height=820, musicas=songs(12),
              respostas={"faders": FADERS, "versions_open": True, "tempo_info": TEMPO})
    fake.play_first()
    fake.set_state(has_instruments=True, has_grid=True, bpm=120, beat_period=0.5)
    fake.advance(32)
    assert not fake.js("return document.getElementById('versoes-caixa')"
                       ".classList.contains('recolhida')")
    # Not all of them fit: the rows do scroll.
    assert fake.js("const f = " + FADER_ROWS + "; return f.scrollHeight > f.clientHeight + 10")
    fake.js("document.querySelector('[data-instrumento=\"vocals\"] input').focus()")
    reached = []
    for _ in range(3 * len(KEYS)):
        control = fake.js("""
            const e = document.activeElement, linha = e.closest('.linha-fader[data-instrumento]');
            return linha ? [linha.dataset.instrumento, e.tagName] : null""")
        if control is None:
            break
        reached.append(control)
        top, bottom, _, _ = fake.js("const r = document.activeElement.getBoundingClientRect();"
                                    "return [r.top, r.bottom, r.left, r.right]")
        rows = fake.js("const r = " + FADER_ROWS + ".getBoundingClientRect();"
                       "return [r.top, r.bottom]")
        metronome = box(fake, "#linha-metronomo")
        assert top >= rows[0] - 0.5 and bottom <= min(rows[1], metronome[0]) + 0.5, control
        ActionChains(fake.page.driver).send_keys(Keys.TAB).perform()
    assert reached == [[k, tag] for k in KEYS for tag in ("INPUT", "BUTTON", "BUTTON")]
    # The metronome row's M stands in the M column of the rows above it.
    edges = fake.js("return [...document.querySelectorAll('#faders .mudo')]"
                    ".map(m => m.getBoundingClientRect().right)")
    assert len(edges) == 7 and max(edges) - min(edges) < 0.5, edges
    # Back onto the last row's mute button, for the picture.
    ActionChains(fake.page.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(
        Keys.SHIFT).perform()
    shoot(fake, "mixer-with-versions-%dx820.png" % width)
    # A click on the last row's mute button, as WebDriver clicks (brought into view first, then
    # pressed where it shows), reaches the button and not the metronome row over it.
    fake.js(FADER_ROWS + ".scrollTop = 0; document.activeElement.blur()")
    fake.page.driver.find_element("css selector", '[data-instrumento="other"] .mudo').click()
    fake.advance(32)
    assert fake.args("set_muted") == [{"instrument": "other", "muted": True}]


# Notices and the switch offer are in sight when they appear, at every size of the window, and
# lie over nothing the user is using: the control that brought them, or that was in use when
# they came, answers where it shows. Each gesture is made as the user makes it (WebDriver brings
# a control into sight before pressing it) and names what the user is using afterwards.
def click(fake, selector):
    fake.page.driver.find_element("css selector", selector).click()
    fake.advance(32)


def separate_all(fake):
    click(fake, "#separar-todas")
    assert fake.notice()[0] == EN["separation.batch_cost#other"].format(count=12, minutes=1,
                                                                          mb=15)
    return "#aviso", "#separar-todas"


def queued(fake):
    separate_all(fake)
    click(fake, "#separar-todas")
    assert fake.notice()[0] == EN["separation.batch_queued#other"].format(count=12)
    return "#aviso", "#separar-todas"


def switch_offer(fake):
    click(fake, 'button.linha[data-musica="3"]')
    # Its separation ends while it plays from its original.
    status = lambda **running: {"running": dict({"song_id": None, "stage": None, "fraction": 0,
                                                 "engine_error": None, "last_finished": None},
                                                **running),
                                "queued": 0, "queued_ids": [], "failed": []}
    fake.js("__falso.respostas.separation_status = arguments[0]",
            status(song_id=3, stage="separating"))
    fake.advance(1600)
    fake.js("__falso.lista.items[2].separated = true;"
            "__falso.respostas.separation_status = arguments[0]", status(last_finished=3))
    fake.advance(1600)
    assert not fake.js("return document.getElementById('oferta').hidden")
    return "#oferta", 'button.linha[data-musica="3"]'


def lyrics_saved(fake):
    click(fake, "#abrir-letra")
    fake.js("document.getElementById('letra-texto').value = 'La la la'")
    click(fake, "#letra-salvar")
    assert fake.notice()[0] == EN["lyrics.saved"]
    return "#aviso", "#abrir-letra"


def failure(fake):
    fake.js("__falso.falhar.next_song = 'db-failed'")
    click(fake, "#proxima")
    assert fake.notice()[0] == EN["error.db_failed"]
    return "#aviso", "#proxima"


@pytest.mark.parametrize("width,height", [(520, 700), (520, 820), (950, 700), (1280, 820)])
@pytest.mark.parametrize("gesture", [separate_all, queued, switch_offer, lyrics_saved, failure])
def test_notices_are_in_sight_and_cover_nothing_in_use(fake, width, height, gesture):
    fake.open(width=width, height=height, musicas=songs(12),
              respostas={"faders": FADERS, "enqueue_all_missing": 12})
    fake.play_first()
    notice, used = gesture(fake)
    top, bottom, left, right = box(fake, notice)
    assert top >= 0 and left >= 0 and bottom <= height and right <= width, (top, bottom)
    assert fake.js("""
        const e = document.querySelector(arguments[0]), r = e.getBoundingClientRect();
        const x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        return y > 0 && y < innerHeight && e.contains(document.elementFromPoint(x, y))""", used)
    if gesture in (separate_all, switch_offer):
        shoot(fake, "notice-%s-%dx%d.png" % (gesture.__name__, width, height))
