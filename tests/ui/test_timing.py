"""The page against a fake back end of the test's own, on a clock the test moves: everything
that depends on time or on the order of answers, measured exactly. The page's files still come
from the host, as the program embeds them."""

import time

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import page_rig

EN = page_rig.catalogue("en")
catalogue = page_rig.catalogue


def test_two_clicks_confirm_what_loses_work(fake):
    fake.open()
    fake.play_first()
    cases = [
        # The unsaved list of three songs would be replaced by what they open.
        ("abrir-pasta", "pick_folder", EN["playlist.open_folder"],
         EN["playlist.replace_confirm"]),
        ("importar-playlist", "pick_playlist_file", EN["playlist.import"],
         EN["playlist.replace_confirm"]),
        ("fechar-lista", "close_playlist", EN["playlist.close"], EN["playlist.close_confirm"]),
        ("limpar-lista", "clear_playlist", EN["playlist.clear"], EN["playlist.clear_confirm"]),
    ]
    open_menu = "if (document.getElementById('acoes-lista').hidden) " \
                "document.getElementById('menu-lista').click()"
    for button, command, label, confirming in cases:
        fake.js(open_menu)
        fake.click(button)
        # Arming keeps the menu open for the second click.
        assert not fake.js("return document.getElementById('acoes-lista').hidden")
        assert fake.text(button) == confirming
        assert fake.js("return document.getElementById(arguments[0]).classList.contains('armado')",
                       button)
        # The time runs out: the button disarms without acting.
        fake.advance(5990, frames=False)
        assert fake.text(button) == confirming
        fake.advance(20, frames=False)
        assert fake.text(button) == label
        assert fake.sent(command) == 0
        # Two clicks within the time act once.
        fake.js(open_menu)
        fake.click(button)
        fake.advance(3000, frames=False)
        fake.click(button)
        fake.advance(0)
        assert fake.sent(command) == 1, button
        assert fake.text(button) == label
    # Closing the list also let go of the loaded song.
    assert fake.sent("close_song") == 1
    assert fake.text("titulo") == ""


@pytest.mark.parametrize("button,command", [("fechar-lista", "close_playlist"),
                                            ("abrir-pasta", "pick_folder"),
                                            ("importar-playlist", "pick_playlist_file")])
@pytest.mark.parametrize("lista,shown", [("__falso.lista.saved = true; __falso.lista.name = 'Gig'",
                                          "Gig ▾"),
                                         ("__falso.lista.items = []", EN["playlist.new"] + " ▾")],
                         ids=["saved", "empty"])
def test_what_loses_nothing_needs_one_click(fake, button, command, lista, shown):
    fake.open()
    fake.advance(32)
    fake.js(lista + "; __falso.estado.playlist_generation = 2")
    fake.advance(32)
    assert fake.text("menu-lista") == shown
    fake.click("menu-lista")
    fake.click(button)
    fake.advance(0)
    assert fake.sent(command) == 1
    assert not fake.js("return document.getElementById(arguments[0]).classList.contains('armado')",
                       button)


def imported_into_an_empty_list(fake):
    fake.open(musicas=[], respostas={"pick_playlist_file": "/home/ana/gig.m3u"},
              segurar=["load_song"])
    fake.advance(32)
    fake.js("__falso.respostas.import_playlist = () => {"
            "  __falso.lista.items = [__falso.musica(1, 'Um'),"
            "                         __falso.musica(2, 'Dois', {original_missing: true})];"
            "  return 2; }")
    fake.click("menu-lista")
    fake.click("importar-playlist")
    fake.advance(32)
    # The list went from empty to two songs: the first one opens by itself, and its load
    # ends after the notice came.
    assert fake.args("load_song") == [{"id": 1, "pedido": 1}]
    fake.js("__falso.soltar('load_song', 0, true)")
    fake.advance(1000)
    assert fake.js("return __falso.carregada") == 1
    return (EN["playlist.imported#other"].replace("{count}", "2") + " — "
            + EN["playlist.imported_missing#one"].replace("{count}", "1"))


def skipped_in_a_run(fake):
    fake.open()
    fake.play_first()
    fake.js("__falso.falhar.load_song = (a) => (a.id === 2 ? 'original-missing' : null)")
    fake.set_state(ended=True, playing=False)
    fake.advance(1000)
    # Past the missing second song, the third one loads and plays.
    assert [a["id"] for a in fake.args("load_song")][-2:] == [2, 3]
    assert fake.js("return __falso.carregada") == 3 and fake.js("return __falso.estado.playing")
    return EN["player.skipped_missing"].replace("{title}", "Dois")


