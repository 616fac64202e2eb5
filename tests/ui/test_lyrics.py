"""The lyrics editor and the reading panel: on the real back end for what is stored and opened,
on the fake one with the fake clock for the order of answers and the autoscroll."""

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import page_rig
from page_rig import wait_for

EN = page_rig.catalogue("en")

PANEL = "letra-painel-texto"


def editor_open(page):
    return not page.js("return document.getElementById('letra').hidden")


def notice(page):
    return page.js("const a = document.getElementById('aviso');"
                   "return a.hidden ? null : a.firstChild.textContent")


def type_into_editor(page, text):
    area = page.driver.find_element("id", "letra-texto")
    area.clear()
    lines = text.split("\n")
    for i, line in enumerate(lines):
        keys = line + (Keys.ENTER if i < len(lines) - 1 else "")
        if keys:
            area.send_keys(keys)


# ---- on the real back end ----

def test_lyrics_are_saved_shown_as_text_searched_and_cleared(page, hosts, tmp_path):
    song = page_rig.sox_tone(str(tmp_path / "Ana Ávila - Rock + Roll.wav"), 20)
    host = hosts(song)
    page.open(host, ["espiao.js"])
    page.started()
    page.until("return !document.getElementById('tocar').disabled")
    (item,) = host.ok("playlist")["items"]

    page.click("abrir-letra")
    assert editor_open(page)
    assert page.text("letra-musica") == "Rock + Roll — Ana Ávila"
    assert page.js("return document.activeElement.id") == "letra-texto"
    words = "<script>window.__xss = 1</script>\n<b>second</b> line"
    type_into_editor(page, words)
    page.click("letra-salvar")
    page.until("return document.getElementById('letra').hidden")
    assert notice(page) == EN["lyrics.saved"]
    assert host.ok("song_lyrics", {"id": item["id"]}) == words
    # The characters themselves in both views, never markup.
    assert page.text(PANEL) == words
    assert page.js("return document.getElementById(arguments[0]).children.length", PANEL) == 0
    assert page.js("return window.__xss === undefined")

    # Reopened, the editor reads what is stored.
    page.click("abrir-letra")
    page.until("return document.getElementById('letra-texto').value === arguments[0]", 10,
               "the stored lyrics", words)

    # The search opens the built-in template for this song in the browser.
    page.click("letra-buscar")
    urls = wait_for(lambda: host.get("/test/urls"), what="the browser to be asked")
    assert len(urls) == 1
    assert urls[0].startswith("https://")
    assert urls[0].endswith("?q=Ana+%C3%81vila+Rock+%2B+Roll+lyrics")

    # Only blanks left: the lyrics go, and the panel shows its invitation again.
    type_into_editor(page, "  \n   \n")
    page.click("letra-salvar")
    page.until("return document.getElementById('letra').hidden")
    assert notice(page) == EN["lyrics.cleared"]
    assert host.ok("song_lyrics", {"id": item["id"]}) is None


def test_a_reloaded_page_shows_the_lyrics_of_the_song_it_keeps(page, hosts, tmp_path):
    song = page_rig.sox_tone(str(tmp_path / "Ana - Kept.wav"), 30)
    host = hosts(song)
    (item,) = host.ok("playlist")["items"]
    words = "first line\nsecond line"
    host.ok("save_lyrics", {"id": item["id"], "text": words})
    page.open(host, ["espiao.js"])
    page.started()
    page.until("return document.getElementById(arguments[0]).textContent === arguments[1]", 10,
               "the lyrics of the opened song", PANEL, words)
    # A reload (a change of language does one) re-attaches to the song the back end kept.
    page.driver.refresh()
    page.started()
    page.until("return !document.getElementById('tocar').disabled")
    assert "load_song" not in page.js("return __espiao.comandos")
    page.until("return document.getElementById(arguments[0]).textContent === arguments[1]", 10,
               "the lyrics after the reload", PANEL, words)
    assert page.text("letra-painel-nome") == "Kept"
    page.click("abrir-letra")
    page.until("return document.getElementById('letra-texto').value === arguments[0]", 10,
               "the editor to read them", words)


