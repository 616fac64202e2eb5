// Small helpers over the document: lookups, change-only writes, new elements and icons, and the
// few questions several regions ask of it. Text from the library or the user's files is always
// written as text (textContent, value, attributes), never as markup.

import { emprestado, emprestarTitulo } from "./dica.js";

export const $ = (id) => document.getElementById(id);

// Change-only writes (`definir`): a value that did not change costs no write to the document.
// A hover text is written as the attribute, and an empty one removes it; while the instant hint
// holds an element's hover text, the hint's copy is the one that changes.
export function definir(el, propriedade, valor) {
  if (propriedade === "title") {
    const texto = valor === null || valor === undefined ? "" : String(valor);
    if (emprestado(el)) {
      emprestarTitulo(texto);
    } else if (!texto) {
      if (el.hasAttribute("title")) el.removeAttribute("title");
    } else if (el.getAttribute("title") !== texto) {
      el.setAttribute("title", texto);
    }
    return;
  }
  const atual = el[propriedade];
  if (atual === valor) return;
  if (typeof atual === "string" && typeof valor !== "string" && atual === String(valor)) return;
  el[propriedade] = valor;
}

// Paintings of the frame loop that wait for the start of the next animation frame, the newest
// one of each key (`pintarNoQuadro`), run there by the loop (`pintarAdiadas`). A canvas drawn, or
// a range moved, when player_state's answer comes lies outside the engine's rendering of a
// frame, and the engine renders again at once for it; without a compositor WebKit then serves
// the next animation frame as well, so the loop would run as fast as the engine can render
// instead of once per display frame. Inside the animation frame the same painting goes out with
// the rest of the frame the answer wrote.
const adiadas = new Map();

export function pintarNoQuadro(chave, pintar) {
  adiadas.set(chave, pintar);
}

export function pintarAdiadas() {
  const pinturas = [...adiadas.values()];
  adiadas.clear();
  for (const pintar of pinturas) pintar();
}

// Null or undefined removes the attribute.
export function definirAtributo(el, nome, valor) {
  if (valor === null || valor === undefined) {
    if (el.hasAttribute(nome)) el.removeAttribute(nome);
    return;
  }
  const texto = String(valor);
  if (el.getAttribute(nome) !== texto) el.setAttribute(nome, texto);
}

export function definirClasse(el, classe, ligada) {
  if (el.classList.contains(classe) !== !!ligada) el.classList.toggle(classe, !!ligada);
}

export function definirEstilo(el, propriedade, valor) {
  if (el.style.getPropertyValue(propriedade) !== valor) el.style.setProperty(propriedade, valor);
}

// `elemento`: a new element with an optional class and text.
export function elemento(tag, classe, texto) {
  const el = document.createElement(tag);
  if (classe) el.className = classe;
  if (texto !== undefined && texto !== null) el.textContent = String(texto);
  return el;
}

// A range input from `min` to `max` in whole steps.
export function novaFaixa(min, max) {
  const faixa = elemento("input");
  faixa.type = "range";
  faixa.min = String(min);
  faixa.max = String(max);
  faixa.step = "1";
  return faixa;
}

// Icons the script draws itself (the document holds the fixed ones): paths of a 24 by 24 box,
// each a record of attributes with an optional `tag` (a path when absent).
const SVG = "http://www.w3.org/2000/svg";

export function icone(caminhos, classe) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "icone" + (classe ? " " + classe : ""));
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  for (const c of caminhos) {
    const p = document.createElementNS(SVG, c.tag || "path");
    for (const [nome, valor] of Object.entries(c)) {
      if (nome !== "tag") p.setAttribute(nome, valor);
    }
    svg.append(p);
  }
  return svg;
}

// A stroked line, for icon paths drawn as lines rather than filled.
export const TRACO = {
  fill: "none",
  stroke: "currentColor",
  "stroke-width": "2",
  "stroke-linecap": "round",
};

// Whether keys typed on the element are text: an input other than a range, a text area, a
// select, editable content.
export function emCampoDeTexto(el) {
  if (!(el instanceof Element)) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  return tag === "INPUT" && el.type !== "range";
}

// An overlay closes on a click on its dark backdrop; a press that began inside the box and
// ended outside it (selecting text, say) is no such click.
export function fecharPeloFundo(veu, fechar) {
  let noFundo = false;
  veu.addEventListener("pointerdown", (evento) => {
    noFundo = evento.target === veu;
  });
  veu.addEventListener("click", (evento) => {
    if (evento.target === veu && noFundo) fechar();
    noFundo = false;
  });
}

// Whether Settings or the lyrics editor is open over the page.
export const overlayAberto = () => document.querySelector(".ajustes:not([hidden])") !== null;

export const pixelPorPonto = () => window.devicePixelRatio || 1;

// Keeps a canvas's pixel size equal to its displayed size in device pixels; the measurement
// comes from a resize observer, never from a layout read per frame. `aoMudar` runs after each
// change of size.
export function medirTela(canvas, aoMudar) {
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

// A pointer or a key held on a control keeps the polled value off it until released:
// `arrastando(true)` on the press, `arrastando(false)` on the release.
export function marcarArrasto(el, arrastando) {
  const ligar = () => arrastando(true);
  const desligar = () => arrastando(false);
  el.addEventListener("pointerdown", ligar);
  el.addEventListener("keydown", ligar);
  el.addEventListener("keyup", desligar);
  el.addEventListener("blur", desligar);
  window.addEventListener("pointerup", desligar);
  window.addEventListener("pointercancel", desligar);
}

// Enter in a field (outside a composition) does `fazer`.
export function aoEnter(campo, fazer) {
  campo.addEventListener("keydown", (evento) => {
    if (evento.key === "Enter" && !evento.isComposing) {
      evento.preventDefault();
      fazer();
    }
  });
}