@pytest.mark.parametrize("scenario", [imported_into_an_empty_list, skipped_in_a_run],
                         ids=["import", "skip"])
def test_a_notice_outlives_the_pages_own_next_steps(fake, scenario):
    text = scenario(fake)
    assert fake.notice()[0] == text
    fake.advance(10000, frames=False)
    assert fake.notice()[0] == text


def test_an_outcome_notice_goes_with_the_users_next_action(fake):
    # A saved list: opening a folder over it loses nothing and takes one click.
    fake.open(respostas={"pick_folder": "/home/ana/Empty", "open_folder": 0})
    fake.advance(32)
    fake.js("__falso.lista.saved = true; __falso.lista.name = 'Gig';"
            "__falso.estado.playlist_generation = 2")
    fake.advance(32)
    fake.click("menu-lista")
    fake.click("abrir-pasta")
    fake.advance(32)
    assert fake.notice()[0] == EN["library.empty"]
    fake.js("__falso.respostas.pick_folder = '/home/ana/Music';"
            "__falso.respostas.open_folder = () => {"
            "  Object.assign(__falso.lista, {saved: false, name: 'Music', folder: '/home/ana/Music',"
            "    items: [__falso.musica(4, 'Quatro')]});"
            "  return 1; }")
    fake.click("menu-lista")
    fake.click("abrir-pasta")
    fake.advance(500)
    assert fake.args("open_folder")[-1] == {"folder": "/home/ana/Music"}
    assert fake.text("menu-lista") == "Music* ▾"
    assert fake.notice() is None


def test_clipping_shows_at_a_hundred_new_samples_in_a_second(fake):
    fake.open()
    fake.play_first()
    shown = lambda: not fake.js("return document.getElementById('corte').hidden")

    fake.set_state(clip_samples=50)
    fake.advance(100)
    fake.set_state(clip_samples=99)
    fake.advance(100)
    assert not shown()
    fake.set_state(clip_samples=100)
    fake.advance(32)
    assert shown()
    assert fake.text("corte") == EN["mixer.clipping"]
    # 4 s after the last new clipping it goes.
    fake.advance(3950)
    assert shown()
    fake.advance(100)
    assert not shown()

    # Clipping spread over two windows does not add up.
    fake.set_state(clip_samples=160)
    fake.advance(1100)
    fake.set_state(clip_samples=220)
    fake.advance(32)
    assert not shown()

    # The next song counts from its own start, also when its first report is already above
    # what the last song reached.
    fake.js("__falso.segurar('load_song')")
    fake.click_row(2)
    fake.advance(32)
    fake.js("__falso.soltar('load_song', 0, true); __falso.estado.clip_samples = 150;")
    fake.advance(32)
    assert fake.js("return __falso.carregada") == 2
    assert shown()
    # A click hides it.
    fake.click("corte")
    fake.advance(32)
    assert not shown()


def test_notices_stay_until_clicked_and_errors_read_from_the_table(fake):
    fake.open()
    fake.play_first()
    log = EN["error.see_log"]
    cases = [
        ("library-gone", EN["error.library_gone"], log),
        ({"message": "db-failed"}, EN["error.db_failed"], log),
        ("no-engine", EN["error.no_engine"], log),
        # What the user answers by choosing again has nothing more in the log.
        ("name-taken", EN["error.name_taken"], ""),
        ({"message": "needs-a-name"}, EN["error.needs_a_name"], ""),
        ("unknown instrument: kazoo", EN["error.unexpected"], log),
        ("superseded", EN["error.unexpected"], log),
    ]
    for error, text, hover in cases:
        fake.js("__falso.falhar.next_song = arguments[0]", error)
        fake.click("proxima")
        fake.advance(0)
        assert fake.notice() == [text, hover], error
    # An hour later it is still there; a click on it takes it away.
    fake.advance(3600 * 1000, frames=False)
    assert fake.notice() == [EN["error.unexpected"], EN["error.see_log"]]
    fake.click("aviso")
    assert fake.notice() is None


