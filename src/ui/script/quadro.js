// The frame loop (`quadro`): one `player_state` per animation frame, and the display repainted
// from it through change-only writes; a frame that brings nothing new repaints nothing. One
// frame is in flight at a time; the next is asked for when it ends. What a frame gives the
// canvases and the position bar is painted at the start of the next one (`pintarNoQuadro`,
// dom.js). While the window is hidden the engine gives no animation frames, so the player is
// polled on a timer instead, without painting, so that the end of a song still moves on.
// It owns `estado.ultimoEstado`, `estado.tocando`, `estado.contando`, `estado.quadroFalhou` and
// `estado.geracaoPlaylist`.

import { avisar, avisarErro } from "./avisos.js";
import { pintarBarra } from "./barra.js";
import { pular } from "./carga.js";
import * as comando from "./comandos.js";
import { pintarContagem } from "./contar.js";
import { avaliarCorte } from "./corte.js";
import { pintarAdiadas } from "./dom.js";
import { estado } from "./estado.js";
import { rolarLetra } from "./letra.js";
import { montarBiblioteca } from "./lista.js";
import { pintarAB } from "./loop.js";
import { pintarLote } from "./lote.js";
import { pintarMetronomo } from "./metronomo.js";
import { pintarModoMix, pintarModos } from "./modos.js";
import { pintarRelogio } from "./mostrador.js";
import { pintarNivel } from "./nivel.js";
import { novidade, novidades } from "./novidades.js";
import { considerarOferta } from "./oferta.js";
import { acompanharPaineis } from "./paineis.js";
import { avancarProgresso } from "./progresso.js";
import { pintarSaida } from "./saida.js";
import { pintarTocar } from "./transporte.js";
import { t } from "./textos.js";
import { seguirVelocidade } from "./velocidade.js";
import { pintarVersoes } from "./versoes.js";

const QUADRO_OCULTO_MS = 250;

// The animation frame or the timer the next frame waits for (0 when none waits).
const agenda = { pedidoDeQuadro: 0, timer: 0 };

function agendarQuadro() {
  if (document.hidden) agenda.timer = setTimeout(quadro, QUADRO_OCULTO_MS);
  else agenda.pedidoDeQuadro = requestAnimationFrame(quadro);
}

// The user's gestures and the window's changes, seen before any handler of the page's.
const GESTOS = [
  "pointerdown",
  "pointermove",
  "pointerup",
  "pointercancel",
  "click",
  "dblclick",
  "keydown",
  "keyup",
  "input",
  "change",
  "wheel",
  "scroll",
  "focusin",
  "focusout",
  "dragover",
  "drop",
  "resize",
  "visibilitychange",
];

export function iniciarQuadros() {
  for (const gesto of GESTOS) {
    window.addEventListener(gesto, novidade, { capture: true, passive: true });
  }
  document.addEventListener("visibilitychange", () => {
    // Only a frame that waits is moved; one in flight schedules the right kind when it ends.
    if (document.hidden && agenda.pedidoDeQuadro) {
      cancelAnimationFrame(agenda.pedidoDeQuadro);
      agenda.pedidoDeQuadro = 0;
      agendarQuadro();
    } else if (!document.hidden && agenda.timer) {
      clearTimeout(agenda.timer);
      agenda.timer = 0;
      agendarQuadro();
    }
  });
  agendarQuadro();
}

// A frame that brings nothing new (`repetido`) repaints nothing: its player state is the last
// painted frame's, key for key, and nothing else happened on the page since (novidades.js).
// News is painted in its frame and the next, so that what a caller does after an answer (which
// counts before the caller sees it) is painted too. A playing song (whose meter moves every
// frame, also while the back end's answer stays the same), a clipping notice waiting to hide and
// an end of track kept for the first frame are never skipped; after a failed frame the next
// one paints.
// The last painted state, the count of news when the last frame ended (its own writes to the
// state record included) and how many more frames paint without news.
const pintado = { estado: null, novidades: -1, ate: 0 };

