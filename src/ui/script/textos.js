// Every word the user reads comes from the message catalogue, fetched once at start-up: lookups
// with placeholders (`t`), plural choice (`tn`), and labels written from catalogue keys.

import * as comando from "./comandos.js";
import { $ } from "./dom.js";
import { estado } from "./estado.js";

const temChave = (objeto, chave) => Object.prototype.hasOwnProperty.call(objeto, chave);

// The catalogue's text of a key, or the key itself when the catalogue lacks it. Placeholders
// are filled in one pass, so a value that itself holds braces stays as it is.
export function traduzir(textos, chave, valores) {
  const texto = temChave(textos, chave) ? String(textos[chave]) : chave;
  if (!valores) return texto;
  return texto.replace(/\{([^{}]*)\}/g, (inteiro, nome) =>
    temChave(valores, nome) ? String(valores[nome]) : inteiro,
  );
}

export const t = (chave, valores) => traduzir(estado.textos, chave, valores);

// The plural rules of each language asked for so far; null for a tag the engine does not know.
const regrasPlurais = new Map();

// The CLDR plural category of n in the language ("en" when none); "other" when the rules fail.
export function categoriaPlural(idioma, n) {
  const tag = idioma || "en";
  try {
    if (!regrasPlurais.has(tag)) {
      // A tag the engine does not know would silently get its default locale's rules.
      const conhecida = Intl.PluralRules.supportedLocalesOf([tag]).length > 0;
      regrasPlurais.set(tag, conhecida ? new Intl.PluralRules(tag) : null);
    }
    const regras = regrasPlurais.get(tag);
    return regras ? regras.select(n) : "other";
  } catch {
    return "other";
  }
}

// The key of a plural text: the base, "#" and the category, or the base's "#other" form when
// the catalogue lacks that one.
export function chavePlural(textos, base, categoria) {
  const chave = base + "#" + categoria;
  return temChave(textos, chave) ? chave : base + "#other";
}

// The plural text for n, with {count} filled with n besides the given values.
export function tn(base, n, valores) {
  const chave = chavePlural(estado.textos, base, categoriaPlural(estado.idioma, n));
  return t(chave, Object.assign({ count: n }, valores));
}

// Whether the catalogue has the key.
export const temTexto = (chave) => temChave(estado.textos, chave);

// The system's preferred languages: the web view's list, or its single language, else "en".
export function idiomasDoSistema() {
  const lista = Array.isArray(navigator.languages) ? navigator.languages.filter(Boolean) : [];
  if (lista.length) return [...lista];
  return [navigator.language || "en"];
}

// The language in use (`start_locale`) and its catalogue (`strings`), in that order.
export async function carregarTextos() {
  estado.idioma = await comando.start_locale({ preferences: idiomasDoSistema() });
  estado.textos = (await comando.strings()) || {};
}

// Labels an element from catalogue keys: its text, its hover text (followed by a keyboard
// shortcut when one is given) and its accessible name (a text already translated).
export function rotular(id, { texto, dica, atalho, nome } = {}) {
  const el = $(id);
  if (texto !== undefined) el.textContent = t(texto);
  if (dica !== undefined) el.title = t(dica) + (atalho ? " · " + atalho : "");
  if (nome !== undefined) el.setAttribute("aria-label", nome);
}