def test_the_loading_bar_grows_never_back_and_completes(fake):
    fake.open()
    fake.advance(32)
    fake.js("__falso.segurar('load_song')")
    fake.click_row(2)
    bar = "return (() => { const p = document.querySelector('li[data-musica=\"2\"] .progresso');" \
          " return [p.style.width, p.classList.contains('visivel')]; })()"
    assert fake.js(bar) == ["4%", True]
    fake.set_state(loading_total=6, loading_done=3)
    fake.advance(16)
    assert fake.js(bar) == ["50%", True]
    # From six stems to one original: the fraction seen so far stays.
    fake.set_state(loading_total=1, loading_done=0)
    fake.advance(16)
    assert fake.js(bar) == ["50%", True]
    fake.set_state(loading_total=6, loading_done=5)
    fake.advance(16)
    assert fake.js(bar) == ["83.3%", True]
    # A rebuild of the list while loading finds the bar again in the new row.
    fake.set_state(playlist_generation=7)
    fake.advance(32)
    assert fake.js(bar) == ["83.3%", True]
    fake.js("__falso.soltar('load_song', 0, true)")
    fake.advance(0, frames=False)
    assert fake.js(bar) == ["100%", True]
    fake.advance(170, frames=False)
    assert fake.js(bar) == ["100%", True]
    fake.advance(20, frames=False)
    assert fake.js(bar) == ["100%", False]
    fake.advance(240, frames=False)
    assert fake.js(bar)[0] == "100%"
    fake.advance(20, frames=False)
    assert fake.js(bar)[0] in ("0", "0px")


@pytest.mark.parametrize("first", [0, 1], ids=["older-first", "newer-first"])
def test_only_the_newest_load_paints_and_plays(fake, first):
    fake.open()
    fake.advance(32)
    fake.js("__falso.segurar('load_song'); __falso.segurar('song_lyrics')")
    fake.click_row(2)
    fake.click_row(3)
    assert [a["pedido"] for a in fake.args("load_song")][-2:] == [2, 3]
    plays = fake.sent("play")
    for i in (first, 1 - first):
        fake.js("__falso.soltar('load_song', arguments[0], true)", i)
        fake.js("__falso.soltar('song_lyrics', arguments[0], true, arguments[1])", i,
                "words of song " + str(i + 2))
        fake.advance(32)
    assert fake.text("titulo") == "Tres"
    assert fake.sent("play") == plays + 1
    assert fake.text("letra-painel-texto") == "words of song 3"
    assert fake.js("return document.querySelector('li[aria-current=\"true\"]').dataset.musica") == "3"
    assert not fake.js("return document.getElementById('tocar').disabled")


def test_a_hidden_page_polls_four_times_a_second_and_moves_on(fake):
    fake.open()
    fake.play_first()
    fake.js("__relogio.esconder(true)")
    before = fake.sent("player_state")
    fake.advance(1000)
    assert fake.sent("player_state") - before == 4
    fake.set_state(ended=True, playing=False)
    fake.advance(250)
    assert [a["from"] for a in fake.args("next_song")] == [1]
    assert fake.js("return __falso.carregada") == 2
    assert fake.js("return __falso.estado.playing")
    # Visible again: one state per frame.
    fake.js("__relogio.esconder(false)")
    fake.advance(32)
    before = fake.sent("player_state")
    fake.advance(160)
    assert fake.sent("player_state") - before == 10


def test_a_song_that_waits_for_its_decoding_shows_the_loading_bar_in_its_row(fake):
    fake.open()
    fake.play_first()
    bar = "return (() => { const p = document.querySelector('li[data-musica=\"1\"] .progresso');" \
          " return [p.style.width, p.classList.contains('visivel')]; })()"
    fake.advance(250)
    assert fake.js(bar)[1] is False
    # A jump far ahead of what is decoded: the row shows how far the decoding has come.
    fake.set_state(waiting=True, position=400000, decoded=100000)
    fake.advance(32)
    assert fake.js(bar) == ["25%", True]
    fake.set_state(decoded=300000)
    fake.advance(32)
    assert fake.js(bar) == ["75%", True]
    # It plays again: the bar completes and goes.
    fake.set_state(waiting=False, decoded=420000)
    fake.advance(32)
    assert fake.js(bar)[0] == "100%"
    fake.advance(1000)
    assert fake.js(bar)[1] is False


