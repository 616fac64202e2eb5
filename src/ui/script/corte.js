// The clipping watch (`avaliarCorte`) and its notice, the red button `corte` in the transport
// row. It owns `estado.corte`.

import { $, definir } from "./dom.js";
import { estado } from "./estado.js";
import { t } from "./textos.js";

// New clipped samples within one 1 s window that raise the notice (about 1 ms of stereo at
// 48 kHz), and the milliseconds without new clipping after which it hides.
const CORTE_POR_SEGUNDO = 100;
const CORTE_SILENCIO_MS = 4000;

// A new song's count starts again from 0 in the back end.
export function reiniciarCorte() {
  const c = estado.corte;
  c.vistos = 0;
  c.janela = 0;
  c.inicio = -Infinity;
  c.ultimo = -Infinity;
}

// Each frame, with the song's cumulative count. A total below the one remembered means a new
// count.
export function avaliarCorte(total) {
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

export function ligarCorte() {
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