# Blank is what the back end calls blank (Unicode's White_Space): the notice says what became
# of the lyrics.
@pytest.mark.parametrize("text,stored", [
    ("\u0085", False),
    (" \u00a0\u3000\n\u2028", False),
    ("\ufeff", True),
    ("\u200b", True),
])
def test_blank_lyrics_are_what_the_back_end_removes(page, hosts, tmp_path, text, stored):
    song = page_rig.sox_tone(str(tmp_path / "Blank.wav"), 20)
    host = hosts(song)
    (item,) = host.ok("playlist")["items"]
    host.ok("save_lyrics", {"id": item["id"], "text": "old words"})
    page.open(host, ["espiao.js"])
    page.started()
    page.until("return !document.getElementById('tocar').disabled")
    page.until("return document.getElementById(arguments[0]).textContent === 'old words'", 10,
               None, PANEL)
    page.click("abrir-letra")
    page.until("return document.getElementById('letra-texto').value === 'old words'")
    page.js("document.getElementById('letra-texto').value = arguments[0]", text)
    page.click("letra-salvar")
    page.until("return document.getElementById('letra').hidden")
    assert notice(page) == EN["lyrics.saved" if stored else "lyrics.cleared"]
    assert host.ok("song_lyrics", {"id": item["id"]}) == (text if stored else None)


# ---- on the fake back end ----

LONG = "\n".join("line %d of the song" % i for i in range(400))


def songs(*durations):
    return [{"id": i + 1, "artist": "Artist %d" % (i + 1), "title": "Song %d" % (i + 1),
             "separated": False, "name_inferred": False, "duration_seconds": d,
             "original_missing": False} for i, d in enumerate(durations)]


def test_quick_opens_fill_both_views_with_the_last_song(fake):
    fake.open(musicas=songs(10, 10, 10))
    fake.advance(32)
    fake.js("__falso.segurar('song_lyrics')")
    fake.click_row(2)
    fake.click_row(3)
    held = fake.args("song_lyrics")[-2:]
    assert [a["id"] for a in held] == [2, 3]
    # The newer answer first, the older one last.
    fake.js("__falso.soltar('song_lyrics', 1, true, 'words of three')")
    fake.advance(0)
    fake.js("__falso.soltar('song_lyrics', 0, true, 'words of two')")
    fake.advance(32)
    assert fake.text("letra-painel-nome") == "Song 3"
    assert fake.text(PANEL) == "words of three"
    assert fake.js("return document.getElementById('letra-texto').value") == "words of three"
    assert fake.text("letra-musica") == "Song 3 — Artist 3"


def test_the_editor_keeps_its_song_and_text_when_another_song_opens(fake):
    fake.open(musicas=songs(10, 10))
    fake.js("__falso.respostas.song_lyrics = (a) => 'stored for ' + a.id")
    fake.play_first()
    fake.click("abrir-letra")
    fake.advance(0)
    assert fake.js("return document.getElementById('letra-texto').value") == "stored for 1"
    fake.js("document.getElementById('letra-texto').value = 'typed for one'")
    # The song ends and the next one opens while the editor is open.
    fake.set_state(ended=True, playing=False)
    fake.advance(64)
    assert fake.js("return __falso.carregada") == 2
    assert fake.text("letra-painel-nome") == "Song 2"
    assert fake.text(PANEL) == "stored for 2"
    assert fake.text("letra-musica") == "Song 1 — Artist 1"
    assert fake.js("return document.getElementById('letra-texto').value") == "typed for one"
    # Saved under its own song; the panel, showing the other one, is left alone.
    fake.click("letra-salvar")
    fake.advance(0)
    assert fake.args("save_lyrics") == [{"id": 1, "text": "typed for one"}]
    assert fake.text(PANEL) == "stored for 2"
    assert fake.notice()[0] == EN["lyrics.saved"]
    # A late reading for the editor does not land in a later one.
    fake.js("__falso.segurar('song_lyrics')")
    fake.click("abrir-letra")
    fake.click("letra-fechar")
    fake.click("abrir-letra")
    fake.js("__falso.soltar('song_lyrics', 1, true, 'latest')")
    fake.js("__falso.soltar('song_lyrics', 0, true, 'stale')")
    fake.advance(0)
    assert fake.js("return document.getElementById('letra-texto').value") == "latest"