def test_a_hidden_page_still_moves_the_loading_bar(fake):
    fake.open()
    fake.advance(32)
    fake.js("__relogio.esconder(true)")
    fake.js("__falso.segurar('load_song')")
    fake.click_row(2)
    width = "return document.querySelector('li[data-musica=\"2\"] .progresso').style.width"
    fake.set_state(loading_total=4, loading_done=1)
    fake.advance(250)
    assert fake.js(width) == "25%"
    fake.set_state(loading_done=3)
    fake.advance(250)
    assert fake.js(width) == "75%"
    fake.js("__falso.soltar('load_song', 0, true)")
    fake.advance(0)
    assert fake.js(width) == "100%"


def test_a_failing_frame_is_reported_once(fake):
    fake.open()
    fake.play_first()
    fake.js("__falso.falhar.player_state = 'player-gone'")
    fake.advance(200)
    assert fake.notice() == [EN["error.player_gone"], EN["error.see_log"]]
    fake.click("aviso")
    fake.advance(200)
    assert fake.notice() is None
    # Once a frame gets through, the next failure is news again.
    fake.js("delete __falso.falhar.player_state")
    fake.advance(32)
    fake.js("__falso.falhar.player_state = 'player-gone'")
    fake.advance(32)
    assert fake.notice() == [EN["error.player_gone"], EN["error.see_log"]]


def test_an_automatic_run_over_missing_originals_stops_after_the_list(fake):
    fake.open()
    fake.play_first()
    fake.set_state(repeat_mode="all")
    fake.js("__falso.falhar.load_song = 'original-missing'")
    loads = fake.sent("load_song")
    fake.set_state(ended=True, playing=False)
    fake.advance(500)
    # Two, three and one again: as many tries as the list has songs, then it stops.
    assert [a["id"] for a in fake.args("load_song")[loads:]] == [2, 3, 1]
    assert fake.notice()[0] == EN["player.skipped_missing"].replace("{title}", "Um")
    assert fake.js("return document.getElementById('tocar').disabled")


# In the mixer already (a song whose stem folder is gone), switching to it would only fail again.
@pytest.mark.parametrize("player_mode", [True, False], ids=["player-mode", "mixer"])
def test_a_missing_original_outside_a_run_offers_the_mixer(fake, player_mode):
    musicas = [{"id": 1, "artist": None, "title": "Um", "separated": True, "name_inferred": False,
                "duration_seconds": 10, "original_missing": True}]
    fake.open(musicas=musicas, estado={"player_mode": player_mode})
    fake.advance(32)
    fake.js("__falso.falhar.load_song = 'original-missing'")
    fake.click_row(1)
    fake.advance(0)
    assert fake.notice() == [EN["player.original_missing"], EN["player.original_missing_why"]]
    if not player_mode:
        assert fake.js("return document.querySelector('#aviso .aviso-acao')") is None
        return
    fake.js("delete __falso.falhar.load_song")
    fake.js("document.querySelector('#aviso .aviso-acao').click()")
    fake.advance(32)
    assert fake.args("set_player_mode") == [{"on": False}]
    assert fake.js("return __falso.carregada") == 1


def test_keys_in_text_fields_and_reload_keys_are_left_alone(fake):
    fake.open()
    fake.play_first()
    page = fake.page
    fake.js("document.getElementById('letra').hidden = false")
    area = page.driver.find_element("id", "letra-texto")
    area.send_keys(" a")
    assert area.get_attribute("value") == " a"
    assert fake.sent("pause") == 0 and fake.sent("mark_loop_a") == 0
    fake.js("document.getElementById('letra').hidden = true; document.activeElement.blur()")
    # The reload keys are swallowed; other keys with a modifier are left to the web view.
    for key, modifiers, swallowed in [("F5", {}, True), ("r", {"ctrlKey": True}, True),
                                      ("R", {"ctrlKey": True}, True), ("r", {"metaKey": True}, True),
                                      ("a", {"ctrlKey": True}, False), ("c", {"altKey": True}, False)]:
        prevented = fake.js("""
            const e = new KeyboardEvent('keydown', Object.assign(
                {key: arguments[0], bubbles: true, cancelable: true}, arguments[1]));
            document.body.dispatchEvent(e);
            return e.defaultPrevented;""", key, modifiers)
        assert prevented == swallowed, (key, modifiers)
    assert fake.sent("mark_loop_a") == 0 and fake.sent("cancel_count_in") == 0
    # The shortcuts themselves, from the page's body.
    ActionChains(page.driver).send_keys(" ").perform()
    assert fake.sent("pause") == 1
    ActionChains(page.driver).send_keys("a", "b", "l").perform()
    assert [c for c in fake.js("return __falso.chamadas.map(c => c.comando)")
            if c.startswith(("mark_", "clear_loop"))] == ["mark_loop_a", "mark_loop_b", "clear_loop"]


