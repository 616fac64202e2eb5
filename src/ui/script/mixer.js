// The mixer's instrument rows (`montarFaders`, `recarregarFaders`). The page holds no mix: every
// gesture sends a command, and the rows are painted from what the back end answers (`faders`);
// a command that fails has the rows read again, so that they never show a mix the back end does
// not have. Only the set of linked instruments lives here, since it belongs to the gesture, not
// to the mix. It owns `estado.vinculados` and `estado.avisouSemMixer`; the metronome row is
// metronomo.js's, the tempo panel andamento.js's.

import { alternarAjusteTempo, montarAjusteTempo, mostrarAjusteTempo } from "./andamento.js";
import { avisar, avisarErro, mandar } from "./avisos.js";
import { musicaNaTela } from "./carga.js";
import * as comando from "./comandos.js";
import {
  $,
  definir,
  definirAtributo,
  definirClasse,
  definirEstilo,
  elemento,
  novaFaixa,
} from "./dom.js";
import { estado } from "./estado.js";
import { APARENCIA, COR_METRONOMO, COR_MUDA } from "./instrumentos.js";
import {
  cliqueMetronomo,
  criarLinhaMetronomo,
  moverMetronomo,
  linhaDoMetronomo,
} from "./metronomo.js";
import { esquecerInercia } from "./paineis.js";
import { t } from "./textos.js";

// The rows by instrument key: their elements, and the level (in percent), mute and solo they
// were last painted with, which is the back end's mix as last answered or as just set.
const linhas = new Map();

// ---- building

function criarLinhaFader(fader) {
  const chave = String(fader.key);
  const aparencia = APARENCIA[chave];
  const instrumento = t(fader.i18n_key || "instrument." + chave);

  const linha = elemento("div", "linha-fader");
  linha.dataset.instrumento = chave;
  const ponto = elemento("span", "ponto com-icone");
  ponto.setAttribute("aria-hidden", "true");
  if (aparencia) ponto.append(aparencia.icone());
  const nome = elemento("span", "nome", instrumento);
  nome.title = t("mixer.link_hint");
  const faixa = novaFaixa(0, 100);
  faixa.setAttribute("aria-label", t("mixer.gain", { instrument: instrumento }));
  const valor = elemento("span", "valor");
  const solo = elemento("button", "bev solo", t("mixer.solo_short"));
  solo.type = "button";
  solo.title = t("mixer.solo", { instrument: instrumento });
  solo.setAttribute("aria-label", t("mixer.solo", { instrument: instrumento }));
  solo.setAttribute("aria-pressed", "false");
  const mudo = elemento("button", "bev mudo", t("mixer.mute_short"));
  mudo.type = "button";
  mudo.title = t("mixer.mute", { instrument: instrumento });
  mudo.setAttribute("aria-label", t("mixer.mute", { instrument: instrumento }));
  mudo.setAttribute("aria-pressed", "false");
  linha.append(ponto, nome, faixa, valor, solo, mudo);

  const registro = {
    chave,
    cor: aparencia ? aparencia.cor : COR_METRONOMO,
    linha,
    ponto,
    nome,
    faixa,
    valor,
    solo,
    mudo,
    percentual: 0,
    emMudo: false,
    emSolo: false,
  };
  linhas.set(chave, registro);
  return linha;
}

// `montarFaders`, once at start-up: one row per fader answered, then the metronome row and the
// tempo panel.
export async function montarFaders() {
  let lista = [];
  try {
    lista = (await comando.faders()) || [];
  } catch (erro) {
    avisarErro(erro);
  }
  linhas.clear();
  // The instrument rows scroll in a box of their own, above the metronome row, which stays at
  // the mixer's foot without covering any of them.
  const rolagem = elemento("div", "rolagem-faders");
  rolagem.append(...lista.map(criarLinhaFader));
  $("faders").replaceChildren(rolagem, criarLinhaMetronomo());
  for (const fader of lista)
    pintarFader(String(fader.key), fader.gain, !!fader.muted, !!fader.soloed);
  montarAjusteTempo();
  esquecerInercia();
  mostrarAjusteTempo(false);
  pintarSolos();
  pintarVinculos();
}

