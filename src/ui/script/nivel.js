// The level meter `nivel`: 2.5 s of peaks across the display's middle, newest at the right; with
// no history it shows the product name in stripes. It owns the level history `estado.nivel`.

import { $, medirTela, pintarNoQuadro, pixelPorPonto } from "./dom.js";
import { estado } from "./estado.js";

const COR_NIVEL = "#3f8f60";
const COR_NIVEL_CORTE = "#e05c4b";
const COR_NIVEL_BASE = "#12241d";
const NOME_DO_PRODUTO = "Sonterra";

// The canvas's measured size and context, the stripes of the name for one size, and how many
// samples were appended since the canvas last showed the history (-1: it shows something else,
// and is drawn afresh).
const medidor = { medida: null, ctx: null, listras: null, listrasChave: "", novas: -1 };

const passoDoNivel = () => Math.max(2, Math.round(2 * pixelPorPonto()));

export function prepararNivel() {
  const canvas = $("nivel");
  medidor.ctx = canvas.getContext("2d");
  medidor.medida = medirTela(canvas, desenharNivel);
  // The product name is drawn in the page's own font, once it is there.
  if (document.fonts) {
    document.fonts.ready.then(() => {
      medidor.listrasChave = "";
      desenharNivel();
    });
  }
}

// One frame of the meter: playing appends a sample, drawn at the start of the next animation
// frame; stopped draws nothing new.
export function pintarNivel(pico, tocando) {
  if (!tocando) return;
  estado.nivel.push(pico);
  const maximo = Math.ceil(medidor.medida.largura / passoDoNivel());
  while (estado.nivel.length > maximo) estado.nivel.shift();
  if (medidor.novas >= 0) medidor.novas += 1;
  pintarNoQuadro("nivel", acrescentarAoNivel);
}

// `limparNivel`: an unloaded or newly opened song shows the name.
export function limparNivel() {
  estado.nivel.length = 0;
  desenharNivel();
}

// The whole meter drawn afresh.
function desenharNivel() {
  medidor.novas = -1;
  acrescentarAoNivel();
}

// Every sample moves one step to the left per sample appended after it: what the canvas shows
// is moved by the new samples' width and only their columns are drawn, the same picture as
// drawing all of them for a fraction of the work.
function acrescentarAoNivel() {
  const { largura, altura } = medidor.medida || {};
  const ctx = medidor.ctx;
  if (!ctx || !largura || !altura) return;
  const passo = passoDoNivel();
  const n = estado.nivel.length;
  const novas = medidor.novas;
  if (novas === 0) return;
  medidor.novas = n === 0 ? -1 : 0;
  if (n === 0) {
    ctx.clearRect(0, 0, largura, altura);
    desenharListras(ctx, largura, altura, passo);
    return;
  }
  let de = 0;
  if (novas > 0 && novas * passo < largura) {
    de = largura - novas * passo;
    ctx.globalCompositeOperation = "copy";
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(ctx.canvas, largura - de, 0, de, altura, 0, 0, de, altura);
    ctx.globalCompositeOperation = "source-over";
  }
  ctx.clearRect(de, 0, largura - de, altura);
  const meio = Math.floor(altura / 2);
  ctx.fillStyle = COR_NIVEL_BASE;
  ctx.fillRect(de, meio, largura - de, Math.max(1, Math.round(pixelPorPonto())));
  // only the new columns reach into the part drawn: an old one drawn again over itself would
  // darken its soft edges
  const primeira = de > 0 ? Math.max(0, n - novas) : 0;
  for (let i = primeira; i < n; i++) {
    const pico = estado.nivel[i];
    if (!(pico > 0)) continue;
    ctx.fillStyle = pico > 1 ? COR_NIVEL_CORTE : COR_NIVEL;
    const meia = Math.max(1, Math.min(1, Math.sqrt(pico)) * (meio - 1));
    ctx.fillRect(largura - (n - i) * passo, meio - meia, passo - 1, 2 * meia);
  }
}

// The product name in vertical stripes, in the meter's own column grid.
function desenharListras(ctx, largura, altura, passo) {
  const chave = largura + "x" + altura + "/" + passo;
  if (medidor.listrasChave !== chave) {
    medidor.listras = listrasDoNome(largura, altura, passo);
    medidor.listrasChave = chave;
  }
  ctx.fillStyle = COR_NIVEL;
  for (const [x, y, h] of medidor.listras) ctx.fillRect(x, y, passo - 1, h);
}

function listrasDoNome(largura, altura, passo) {
  const rascunho = document.createElement("canvas");
  rascunho.width = largura;
  rascunho.height = altura;
  const ctx = rascunho.getContext("2d", { willReadFrequently: true });
  const fonte = getComputedStyle(document.body).fontFamily;
  let tamanho = Math.max(6, Math.floor(altura * 0.6));
  for (;;) {
    ctx.font = "600 " + tamanho + "px " + fonte;
    if (tamanho <= 6 || ctx.measureText(NOME_DO_PRODUTO).width <= 0.84 * largura) break;
    tamanho -= 1;
  }
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = "#fff";
  ctx.fillText(NOME_DO_PRODUTO, largura / 2, altura / 2);
  const alfa = ctx.getImageData(0, 0, largura, altura).data;
  const listras = [];
  for (let x0 = 0; x0 < largura; x0 += passo) {
    const x1 = Math.min(largura, x0 + passo);
    let inicio = -1;
    for (let y = 0; y <= altura; y++) {
      let cheio = false;
      if (y < altura) {
        for (let x = x0; x < x1 && !cheio; x++) cheio = alfa[(y * largura + x) * 4 + 3] > 127;
      }
      if (cheio && inicio < 0) inicio = y;
      if (!cheio && inicio >= 0) {
        listras.push([x0, inicio, y - inicio]);
        inicio = -1;
      }
    }
  }
  return listras;
}