# A slider keeps the focus after a click; of its keys only Left and Right stay its own, the
# mapped ones act as shortcuts. The command that moving the slider would have sent, per slider.
@pytest.mark.parametrize("slider,moved_by", [
    ("volume", "set_volume"), ("balanco", "set_balance"), ("velocidade", "set_speed"),
    ("barra", "seek"), ("ganho-metronomo", "set_metronome_gain"),
    ("[data-instrumento=drums] input", "set_gain"),
])
def test_home_restarts_whichever_slider_has_the_focus(fake, slider, moved_by):
    faders = [{"key": k, "i18n_key": "instrument." + k, "gain": 0.7, "muted": False,
               "soloed": False} for k in ["vocals", "drums", "bass", "guitar", "piano", "other"]]
    fake.open(respostas={"faders": faders})
    fake.play_first()
    fake.set_state(has_instruments=True, has_grid=True, bpm=120, beat_period=0.5,
                   position=48000 * 4, position_seconds=4, volume=0.8, balance=0.2, speed=0.9)
    fake.advance(32)
    selector = slider if slider.startswith("[") else "#" + slider
    element = fake.page.driver.find_element("css selector", selector)
    fake.js("arguments[0].focus()", element)
    before = element.get_attribute("value")
    ActionChains(fake.page.driver).send_keys(Keys.HOME).perform()
    fake.advance(32)
    assert fake.sent("back_to_zero") == 1
    assert element.get_attribute("value") == before
    assert fake.sent(moved_by) == 0
    # Left and Right are still the slider's.
    ActionChains(fake.page.driver).send_keys(Keys.ARROW_LEFT).perform()
    fake.advance(32)
    assert fake.sent(moved_by) == 1
    assert fake.args("next_song") == []


def test_play_without_a_tempo_skips_the_count_in_and_says_so(fake):
    fake.open()
    fake.play_first()
    fake.set_state(countin_armed=True, has_grid=False)
    fake.click("tocar")
    fake.advance(32)
    fake.click("tocar")
    fake.advance(0)
    assert fake.notice()[0] == EN["countin.skipped_no_tempo"]
    assert fake.sent("play") == 2


def test_balance_snaps_to_the_centre_only_under_the_pointer(fake):
    fake.open()
    fake.advance(32)
    page = fake.page
    balance = page.driver.find_element("id", "balanco")
    width = balance.size["width"]
    step = (width - 16) / 100
    ActionChains(page.driver).move_to_element(balance).click_and_hold() \
        .move_by_offset(round(5 * step), 0).release().perform()
    sent = [a["position"] for a in fake.args("set_balance")]
    assert sent and all(p == 0 for p in sent)
    fake.js("document.getElementById('balanco').focus()")
    ActionChains(page.driver).send_keys(*[Keys.ARROW_RIGHT] * 5).perform()
    assert fake.args("set_balance")[-1]["position"] == pytest.approx(0.1)
    fake.advance(32)
    assert page.driver.find_element("id", "balanco").get_attribute("aria-label") == \
        EN["output.balance"].replace("{side}", EN["output.right"].replace("{amount}", "10"))


@pytest.mark.parametrize("answer", [None, {"latest": "9.9.9", "current": "0.1.0",
                                           "reinstall": "update.reinstall_linux",
                                           "reinstall_why": None}], ids=["none", "newer"])
def test_the_update_notice_comes_30_s_after_start(fake, answer):
    fake.open()
    fake.js("__falso.versao = arguments[0]", answer)
    fake.advance(29990, frames=False)
    assert fake.sent("versao_nova") == 0
    fake.advance(20, frames=False)
    assert fake.sent("versao_nova") == 1
    expected = None if answer is None else [
        EN["update.available"].replace("{version}", "9.9.9"),
        EN["update.available_why"].replace("{current}", "0.1.0")]
    assert fake.notice() == expected


