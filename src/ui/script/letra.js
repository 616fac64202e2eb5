// Lyrics: the editor overlay, where the user pastes, saves or clears a song's lyrics and opens a
// web search for them, and the reading panel beside the list, which can scroll with the song.
//
// The editor belongs to the song it was opened for. Songs opened while it is open (the end of a
// track, a media key, a click in the list) refill the reading panel only, so that what the user
// typed is neither emptied nor saved under another song. It owns `estado.seguirLetra` and
// `estado.rolagem`.

import { avisar, avisarErro } from "./avisos.js";
import { empilharCamada, desempilharCamada } from "./camadas.js";
import * as comando from "./comandos.js";
import { $, definir, fecharPeloFundo } from "./dom.js";
import { estado } from "./estado.js";
import { Pedidos } from "./pedidos.js";
import { rotular, t } from "./textos.js";

// The song the editor was opened for, and its readings of the lyrics: closing the editor or
// opening it again drops the one on its way.
const editor = { musica: null };
const leituras = new Pedidos();

const editorAberto = () => !$("letra").hidden;

function nomeNoEditor(musica) {
  return musica.artist ? musica.title + " — " + musica.artist : musica.title || "";
}

// Blank as the back end reads it, white space being Unicode's White_Space property: lyrics
// holding nothing else are removed rather than saved. (JavaScript's own trim disagrees on
// U+0085, which it keeps, and on U+FEFF, which it drops.)
const SO_BRANCO = /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/u;
export const emBranco = (texto) => SO_BRANCO.test(texto);

function reiniciarRolagem() {
  estado.rolagem.acum = 0;
  estado.rolagem.pos = null;
}

// `encherLetra`: both views for the song being opened, with its load request number; an answer
// for an older request is dropped.
export async function encherLetra(musica, pedido) {
  const comEditor = !editorAberto();
  const texto = $("letra-texto");
  const painel = $("letra-painel-texto");
  if (comEditor) {
    $("letra-musica").textContent = nomeNoEditor(musica);
    texto.value = "";
  }
  $("letra-painel-nome").textContent = musica.title || "";
  painel.textContent = "";
  let letra;
  try {
    letra = await comando.song_lyrics({ id: musica.id });
  } catch (erro) {
    if (estado.carga.vale(pedido)) avisarErro(erro);
    return;
  }
  if (!estado.carga.vale(pedido)) return;
  const escrita = typeof letra === "string" ? letra : "";
  // An editor opened meanwhile has read its own song.
  if (comEditor && !editorAberto()) texto.value = escrita;
  painel.textContent = escrita;
  painel.scrollTop = 0;
  reiniciarRolagem();
}

// Forgetting the loaded song empties the reading panel.
export function esvaziarPainelDaLetra() {
  definir($("letra-painel-texto"), "textContent", "");
  definir($("letra-painel-nome"), "textContent", "");
}

// ---- the editor

async function abrirEditorDeLetra() {
  const musica = estado.aberta || estado.atual;
  if (!musica) {
    avisar(t("lyrics.no_song"));
    return;
  }
  editor.musica = musica;
  const texto = $("letra-texto");
  $("letra-musica").textContent = nomeNoEditor(musica);
  texto.value = "";
  $("letra").hidden = false;
  empilharCamada("letra", fecharLetra);
  texto.focus();
  let lida;
  try {
    lida = await leituras.pedir(() => comando.song_lyrics({ id: musica.id }));
  } catch (erro) {
    if (editorAberto()) avisarErro(erro);
    return;
  }
  if (!lida || !editorAberto()) return;
  texto.value = typeof lida.valor === "string" ? lida.valor : "";
}

export function fecharLetra() {
  const letra = $("letra");
  if (letra.hidden) return;
  const tinhaFoco = letra.contains(document.activeElement);
  definir(letra, "hidden", true);
  desempilharCamada("letra");
  editor.musica = null;
  leituras.esquecer();
  if (tinhaFoco) $("abrir-letra").focus();
}

async function salvarLetra() {
  const musica = editor.musica;
  if (!musica) return;
  const texto = $("letra-texto").value;
  try {
    await comando.save_lyrics({ id: musica.id, text: texto });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  // Blank text removes the lyrics in the back end.
  avisar(t(emBranco(texto) ? "lyrics.cleared" : "lyrics.saved"));
  if (estado.aberta && estado.aberta.id === musica.id) {
    $("letra-painel-texto").textContent = texto;
  }
  fecharLetra();
}

async function buscarLetra() {
  const musica = editor.musica;
  if (!musica) return;
  try {
    await comando.open_lyrics_search({ id: musica.id });
  } catch (erro) {
    avisarErro(erro);
  }
}

function ampliarEditor() {
  const maior = !$("letra").classList.contains("maior");
  $("letra").classList.toggle("maior", maior);
  $("letra-maior").setAttribute("aria-pressed", String(maior));
}

// ---- following the song

function alternarSeguir() {
  estado.seguirLetra = !estado.seguirLetra;
  $("letra-seguir").setAttribute("aria-pressed", String(estado.seguirLetra));
}

// Each frame: the text moves by its overflow over the song's duration per second of the song,
// so paused it stands and at reduced speed it is slower. The fraction of a pixel a frame brings
// is kept, or slow songs would never move.
export function rolarLetra(s) {
  const r = estado.rolagem;
  if (!estado.seguirLetra) {
    r.pos = null;
    return;
  }
  const painel = $("letra-painel-texto");
  // Hidden below the breakpoint, the panel has no overflow either.
  const sobra = painel.scrollHeight - painel.clientHeight;
  const duracao = s.duration_seconds;
  if (!(sobra > 0) || !(duracao > 0)) return;
  const agora = s.position_seconds;
  const antes = r.pos;
  r.pos = agora;
  if (antes === null) {
    r.acum = painel.scrollTop;
    return;
  }
  const delta = agora - antes;
  // A loop going back or a seek leaves the text where it is.
  if (delta < 0 || delta > 0.5) return;
  r.acum += (sobra / duracao) * delta;
  const alvo = Math.round(Math.min(Math.max(r.acum, 0), sobra));
  if (alvo !== painel.scrollTop) {
    painel.scrollTop = alvo;
    r.escrito = alvo;
  }
}

// ---- wiring

export function ligarLetra() {
  rotular("letra-buscar", { texto: "lyrics.search" });
  rotular("letra-salvar", { texto: "lyrics.save" });
  rotular("letra-dica", { texto: "lyrics.paste_hint" });
  rotular("letra-maior", { dica: "lyrics.bigger", nome: t("lyrics.bigger") });
  $("letra-texto").placeholder = t("lyrics.paste_hint");

  $("abrir-letra").addEventListener("click", abrirEditorDeLetra);
  $("letra-seguir").addEventListener("click", alternarSeguir);
  const letra = $("letra");
  fecharPeloFundo(letra, fecharLetra);
  letra.addEventListener("click", (evento) => {
    const botao = evento.target instanceof Element ? evento.target.closest("button") : null;
    if (!botao) return;
    if (botao.id === "letra-fechar") fecharLetra();
    else if (botao.id === "letra-salvar") salvarLetra();
    else if (botao.id === "letra-buscar") buscarLetra();
    else if (botao.id === "letra-maior") ampliarEditor();
  });

  // A scroll that is not the one the page wrote is the user's: following goes on from there.
  const painel = $("letra-painel-texto");
  painel.addEventListener("scroll", () => {
    if (Math.abs(painel.scrollTop - estado.rolagem.escrito) > 1) {
      estado.rolagem.acum = painel.scrollTop;
    }
  });
}
