// The two foldable panels of the player column, the versions and the mixer, as containers:
// their stored fold state, and their inertness while the loaded song has no stems or the
// player mode hides them (`aplicarInercia`). What is inside them is the mixer's (mixer.js,
// metronomo.js) and the versions' (versoes.js). It owns `estado.inerciaAplicada`.

import { avisarErro } from "./avisos.js";
import * as comando from "./comandos.js";
import { $, definir, definirAtributo, definirClasse } from "./dom.js";
import { estado } from "./estado.js";

const paineis = () => [$("versoes-caixa"), document.querySelector(".mixer")];
const dobras = () => [$("rotulo-versoes"), $("dobra-mixer")];

function aplicarDobra(painel, botao, aberto) {
  definirClasse(painel, "recolhida", !aberto);
  definirAtributo(botao, "aria-expanded", String(aberto));
}

// At start-up, before any click is served: the stored fold states (a failure of the versions'
// is shown and counts as folded; the mixer's counts as open), then the fold buttons.
export async function carregarDobras() {
  const [versoes, mixer] = paineis();
  const [botaoVersoes, botaoMixer] = dobras();
  let versoesAbertas = false;
  try {
    versoesAbertas = !!(await comando.versions_open());
  } catch (erro) {
    avisarErro(erro);
  }
  aplicarDobra(versoes, botaoVersoes, versoesAbertas);
  let mixerAberto = true;
  try {
    mixerAberto = !!(await comando.mixer_open());
  } catch {
    mixerAberto = true;
  }
  aplicarDobra(mixer, botaoMixer, mixerAberto);

  // A click flips the panel at once; a failed write is shown and the panel stays as clicked.
  const dobrar = (painel, botao, guardar) => {
    botao.addEventListener("click", () => {
      const aberto = painel.classList.contains("recolhida");
      aplicarDobra(painel, botao, aberto);
      guardar({ open: aberto }).catch(avisarErro);
    });
  };
  dobrar(versoes, botaoVersoes, comando.set_versions_open);
  dobrar(mixer, botaoMixer, comando.set_mixer_open);
}

// `aplicarInercia`: inert panels take no pointer events and their controls are disabled; in
// player mode the panels are hidden from screen readers and even the fold buttons rest.
function aplicarInercia(inerte, modoPlayer) {
  const botoesDeDobra = dobras();
  for (const painel of paineis()) {
    definirClasse(painel, "inerte", inerte);
    definirAtributo(painel, "aria-hidden", modoPlayer ? "true" : null);
    for (const controle of painel.querySelectorAll("button, input")) {
      if (botoesDeDobra.includes(controle)) {
        definir(controle, "disabled", modoPlayer);
      } else if (controle.closest(".metronomo")) {
        // The click plays over the original too: outside player mode its own painting decides.
        if (modoPlayer) definir(controle, "disabled", true);
      } else {
        definir(controle, "disabled", inerte || modoPlayer);
      }
    }
  }
}

// The mixer rows were rebuilt: the next frame applies the panels' state again.
export function esquecerInercia() {
  estado.inerciaAplicada = null;
}

// Each frame: the (inert, player mode) pair is applied only when it changed.
export function acompanharPaineis(s) {
  definirClasse($("app"), "sem-mixer", !!s.player_mode);
  const inerte = !!estado.atual && !s.has_instruments;
  const par = (inerte ? "inerte" : "ativo") + "/" + (s.player_mode ? "player" : "mixer");
  if (par !== estado.inerciaAplicada) {
    estado.inerciaAplicada = par;
    aplicarInercia(inerte, !!s.player_mode);
  }
}
