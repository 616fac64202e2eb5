// Two clicks instead of a confirmation dialog, for every button whose action loses work or
// costs much: the first arms the button, the second within the time acts. The web view offers
// no reliable dialog, so none is used. The label and hover come back when it disarms.

import { tituloDe } from "./dica.js";
import { definir } from "./dom.js";

const DESARME_MS = 6000;

// Armed button -> its disarm timer and the label and hover it had.
const armados = new Map();

export function armar(botao, { texto, titulo, ms = DESARME_MS, aoDesarmar } = {}) {
  desarmar(botao);
  const antes = { texto: botao.textContent, titulo: tituloDe(botao) };
  botao.classList.add("armado");
  if (texto !== undefined) botao.textContent = texto;
  if (titulo !== undefined) definir(botao, "title", titulo);
  const timer = setTimeout(() => {
    desarmar(botao);
    if (aoDesarmar) aoDesarmar();
  }, ms);
  armados.set(botao, { timer, antes });
}

export const armado = (botao) => armados.has(botao);

export function desarmar(botao) {
  const registro = armados.get(botao);
  if (!registro) return;
  armados.delete(botao);
  clearTimeout(registro.timer);
  botao.classList.remove("armado");
  botao.textContent = registro.antes.texto;
  definir(botao, "title", registro.antes.titulo || "");
}

// The first click arms, the second acts; `agir` runs only on the second.
export function duasVezes(botao, opcoes, agir) {
  if (armado(botao)) {
    desarmar(botao);
    return agir();
  }
  armar(botao, typeof opcoes === "function" ? opcoes() : opcoes);
  return undefined;
}
