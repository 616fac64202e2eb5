// The mixer's metronome row `linha-metronomo`, painted each frame from the player state (its
// level, whether it sounds, the tempo in its name) and its action button: on and off once the
// song has a tempo grid, or measuring the tempo before. It owns `estado.arrastandoMetronomo`.

import { avisar, mandar } from "./avisos.js";
import { medirAndamento } from "./andamento.js";
import * as comando from "./comandos.js";
import { atualTemInstrumentos } from "./consultas.js";
import {
  definir,
  definirAtributo,
  definirClasse,
  definirEstilo,
  elemento,
  marcarArrasto,
  novaFaixa,
} from "./dom.js";
import { estado } from "./estado.js";
import { COR_METRONOMO, COR_MUDA } from "./instrumentos.js";
import { t } from "./textos.js";

const GANHO_METRONOMO_INICIAL = 60;

// The row's parts, once built.
let metronomo = null;
// What the row was last painted from: a frame with the same inputs reads nothing from the
// document.
let pintado = null;

export const linhaDoMetronomo = () => metronomo;

export function criarLinhaMetronomo() {
  const linha = elemento("div", "linha-fader metronomo");
  linha.id = "linha-metronomo";
  const ponto = elemento("span", "ponto");
  ponto.setAttribute("aria-hidden", "true");
  const nome = elemento("span", "nome", t("channel.metronome"));
  nome.id = "nome-metronomo";
  nome.title = t("tempo.adjust");
  const faixa = novaFaixa(0, 100);
  faixa.id = "ganho-metronomo";
  faixa.value = String(GANHO_METRONOMO_INICIAL);
  faixa.setAttribute("aria-label", t("mixer.gain", { instrument: t("channel.metronome") }));
  const valor = elemento("span", "valor");
  valor.id = "valor-metronomo";
  const acao = elemento("button", "bev mudo");
  acao.id = "acao-metronomo";
  acao.type = "button";
  linha.append(ponto, nome, faixa, valor, acao);
  marcarArrasto(faixa, (sim) => {
    estado.arrastandoMetronomo = sim;
  });
  metronomo = { linha, ponto, nome, faixa, valor, acao };
  pintado = null;
  return linha;
}

// Dragging the level: the value shows at once and is sent.
export function moverMetronomo() {
  const m = metronomo;
  const valor = Number(m.faixa.value);
  const s = estado.ultimoEstado;
  const mudo = !!(s && s.has_grid && !s.metronome_on);
  definirEstilo(m.faixa, "--pct", (mudo ? 0 : valor) + "%");
  definir(m.valor, "textContent", mudo ? "—" : valor + "%");
  mandar(comando.set_metronome_gain({ gain: valor / 100 }));
}

const temInstrumentos = (s) => !!(s && s.has_instruments) || atualTemInstrumentos();

// `pintarMetronomo`, each frame.
export function pintarMetronomo(s) {
  const m = metronomo;
  if (!m) return;
  const grade = !!s.has_grid;
  const soando = grade && !!s.metronome_on;
  const mudo = grade && !soando;
  const recolhido = !!s.player_mode;
  const entradas = [
    grade,
    !!s.metronome_on,
    s.metronome_gain,
    recolhido,
    s.bpm,
    !!estado.atual,
    estado.medindo,
    temInstrumentos(s),
    estado.arrastandoMetronomo,
  ].join("|");
  if (entradas === pintado) return;
  pintado = entradas;

  if (!estado.arrastandoMetronomo) {
    const valor =
      typeof s.metronome_gain === "number"
        ? Math.round(s.metronome_gain * 100)
        : GANHO_METRONOMO_INICIAL;
    definir(m.faixa, "value", String(valor));
    definirEstilo(m.faixa, "--pct", (mudo ? 0 : valor) + "%");
    definir(m.valor, "textContent", mudo ? "—" : valor + "%");
  }
  const cor = mudo ? COR_MUDA : COR_METRONOMO;
  definirEstilo(m.faixa, "--cor", cor);
  definirEstilo(m.ponto, "color", cor);
  definir(m.faixa, "disabled", recolhido || !grade || !estado.atual);

  const bpm = grade && s.bpm ? " · " + Math.round(s.bpm) : "";
  definir(m.nome, "textContent", t("channel.metronome") + bpm);

  const acao = m.acao;
  if (estado.medindo) {
    definir(acao, "textContent", "…");
    definir(acao, "disabled", true);
    definirAtributo(acao, "aria-pressed", null);
    definirClasse(acao, "medir", true);
  } else {
    definir(acao, "disabled", recolhido || !estado.atual);
    definirClasse(acao, "precisa", !!estado.atual && !grade && !temInstrumentos(s));
    definirClasse(acao, "medir", !grade);
    if (grade) {
      const chave = soando ? "metronome.on_now" : "metronome.off_now";
      definir(acao, "textContent", "M");
      definirAtributo(acao, "aria-pressed", String(mudo));
      definir(acao, "title", t(chave));
      definirAtributo(acao, "aria-label", t(chave));
    } else {
      const chave = temInstrumentos(s) ? "tempo.measure_long" : "tempo.needs_instruments";
      definir(acao, "textContent", t("tempo.measure"));
      definirAtributo(acao, "aria-pressed", null);
      definir(acao, "title", t(chave));
      definirAtributo(acao, "aria-label", t(chave));
    }
  }
  definirClasse(m.linha, "ativo", soando);
}

export async function cliqueMetronomo() {
  const s = estado.ultimoEstado;
  if (!estado.atual || !s) return;
  if (s.has_grid) {
    await mandar(comando.set_metronome_on({ on: !s.metronome_on }));
  } else if (!temInstrumentos(s)) {
    avisar(t("tempo.needs_instruments"));
  } else if (await medirAndamento()) {
    await mandar(comando.set_metronome_on({ on: true }));
  }
}
