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
// Within this many pixels of the list's visible top or bottom a drag scrolls it, faster the
// nearer the edge, up to the most per frame at the edge and beyond it.
const BORDA_DE_ROLAGEM_PX = 40;
const ROLAGEM_MAXIMA_PX = 20;

// The press being followed: its row, height and pointer; the row under the pointer; whether
// the drag started; whether the click that ends it is to be swallowed; the pointer's last
// height; the frame the edge scrolling waits for.
const arrasto = {
  li: null,
  y: 0,
  id: null,
  alvo: null,
  iniciado: false,
  suprimirClique: false,
  ultimoY: 0,
  quadro: 0,
};

// Whether a press at height `de` that moved to `y` is a drag.
export const eArrasto = (de, y) => Math.abs(y - de) >= ARRASTO_MINIMO_PX;

// Whether a row's box ({top, bottom}) holds the height y.
export const naAltura = (caixa, y) => y >= caixa.top && y < caixa.bottom;

// The position a song dragged from `de` goes to: the target row's position, or null when there
// is no target or it is where the song was.
export const destinoDoArrasto = (de, para) => (para === null || para === de ? null : para);

// Pixels to scroll in one frame with the pointer at height y, for a list seen from `topo` to
// `base`: negative near the top, positive near the bottom, 0 between.
export function rolagemNaBorda(topo, base, y) {
  const borda = Math.min(BORDA_DE_ROLAGEM_PX, (base - topo) / 4);
  if (borda <= 0) return 0;
  const profundidade = (distancia) => Math.min(1, Math.max(0, distancia / borda));
  const acima = profundidade(topo + borda - y);
  if (acima > 0) return -Math.ceil(acima * ROLAGEM_MAXIMA_PX);
  const abaixo = profundidade(y - (base - borda));
  return abaixo > 0 ? Math.ceil(abaixo * ROLAGEM_MAXIMA_PX) : 0;
}

// The first row under the pointer, by its vertical extent.
function linhaSob(y) {
  for (const linha of linhasEmOrdem()) {
    if (naAltura(linha.li.getBoundingClientRect(), y)) return linha.li;
  }
  return null;
}

// The target gets the amber line on the side where the song will land: its top when the song
// goes up, its bottom when it goes down (it is taken out first, so it lands after that row).
function marcarAlvo(alvo) {
  if (alvo === arrasto.alvo) return;
  if (arrasto.alvo) arrasto.alvo.classList.remove("alvo", "abaixo");
  if (alvo) {
    alvo.classList.add("alvo");
    alvo.classList.toggle("abaixo", Number(alvo.dataset.posicao) > estado.arrastandoDe);
  }
  arrasto.alvo = alvo;
}

// While a drag lasts, each frame: near an edge of what is seen of the list, the list scrolls,
// or the page first when the list goes on beyond the window; the target follows.
function rolarNaBorda() {
  arrasto.quadro = 0;
  if (!arrasto.li || !arrasto.iniciado) return;
  const lista = $("musicas");
  const caixa = lista.getBoundingClientRect();
  const janela = document.documentElement.clientHeight;
  const topo = Math.max(caixa.top, 0);
  const base = Math.min(caixa.bottom, janela);
  const passo = rolagemNaBorda(topo, base, arrasto.ultimoY);
  if (passo !== 0) {
    const listaAlemDaJanela = passo > 0 ? caixa.bottom > janela : caixa.top < 0;
    if (listaAlemDaJanela) window.scrollBy(0, passo);
    else lista.scrollTop += passo;
    marcarAlvo(linhaSob(arrasto.ultimoY));
  }
  arrasto.quadro = requestAnimationFrame(rolarNaBorda);
}

export function ligarReordenar() {
  const lista = $("musicas");
  // The click that ends a drag presses no row button (the engine may send it a task later):
  // it is stopped on its way down to them.
  lista.addEventListener(
    "click",
    (evento) => {
      if (!arrasto.suprimirClique) return;
      arrasto.suprimirClique = false;
      evento.stopPropagation();
    },
    true,
  );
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
      arrasto.quadro = requestAnimationFrame(rolarNaBorda);
    }
    arrasto.ultimoY = evento.clientY;
    marcarAlvo(linhaSob(evento.clientY));
  });
  const soltar = (evento) => {
    if (!arrasto.li || evento.pointerId !== arrasto.id) return;
    const { li, alvo, iniciado } = arrasto;
    arrasto.li = null;
    cancelAnimationFrame(arrasto.quadro);
    arrasto.quadro = 0;
    if (lista.hasPointerCapture(evento.pointerId)) lista.releasePointerCapture(evento.pointerId);
    li.classList.remove("arrastando");
    if (alvo) alvo.classList.remove("alvo", "abaixo");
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