@pytest.mark.parametrize("text,failure,message,stays_open", [
    ("  \n\t  ", None, "lyrics.cleared", False),
    ("some words ", None, "lyrics.saved", False),
    ("some words", "db-failed", "error.db_failed", True),
], ids=["blank", "words", "failure"])
def test_saving(fake, text, failure, message, stays_open):
    fake.open()
    fake.play_first()
    fake.click("abrir-letra")
    fake.advance(0)
    if failure:
        fake.js("__falso.falhar.save_lyrics = arguments[0]", failure)
    fake.js("document.getElementById('letra-texto').value = arguments[0]", text)
    fake.click("letra-salvar")
    fake.advance(0)
    assert fake.args("save_lyrics") == [{"id": 1, "text": text}]
    assert fake.notice()[0] == EN[message]
    assert editor_open(fake.page) == stays_open
    # The panel shows what was saved, as it was typed.
    assert fake.text(PANEL) == ("" if failure else text)


def test_the_editor_without_a_song_and_its_buttons(fake):
    fake.open(musicas=[])
    fake.click("abrir-letra")
    fake.advance(0)
    assert not editor_open(fake.page)
    assert fake.notice()[0] == EN["lyrics.no_song"]

    fake.open()
    fake.play_first()
    assert fake.js("return document.getElementById('letra-texto').placeholder") == \
        EN["lyrics.paste_hint"]
    fake.click("abrir-letra")
    # Enlarging toggles, and says so.
    fake.click("letra-maior")
    assert fake.js("return [document.getElementById('letra').classList.contains('maior'),"
                   " document.getElementById('letra-maior').getAttribute('aria-pressed')]") == \
        [True, "true"]
    box = fake.js("const r = document.querySelector('.caixa-letra').getBoundingClientRect();"
                  "return [r.left, r.top, innerWidth - r.right, innerHeight - r.bottom]")
    assert box == pytest.approx([32, 32, 32, 32], abs=1)
    fake.click("letra-maior")
    assert fake.js("return document.getElementById('letra').classList.contains('maior')") is False
    # The search asks for the editor's song; a failure is told.
    fake.js("__falso.falhar.open_lyrics_search = 'open-failed'")
    fake.click("letra-buscar")
    fake.advance(0)
    assert fake.args("open_lyrics_search") == [{"id": 1}]
    assert fake.notice() == [EN["error.open_failed"], EN["error.see_log"]]
    # A click on the backdrop closes it; one inside the box does not.
    fake.js("document.querySelector('.caixa-letra').dispatchEvent("
            "new PointerEvent('pointerdown', {bubbles: true})); "
            "document.querySelector('.caixa-letra').click()")
    assert editor_open(fake.page)
    fake.js("const v = document.getElementById('letra');"
            "v.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); v.click()")
    assert not editor_open(fake.page)


def test_escape_closes_the_topmost_overlay_only(fake):
    fake.open(respostas={"settings_overview": {
        "space_used": 0, "sacrifice": [], "orphans": [], "count_in_bars": 2,
        "master_gain": 0.63, "normalize": True, "update_notice": True, "loudness_target": -14,
        "locale": ""}})
    fake.play_first()
    fake.click("abrir-letra")
    fake.advance(0)
    fake.click("abrir-ajustes")
    fake.advance(0)
    assert not fake.js("return document.getElementById('ajustes').hidden")
    keys = ActionChains(fake.page.driver)
    keys.send_keys(Keys.ESCAPE).perform()
    assert fake.js("return document.getElementById('ajustes').hidden")
    assert editor_open(fake.page)
    # Space in a dialog is the dialog's: it neither plays nor pauses.
    fake.js("document.getElementById('letra-maior').focus()")
    keys.send_keys(" ").perform()
    fake.advance(0)
    assert fake.sent("pause") == 0
    keys.send_keys(Keys.ESCAPE).perform()
    assert not editor_open(fake.page)
    assert fake.js("return document.activeElement.id") == "abrir-letra"


