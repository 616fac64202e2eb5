"""What the layout leaves in sight, measured in the engine on the fake back end: the list and
every panel at the narrow width, the metronome row at the wide one, and the hover of a row."""

import os

import pytest
from selenium.webdriver.common.action_chains import ActionChains

import page_rig

EN = page_rig.catalogue("en")
KEYS = ["vocals", "drums", "bass", "guitar", "piano", "other"]
FADERS = [{"key": k, "i18n_key": "instrument." + k, "gain": 1, "muted": False, "soloed": False}
          for k in KEYS]
TEMPO = {"bpm": 120, "first_beat": 0.1, "stability": 0.1, "manual": False}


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
    assert fake.js("const f = document.getElementById('faders');"
                   "return f.scrollHeight <= f.clientHeight + 1")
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
    if os.environ.get("SONTERRA_SCREENSHOTS"):
        fake.page.driver.save_screenshot(os.path.join(
            os.environ["SONTERRA_SCREENSHOTS"], "right-to-left-%dx820.png" % width))
