// A/B repeat (`loop-ab`, and the keys A, B and L). The marking phase lives in the page: 0
// nothing marked, 1 A marked. It owns `estado.faseAB`.

import { mandar } from "./avisos.js";
import * as comando from "./comandos.js";
import { $, definir, definirAtributo } from "./dom.js";
import { estado } from "./estado.js";
import { relogio } from "./mostrador.js";
import { t } from "./textos.js";

export function marcarLoopA() {
  estado.faseAB = 1;
  return comando.mark_loop_a();
}

export function marcarLoopB() {
  estado.faseAB = 0;
  return comando.mark_loop_b();
}

export function limparLoop() {
  estado.faseAB = 0;
  return comando.clear_loop();
}

// The phase belongs to the loaded song.
export function zerarAB() {
  estado.faseAB = 0;
}

export function cliqueAB() {
  const s = estado.ultimoEstado;
  if (s && s.loop_on) return mandar(limparLoop());
  if (estado.faseAB === 1) return mandar(marcarLoopB());
  return mandar(marcarLoopA());
}

export function pintarAB(s) {
  const botao = $("loop-ab");
  const porFrame = s.length > 0 ? s.duration_seconds / s.length : 0;
  let rotulo = "A/B";
  let titulo = t("loop.mark_a");
  if (s.loop_on) {
    const a = relogio(s.loop_a * porFrame);
    const b = relogio(s.loop_b * porFrame);
    rotulo = a + "\n" + b;
    titulo = t("transport.loop_range", { a, b }) + " — " + t("loop.clear");
    estado.faseAB = 0;
  } else if (estado.faseAB === 1) {
    rotulo = "A\n" + relogio(s.loop_a * porFrame);
    titulo = t("loop.mark_b");
  }
  definir(botao, "textContent", rotulo);
  definir(botao, "title", titulo);
  definirAtributo(botao, "aria-label", titulo);
  definirAtributo(botao, "aria-pressed", String(!!s.loop_on));
}
