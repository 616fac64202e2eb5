// The count-in button `contar` (and the key C): arms or disarms the count-in, cancels one that
// runs, and measures the tempo first when the song has no tempo grid yet.

import { mandar } from "./avisos.js";
import { medirAndamento } from "./andamento.js";
import * as comando from "./comandos.js";
import { $, definir, definirAtributo, definirClasse } from "./dom.js";
import { estado } from "./estado.js";
import { t } from "./textos.js";

// Paints the button each frame; whether a count-in runs.
export function pintarContagem(s) {
  const botao = $("contar");
  const contando = !!s.countin_running;
  const armada = !!s.countin_armed;
  definir(botao, "disabled", !estado.atual || estado.medindo);
  definirClasse(botao, "contando", contando);
  definirAtributo(botao, "aria-pressed", String(armada && !contando));
  definirClasse(botao, "sem-andamento", armada && !s.has_grid && !contando);
  let chave = "countin.arm";
  if (contando) chave = "countin.counting";
  else if (!s.has_grid) chave = "countin.measure_and_arm";
  else if (armada) chave = "countin.armed";
  definir(botao, "title", t(chave) + " · C");
  definirAtributo(botao, "aria-label", t(chave));
  return contando;
}

export async function cliqueContagem() {
  const s = estado.ultimoEstado;
  if (!s || !estado.atual) return;
  if (s.countin_running) {
    await mandar(comando.cancel_count_in());
  } else if (!s.has_grid) {
    if (await medirAndamento()) await mandar(comando.set_count_in_armed({ on: true }));
  } else {
    await mandar(comando.set_count_in_armed({ on: !s.countin_armed }));
  }
}
