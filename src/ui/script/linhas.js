// The rows of the list `musicas`, one `li` per item in the list's order. Rows are kept from one
// rebuild to the next and only what differs is written, since a row's buttons are what costs
// the engine most to lay out; a long list is built in steps. It owns `estado.linhas` (the rows
// by song id, a song that stands twice by its first row).

import { $, definir, definirAtributo, elemento, icone } from "./dom.js";
import { estado } from "./estado.js";
import { pintarEstados } from "./marcas.js";
import { reaverProgresso, soltarProgresso } from "./progresso.js";
import { t } from "./textos.js";

// The pencil is drawn once and copied into every row.
let lapis = null;

function novaLinha() {
  const li = elemento("li");
  li.title = t("playlist.reorder_hint");
  li.dataset.dica = "fim";
  const principal = elemento("button", "linha");
  principal.type = "button";
  const progresso = elemento("span", "progresso");
  const nome = elemento("span", "nome");
  // A title written right to left runs, and is cut, from its own start.
  nome.dir = "auto";
  const marca = elemento("span", "marca");
  principal.append(progresso, nome, marca);
  const acao = elemento("button", "acao");
  acao.type = "button";
  acao.hidden = true;
  const renomear = elemento("button", "renomear");
  renomear.type = "button";
  if (!lapis) {
    lapis = icone([{ d: "M4 20h3.6L18.8 8.8l-3.6-3.6L4 16.4zM16.4 3.6l3.6 3.6 1.4-1.4-3.6-3.6z" }]);
  }
  renomear.append(lapis.cloneNode(true));
  const remover = elemento("button", "remover", "×");
  remover.type = "button";
  remover.title = t("playlist.remove");
  li.append(principal, acao, renomear, remover);
  return { li, principal, nome, marca, acao, renomear, remover, progresso, item: null };
}

// A row shows one item of the list.
function preencherLinha(linha, item, posicao) {
  const titulo = item.title || "";
  const id = String(item.id);
  if (linha.item && linha.item.id !== item.id && linha.progresso.classList.contains("visivel")) {
    // The loading bar of the song that stood here does not pass to the next one.
    linha.progresso.classList.remove("visivel");
    linha.progresso.style.width = "0";
  }
  linha.item = item;
  definirAtributo(linha.li, "data-posicao", String(posicao));
  definirAtributo(linha.li, "data-musica", id);
  definirAtributo(linha.principal, "data-musica", id);
  definir(linha.nome, "textContent", item.artist ? titulo + " — " + item.artist : titulo);
  definir(
    linha.renomear,
    "title",
    t("playlist.rename") + (item.name_inferred ? " — " + t("playlist.rename_why") : ""),
  );
  definirAtributo(linha.renomear, "aria-label", t("playlist.rename") + " — " + titulo);
  definirAtributo(linha.remover, "aria-label", t("playlist.remove") + " — " + titulo);
  return linha;
}

// Every row built so far, in list order.
let todasAsLinhas = [];

export const linhasEmOrdem = () => todasAsLinhas;

// One listener on the list per kind of row button, each added by the feature the button
// belongs to: `fazer(id, linha)` runs for a click on a row's button of class `classe`.
export function aoBotaoDaLinha(classe, fazer) {
  $("musicas").addEventListener("click", (evento) => {
    const botao = evento.target instanceof Element ? evento.target.closest("button") : null;
    if (!botao || !botao.classList.contains(classe)) return;
    const li = botao.closest("li");
    if (!li) return;
    const id = Number(li.dataset.musica);
    const linha = estado.linhas.get(id);
    if (linha) fazer(id, linha);
  });
}

// The row of the song on screen is current (`aria-current`), every other one not.
export function marcarAtual(id) {
  for (const linha of todasAsLinhas) {
    definirAtributo(linha.li, "aria-current", String(linha.item.id === id));
  }
}

// Rows missing from a long list are built in steps: the first ones, enough to fill the panel,
// with the answer; the rest a step per frame, so that the frame loop and the user's gestures are
// not held up behind thousands of rows. A newer rebuild stops the steps of an older one.
const LINHAS_DE_INICIO = 50;
const LINHAS_POR_PASSO = 200;

// New rows get their marks, and what pointed into the old rows finds them again.
function registrarLinhas(novas) {
  pintarEstados(estado.ultimaFila, novas);
  const carregada = estado.atual ? estado.atual.id : estado.aberta ? estado.aberta.id : null;
  for (const linha of novas) {
    if (!estado.linhas.has(linha.item.id)) estado.linhas.set(linha.item.id, linha);
    definirAtributo(
      linha.li,
      "aria-current",
      String(carregada !== null && linha.item.id === carregada),
    );
  }
  reaverProgresso();
}

function acrescentarLinhas(de, ate) {
  const novas = [];
  for (let posicao = de; posicao < ate; posicao++) {
    novas.push(preencherLinha(novaLinha(), estado.musicas[posicao], posicao));
  }
  todasAsLinhas.push(...novas);
  $("musicas").append(...novas.map((linha) => linha.li));
  registrarLinhas(novas);
}

// Each step waits for the frame, so that what was built is painted before more is built.
function depoisDoQuadro(fazer) {
  const tarefa = () => setTimeout(fazer, 0);
  if (document.hidden) tarefa();
  else requestAnimationFrame(tarefa);
}

function continuarLinhas(vale, de) {
  if (!vale() || de >= estado.musicas.length) return;
  const ate = Math.min(estado.musicas.length, de + LINHAS_POR_PASSO);
  acrescentarLinhas(de, ate);
  depoisDoQuadro(() => continuarLinhas(vale, ate));
}

// The rows the list has now: the kept ones filled again, the surplus removed, the missing ones
// begun. `vale` tells whether this rebuild is still the newest.
export function refazerLinhas(vale) {
  const total = estado.musicas.length;
  const mantidas = todasAsLinhas.slice(0, total);
  for (const linha of todasAsLinhas.slice(total)) linha.li.remove();
  mantidas.forEach((linha, posicao) => preencherLinha(linha, estado.musicas[posicao], posicao));
  todasAsLinhas = mantidas;
  estado.linhas = new Map();
  soltarProgresso();
  registrarLinhas(mantidas);
  const primeiras = Math.min(total, Math.max(mantidas.length, LINHAS_DE_INICIO));
  if (primeiras > mantidas.length) acrescentarLinhas(mantidas.length, primeiras);
  depoisDoQuadro(() => continuarLinhas(vale, primeiras));
}
