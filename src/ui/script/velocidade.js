// Speed (`velocidade`, 50 to 100 percent) and its value button `velocidade-valor`, which resets
// it to 100. Every input sends the speed, so it changes while dragging. It owns
// `estado.arrastandoVelocidade`.

import { mandar } from "./avisos.js";
import * as comando from "./comandos.js";
import { $, definir, definirAtributo, definirClasse, definirEstilo, marcarArrasto } from "./dom.js";
import { estado } from "./estado.js";
import { t } from "./textos.js";

// Percent of speed per key press.
export const PASSO_VELOCIDADE = 5;

// A speed in whole percent, held to 50..100.
export const limitarVelocidade = (percentual) =>
  Math.max(50, Math.min(100, Math.round(percentual)));

export function pintarVelocidade(percentual) {
  const controle = $("velocidade");
  const valor = $("velocidade-valor");
  definir(controle, "value", String(percentual));
  definirEstilo(controle, "--pct", ((percentual - 50) / 50) * 100 + "%");
  definirAtributo(controle, "aria-label", t("speed.control", { percent: percentual }));
  definir(valor, "textContent", percentual + "%");
  definirClasse(valor, "reduzida", percentual !== 100);
}

export function mudarVelocidade(percentual) {
  const limitado = limitarVelocidade(percentual);
  pintarVelocidade(limitado);
  return mandar(comando.set_speed({ speed: limitado / 100 }));
}

// The speed moved by steps of the keyboard's.
export const acelerar = (passos) =>
  mudarVelocidade(Number($("velocidade").value) + passos * PASSO_VELOCIDADE);

// Each frame: the slider follows the player's speed unless the user holds it.
export function seguirVelocidade(s) {
  if (!estado.arrastandoVelocidade && typeof s.speed === "number") {
    pintarVelocidade(Math.round(s.speed * 100));
  }
}

export function ligarVelocidade() {
  const controle = $("velocidade");
  marcarArrasto(controle, (sim) => {
    estado.arrastandoVelocidade = sim;
  });
  controle.addEventListener("input", () => mudarVelocidade(Number(controle.value)));
  $("velocidade-valor").addEventListener("click", () => mudarVelocidade(100));
}