const mesmoEstado = (a, b) => {
  if (!a || !b) return false;
  for (const chave in a) if (a[chave] !== b[chave]) return false;
  return true;
};

function repetido(s) {
  if (novidades() !== pintado.novidades) {
    pintado.ate = 1;
  } else if (pintado.ate > 0) {
    pintado.ate -= 1;
  } else if (
    mesmoEstado(s, pintado.estado) &&
    !s.playing &&
    !estado.corte.mostrando &&
    !fimGuardado
  ) {
    return true;
  }
  pintado.estado = s;
  return false;
}

// A failing frame is reported once, not again until a frame succeeds.
async function quadro() {
  agenda.pedidoDeQuadro = 0;
  agenda.timer = 0;
  try {
    pintarAdiadas();
    const s = await comando.player_state();
    const nada = repetido(s);
    estado.ultimoEstado = s;
    estado.tocando = !!s.playing;
    if (document.hidden) {
      avancarProgresso(s);
      seguirGeracao(s);
      seguirBiblioteca(s);
      seguirFim(s);
    } else if (!nada) {
      pintarQuadro(s);
    }
    estado.quadroFalhou = false;
  } catch (erro) {
    pintado.estado = null;
    if (!estado.quadroFalhou) {
      estado.quadroFalhou = true;
      avisarErro(erro);
    }
  } finally {
    pintado.novidades = novidades();
    agendarQuadro();
  }
}

// An end of track that a read outside the frame loop took from the back end, which reports it
// once: the first frame acts on it.
let fimGuardado = false;

// Before the first list read: the generation that read will see at least, so that a change
// landing between that read and the first frame is still told from it. A failed read leaves
// it to the first frame.
export async function lembrarGeracao() {
  try {
    const s = await comando.player_state();
    if (estado.geracaoPlaylist === null) estado.geracaoPlaylist = s.playlist_generation;
    if (s.ended) fimGuardado = true;
  } catch {
    // The frame loop reports a player that does not answer.
  }
}

// The first generation is remembered; a different one later means the list changed
// elsewhere.
function seguirGeracao(s) {
  const geracao = s.playlist_generation;
  if (estado.geracaoPlaylist === null) {
    estado.geracaoPlaylist = geracao;
  } else if (geracao !== estado.geracaoPlaylist) {
    estado.geracaoPlaylist = geracao;
    montarBiblioteca();
  }
}

// Once the back end found library.db replaced under it (a backup put back, a sync tool), it
// writes nothing more there: the user is told when that is first seen.
let bibliotecaTrocadaAvisada = false;
function seguirBiblioteca(s) {
  if (!s.library_replaced || bibliotecaTrocadaAvisada) return;
  bibliotecaTrocadaAvisada = true;
  avisar(t("library.replaced"), t("library.replaced_why"));
}

// The back end reports the end of a track once.
function seguirFim(s) {
  const fim = s.ended || fimGuardado;
  fimGuardado = false;
  if (fim && estado.atual) pular(true, { automatico: true });
}

function pintarQuadro(s) {
  pintarTocar(s);
  avancarProgresso(s);
  seguirGeracao(s);
  seguirBiblioteca(s);

  pintarAB(s);
  pintarSaida(s);
  estado.contando = pintarContagem(s);
  pintarModos(s);
  pintarMetronomo(s);

  seguirFim(s);

  pintarVersoes(s);
  pintarModoMix(s);
  pintarLote();
  considerarOferta();
  seguirVelocidade(s);
  rolarLetra(s);
  pintarRelogio(s);
  if (s.length > 0) pintarBarra(s);
  acompanharPaineis(s);

  pintarNivel(typeof s.peak === "number" ? s.peak : 0, !!s.playing);
  avaliarCorte(typeof s.clip_samples === "number" ? s.clip_samples : 0);
}
