// The versions panel's chips (`lista-versoes`): a version of the mix pinned for every song,
// the band without one instrument or one instrument alone. Each frame presses the chip of the
// pinned version and names it in the fold button, folded or not (`pintarVersoes`); a click pins
// or unpins through the back end.

import { avisarErro } from "./avisos.js";
import * as comando from "./comandos.js";
import { nomeDoPino } from "./consultas.js";
import { $, definir, definirAtributo, elemento } from "./dom.js";
import { APARENCIA, nomeDoInstrumento } from "./instrumentos.js";
import { recarregarFaders } from "./mixer.js";
import { t } from "./textos.js";

const TIPOS_DE_VERSAO = [
  ["without", "version.without_prefix", "version.without"],
  ["only", "version.only_prefix", "version.only"],
];

// The chips, the fold button's part that names the pinned version, and the pin value (from the
// player state) they were last painted from.
let fichas = [];
let nomeNaDobra = null;
let fixada = null;

export function montarVersoes() {
  const lista = $("lista-versoes");
  const partes = [];
  fichas = [];
  for (const [tipo, prefixo, dica] of TIPOS_DE_VERSAO) {
    partes.push(elemento("span", "prefixo", t(prefixo)));
    const grupo = elemento("div", "fichas");
    for (const chave of Object.keys(APARENCIA)) {
      const nome = nomeDoInstrumento(chave);
      const ficha = elemento("button", "bev", nome);
      ficha.type = "button";
      ficha.dataset.versao = tipo + ":" + chave;
      ficha.title = t(dica, { instrument: nome });
      ficha.setAttribute("aria-label", t(dica, { instrument: nome }));
      ficha.setAttribute("aria-pressed", "false");
      grupo.append(ficha);
      fichas.push(ficha);
    }
    partes.push(grupo);
  }
  lista.replaceChildren(...partes);
  // With the panel folded (its default), this is what tells that every song plays a version.
  nomeNaDobra = elemento("span", "versao-fixada");
  nomeNaDobra.hidden = true;
  $("rotulo-versoes").append(nomeNaDobra);
  fixada = null;
  lista.addEventListener("click", (evento) => {
    const ficha = evento.target instanceof Element ? evento.target.closest("[data-versao]") : null;
    if (ficha) escolherVersao(ficha);
  });
}

// The pinned chip unpins; any other pins its version. Then the faders are read again.
async function escolherVersao(ficha) {
  const [tipo, chave] = ficha.dataset.versao.split(":");
  const argumentos =
    ficha.dataset.versao === fixada
      ? { version: "", instrument: null }
      : { version: tipo, instrument: chave };
  try {
    await comando.set_pinned_version(argumentos);
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  await recarregarFaders();
}

export function pintarVersoes(s) {
  const pino = typeof s.pinned === "string" ? s.pinned : "";
  if (pino === fixada) return;
  fixada = pino;
  for (const ficha of fichas) {
    definirAtributo(ficha, "aria-pressed", String(ficha.dataset.versao === fixada));
  }
  const nome = nomeDoPino(pino);
  definir(nomeNaDobra, "textContent", nome ? "· " + nome : "");
  definir(nomeNaDobra, "hidden", !nome);
  definir(
    $("rotulo-versoes"),
    "title",
    nome ? t("version.pinned", { version: nome }) : t("version.none_pinned"),
  );
}
