// The position bar `barra` (0 to 1000) over the waveform: a drag by pointer or keys seeks when
// it ends, and while it lasts the frame loop leaves the bar alone. It owns
// `estado.arrastandoBarra`.

import { mandar } from "./avisos.js";
import * as comando from "./comandos.js";
import { $, definir, pintarNoQuadro } from "./dom.js";
import { estado } from "./estado.js";
import { desenharOnda } from "./onda.js";

// The keys with which a focused range moves itself.
const TECLAS_DE_INTERVALO = new Set([
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "ArrowDown",
  "Home",
  "End",
  "PageUp",
  "PageDown",
]);

export function ligarBarraDePosicao() {
  const barra = $("barra");
  const comecar = () => {
    estado.arrastandoBarra = true;
  };
  const terminar = () => {
    if (!estado.arrastandoBarra) return;
    estado.arrastandoBarra = false;
    if (!estado.atual) return;
    const frame = Math.round((Number(barra.value) / 1000) * estado.atual.frames);
    mandar(comando.seek({ frame: Math.max(0, frame) }));
  };
  barra.addEventListener("pointerdown", comecar);
  // A key the keymap took as a shortcut (Home) does not move the bar.
  barra.addEventListener("keydown", (evento) => {
    if (TECLAS_DE_INTERVALO.has(evento.key) && !evento.defaultPrevented) comecar();
  });
  barra.addEventListener("keyup", (evento) => {
    if (TECLAS_DE_INTERVALO.has(evento.key)) terminar();
  });
  window.addEventListener("pointerup", terminar);
  window.addEventListener("pointercancel", terminar);
  barra.addEventListener("input", () => {
    if (estado.atual && estado.ondaPicos)
      desenharOnda(estado.ondaPicos, Number(barra.value) / 1000);
  });
}

// Each frame, when the song has a length: the bar follows the position unless it is being
// dragged, and the waveform is played up to the bar; both at the start of the next animation
// frame, unless the song on screen has changed by then.
export function pintarBarra(s) {
  const posicao = s.position / s.length;
  const atual = estado.atual;
  pintarNoQuadro("barra", () => {
    if (estado.atual !== atual) return;
    const barra = $("barra");
    if (!estado.arrastandoBarra) definir(barra, "value", String(Math.round(posicao * 1000)));
    const fracao = estado.arrastandoBarra ? Number(barra.value) / 1000 : posicao;
    if (atual) desenharOnda(atual.waveform, fracao);
  });
}
