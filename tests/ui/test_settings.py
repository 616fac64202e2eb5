"""Settings: on the real back end for what is stored and for the reload after a change of
language, on the fake one with the fake clock for sizes, deletions and the version block."""

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import page_rig
from page_rig import wait_for

EN = page_rig.catalogue("en")
DE = dict(EN, **page_rig.catalogue("de"))

BOX = "document.getElementById('ajustes-caixa')"


def settings_open(page):
    return not page.js("return document.getElementById('ajustes').hidden")


def control(page, action):
    return page.driver.find_element("css selector", "#ajustes-caixa [data-acao='%s']" % action)


def open_settings(page):
    page.click("abrir-ajustes")
    page.until("return !document.getElementById('ajustes').hidden", 10, "Settings to open")


def overview(host):
    return host.ok("settings_overview")


# ---- on the real back end ----

def test_preferences_are_stored_in_the_back_end(page, hosts):
    host = hosts()
    page.open(host, ["espiao.js"])
    page.started()
    open_settings(page)
    assert page.js("return document.activeElement.dataset.acao") == "fechar"
    assert page.js("return " + BOX + ".querySelector('.aba[aria-selected=\"true\"]').dataset.aba") \
        == "app"

    # Count-in bars: rounded, clamped to 1..8, an empty field reads as 0, text as the default.
    bars = control(page, "compassos")
    for typed, stored in [("2.6", 3), ("-3", 1), ("12", 8), ("", 1), ("7", 7), ("abc", 2)]:
        bars.send_keys(Keys.END, Keys.BACKSPACE, Keys.BACKSPACE, typed, Keys.TAB)
        wait_for(lambda: overview(host)["count_in_bars"] == stored, 10, what="bars %r" % typed)
        assert bars.get_attribute("value") == str(stored), typed
    assert [c["args"]["bars"] for c in page.js("return __espiao.chamadas")
            if c["comando"] == "set_count_in_bars"] == [3, 1, 8, 1, 7, 2]

    # Master trim: the value follows the thumb, and only the release stores it.
    trim = control(page, "ganho")
    shown = "return " + BOX + ".querySelector('.valor-ganho').textContent"
    assert page.js(shown) == "63%"
    width = trim.size["width"]
    ActionChains(page.driver).click_and_hold(trim).move_by_offset(-width // 4, 0) \
        .move_by_offset(-width // 8, 0).perform()
    dragged = page.js(shown)
    assert dragged != "63%"
    assert "set_master_gain" not in page.js("return __espiao.comandos")
    ActionChains(page.driver).release().perform()
    wait_for(lambda: round(overview(host)["master_gain"] * 100) == int(dragged[:-1]), 10,
             what="the trim to be stored")
    assert page.js("return __espiao.comandos").count("set_master_gain") == 1

    # Loudness matching flips at once.
    match = control(page, "normalizar")
    assert match.text == EN["settings.on"].upper()
    match.click()
    wait_for(lambda: overview(host)["normalize"] is False, 10, what="matching off")
    assert match.get_attribute("aria-pressed") == "false"
    assert match.text == EN["settings.off"].upper()

    # The lyrics template: stored trimmed; an empty field shows the built-in one in force.
    template = control(page, "modelo")
    default = template.get_attribute("value")
    assert default.startswith("https://") and "{word}" in default
    page.js("arguments[0].value = ''", template)
    template.send_keys("  https://example.org/?q={title}  " + Keys.TAB)
    page.until("return arguments[0].value === 'https://example.org/?q={title}'", 10,
               "the stored template", template)
    template.send_keys(Keys.CONTROL + "a")
    template.send_keys(Keys.BACKSPACE, Keys.TAB)
    page.until("return arguments[0].value === arguments[1]", 10, "the default", template, default)
    assert host.ok("lyrics_url") == default

    # Built afresh, Settings shows what is stored.
    page.driver.find_element("css selector", "#ajustes-caixa [data-acao='fechar']").click()
    assert not settings_open(page)
    assert page.js("return document.activeElement.id") == "abrir-ajustes"
    open_settings(page)
    assert control(page, "compassos").get_attribute("value") == "2"
    assert control(page, "normalizar").get_attribute("aria-pressed") == "false"


def test_a_new_language_reloads_the_page_with_settings_open(page, hosts):
    host = hosts()
    page.open(host, ["espiao.js"])
    page.started()
    open_settings(page)
    select = control(page, "idioma")
    options = page.js("return [...arguments[0].options].map(o => [o.value, o.textContent])", select)
    assert options == [["", EN["settings.language_system"]], ["pt-BR", "Português (Brasil)"],
                       ["en", "English"], ["es", "Español"], ["de", "Deutsch"],
                       ["it", "Italiano"], ["fr", "Français"]]
    assert select.get_attribute("value") == ""
    Select(select).select_by_value("de")
    # The new page speaks German and opens Settings by itself.
    page.until("return document.documentElement.lang === 'de'", 20, "the German page")
    page.started()
    page.until("return !document.getElementById('ajustes').hidden", 10, "Settings again")
    assert page.js("return document.getElementById('ajustes-titulo').textContent") == \
        DE["settings.title"]
    assert control(page, "idioma").get_attribute("value") == "de"
    assert overview(host)["locale"] == "de"
    # Only once: a later reload leaves it closed.
    page.js("document.querySelector('#ajustes-caixa [data-acao=\"fechar\"]').click()")
    page.driver.refresh()
    page.started()
    assert not settings_open(page)
    assert page.js("return window.sessionStorage.getItem('sonterra:reabrir-ajustes')") is None


# ---- on the fake back end ----

def song(id, title, bytes, artist=None):
    return {"id": id, "artist": artist, "title": title, "bytes": bytes}


def view(**values):
    base = {"space_used": 0, "sacrifice": [], "orphans": [], "count_in_bars": 2,
            "master_gain": 0.63, "normalize": True, "update_notice": True,
            "loudness_target": -14, "locale": ""}
    base.update(values)
    return base


def rows(fake, section):
    return fake.js("return [...document.querySelectorAll('#ajustes-caixa .musicas-ajustes')]"
                   "[arguments[0]].querySelectorAll('li').length", section)


def test_the_disk_tab_shows_sizes_and_names(fake):
    fake.open(respostas={"settings_overview": view(
        space_used=2147483648,
        sacrifice=[song(1, "Small", 1023, "Band"), song(2, "Medium", 5000000),
                   song(3, "Large", 150000000), song(4, "Odd", None)],
        orphans=[song(3, "Large", 150000000)])})
    fake.click("abrir-ajustes")
    fake.advance(0)
    tab = "return " + BOX + ".querySelector('.aba[data-aba=\"espaco\"]')"
    assert fake.js(tab + ".textContent") == EN["settings.disk"] + " · 2.00 GB"
    fake.js(tab + ".click()")
    assert fake.js("return " + BOX + ".querySelector('.total').textContent") == "2.00 GB"
    lines = fake.js("return [...document.querySelectorAll('#ajustes-caixa li')].map(li =>"
                    " [...li.children].map(c => c.textContent))")
    delete = EN["settings.delete"]
    assert lines == [["Band — Small", "1023 B", delete], ["Medium", "4.8 MB", delete],
                     ["Large", "143 MB", delete], ["Odd", "0 B", delete], ["Large", "143 MB"]]
    # An empty section says so in one line.
    fake.js("__falso.respostas.settings_overview = arguments[0]", view())
    fake.click("abrir-ajustes")
    fake.advance(0)
    assert fake.js("return [...document.querySelectorAll('#ajustes-caixa .nada')]"
                   ".map(p => p.textContent)") == [EN["settings.nothing"]] * 2
    assert fake.js("return " + BOX + ".querySelector('.aba[aria-selected=\"true\"]').dataset.aba") \
        == "espaco"


def test_deleting_a_songs_instruments_takes_two_clicks_and_keeps_the_place(fake):
    many = [song(i, "Song %d" % i, 1000000 * i) for i in range(1, 31)]
    fake.open(respostas={"settings_overview": view(space_used=465000000, sacrifice=many)})
    fake.js("""__falso.respostas.delete_song_instruments = (a) => {
        const v = __falso.respostas.settings_overview;
        v.sacrifice = v.sacrifice.filter((s) => s.id !== a.id);
        return a.id * 1000000;
    };""")
    fake.advance(32)
    fake.click("abrir-ajustes")
    fake.advance(0)
    fake.js(BOX + ".querySelector('.aba[data-aba=\"espaco\"]').click()")
    fake.js(BOX + ".scrollTop = 400")
    assert fake.js("return " + BOX + ".scrollTop") == 400
    button = "return " + BOX + ".querySelector('[data-acao=\"apagar\"][data-musica=\"20\"]')"

    # The first click arms it for 6 s.
    fake.js(button + ".click()")
    assert fake.js(button + ".classList.contains('armado')")
    assert fake.js(button + ".textContent") == EN["settings.delete_confirm"]
    fake.advance(6010, frames=False)
    assert fake.js(button + ".textContent") == EN["settings.delete"]
    assert fake.sent("delete_song_instruments") == 0

    # Two clicks delete; the list is rebuilt, and Settings too, at the same tab and place.
    lists = fake.sent("playlist")
    fake.js(button + ".click()")
    fake.advance(1000, frames=False)
    fake.js(button + ".click()")
    fake.advance(0)
    assert fake.args("delete_song_instruments") == [{"id": 20}]
    assert fake.notice()[0] == EN["settings.deleted"].replace("{size}", "19 MB")
    # Told above the dialog, not under it.
    assert fake.js("const r = document.getElementById('aviso').getBoundingClientRect();"
                   "return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)"
                   ".closest('#aviso') !== null")
    assert fake.sent("playlist") == lists + 1
    assert fake.js(button) is None
    assert rows(fake, 0) == 29
    assert fake.js("return " + BOX + ".querySelector('.aba[aria-selected=\"true\"]').dataset.aba") \
        == "espaco"
    assert fake.js("return " + BOX + ".scrollTop") == 400

    # A failure is told, and nothing is rebuilt.
    fake.js("__falso.falhar.delete_song_instruments = 'no-instruments'")
    other = "return " + BOX + ".querySelector('[data-acao=\"apagar\"][data-musica=\"21\"]')"
    fake.js(other + ".click()")
    fake.js(other + ".click()")
    fake.advance(0)
    assert fake.notice() == [EN["error.no_instruments"], EN["error.see_log"]]
    assert fake.sent("playlist") == lists + 1


def test_the_version_block_follows_the_notice_switch(fake):
    newer = {"latest": "0.2.0", "current": "0.1.0", "reinstall": "update.reinstall_linux",
             "reinstall_why": "update.reinstall_windows_why"}
    fake.open(respostas={"settings_overview": view(update_notice=False)})
    fake.js("""__falso.aviso = false;
        __falso.respostas.set_update_notice = (a) => { __falso.aviso = a.on; return null; };
        __falso.respostas.versao_nova = () => __falso.aviso ? arguments[0] : null;""", newer)
    fake.click("abrir-ajustes")
    fake.advance(0)
    block = "return [...%s.querySelector('.bloco-versao').children].map(c => " \
            "[c.tagName, c.textContent, c.title])" % BOX
    assert fake.js(block) == []
    toggle = "return " + BOX + ".querySelector('[data-acao=\"avisos\"]')"
    assert fake.js(toggle + ".getAttribute('aria-pressed')") == "false"
    fake.js(toggle + ".click()")
    # The switch shows its new state before the back end answers.
    assert fake.js(toggle + ".textContent") == EN["settings.on"]
    fake.advance(0)
    assert fake.args("set_update_notice") == [{"on": True}]
    assert fake.js(block) == [
        ["P", EN["update.available_why"].replace("{current}", "0.1.0"), ""],
        ["P", EN["update.reinstall_linux"], EN["update.reinstall_windows_why"]],
        ["BUTTON", EN["update.get"], ""]]
    fake.js(BOX + ".querySelector('[data-acao=\"baixar\"]').click()")
    fake.advance(0)
    assert fake.sent("abrir_download") == 1
    fake.js(toggle + ".click()")
    fake.advance(0)
    assert fake.js(block) == []
    # A failed write is told and leaves the switch as the user set it.
    fake.js("__falso.falhar.set_update_notice = 'db-failed'")
    fake.js(toggle + ".click()")
    fake.advance(0)
    assert fake.notice() == [EN["error.db_failed"], EN["error.see_log"]]
    assert fake.js(toggle + ".getAttribute('aria-pressed')") == "true"


def test_opening_and_closing(fake):
    fake.open(falhar={"settings_overview": "library-gone"})
    fake.click("abrir-ajustes")
    fake.advance(0)
    assert not settings_open(fake.page)
    assert fake.notice() == [EN["error.library_gone"], EN["error.see_log"]]

    fake.js("delete __falso.falhar.settings_overview;"
            "__falso.respostas.settings_overview = arguments[0];"
            "__falso.falhar.lyrics_url = 'db-failed'", view(locale="fr"))
    # A second click while the first build waits shows one Settings, built once.
    fake.js("__falso.segurar('settings_overview')")
    fake.click("abrir-ajustes")
    fake.click("abrir-ajustes")
    fake.js("__falso.soltar('settings_overview', 1, true); __falso.soltar('settings_overview', 0, true)")
    fake.advance(0)
    assert settings_open(fake.page)
    assert fake.js("return " + BOX + ".querySelectorAll('.abas').length") == 1
    assert fake.js("return " + BOX + ".querySelector('[data-acao=\"idioma\"]').value") == "fr"
    # A template that cannot be read leaves its field empty.
    assert fake.js("return " + BOX + ".querySelector('[data-acao=\"modelo\"]').value") == ""
    # The tab chosen is kept for the page's lifetime.
    fake.js(BOX + ".querySelector('.aba[data-aba=\"espaco\"]').click()")
    # The backdrop closes it; a click in the box does not.
    fake.js(BOX + ".dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}));" + BOX +
            ".click()")
    assert settings_open(fake.page)
    fake.js("const v = document.getElementById('ajustes');"
            "v.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); v.click()")
    assert not settings_open(fake.page)
    fake.click("abrir-ajustes")
    fake.advance(0)
    assert fake.js("return " + BOX + ".querySelector('.aba[aria-selected=\"true\"]').dataset.aba") \
        == "espaco"
    assert fake.js("return [...document.querySelectorAll('#ajustes-caixa .painel-aba')]"
                   ".map(p => p.hidden)") == [True, False]
    ActionChains(fake.page.driver).send_keys(Keys.ESCAPE).perform()
    assert not settings_open(fake.page)
