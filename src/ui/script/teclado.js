// The keymap: the page's one key listener, for keydown and keyup. Escape closes the layer on
// top; F5 and Ctrl+R never reload the page; on the song list the keys move between the rows; the
// transport shortcuts act on the loaded song; Ctrl held marks the mixer's linking. It listens on
// the window in the capture phase, so that no field or region's own handler sees a key first.

import { avisarErro, mandar } from "./avisos.js";
import { fecharCamadaDeCima, haCamada } from "./camadas.js";
import { pular } from "./carga.js";
import * as comando from "./comandos.js";
import { $, emCampoDeTexto, overlayAberto } from "./dom.js";
import { estado } from "./estado.js";
import { limparLoop, marcarLoopA, marcarLoopB } from "./loop.js";
import { marcarVinculando } from "./mixer.js";
import { teclaNaLista } from "./teclas-da-lista.js";
import { tocarOuPausar } from "./transporte.js";
import { acelerar } from "./velocidade.js";

// Seconds moved by the Left and Right keys.
const PASSO_SEEK = 5;

// The frame `segundos` away from the position of the last state, held to the song; null
// without a state or a length.
export function frameDeSalto(s, segundos) {
  if (!s || !(s.length > 0) || !(s.duration_seconds > 0)) return null;
  const alvo = Math.round(s.position + (segundos * s.length) / s.duration_seconds);
  return Math.max(0, Math.min(s.length - 1, alvo));
}

function moverSegundos(segundos) {
  const frame = frameDeSalto(estado.ultimoEstado, segundos);
  if (frame === null) return undefined;
  return mandar(comando.seek({ frame }));
}

// Single characters are compared in lower case.
const ATALHOS = {
  " ": () => tocarOuPausar(),
  a: marcarLoopA,
  b: marcarLoopB,
  l: limparLoop,
  Home: () => comando.back_to_zero(),
  c: () => $("contar").click(),
  "-": () => acelerar(-1),
  "=": () => acelerar(1),
  "+": () => acelerar(1),
};

function atalho(evento) {
  const tecla = evento.key;
  // The page never reloads itself from the keyboard: a reload would stop nothing, but it
  // would lose what is on screen.
  if (tecla === "F5" || ((evento.ctrlKey || evento.metaKey) && tecla.toLowerCase() === "r")) {
    evento.preventDefault();
    return;
  }
  if (evento.metaKey || evento.ctrlKey || evento.altKey) return;
  if (emCampoDeTexto(evento.target)) return;
  // Behind a dialog the shortcuts rest: Space there presses the focused button.
  if (overlayAberto()) return;
  // On a row of the list the arrows, the page keys, Home and End move between the rows.
  if (teclaNaLista(evento)) return;

  // A slider keeps the focus after a click, so only Left and Right stay its own (the position
  // bar seeks when they are released); Home restarts the song wherever the focus is, and the
  // keys the keymap does not hold are left to the slider.
  const lateral = tecla === "ArrowLeft" || tecla === "ArrowRight";
  const foco = document.activeElement;
  if (lateral && foco instanceof HTMLInputElement && foco.type === "range") return;
  if (lateral) {
    evento.preventDefault();
    if (!estado.atual) return;
    const frente = tecla === "ArrowRight";
    if (evento.shiftKey) pular(frente);
    else moverSegundos(frente ? PASSO_SEEK : -PASSO_SEEK);
    return;
  }

  const acao = ATALHOS[tecla.length === 1 ? tecla.toLowerCase() : tecla];
  if (!acao) return;
  evento.preventDefault();
  if (!estado.atual) return;
  Promise.resolve().then(acao).catch(avisarErro);
}

export function ligarTeclado() {
  window.addEventListener(
    "keydown",
    (evento) => {
      if (evento.key === "Escape" && !evento.isComposing && haCamada()) {
        evento.preventDefault();
        evento.stopPropagation();
        fecharCamadaDeCima();
        return;
      }
      marcarVinculando(evento);
      atalho(evento);
    },
    true,
  );
  window.addEventListener("keyup", marcarVinculando, true);
}