@pytest.mark.parametrize("tag,textos,count,expected", [
    ("en", {"playlist.already_in#one": "one {count}", "playlist.already_in#other": "other {count}"},
     1, "one 1"),
    ("en", {"playlist.already_in#one": "one {count}", "playlist.already_in#other": "other {count}"},
     3, "other 3"),
    # No form for the category: the #other form.
    ("pt-BR", {"playlist.already_in#one": "one {count}", "playlist.already_in#other": "o {count}"},
     1000000, "o 1000000"),
    ("pt-BR", catalogue("pt-BR"), 1000000, catalogue("pt-BR")["playlist.already_in#many"]
     .replace("{count}", "1000000")),
    # A language the rules do not know takes the #other forms.
    ("xx", {"playlist.already_in#one": "one {count}", "playlist.already_in#other": "other {count}"},
     1, "other 1"),
], ids=["one", "other", "missing-category", "many", "unknown-language"])
def test_plural_forms_follow_the_language(fake, tag, textos, count, expected):
    fake.open(idioma=tag, textos=textos)
    fake.js("__falso.emitir('soltou', {added: 0, duplicates: arguments[0]})", count)
    assert fake.notice() == [expected, ""]
    # A key the catalogue lacks shows as itself.
    if "speed.label" not in textos:
        assert fake.text("rotulo-velocidade") == "speed.label"


def test_media_keys_move_through_the_list(fake):
    fake.open()
    fake.play_first()
    fake.js("__falso.emitir('tecla-midia', 'next')")
    fake.advance(32)
    fake.js("__falso.emitir('tecla-midia', 'previous')")
    fake.advance(32)
    assert fake.args("next_song") == [{"from": 1, "forward": True}, {"from": 2, "forward": False}]
    assert fake.js("return __falso.carregada") == 1


def test_a_b_marks_and_shows_the_loop(fake):
    fake.open()
    fake.play_first()
    fake.click("loop-ab")
    fake.set_state(loop_a=48000 * 62)
    fake.advance(32)
    assert fake.text("loop-ab") == "A\n01:02"
    assert fake.js("return document.getElementById('loop-ab').title") == EN["loop.mark_b"]
    fake.click("loop-ab")
    fake.set_state(loop_b=48000 * 75, loop_on=True)
    fake.advance(32)
    assert fake.text("loop-ab") == "01:02\n01:15"
    assert fake.js("return document.getElementById('loop-ab').getAttribute('aria-pressed')") == "true"
    fake.click("loop-ab")
    calls = [c for c in fake.js("return __falso.chamadas.map(c => c.comando)")
             if c in ("mark_loop_a", "mark_loop_b", "clear_loop")]
    assert calls == ["mark_loop_a", "mark_loop_b", "clear_loop"]


def test_the_instant_hint_borrows_the_hover_text(fake):
    fake.open(width=520)
    fake.play_first()
    page = fake.page
    ActionChains(page.driver).move_to_element(page.driver.find_element("id", "contar")).perform()
    hint = "const d = document.getElementById('dica-flutuante');" \
           "return d.hidden ? null : d.textContent"
    assert fake.js(hint) == EN["countin.measure_and_arm"] + " · C"
    assert fake.js("return document.getElementById('contar').hasAttribute('title')") is False
    # The frame loop's new hover text goes to the hint, not back to the element.
    fake.set_state(has_grid=True, countin_armed=True)
    fake.advance(32)
    assert fake.js(hint) == EN["countin.armed"] + " · C"
    assert fake.js("return document.getElementById('contar').hasAttribute('title')") is False
    box = fake.js("const r = document.getElementById('dica-flutuante').getBoundingClientRect();"
                  "const e = document.getElementById('contar').getBoundingClientRect();"
                  "return [r.top - e.bottom, r.left + r.width / 2 - (e.left + e.width / 2)]")
    assert box[0] == pytest.approx(6, abs=0.5) and abs(box[1]) <= 0.5
    # Away from it, the element has its text back.
    ActionChains(page.driver).move_to_element(page.driver.find_element("id", "titulo")).perform()
    assert fake.js(hint) is None
    assert fake.js("return document.getElementById('contar').title") == EN["countin.armed"] + " · C"
    # Near the window's edge the hint stays inside it.
    ActionChains(page.driver).move_to_element(page.driver.find_element("id", "abrir-ajustes")).perform()
    right = fake.js("return document.getElementById('dica-flutuante').getBoundingClientRect().right")
    assert right <= fake.js("return document.documentElement.clientWidth") - 6


