// Volume (`volume`, 0 to 100) and balance (`balanco`, -50 to 50). While the user holds either,
// the frame loop does not repaint them; under the pointer the balance snaps to its centre. It
// owns `estado.arrastandoSaida` and `estado.balancoNoDedo`.

import { mandar } from "./avisos.js";
import * as comando from "./comandos.js";
import { $, definir, definirAtributo, definirEstilo, marcarArrasto } from "./dom.js";
import { estado } from "./estado.js";
import { t } from "./textos.js";

// Balance steps (of 50 per side) on each side of the centre that snap to 0 while dragged with
// the pointer.
const IMA_DO_CENTRO = 6;

// The balance's side text for a position from -1 to 1.
export function ladoDoBalanco(posicao) {
  const quanto = Math.round(Math.abs(posicao) * 100);
  if (quanto === 0) return t("output.centre");
  return t(posicao < 0 ? "output.left" : "output.right", { amount: quanto });
}

// Under the pointer the centre is hard to hit, so it pulls the thumb in.
export const imaDoCentro = (passos, noDedo) =>
  noDedo && Math.abs(passos) <= IMA_DO_CENTRO ? 0 : passos;

function pintarVolume(percentual) {
  const volume = $("volume");
  definir(volume, "value", String(percentual));
  definirEstilo(volume, "--pct", percentual + "%");
  definir(volume, "title", t("output.volume", { percent: percentual }));
  definirAtributo(volume, "aria-label", t("output.volume", { percent: percentual }));
}

function pintarBalanco(passos) {
  const balanco = $("balanco");
  const lado = t("output.balance", { side: ladoDoBalanco(passos / 50) });
  definir(balanco, "value", String(passos));
  definir(balanco, "title", lado);
  definirAtributo(balanco, "aria-label", lado);
}

export function ligarSaida() {
  const volume = $("volume");
  const balanco = $("balanco");
  for (const el of [volume, balanco]) {
    marcarArrasto(el, (sim) => {
      estado.arrastandoSaida = sim;
    });
  }
  balanco.addEventListener("pointerdown", () => {
    estado.balancoNoDedo = true;
  });
  window.addEventListener("pointerup", () => {
    estado.balancoNoDedo = false;
  });
  window.addEventListener("pointercancel", () => {
    estado.balancoNoDedo = false;
  });
  volume.addEventListener("input", () => {
    const percentual = Number(volume.value);
    pintarVolume(percentual);
    mandar(comando.set_volume({ position: percentual / 100 }));
  });
  balanco.addEventListener("input", () => {
    const passos = imaDoCentro(Number(balanco.value), estado.balancoNoDedo);
    pintarBalanco(passos);
    mandar(comando.set_balance({ position: passos / 50 }));
  });
}

// Each frame, unless the user holds one of them.
export function pintarSaida(s) {
  if (estado.arrastandoSaida) return;
  pintarVolume(typeof s.volume === "number" ? Math.round(s.volume * 100) : 1);
  pintarBalanco(typeof s.balance === "number" ? Math.round(s.balance * 50) : 0);
}