// `recarregarFaders`: every row repainted from `faders`.
export async function recarregarFaders() {
  let lista;
  try {
    lista = await comando.faders();
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  for (const fader of lista || []) {
    const registro = linhas.get(String(fader.key));
    if (!registro) continue;
    pintarFader(registro.chave, fader.gain, !!fader.muted, !!fader.soloed);
  }
}

// A mix command failed: shown, and the rows go back to what the back end has.
function falhouNoMixer(erro) {
  avisarErro(erro);
  return recarregarFaders();
}

// ---- painting

// A row's level (0 to 1), mute and, when given, solo (undefined leaves the solo as it is). The
// thumb is placed too, so that it never stands elsewhere than the text says (a new range's
// thumb stands mid-track).
function pintarFader(chave, nivel, mudo, soloed) {
  const registro = linhas.get(chave);
  if (!registro) return;
  const percentual = Math.round(Number(nivel) * 100);
  registro.percentual = percentual;
  registro.emMudo = !!mudo;
  definir(registro.faixa, "value", String(percentual));
  registro.faixa.dataset.anterior = String(percentual);
  const cor = mudo ? COR_MUDA : registro.cor;
  definirEstilo(registro.faixa, "--cor", cor);
  definirEstilo(registro.faixa, "--pct", (mudo ? 0 : percentual) + "%");
  definirEstilo(registro.ponto, "color", cor);
  definir(registro.valor, "textContent", mudo ? "—" : percentual + "%");
  definirAtributo(registro.mudo, "aria-pressed", String(!!mudo));
  if (soloed !== undefined) pintarSolo(registro, soloed);
  pintarSolos();
}

function pintarSolo(registro, soloed) {
  registro.emSolo = !!soloed;
  definirAtributo(registro.solo, "aria-pressed", String(!!soloed));
}

// A solo silences the other instruments, never the metronome.
function pintarSolos() {
  const registros = [...linhas.values()];
  const algum = registros.some((r) => r.emSolo);
  for (const r of registros) definirClasse(r.linha, "abafada", algum && !r.emSolo);
}

function pintarVinculos() {
  for (const r of linhas.values())
    definirClasse(r.linha, "vinculada", estado.vinculados.has(r.chave));
}

// ---- gestures on the instrument rows

function mandarNivel(chave, percentual) {
  comando.set_gain({ instrument: chave, gain: percentual / 100 }).catch(falhouNoMixer);
}

function moverFader(registro) {
  const novo = Number(registro.faixa.value);
  const delta = novo - registro.percentual;
  pintarFader(registro.chave, novo / 100, registro.emMudo);
  mandarNivel(registro.chave, novo);
  if (estado.vinculados.has(registro.chave)) moverGrupo(registro.chave, delta);
}

// The linked rows move by the same amount. The stops at 0 and 100 are real: rows that met at a
// stop move together from then on.
function moverGrupo(origem, delta) {
  if (!delta) return;
  for (const chave of estado.vinculados) {
    if (chave === origem) continue;
    const registro = linhas.get(chave);
    if (!registro) continue;
    const antes = registro.percentual;
    const depois = Math.max(0, Math.min(100, antes + delta));
    if (depois === antes) continue;
    pintarFader(chave, depois / 100, registro.emMudo);
    mandarNivel(chave, depois);
  }
}

function vincular(chave) {
  if (estado.vinculados.has(chave)) estado.vinculados.delete(chave);
  else estado.vinculados.add(chave);
  pintarVinculos();
}

async function alternarMudo(registro) {
  const mudo = !registro.emMudo;
  pintarFader(registro.chave, registro.percentual / 100, mudo);
  try {
    await comando.set_muted({ instrument: registro.chave, muted: mudo });
  } catch (erro) {
    await falhouNoMixer(erro);
    return;
  }
  await mandar(comando.save_mix());
}

async function alternarSolo(registro) {
  pintarSolo(registro, !registro.emSolo);
  try {
    await comando.set_solo({ instrument: registro.chave, soloed: registro.emSolo });
  } catch (erro) {
    await falhouNoMixer(erro);
  }
  pintarSolos();
}

// `tudo`: unpinning restores the song's saved mix, so it comes before the full levels.
async function bandaToda() {
  try {
    await comando.set_pinned_version({ version: "", instrument: null });
    await comando.apply_version({ version: "full", instrument: null });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  await recarregarFaders();
  await mandar(comando.save_mix());
}

const registroDe = (el) => {
  const linha = el instanceof Element ? el.closest(".linha-fader[data-instrumento]") : null;
  return linha ? linhas.get(linha.dataset.instrumento) : undefined;
};

const vinculando = (evento) => evento.ctrlKey || evento.metaKey;

// While Ctrl or Meta is held the body shows that a click links (the keymap calls this on every
// key press).
export const marcarVinculando = (evento) =>
  definirClasse(document.body, "vinculando", vinculando(evento));

// One listener per gesture for every row, the metronome's too.
function ligarFaders() {
  const caixa = $("faders");
  // A Ctrl- or Cmd-press on a range or a name links; the range must not take the press.
  const prender = (evento) => {
    if (!vinculando(evento)) return;
    const registro = registroDe(evento.target);
    if (!registro || (evento.target !== registro.faixa && evento.target !== registro.nome)) return;
    evento.preventDefault();
    evento.stopPropagation();
    if (evento.type === "pointerdown") vincular(registro.chave);
  };
  for (const tipo of ["pointerdown", "mousedown", "click"])
    caixa.addEventListener(tipo, prender, true);

  caixa.addEventListener("input", (evento) => {
    const registro = registroDe(evento.target);
    if (registro && evento.target === registro.faixa) moverFader(registro);
    else if (linhaDoMetronomo() && evento.target === linhaDoMetronomo().faixa) moverMetronomo();
  });
  caixa.addEventListener("change", (evento) => {
    const registro = registroDe(evento.target);
    if (registro && evento.target === registro.faixa) mandar(comando.save_mix());
  });
  caixa.addEventListener("click", (evento) => {
    const registro = registroDe(evento.target);
    if (registro && evento.target.closest(".mudo") === registro.mudo) alternarMudo(registro);
    else if (registro && evento.target.closest(".solo") === registro.solo) alternarSolo(registro);
    else if (evento.target.closest("#acao-metronomo")) cliqueMetronomo();
    else if (evento.target.closest("#nome-metronomo")) alternarAjusteTempo();
  });

  window.addEventListener("blur", () => definirClasse(document.body, "vinculando", false));
}

// ---- a song without stems

// Its controls take no pointer events, so a press reaches the panel, which says why once per
// song.
function ligarAvisoSemMixer() {
  const avisarSemMixer = (evento) => {
    const s = estado.ultimoEstado;
    if (!estado.atual || !s || s.has_instruments) return;
    if (evento.target instanceof Element && evento.target.closest(".metronomo")) return;
    if (estado.avisouSemMixer === estado.atual.id) return;
    estado.avisouSemMixer = estado.atual.id;
    avisar(t("separation.falling_back"), t("separation.falling_back_why"));
  };
  $("versoes-caixa").addEventListener("pointerdown", avisarSemMixer);
  document.querySelector(".mixer").addEventListener("pointerdown", avisarSemMixer);
}

export function ligarMixer() {
  $("tudo").addEventListener("click", bandaToda);
  ligarFaders();
  ligarAvisoSemMixer();
  // A newly loaded song may say why again, and has a mix of its own.
  musicaNaTela.addEventListener("carregada", () => {
    estado.avisouSemMixer = null;
    recarregarFaders();
  });
}
