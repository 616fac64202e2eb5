// Reordering the list by dragging a row, with pointer events: the web view's own drag and drop
// is kept by the window for files from outside. A short press without movement stays a click
// that opens the song. It owns `estado.arrastandoDe` and `estado.arrastando`.

import { avisarErro } from "./avisos.js";
import * as comando from "./comandos.js";
import { $ } from "./dom.js";
import { estado } from "./estado.js";
import { linhasEmOrdem } from "./linhas.js";
import { montarBiblioteca } from "./lista.js";

// Pixels up or down the pointer must move before a press becomes a drag.
const ARRASTO_MINIMO_PX = 6;

// The press being followed: its row, height and pointer; the row under the pointer; whether
// the drag started; whether the click that ends it is to be swallowed.
const arrasto = { li: null, y: 0, id: null, alvo: null, iniciado: false, suprimirClique: false };

// Whether a press at height `de` that moved to `y` is a drag.
export const eArrasto = (de, y) => Math.abs(y - de) >= ARRASTO_MINIMO_PX;

// Whether a row's box ({top, bottom}) holds the height y.
export const naAltura = (caixa, y) => y >= caixa.top && y < caixa.bottom;

// The position a song dragged from `de` goes to: the target row's position, or null when there
// is no target or it is where the song was.
export const destinoDoArrasto = (de, para) => (para === null || para === de ? null : para);

// The first row under the pointer, by its vertical extent.
function linhaSob(y) {
  for (const linha of linhasEmOrdem()) {
    if (naAltura(linha.li.getBoundingClientRect(), y)) return linha.li;
  }
  return null;
}

// The click that ends a drag opens nothing (the engine may send it a task later): whether this
// click is that one.
export function cliqueDeArrasto() {
  if (!arrasto.suprimirClique) return false;
  arrasto.suprimirClique = false;
  return true;
}

export function ligarReordenar() {
  const lista = $("musicas");
  lista.addEventListener("pointerdown", (evento) => {
    arrasto.suprimirClique = false;
    if (evento.button !== 0 || !(evento.target instanceof Element)) return;
    if (evento.target.closest(".acao, .renomear, .remover")) return;
    const li = evento.target.closest("li");
    if (!li || !lista.contains(li)) return;
    Object.assign(arrasto, {
      li,
      y: evento.clientY,
      id: evento.pointerId,
      alvo: null,
      iniciado: false,
    });
  });
  lista.addEventListener("pointermove", (evento) => {
    if (!arrasto.li || evento.pointerId !== arrasto.id) return;
    if (!arrasto.iniciado) {
      if (!eArrasto(arrasto.y, evento.clientY)) return;
      arrasto.iniciado = true;
      estado.arrastandoDe = Number(arrasto.li.dataset.posicao);
      estado.arrastando = Number(arrasto.li.dataset.musica);
      arrasto.li.classList.add("arrastando");
      try {
        lista.setPointerCapture(evento.pointerId);
      } catch {
        // A pointer the engine no longer tracks: the drag goes on without the capture.
      }
    }
    const alvo = linhaSob(evento.clientY);
    if (alvo !== arrasto.alvo) {
      if (arrasto.alvo) arrasto.alvo.classList.remove("alvo");
      if (alvo) alvo.classList.add("alvo");
      arrasto.alvo = alvo;
    }
  });
  const soltar = (evento) => {
    if (!arrasto.li || evento.pointerId !== arrasto.id) return;
    const { li, alvo, iniciado } = arrasto;
    arrasto.li = null;
    if (lista.hasPointerCapture(evento.pointerId)) lista.releasePointerCapture(evento.pointerId);
    li.classList.remove("arrastando");
    if (alvo) alvo.classList.remove("alvo");
    const de = estado.arrastandoDe;
    const song = estado.arrastando;
    estado.arrastandoDe = null;
    estado.arrastando = null;
    if (!iniciado) return;
    arrasto.suprimirClique = true;
    const to = destinoDoArrasto(de, alvo ? Number(alvo.dataset.posicao) : null);
    if (to === null) return;
    comando.move_in_playlist({ song, to }).then(montarBiblioteca).catch(avisarErro);
  };
  lista.addEventListener("pointerup", soltar);
  lista.addEventListener("pointercancel", soltar);
}
