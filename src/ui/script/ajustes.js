// Settings (`abrirAjustes`, `fecharAjustes`): preferences and disk space. Built afresh from the
// back end at every opening, so that it always shows the disk and the library as they are now.
// It owns `estado.abaAjustes`.

import { avisar, avisarErro, mandar } from "./avisos.js";
import { empilharCamada, desempilharCamada } from "./camadas.js";
import * as comando from "./comandos.js";
import { duasVezes } from "./confirmar.js";
import { $, TRACO, elemento, fecharPeloFundo, icone, novaFaixa } from "./dom.js";
import { estado } from "./estado.js";
import { montarBiblioteca } from "./lista.js";
import { Pedidos } from "./pedidos.js";
import { idiomasDoSistema, t } from "./textos.js";

// The mark in the session storage that asks the next page to open Settings again.
const MARCA_REABRIR_AJUSTES = "sonterra:reabrir-ajustes";

// Each language is named in itself, whatever the interface speaks.
const IDIOMAS = [
  ["pt-BR", "Português (Brasil)"],
  ["en", "English"],
  ["es", "Español"],
  ["de", "Deutsch"],
  ["it", "Italiano"],
  ["fr", "Français"],
];

// `tamanho`: a size in bytes as text; a value that is not a number counts as 0.
export function tamanho(bytes) {
  const n = Number(bytes);
  const b = Number.isFinite(n) ? n : 0;
  if (b < 1024) return b + " B";
  const mb = b / 1048576;
  if (mb < 1024) return mb.toFixed(mb < 10 ? 1 : 0) + " MB";
  return (mb / 1024).toFixed(2) + " GB";
}

// `nomeDaMusica`: the artist, " — " and the title, or the title alone.
export function nomeDaMusica(musica) {
  return musica.artist ? musica.artist + " — " + musica.title : musica.title || "";
}

// Builds overlap (a second click, the rebuild after a deletion); only the newest is shown, and
// closing drops the one on its way. So do the paints of a version block (the opening, the
// notice switched on and off), each block's on their own.
const montagens = new Pedidos();
const pinturasDaVersao = new WeakMap();

// What each toggle shows: the overview's value, then the user's clicks.
const ligados = new WeakMap();

const ajustesAbertos = () => !$("ajustes").hidden;

function botaoDeAjuste(classe, texto, acao) {
  const botao = elemento("button", "bev " + classe, texto);
  botao.type = "button";
  if (acao) botao.dataset.acao = acao;
  return botao;
}

function pintarAlternancia(botao, ligado) {
  ligados.set(botao, ligado);
  botao.textContent = t(ligado ? "settings.on" : "settings.off");
  botao.setAttribute("aria-pressed", String(ligado));
}

function alternancia(acao, ligado) {
  const botao = botaoDeAjuste("alternancia", null, acao);
  pintarAlternancia(botao, ligado);
  return botao;
}

// A setting's row: the label at the left, the control at the right.
function linhaDeAjuste(rotulo, controle, { dica, larga = false } = {}) {
  const linha = elemento("label", larga ? "linha-ajuste larga" : "linha-ajuste");
  const texto = elemento("span", "rotulo-ajuste", rotulo);
  if (dica) texto.title = dica;
  linha.append(texto, controle);
  return linha;
}

const paragrafo = (texto, classe) => elemento("p", classe || "explica", texto);
const titulo = (texto) => elemento("h3", "secao", texto);

// ---- the version block ----

// Emptied and filled again on each paint; a failure counts as no newer version.
async function pintarVersao(bloco) {
  if (!pinturasDaVersao.has(bloco)) pinturasDaVersao.set(bloco, new Pedidos());
  const lida = await pinturasDaVersao
    .get(bloco)
    .pedir(() => comando.versao_nova().catch(() => null));
  if (!lida) return;
  const nova = lida.valor;
  bloco.replaceChildren();
  if (!nova) return;
  bloco.append(paragrafo(t("update.available_why", { current: nova.current })));
  if (nova.reinstall) {
    const como = paragrafo(t(nova.reinstall));
    if (nova.reinstall_why) como.title = t(nova.reinstall_why);
    bloco.append(como);
  }
  bloco.append(botaoDeAjuste("baixar", t("update.get"), "baixar"));
}