class Scroll:
    """Drives the reading panel: positions go to the fake player, one frame each."""

    def __init__(self, fake):
        self.fake = fake

    def top(self):
        return self.fake.js("return document.getElementById(arguments[0]).scrollTop", PANEL)

    def overflow(self):
        return self.fake.js("const p = document.getElementById(arguments[0]);"
                            "return p.scrollHeight - p.clientHeight", PANEL)

    def frame(self, position):
        self.fake.set_state(position_seconds=position)
        self.fake.advance(16)


def start_following(fake, duration, lyrics, width=1280):
    fake.open(width=width, musicas=songs(duration), respostas={"song_lyrics": lyrics})
    fake.play_first()
    fake.set_state(duration_seconds=duration)
    fake.click("letra-seguir")
    assert fake.js("return document.getElementById('letra-seguir').getAttribute('aria-pressed')") \
        == "true"
    return Scroll(fake)


def test_following_moves_with_the_song_and_keeps_fractions(fake):
    duration = 1000.0
    scroll = start_following(fake, duration, LONG)
    overflow = scroll.overflow()
    assert overflow > 1000
    speed = overflow / duration
    # Far below a pixel a frame: only the kept fractions move the text.
    step = 0.016
    assert speed * step < 0.5

    position, expected = 10.0, 0.0
    scroll.frame(position)  # the first frame takes the text where it is
    for _ in range(150):
        position += step
        expected += speed * step
        scroll.frame(position)
    assert scroll.top() == round(expected) > 0

    # A seek of 30 s leaves the text; the frames after it go on at the same speed.
    before = scroll.top()
    position += 30
    scroll.frame(position)
    assert scroll.top() == before
    for _ in range(100):
        position += step
        expected += speed * step
        scroll.frame(position)
    assert scroll.top() == round(expected)

    # A loop going back leaves it too, and so does a pause.
    before = scroll.top()
    position -= 12
    scroll.frame(position)
    for _ in range(5):
        scroll.frame(position)
    assert scroll.top() == before

    # A hand scroll is picked up: following goes on from there.
    fake.page.js_async("const p = document.getElementById(arguments[0]);"
                       "p.addEventListener('scroll', () => arguments[1](), {once: true});"
                       "p.scrollTop = 600;", PANEL)
    expected = 600.0
    for _ in range(100):
        position += step
        expected += speed * step
        scroll.frame(position)
    assert scroll.top() == round(expected)

    # Switched off, the text stays; back on, it starts from where it is.
    fake.click("letra-seguir")
    before = scroll.top()
    for _ in range(10):
        position += step * 20
        scroll.frame(position)
    assert scroll.top() == before


@pytest.mark.parametrize("width,lyrics", [(1280, "a few\nshort lines"), (520, LONG)],
                         ids=["lyrics-that-fit", "narrow-window"])
def test_the_panel_does_not_scroll(fake, width, lyrics):
    scroll = start_following(fake, 100.0, lyrics, width=width)
    if width < 950:
        assert fake.js("return getComputedStyle(document.querySelector('.letra-painel')).display") \
            == "none"
    assert scroll.overflow() <= 0
    writes = fake.js("""
        const p = document.getElementById(arguments[0]);
        window.__escritas = 0;
        const d = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
        Object.defineProperty(p, 'scrollTop', {configurable: true, get() { return d.get.call(p); },
            set(v) { window.__escritas += 1; d.set.call(p, v); }});
        return window.__escritas;""", PANEL)
    position = 1.0
    for _ in range(60):
        position += 0.1
        scroll.frame(position)
    assert scroll.top() == 0
    assert fake.js("return window.__escritas") == writes == 0