def test_the_empty_meter_shows_the_name_and_a_playing_one_its_level(fake):
    fake.open()
    count = """
        const c = document.getElementById('nivel');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let verde = 0, vermelho = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i + 3] === 255 && d[i] === 0x3f && d[i + 1] === 0x8f) verde++;
          if (d[i + 3] === 255 && d[i] === 0xe0 && d[i + 1] === 0x5c) vermelho++;
        }
        return [verde, vermelho, c.width * c.height];
    """
    green, red, area = fake.js(count)
    assert green > area * 0.02 and red == 0
    fake.play_first()
    fake.set_state(peak=1.5)
    fake.advance(160)
    green, red, area = fake.js(count)
    assert red > 0
    # A state without a length leaves the bar where it is (once the frame before it has painted
    # the bar, at the start of the next).
    fake.set_state(length=0)
    fake.advance(16)
    fake.js("document.getElementById('barra').value = 500")
    fake.advance(64)
    assert fake.js("return document.getElementById('barra').value") == "500"


def test_the_meter_draws_the_last_samples_one_step_apart(fake):
    fake.open()
    fake.play_first()
    assert fake.js("return __relogio.agora() % 16") == 0  # one frame per 16 ms from here
    width, ratio = fake.js("return [document.getElementById('nivel').width, devicePixelRatio]")
    step = max(2, round(2 * ratio))
    kept = -(-width // step)
    # Quiet, loud, clipped and silent samples, more of them than the meter keeps, with a pause
    # in the middle that adds nothing.
    peaks = [[0.02, 0.3, 0.0, 0.81, 1.4, 0.55, 1.0, 0.07][i % 8] * (1 + (i % 5) / 9)
             for i in range(kept + 40)]
    fake.page.js_async("""
        const [peaks, done] = arguments;
        (async () => {
          for (let i = 0; i < peaks.length; i++) {
            __falso.estado.peak = peaks[i];
            await __relogio.avancar(16);
            if (i === 60) {
              __falso.estado.playing = false;
              __falso.estado.peak = 0.9;
              await __relogio.avancar(160);
              __falso.estado.playing = true;
            }
          }
          // a frame's samples are drawn at the start of the next one
          __falso.estado.playing = false;
          await __relogio.avancar(16);
        })().then(done);""", peaks)
    # The picture is the last samples drawn afresh: the newest at the right, one step apart.
    differing = fake.js("""
        const [peaks, step] = arguments;
        const page = document.getElementById('nivel');
        const w = page.width, h = page.height;
        const history = peaks.slice(-Math.ceil(w / step)), n = history.length;
        const ref = document.createElement('canvas');
        ref.width = w;
        ref.height = h;
        const ctx = ref.getContext('2d');
        const middle = Math.floor(h / 2);
        ctx.fillStyle = '#12241d';
        ctx.fillRect(0, middle, w, Math.max(1, Math.round(devicePixelRatio)));
        history.forEach((peak, i) => {
          if (!(peak > 0)) return;
          ctx.fillStyle = peak > 1 ? '#e05c4b' : '#3f8f60';
          const half = Math.max(1, Math.min(1, Math.sqrt(peak)) * (middle - 1));
          ctx.fillRect(w - (n - i) * step, middle - half, step - 1, 2 * half);
        });
        const a = page.getContext('2d').getImageData(0, 0, w, h).data;
        const b = ctx.getImageData(0, 0, w, h).data;
        let differing = 0;
        for (let i = 0; i < a.length; i += 4) {
          if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] ||
              a[i + 3] !== b[i + 3]) differing++;
        }
        return differing;""", peaks, step)
    assert differing == 0


# Records, from here on, each canvas drawing and each move of the position bar, and whether it
# ran inside an animation frame's callback.
PINTURAS = """
    const raf = window.requestAnimationFrame;
    const p = (window.__pinturas = { dentro: false, fora: [], feitas: {} });
    window.requestAnimationFrame = (fn) => raf((t) => {
      p.dentro = true;
      try { fn(t); } finally { p.dentro = false; }
    });
    const anotar = (o) => {
      if (p.dentro) p.feitas[o] = (p.feitas[o] || 0) + 1;
      else p.fora.push(o);
    };
    const C = CanvasRenderingContext2D.prototype;
    for (const nome of ['clearRect', 'fillRect', 'drawImage']) {
      const real = C[nome];
      C[nome] = function (...a) {
        if (this.canvas.isConnected) anotar(this.canvas.id);
        return real.apply(this, a);
      };
    }
    const valor = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
    Object.defineProperty(HTMLInputElement.prototype, 'value', {
      configurable: true,
      get: valor.get,
      set(v) { if (this.id === 'barra') anotar('barra'); valor.set.call(this, v); },
    });
"""


def test_the_frame_loop_draws_and_moves_the_bar_only_inside_animation_frames(fake):
    # Drawn when player_state's answer comes, outside the frame, a canvas makes the engine render
    # again at once and, without a compositor, serve the loop another animation frame with it.
    fake.open()
    fake.js(PINTURAS)
    fake.advance(32)
    fake.play_first()
    fake.js("__pinturas.fora = []; __pinturas.feitas = {}")
    fake.page.js_async("""
        const done = arguments[0];
        (async () => {
          for (let i = 1; i <= 30; i++) {
            __falso.estado.peak = 0.2 + (i % 4) / 5;
            __falso.estado.position = Math.round(__falso.estado.length * i / 60);
            await __relogio.avancar(16);
          }
        })().then(done);""")
    got = fake.js("return __pinturas")
    assert got["fora"] == []
    assert all(got["feitas"].get(what, 0) >= 20 for what in ("nivel", "onda", "barra")), got


# Counts, from here on, the page's element lookups, every change to the document and the level
# meter's drawings.
TOQUES = """
    const t = (window.__toques = { buscas: 0, mudancas: 0, nivel: 0 });
    const limpar = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...a) {
      if (this.canvas.id === 'nivel') t.nivel += 1;
      return limpar.apply(this, a);
    };
    const buscar = document.getElementById;
    document.getElementById = function (id) {
      t.buscas += 1;
      return buscar.call(this, id);
    };
    new MutationObserver((mudancas) => { t.mudancas += mudancas.length; }).observe(document,
        { subtree: true, childList: true, attributes: true, characterData: true });
"""


def still_frames(fake):
    """Lookups, document changes and player_state calls over 100 frames of a page left alone
    (the queue's poll, whose answer is news, waits meanwhile)."""
    fake.js("__falso.segurar('separation_status')")
    fake.advance(2000)
    # the engine's own rendering (a resize observer's first report) happens on the real clock
    time.sleep(0.3)
    fake.advance(64)
    fake.js("__toques.buscas = 0; __toques.mudancas = 0; __toques.nivel = 0")
    before = fake.sent("player_state")
    fake.advance(1600)
    return (fake.js("return [__toques.buscas, __toques.mudancas]") +
            [fake.sent("player_state") - before])


def meter_drawings(fake):
    return fake.js("return __toques.nivel")


def test_a_frame_that_brings_nothing_new_repaints_nothing(fake):
    # Nothing loaded, and a paused song: every frame still asks for the player's state, and none
    # looks at the document, since nothing its painters read has changed.
    fake.open()
    fake.js(TOQUES)
    assert still_frames(fake) == [0, 0, 100]
    fake.play_first()
    fake.set_state(playing=False)
    assert still_frames(fake) == [0, 0, 100]
    # A change in the back end's state is painted in the next frame.
    fake.set_state(volume=0.5)
    fake.advance(32)
    assert fake.js("return document.getElementById('volume').value") == "50"
    # A clipping notice still goes 4 s after the last new clipping, with nothing else changing.
    fake.set_state(playing=True, clip_samples=150)
    fake.advance(32)
    fake.set_state(playing=False)
    fake.advance(32)
    assert not fake.js("return document.getElementById('corte').hidden")
    fake.advance(4100)
    assert fake.js("return document.getElementById('corte').hidden")
    assert still_frames(fake) == [0, 0, 100]
    # Playing, the meter moves on every frame, also while the back end's answer stays the same
    # (it changes once per audio block, and not at all between the clicks of a count-in).
    fake.set_state(playing=True)
    still_frames(fake)
    assert meter_drawings(fake) >= 99


def test_escape_closes_only_the_topmost_layer(fake):
    fake.open()
    fake.advance(32)
    menu_open = "return !document.getElementById('acoes-lista').hidden"
    fake.click("menu-lista")
    assert fake.js(menu_open)
    ActionChains(fake.page.driver).send_keys(Keys.ESCAPE).perform()
    assert not fake.js(menu_open)
    assert fake.js("return document.activeElement.id") == "menu-lista"
    assert fake.js("return document.getElementById('menu-lista').getAttribute('aria-expanded')") \
        == "false"
    # A layer closed some other way is off the stack: Escape is the web view's own again.
    fake.click("menu-lista")
    fake.click("menu-lista")
    assert not fake.js(menu_open)
    prevented = fake.js("""
        const e = new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true});
        document.body.dispatchEvent(e);
        return e.defaultPrevented;""")
    assert prevented is False
