// The waveform `onda` behind the position bar: the loaded song's 1000 peaks, played part in
// green. Redrawn only when its boundary moves by a whole pixel, its size changes or the song
// changes. It owns `estado.ondaColuna` and `estado.ondaPicos`.

import { $, medirTela } from "./dom.js";
import { estado } from "./estado.js";

const COR_ONDA_FUTURA = "#2f2d29";

// The canvas's measured size and context, and the played colour read once from the style.
const desenho = { medida: null, ctx: null, corTocada: "" };

export function prepararOnda() {
  const canvas = $("onda");
  desenho.ctx = canvas.getContext("2d");
  desenho.corTocada =
    getComputedStyle(document.documentElement).getPropertyValue("--verde").trim() || "#6ee7a0";
  desenho.medida = medirTela(canvas, () => {
    estado.ondaColuna = -1;
    const picos = estado.ondaPicos;
    if (!picos) return;
    const s = estado.ultimoEstado;
    const fracao = s && s.length > 0 ? s.position / s.length : 0;
    desenharOnda(picos, fracao);
  });
}

// The next drawing redraws every column.
export function redesenharOnda() {
  estado.ondaColuna = -1;
}

// Forgets the drawn peaks too, so that the next drawing starts afresh.
export function esquecerOnda() {
  estado.ondaColuna = -1;
  estado.ondaPicos = null;
}

export function limparOnda() {
  const { largura, altura } = desenho.medida || {};
  if (desenho.ctx && largura && altura) desenho.ctx.clearRect(0, 0, largura, altura);
  esquecerOnda();
}

// Redraws only the columns that changed colour, unless the song or the size changed.
export function desenharOnda(picos, fracao) {
  const { largura, altura } = desenho.medida || {};
  const ctx = desenho.ctx;
  if (!ctx || !largura || !altura) return;
  if (!picos || picos.length === 0) {
    if (estado.ondaPicos !== null) limparOnda();
    return;
  }
  const limite = Math.max(0, Math.min(1, fracao));
  const coluna = Math.round(limite * largura);
  const tudo = picos !== estado.ondaPicos || estado.ondaColuna < 0;
  if (!tudo && coluna === estado.ondaColuna) return;
  let de = 0;
  let ate = largura;
  if (!tudo) {
    de = Math.min(coluna, estado.ondaColuna);
    ate = Math.max(coluna, estado.ondaColuna);
  }
  ctx.clearRect(de, 0, ate - de, altura);
  const meio = altura / 2;
  const escala = meio - 1;
  const pontos = picos.length;
  ctx.fillStyle = desenho.corTocada;
  for (let x = de; x < ate; x++) {
    if (x === coluna) ctx.fillStyle = COR_ONDA_FUTURA;
    const pico = picos[Math.floor((x / largura) * pontos)];
    const meia = Math.max(1, Math.sqrt(pico > 0 ? pico : 0) * escala);
    ctx.fillRect(x, meio - meia, 1, 2 * meia);
  }
  estado.ondaPicos = picos;
  estado.ondaColuna = coluna;
}