// ---- the two tabs ----

function abaDePreferencias(visao) {
  const aba = elemento("div", "painel-aba");
  aba.dataset.aba = "app";

  const idioma = elemento("select", "campo");
  idioma.dataset.acao = "idioma";
  idioma.append(new Option(t("settings.language_system"), ""));
  for (const [valor, nome] of IDIOMAS) idioma.append(new Option(nome, valor));
  idioma.value = IDIOMAS.some(([valor]) => valor === visao.locale) ? visao.locale : "";
  aba.append(linhaDeAjuste(t("settings.language"), idioma));

  aba.append(
    linhaDeAjuste(t("settings.updates"), alternancia("avisos", !!visao.update_notice), {
      dica: t("settings.updates_why"),
    }),
  );
  const versao = elemento("div", "bloco-versao");
  aba.append(versao);

  const campoModelo = elemento("input", "campo");
  campoModelo.type = "text";
  campoModelo.spellcheck = false;
  campoModelo.dataset.acao = "modelo";
  campoModelo.title = t("settings.lyrics_url_why");
  aba.append(linhaDeAjuste(t("settings.lyrics_url"), campoModelo, { larga: true }));

  aba.append(titulo(t("settings.sound")));

  const compassos = elemento("input", "campo numero");
  compassos.type = "number";
  compassos.min = "1";
  compassos.max = "8";
  compassos.step = "1";
  compassos.dataset.acao = "compassos";
  compassos.value = String(visao.count_in_bars);
  aba.append(linhaDeAjuste(t("settings.count_in_bars"), compassos));

  const ganho = novaFaixa(10, 100);
  ganho.dataset.acao = "ganho";
  ganho.value = String(Math.round(Number(visao.master_gain) * 100));
  const valorGanho = elemento("span", "valor-ganho");
  const grupo = elemento("span", "grupo-ganho");
  grupo.append(ganho, valorGanho);
  pintarGanho(ganho, valorGanho);
  aba.append(
    linhaDeAjuste(t("settings.master_gain"), grupo),
    paragrafo(t("settings.master_gain_why")),
  );

  aba.append(
    linhaDeAjuste(t("settings.normalize"), alternancia("normalizar", !!visao.normalize)),
    paragrafo(t("settings.normalize_why")),
  );
  return { aba, versao };
}

function pintarGanho(ganho, valor) {
  const v = Number(ganho.value);
  ganho.style.setProperty("--pct", ((v - 10) / 90) * 100 + "%");
  valor.textContent = v + "%";
}

function listaDeMusicas(musicas, apagaveis) {
  if (!musicas.length) return paragrafo(t("settings.nothing"), "explica nada");
  const lista = elemento("ul", "musicas-ajustes");
  for (const musica of musicas) {
    const li = elemento("li");
    const nome = elemento("span", "nome", nomeDaMusica(musica));
    nome.title = nomeDaMusica(musica);
    nome.dir = "auto";
    li.append(nome, elemento("span", "tamanho", tamanho(musica.bytes)));
    if (apagaveis) {
      const apagar = botaoDeAjuste("apagar", t("settings.delete"), "apagar");
      apagar.dataset.musica = String(musica.id);
      li.append(apagar);
    }
    lista.append(li);
  }
  return lista;
}

