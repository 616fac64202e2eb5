// The display's texts: the clock and the duration (`acenderLcd`, `relogio`) with their ghost of
// unlit segments, and the loaded song's title and artist. The level meter (nivel.js) shares the
// display.

import { $, definir, definirClasse } from "./dom.js";
import { estado } from "./estado.js";

// Seconds as minutes and seconds, both zero-padded to two digits; "00:00" for a value that is
// not finite or is negative.
export function relogio(segundos) {
  if (typeof segundos !== "number" || !Number.isFinite(segundos) || segundos < 0) return "00:00";
  const inteiros = Math.floor(segundos);
  const minutos = Math.floor(inteiros / 60);
  const resto = inteiros % 60;
  return String(minutos).padStart(2, "0") + ":" + String(resto).padStart(2, "0");
}

// The unlit segments behind a clock text: every digit an 8.
export const fantasma = (texto) => texto.replace(/[0-9]/g, "8");

// The ghost follows the clock's text.
export function acenderLcd(el, texto) {
  if (el.textContent === texto) return;
  el.textContent = texto;
  el.dataset.fantasma = fantasma(texto);
}

export function escreverIdentificacao(titulo, artista) {
  definir($("titulo"), "textContent", titulo || "");
  definir($("artista"), "textContent", artista || "");
}

// Each frame: the clock shows the position, or the clicks still to come while a count-in runs;
// the duration shows only while a song is loaded.
export function pintarRelogio(s) {
  const posicao = $("posicao");
  definirClasse(posicao, "contando", estado.contando);
  acenderLcd(posicao, estado.contando ? String(s.countin_left) : relogio(s.position_seconds));
  acenderLcd($("restante"), estado.atual ? relogio(s.duration_seconds) : "");
}
