// The loading bar of the clicked row (the row's `.progresso` element; the state record calls it
// `barra`, not to be confused with the position bar): it never moves back within one load, and
// a rebuilt list hands it to the loading song's new row. The same bar shows while the playing
// song waits for its own decoding to reach where it plays (a jump far ahead of it). It owns
// `estado.barra`, `estado.barraFracao`, `estado.musicaCarregando` and `estado.esperando`.

import { definirEstilo } from "./dom.js";
import { estado } from "./estado.js";

// The bar's width for the largest fraction reached: at least 4 %, with one decimal.
export const larguraDoProgresso = (fracao) => Math.max(4, fracao * 100).toFixed(1) + "%";

// A width set without its animation, as the first step of a load, a new row's take-over and a
// reset are: the transition is off for one forced layout. `visivel` shows the bar too.
function semAnimacao(el, largura, visivel) {
  el.classList.remove("completa");
  el.style.transition = "none";
  el.style.width = largura;
  if (visivel) el.classList.add("visivel");
  void el.offsetWidth;
  el.style.transition = "";
}

// A load of the song with this id begins.
export function iniciarProgresso(id) {
  const linha = estado.linhas.get(id);
  estado.esperando = false;
  estado.musicaCarregando = id;
  estado.barraFracao = 0;
  estado.barra = linha ? { el: linha.progresso, timers: [] } : null;
  if (!estado.barra) return;
  semAnimacao(estado.barra.el, "4%", true);
}

// Each frame of a load: loaded parts over all parts. Outside a load, while the playing song
// waits: what is decoded of the way to where it waits.
export function avancarProgresso(s) {
  if (!estado.carregando) {
    seguirEspera(s);
    return;
  }
  if (!(s.loading_total > 0)) return;
  crescer(s.loading_done / s.loading_total);
}

function crescer(fracao) {
  if (fracao > estado.barraFracao) estado.barraFracao = fracao;
  if (estado.barra) definirEstilo(estado.barra.el, "width", larguraDoProgresso(estado.barraFracao));
}

function seguirEspera(s) {
  const espera = !!s.waiting && !!estado.atual;
  if (espera && !estado.esperando) {
    iniciarProgresso(estado.atual.id);
    estado.esperando = true;
  } else if (!espera && estado.esperando) {
    estado.esperando = false;
    completarProgresso();
    return;
  }
  if (espera) crescer(Math.min(1, s.decoded / Math.max(1, s.position)));
}

// A completed bar still fading out, which a new load drops at once.
let progressoTerminando = null;

const zerar = (el) => semAnimacao(el, "0", false);

// The load ended: the bar fills, hides 180 ms later and resets 260 ms after that. It fills
// faster than it grows ("completa"), so that it reaches the end before it fades.
export function completarProgresso() {
  const barra = estado.barra;
  estado.barra = null;
  estado.musicaCarregando = null;
  if (!barra) return;
  const el = barra.el;
  el.classList.add("completa");
  el.style.width = "100%";
  barra.timers.push(
    setTimeout(() => {
      el.classList.remove("visivel");
      barra.timers.push(setTimeout(() => zerar(el), 260));
    }, 180),
  );
  progressoTerminando = barra;
}

// Drops the bar at once, without the completion, also the end of a previous completion.
export function largarProgresso() {
  for (const barra of [estado.barra, progressoTerminando]) {
    if (!barra) continue;
    for (const timer of barra.timers) clearTimeout(timer);
    barra.el.classList.remove("visivel");
    zerar(barra.el);
  }
  estado.barra = null;
  progressoTerminando = null;
}

// Drops the bar and forgets the song it was loading or waiting for.
export function esquecerProgresso() {
  largarProgresso();
  estado.musicaCarregando = null;
  estado.esperando = false;
}

// The rows were rebuilt: their references into the old rows are gone.
export function soltarProgresso() {
  estado.barra = null;
}

// After the list is rebuilt, the loading song's new row takes the bar over.
export function reaverProgresso() {
  if (estado.barra) return;
  if (!(estado.carregando || estado.esperando) || estado.musicaCarregando === null) return;
  const linha = estado.linhas.get(estado.musicaCarregando);
  if (!linha) {
    estado.barra = null;
    return;
  }
  estado.barra = { el: linha.progresso, timers: [] };
  semAnimacao(linha.progresso, larguraDoProgresso(estado.barraFracao), true);
}
