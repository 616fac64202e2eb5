// The transport row: play and pause (`tocarOuPausar`), restart, previous and next, and the
// wiring of every transport control. Each control sends a command, and the next frame shows
// what the back end did with it.

import { avisar, avisarErro, mandar } from "./avisos.js";
import { ligarBarraDePosicao } from "./barra.js";
import { abrir, pular } from "./carga.js";
import * as comando from "./comandos.js";
import { podeTocar } from "./consultas.js";
import { cliqueContagem } from "./contar.js";
import { ligarCorte } from "./corte.js";
import { $, definirAtributo, definirClasse } from "./dom.js";
import { estado } from "./estado.js";
import { cliqueAB } from "./loop.js";
import { ligarModos } from "./modos.js";
import { ligarSaida } from "./saida.js";
import { t } from "./textos.js";
import { ligarVelocidade } from "./velocidade.js";

const terminou = (s) => !!s && s.length > 0 && s.position >= s.length;

// With nothing loaded or being opened, the first song that can play is opened instead.
export async function tocarOuPausar() {
  if (!estado.atual && !estado.aberta) {
    const item = estado.musicas.find(podeTocar);
    if (item) abrir(item);
    return;
  }
  const s = estado.ultimoEstado;
  const tocando = !!(s && s.playing);
  if (!tocando && s && s.countin_armed && !s.has_grid) avisar(t("countin.skipped_no_tempo"));
  try {
    // A song that has played to its end stands there; Play starts it again from the beginning.
    if (!tocando && terminou(s)) await comando.back_to_zero();
    await (tocando ? comando.pause() : comando.play());
  } catch (erro) {
    avisarErro(erro);
  }
}

// Restart keeps playing if it was.
export const voltarAoZero = () => mandar(comando.back_to_zero());

export function ligarTransporte() {
  $("tocar").addEventListener("click", tocarOuPausar);
  $("zero").addEventListener("click", voltarAoZero);
  $("anterior").addEventListener("click", () => pular(false));
  $("proxima").addEventListener("click", () => pular(true));
  $("loop-ab").addEventListener("click", cliqueAB);
  $("contar").addEventListener("click", cliqueContagem);
  ligarModos();
  ligarBarraDePosicao();
  ligarVelocidade();
  ligarSaida();
  ligarCorte();
}

// Each frame: the play button shows the pause icon while playing.
export function pintarTocar(s) {
  const tocar = $("tocar");
  definirClasse(tocar, "tocando", s.playing);
  definirAtributo(tocar, "aria-label", t(s.playing ? "transport.pause" : "transport.play"));
}
