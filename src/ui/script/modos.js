// Repeat (`repetir`: off, all, one), shuffle (`aleatorio`) and the player-mode button
// `modo-mix`, each painted from the player state and changed only through the back end.

import { avisarErro, mandar } from "./avisos.js";
import { abrir } from "./carga.js";
import * as comando from "./comandos.js";
import { $, TRACO, definir, definirAtributo, definirClasse, icone } from "./dom.js";
import { estado } from "./estado.js";
import { t } from "./textos.js";

const PROXIMO_REPETIR = { off: "all", all: "one", one: "off" };

const comTraco = (d) => Object.assign({ d }, TRACO);

// The repeat glyph, with a small "1" inside for "one", and the shuffle glyph.
const ICONES = {
  repetir: () =>
    icone([
      comTraco("M4.5 11.5V9.8A3.3 3.3 0 0 1 7.8 6.5H17"),
      { d: "M16 3.2l4.2 3.3-4.2 3.3z" },
      comTraco("M19.5 12.5v1.7a3.3 3.3 0 0 1-3.3 3.3H7"),
      { d: "M8 14.2l-4.2 3.3L8 20.8z" },
    ]),
  repetirUma: () =>
    icone([
      comTraco("M4.5 11.5V9.8A3.3 3.3 0 0 1 7.8 6.5H17"),
      { d: "M16 3.2l4.2 3.3-4.2 3.3z" },
      comTraco("M19.5 12.5v1.7a3.3 3.3 0 0 1-3.3 3.3H7"),
      { d: "M8 14.2l-4.2 3.3L8 20.8z" },
      { d: "M11.2 9.6h1.9v5.2h-1.5v-3.5l-1 .5v-1.3z" },
    ]),
  aleatorio: () =>
    icone([
      comTraco("M3.5 7.5h3.2c2.2 0 3.4 1 4.6 3.2l1.4 2.6c1.2 2.2 2.4 3.2 4.6 3.2h1.5"),
      comTraco("M3.5 16.5h3.2c1.4 0 2.4-.4 3.2-1.3M13.9 8.8c.8-.9 1.8-1.3 3.2-1.3h1.5"),
      { d: "M17.6 4.2l3.9 3.3-3.9 3.3zM17.6 13.2l3.9 3.3-3.9 3.3z" },
    ]),
};

const modoDeRepetir = (s) => (s && PROXIMO_REPETIR[s.repeat_mode] ? s.repeat_mode : "off");

// Icons are replaced only when the mode changes.
export function pintarModos(s) {
  const repetir = $("repetir");
  const modo = modoDeRepetir(s);
  if (repetir.dataset.modo !== modo) {
    repetir.dataset.modo = modo;
    repetir.replaceChildren(modo === "one" ? ICONES.repetirUma() : ICONES.repetir());
  }
  definirClasse(repetir, "ligado", modo !== "off");
  definir(repetir, "title", t("repeat." + modo));
  definirAtributo(repetir, "aria-label", t("repeat." + modo));

  const aleatorio = $("aleatorio");
  if (!aleatorio.firstElementChild) aleatorio.append(ICONES.aleatorio());
  const ligado = !!s.shuffle;
  definirAtributo(aleatorio, "aria-pressed", String(ligado));
  definir(aleatorio, "title", t(ligado ? "shuffle.on" : "shuffle.off"));
  definirAtributo(aleatorio, "aria-label", t(ligado ? "shuffle.on" : "shuffle.off"));
}

// Pressed while the mixer is in use: player mode off, and the loaded song (if any) has its
// stems; one without them plays its original in either mode, and the hover says so.
export function pintarModoMix(s) {
  const botao = $("modo-mix");
  const original = !s.player_mode && !!estado.atual && !s.has_instruments;
  let chave = "player_mode.using_mixer";
  if (s.player_mode) chave = "player_mode.player_only";
  else if (original) chave = "separation.falling_back";
  definir(botao, "textContent", t("player_mode.label"));
  definirAtributo(botao, "aria-pressed", String(!s.player_mode && !original));
  definir(botao, "title", t(chave));
  definirAtributo(botao, "aria-label", t(chave));
}

// Player mode on when the mixer was in use (the button pressed), and the loaded song opened
// again in the new mode.
async function cliqueModoMix() {
  const s = estado.ultimoEstado;
  const usandoMixer = !!s && !s.player_mode;
  try {
    await comando.set_player_mode({ on: usandoMixer });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  if (estado.atual) abrir(estado.atual, { tocar: false });
}

async function cliqueRepetir() {
  const agora = modoDeRepetir(estado.ultimoEstado);
  await mandar(comando.set_repeat_mode({ mode: PROXIMO_REPETIR[agora] }));
}

async function cliqueAleatorio() {
  const s = estado.ultimoEstado;
  await mandar(comando.set_shuffle({ on: !(s && s.shuffle) }));
}

export function ligarModos() {
  $("repetir").addEventListener("click", cliqueRepetir);
  $("aleatorio").addEventListener("click", cliqueAleatorio);
  $("modo-mix").addEventListener("click", cliqueModoMix);
}