function abaDeEspaco(visao) {
  const aba = elemento("div", "painel-aba");
  aba.dataset.aba = "espaco";
  aba.append(
    elemento("div", "total", tamanho(visao.space_used)),
    paragrafo(t("settings.space_why")),
  );
  aba.append(
    titulo(t("settings.sacrifice")),
    paragrafo(t("settings.sacrifice_why")),
    listaDeMusicas(visao.sacrifice || [], true),
  );
  // A missing original may be a drive that is not connected, so nothing is offered for deletion.
  aba.append(
    titulo(t("settings.orphans")),
    paragrafo(t("settings.orphans_why")),
    listaDeMusicas(visao.orphans || [], false),
  );
  return aba;
}

function selecionarAba(qual) {
  const caixa = $("ajustes-caixa");
  for (const botao of caixa.querySelectorAll(".aba")) {
    botao.setAttribute("aria-selected", String(botao.dataset.aba === qual));
  }
  for (const painel of caixa.querySelectorAll(".painel-aba")) {
    painel.hidden = painel.dataset.aba !== qual;
  }
}

// ---- opening and closing ----

async function lerModeloDeLetra() {
  try {
    const modelo = await comando.lyrics_url();
    return typeof modelo === "string" ? modelo : "";
  } catch {
    return "";
  }
}

export async function abrirAjustes() {
  const pedido = montagens.novo();
  let visao;
  try {
    visao = await comando.settings_overview();
  } catch (erro) {
    if (montagens.vale(pedido)) avisarErro(erro);
    return;
  }
  if (!montagens.vale(pedido)) return;

  const cabeca = elemento("header", "cabeca-caixa");
  const nome = elemento("h2", "titulo-ajustes", t("settings.title"));
  nome.id = "ajustes-titulo";
  const fechar = botaoDeAjuste("fechar", null, "fechar");
  fechar.append(icone([Object.assign({ d: "M6.5 6.5l11 11M17.5 6.5l-11 11" }, TRACO)]));
  fechar.title = t("settings.close");
  fechar.setAttribute("aria-label", t("settings.close"));
  cabeca.append(nome, fechar);

  const abas = elemento("div", "abas");
  abas.setAttribute("role", "tablist");
  const abaApp = botaoDeAjuste("aba", t("settings.tab_app"), "aba");
  abaApp.dataset.aba = "app";
  const abaEspaco = botaoDeAjuste(
    "aba",
    t("settings.disk") + " · " + tamanho(visao.space_used),
    "aba",
  );
  abaEspaco.dataset.aba = "espaco";
  for (const aba of [abaApp, abaEspaco]) aba.setAttribute("role", "tab");
  abas.append(abaApp, abaEspaco);

  const preferencias = abaDePreferencias(visao);
  const espaco = abaDeEspaco(visao);
  const campoModelo = preferencias.aba.querySelector('[data-acao="modelo"]');
  const [modelo] = await Promise.all([lerModeloDeLetra(), pintarVersao(preferencias.versao)]);
  if (!montagens.vale(pedido)) return;
  campoModelo.value = modelo;

  const caixa = $("ajustes-caixa");
  const rolagem = caixa.scrollTop;
  caixa.replaceChildren(cabeca, abas, preferencias.aba, espaco);
  caixa.setAttribute("aria-labelledby", nome.id);
  selecionarAba(estado.abaAjustes === "espaco" ? "espaco" : "app");
  if (!ajustesAbertos()) {
    $("ajustes").hidden = false;
    empilharCamada("ajustes", fecharAjustes);
  }
  caixa.scrollTop = rolagem;
  // Focusing would scroll the box back to its top.
  fechar.focus({ preventScroll: true });
}

function fecharAjustes() {
  const ajustes = $("ajustes");
  montagens.esquecer();
  if (ajustes.hidden) return;
  const tinhaFoco = ajustes.contains(document.activeElement);
  ajustes.hidden = true;
  desempilharCamada("ajustes");
  if (tinhaFoco) $("abrir-ajustes").focus();
}

// ---- what the controls do ----

