// The display: the clock, the level meter, the waveform behind the position bar and the
// clipping watch. Canvas sizes come from resize observers, never from a layout read per frame.

const COR_ONDA_FUTURA = "#2f2d29";
const COR_NIVEL = "#3f8f60";
const COR_NIVEL_CORTE = "#e05c4b";
const COR_NIVEL_BASE = "#12241d";
const NOME_DO_PRODUTO = "Sonterra";

function relogio(segundos) {
  if (typeof segundos !== "number" || !Number.isFinite(segundos) || segundos < 0) return "00:00";
  const inteiros = Math.floor(segundos);
  const minutos = Math.floor(inteiros / 60);
  const resto = inteiros % 60;
  return String(minutos).padStart(2, "0") + ":" + String(resto).padStart(2, "0");
}

// The unlit segments behind the clock follow its text.
function acenderLcd(el, texto) {
  if (el.textContent === texto) return;
  el.textContent = texto;
  el.dataset.fantasma = texto.replace(/[0-9]/g, "8");
}

const pixelPorPonto = () => window.devicePixelRatio || 1;

// Keeps a canvas's pixel size equal to its displayed size in device pixels.
function medirTela(canvas, aoMudar) {
  const medida = { largura: 0, altura: 0 };
  const ajustar = (largura, altura) => {
    const w = Math.max(0, Math.round(largura * pixelPorPonto()));
    const h = Math.max(0, Math.round(altura * pixelPorPonto()));
    if (w === medida.largura && h === medida.altura) return;
    medida.largura = w;
    medida.altura = h;
    canvas.width = w;
    canvas.height = h;
    aoMudar();
  };
  new ResizeObserver((entradas) => {
    const caixa = entradas[entradas.length - 1].contentRect;
    ajustar(caixa.width, caixa.height);
  }).observe(canvas);
  return medida;
}

// ---- the level meter ----

const nivel = { medida: null, ctx: null, listras: null, listrasChave: "" };

const passoDoNivel = () => Math.max(2, Math.round(2 * pixelPorPonto()));

function prepararNivel() {
  const canvas = $("nivel");
  nivel.ctx = canvas.getContext("2d");
  nivel.medida = medirTela(canvas, desenharNivel);
  // The product name is drawn in the page's own font, once it is there.
  if (document.fonts) {
    document.fonts.ready.then(() => {
      nivel.listrasChave = "";
      desenharNivel();
    });
  }
}

// One frame of the meter: playing appends a sample and redraws; stopped draws nothing new.
function pintarNivel(pico, tocando) {
  if (!tocando) return;
  estado.nivel.push(pico);
  const maximo = Math.ceil(nivel.medida.largura / passoDoNivel());
  while (estado.nivel.length > maximo) estado.nivel.shift();
  desenharNivel();
}

function limparNivel() {
  estado.nivel.length = 0;
  desenharNivel();
}

function desenharNivel() {
  const { largura, altura } = nivel.medida || {};
  const ctx = nivel.ctx;
  if (!ctx || !largura || !altura) return;
  ctx.clearRect(0, 0, largura, altura);
  const passo = passoDoNivel();
  if (estado.nivel.length === 0) {
    desenharListras(ctx, largura, altura, passo);
    return;
  }
  const meio = Math.floor(altura / 2);
  ctx.fillStyle = COR_NIVEL_BASE;
  ctx.fillRect(0, meio, largura, Math.max(1, Math.round(pixelPorPonto())));
  const n = estado.nivel.length;
  for (const cortados of [false, true]) {
    ctx.fillStyle = cortados ? COR_NIVEL_CORTE : COR_NIVEL;
    for (let i = 0; i < n; i++) {
      const pico = estado.nivel[i];
      if (!(pico > 0) || pico > 1 !== cortados) continue;
      const meia = Math.max(1, Math.min(1, Math.sqrt(pico)) * (meio - 1));
      ctx.fillRect(largura - (n - i) * passo, meio - meia, passo - 1, 2 * meia);
    }
  }
}

// The product name in vertical stripes, in the meter's own column grid.
function desenharListras(ctx, largura, altura, passo) {
  const chave = largura + "x" + altura + "/" + passo;
  if (nivel.listrasChave !== chave) {
    nivel.listras = listrasDoNome(largura, altura, passo);
    nivel.listrasChave = chave;
  }
  ctx.fillStyle = COR_NIVEL;
  for (const [x, y, h] of nivel.listras) ctx.fillRect(x, y, passo - 1, h);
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

// ---- the waveform ----

const onda = { medida: null, ctx: null, corTocada: "" };

function prepararOnda() {
  const canvas = $("onda");
  onda.ctx = canvas.getContext("2d");
  onda.corTocada =
    getComputedStyle(document.documentElement).getPropertyValue("--verde").trim() || "#6ee7a0";
  onda.medida = medirTela(canvas, () => {
    estado.ondaColuna = -1;
    const picos = estado.ondaPicos;
    if (!picos) return;
    const s = estado.ultimoEstado;
    const fracao = s && s.length > 0 ? s.position / s.length : 0;
    desenharOnda(picos, fracao);
  });
}

function limparOnda() {
  const { largura, altura } = onda.medida || {};
  if (onda.ctx && largura && altura) onda.ctx.clearRect(0, 0, largura, altura);
  estado.ondaPicos = null;
  estado.ondaColuna = -1;
}

// Redraws only the columns that changed colour, unless the song or the size changed.
function desenharOnda(picos, fracao) {
  const { largura, altura } = onda.medida || {};
  const ctx = onda.ctx;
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
  ctx.fillStyle = onda.corTocada;
  for (let x = de; x < ate; x++) {
    if (x === coluna) ctx.fillStyle = COR_ONDA_FUTURA;
    const pico = picos[Math.floor((x / largura) * pontos)];
    const meia = Math.max(1, Math.sqrt(pico > 0 ? pico : 0) * escala);
    ctx.fillRect(x, meio - meia, 1, 2 * meia);
  }
  estado.ondaPicos = picos;
  estado.ondaColuna = coluna;
}

// ---- the clipping watch ----

function reiniciarCorte() {
  const c = estado.corte;
  c.vistos = 0;
  c.janela = 0;
  c.inicio = -Infinity;
  c.ultimo = -Infinity;
}

// The total counts from each load on; a total below the one remembered means a new count.
function avaliarCorte(total) {
  const c = estado.corte;
  const agora = performance.now();
  if (total < c.vistos) c.vistos = total;
  if (total > c.vistos) {
    const novos = total - c.vistos;
    c.vistos = total;
    if (agora - c.inicio > 1000) {
      c.inicio = agora;
      c.janela = 0;
    }
    c.janela += novos;
    c.ultimo = agora;
    if (c.janela >= CORTE_POR_SEGUNDO) c.mostrando = true;
  }
  if (c.mostrando && agora - c.ultimo > CORTE_SILENCIO_MS) c.mostrando = false;
  definir($("corte"), "hidden", !c.mostrando);
}

function ligarCorte() {
  const botao = $("corte");
  botao.textContent = t("mixer.clipping");
  botao.title = t("mixer.clipping_why");
  botao.setAttribute("aria-label", t("mixer.clipping_why"));
  botao.addEventListener("click", () => {
    estado.corte.mostrando = false;
    estado.corte.janela = 0;
    botao.hidden = true;
  });
}