async function mudarIdioma(select) {
  try {
    await comando.set_locale({ locale: select.value, preferences: idiomasDoSistema() });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  try {
    sessionStorage.setItem(MARCA_REABRIR_AJUSTES, "1");
  } catch {
    // Without the mark the page reloads all the same, with Settings closed.
  }
  location.reload();
}

async function alternarAvisos(botao) {
  const ligado = !ligados.get(botao);
  pintarAlternancia(botao, ligado);
  try {
    await comando.set_update_notice({ on: ligado });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  const bloco = $("ajustes-caixa").querySelector(".bloco-versao");
  if (bloco) await pintarVersao(bloco);
}

async function mudarModelo(campo) {
  try {
    await comando.set_lyrics_url({ url: campo.value });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  // An empty template falls back to the built-in one: the field shows what will be used.
  campo.value = await lerModeloDeLetra();
}

// The count-in bars of what the field holds: rounded to a whole number and held to 1..8; an
// empty field reads as 0, and text that is no number at all (`invalido`) gives 2.
export function compassosDoCampo(texto, invalido) {
  const compassos = Math.round(invalido ? NaN : Number(texto));
  if (Number.isNaN(compassos)) return 2;
  return Math.min(8, Math.max(1, compassos));
}

function mudarCompassos(campo) {
  const compassos = compassosDoCampo(campo.value, campo.validity.badInput);
  campo.value = String(compassos);
  mandar(comando.set_count_in_bars({ bars: compassos }));
}

function alternarNormalizar(botao) {
  const ligado = !ligados.get(botao);
  pintarAlternancia(botao, ligado);
  mandar(comando.set_normalize({ on: ligado }));
}

async function apagarInstrumentos(botao) {
  let liberados;
  try {
    liberados = await comando.delete_song_instruments({ id: Number(botao.dataset.musica) });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  avisar(t("settings.deleted", { size: tamanho(liberados) }));
  montarBiblioteca();
  await abrirAjustes();
}

export function ligarAjustes() {
  $("abrir-ajustes").addEventListener("click", abrirAjustes);
  const ajustes = $("ajustes");
  const caixa = $("ajustes-caixa");
  fecharPeloFundo(ajustes, fecharAjustes);
  caixa.addEventListener("click", (evento) => {
    const botao = evento.target instanceof Element ? evento.target.closest("button") : null;
    if (!botao) return;
    switch (botao.dataset.acao) {
      case "fechar":
        fecharAjustes();
        break;
      case "aba":
        estado.abaAjustes = botao.dataset.aba;
        selecionarAba(botao.dataset.aba);
        caixa.scrollTop = 0;
        break;
      case "avisos":
        alternarAvisos(botao);
        break;
      case "baixar":
        mandar(comando.abrir_download());
        break;
      case "normalizar":
        alternarNormalizar(botao);
        break;
      case "apagar":
        duasVezes(
          botao,
          () => ({ texto: t("settings.delete_confirm") }),
          () => apagarInstrumentos(botao),
        );
        break;
      default:
        break;
    }
  });
  caixa.addEventListener("change", (evento) => {
    const el = evento.target;
    if (!(el instanceof Element)) return;
    if (el.dataset.acao === "idioma") mudarIdioma(el);
    else if (el.dataset.acao === "modelo") mudarModelo(el);
    else if (el.dataset.acao === "compassos") mudarCompassos(el);
    else if (el.dataset.acao === "ganho") {
      mandar(comando.set_master_gain({ gain: Number(el.value) / 100 }));
    }
  });
  caixa.addEventListener("input", (evento) => {
    const el = evento.target;
    if (el instanceof Element && el.dataset.acao === "ganho") {
      pintarGanho(el, el.parentElement.querySelector(".valor-ganho"));
    }
  });
}

// Start-up reads the mark, and removes it: whether Settings are to be opened again. A session
// storage that cannot be used counts as no mark.
export function lerMarcaDeReabrir() {
  try {
    const marca = sessionStorage.getItem(MARCA_REABRIR_AJUSTES);
    sessionStorage.removeItem(MARCA_REABRIR_AJUSTES);
    return marca === "1";
  } catch {
    return false;
  }
}
