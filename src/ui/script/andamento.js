// The tempo panel: the fine adjustment of a song's tempo grid, heard at once through the
// metronome and stored as a manual tempo. The number fields hold the value; a range only moves
// its number, and typing a number moves the range's centre to it. Also the page's one way to
// measure a song's tempo (`medirAndamento`), which owns `estado.medindo`.

import { avisar, avisarErro, mandar } from "./avisos.js";
import { empilharCamada, desempilharCamada } from "./camadas.js";
import { musicaNaTela } from "./carga.js";
import * as comando from "./comandos.js";
import { $, definir, definirClasse, elemento } from "./dom.js";
import { estado } from "./estado.js";
import { Pedidos } from "./pedidos.js";
import { t } from "./textos.js";

const TEMPO_MINIMO = 20;
const TEMPO_MAXIMO = 400;
const MARGEM_BPM = 3;

// The veil and the panel, once built.
const ajusteTempo = { veu: null, painel: null };
// Readings of the stored tempo: closing the panel drops the one on its way.
const leituras = new Pedidos();

function campoComUnidade(rotulo, idFaixa, idNumero, unidade) {
  const linha = elemento("div", "linha-tempo");
  const etiqueta = elemento("label", "etiqueta", t(rotulo));
  etiqueta.htmlFor = idNumero;
  const faixa = elemento("input");
  faixa.id = idFaixa;
  faixa.type = "range";
  faixa.setAttribute("aria-label", t(rotulo));
  const numero = elemento("input", "numero-tempo");
  numero.id = idNumero;
  numero.type = "number";
  numero.step = "any";
  const sufixo = elemento("span", "unidade", unidade);
  linha.append(etiqueta, faixa, numero, sufixo);
  return linha;
}

// Built with the mixer rows; building again leaves only the newest panel and veil.
export function montarAjusteTempo() {
  for (const id of ["veu-tempo", "ajuste-tempo"]) {
    const antigo = document.getElementById(id);
    if (antigo) antigo.remove();
  }
  const veu = elemento("div", "veu-tempo");
  veu.id = "veu-tempo";
  veu.hidden = true;
  veu.addEventListener("click", () => mostrarAjusteTempo(false));

  const painel = elemento("div", "ajuste-tempo");
  painel.id = "ajuste-tempo";
  painel.hidden = true;
  const aviso = elemento("p", "aviso-tempo");
  aviso.id = "tempo-aviso";
  const pe = elemento("div", "pe-tempo");
  const reset = elemento("button", "bev", t("tempo.reset"));
  reset.id = "tempo-reset";
  reset.type = "button";
  reset.disabled = true;
  const fechar = elemento("button", "bev", t("tempo.close_label"));
  fechar.id = "tempo-fechar";
  fechar.type = "button";
  pe.append(reset, fechar);
  painel.append(
    campoComUnidade("tempo.bpm", "tempo-bpm", "tempo-bpm-num", "BPM"),
    campoComUnidade("tempo.first_beat", "tempo-fase", "tempo-fase-num", "ms"),
    aviso,
    pe,
  );
  $("app").append(veu, painel);
  ajusteTempo.veu = veu;
  ajusteTempo.painel = painel;

  const bpm = painel.querySelector("#tempo-bpm");
  const bpmNum = painel.querySelector("#tempo-bpm-num");
  const fase = painel.querySelector("#tempo-fase");
  const faseNum = painel.querySelector("#tempo-fase-num");
  bpm.addEventListener("input", () => {
    bpmNum.value = Number(bpm.value).toFixed(2);
    previaDoTempo();
  });
  fase.addEventListener("input", () => {
    faseNum.value = String(Math.round(Number(fase.value)));
    previaDoTempo();
  });
  bpm.addEventListener("change", guardarTempo);
  fase.addEventListener("change", guardarTempo);
  const digitado = () => {
    const { tempo, primeiro } = valoresDosCampos();
    escreverTempo(tempo, primeiro);
    guardarTempo();
  };
  bpmNum.addEventListener("change", digitado);
  faseNum.addEventListener("change", digitado);
  reset.addEventListener("click", voltarAoMedido);
  fechar.addEventListener("click", () => mostrarAjusteTempo(false));
}

const ajusteAberto = () => !!ajusteTempo.painel && !ajusteTempo.painel.hidden;

// The one writer of the panel's and the veil's visibility.
export function mostrarAjusteTempo(aberto) {
  if (!ajusteTempo.painel) return;
  definir(ajusteTempo.painel, "hidden", !aberto);
  definir(ajusteTempo.veu, "hidden", !aberto);
  definirClasse($("app"), "ajustando-tempo", aberto);
  if (aberto) {
    empilharCamada("tempo", () => mostrarAjusteTempo(false));
    // Where the page scrolls, the panel may open out of sight, below the mixer.
    ajusteTempo.painel.scrollIntoView({ block: "nearest" });
  } else {
    desempilharCamada("tempo");
  }
}

export function fecharAjusteTempo() {
  leituras.esquecer();
  mostrarAjusteTempo(false);
}

// Another song, or none, closes the panel and drops the answers still on their way.
export function ligarAjusteTempo() {
  musicaNaTela.addEventListener("abrindo", fecharAjusteTempo);
  musicaNaTela.addEventListener("descarregada", fecharAjusteTempo);
}

export function alternarAjusteTempo() {
  if (ajusteAberto()) {
    fecharAjusteTempo();
    return;
  }
  const s = estado.ultimoEstado;
  if (s && s.has_grid) abrirAjusteTempo();
}

// Half a beat of the tempo the fields hold, which is the one the player follows once it is
// sent (the last player state may still have the tempo before the one just typed). Whole
// milliseconds, so that the centre lies on one of the range's steps.
const meioTempoMs = (tempo) => Math.round(60000 / tempo / 2);

// A range's bounds go before its value: set the other way round, the value would be held to
// the old bounds. The bounds stop where the values sent stop, so that a range never shows a
// value the player does not follow.
function centrar(faixa, centro, margem, passo, [menor, maior]) {
  faixa.step = String(passo);
  faixa.min = String(Math.max(menor, centro - margem));
  faixa.max = String(Math.min(maior, centro + margem));
  faixa.value = String(centro);
}

// The values sent for what the fields hold: the tempo held to 20..400 (a field that is not a
// number counts as 0, so 20), the first beat in seconds, not negative.
export function valoresDoTempo(bpmTexto, msTexto) {
  const numero = (texto) => {
    const valor = Number(texto);
    return Number.isFinite(valor) ? valor : 0;
  };
  const tempo = Math.max(TEMPO_MINIMO, Math.min(TEMPO_MAXIMO, numero(bpmTexto)));
  const primeiro = Math.max(0, numero(msTexto) / 1000);
  return { tempo, primeiro };
}

// The fields show the values as they are sent, and the ranges centre on them.
function escreverTempo(tempo, primeiroS) {
  const painel = ajusteTempo.painel;
  const ms = Math.round(primeiroS * 1000);
  painel.querySelector("#tempo-bpm-num").value = tempo.toFixed(2);
  painel.querySelector("#tempo-fase-num").value = String(ms);
  centrar(painel.querySelector("#tempo-bpm"), Number(tempo.toFixed(2)), MARGEM_BPM, 0.01, [
    TEMPO_MINIMO,
    TEMPO_MAXIMO,
  ]);
  centrar(painel.querySelector("#tempo-fase"), ms, meioTempoMs(tempo), 1, [0, Infinity]);
}

function valoresDosCampos() {
  const painel = ajusteTempo.painel;
  return valoresDoTempo(
    painel.querySelector("#tempo-bpm-num").value,
    painel.querySelector("#tempo-fase-num").value,
  );
}

function previaDoTempo() {
  if (!estado.atual) return;
  const { tempo, primeiro } = valoresDosCampos();
  mandar(comando.preview_tempo({ bpm: tempo, firstBeat: primeiro }));
}

async function guardarTempo() {
  if (!estado.atual) return;
  const { tempo, primeiro } = valoresDosCampos();
  try {
    await comando.set_tempo({ id: estado.atual.id, bpm: tempo, firstBeat: primeiro });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  definir(ajusteTempo.painel.querySelector("#tempo-reset"), "disabled", false);
}

// Opens the panel with the stored values; a reading overtaken by another, by closing the panel
// or by a new load is dropped.
async function abrirAjusteTempo() {
  if (!estado.atual || !ajusteTempo.painel) return;
  const carga = estado.carga.numero;
  const id = estado.atual.id;
  let lida;
  try {
    lida = await leituras.pedir(() => comando.tempo_info({ id }));
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  if (!lida || !estado.carga.vale(carga) || !estado.atual || !lida.valor) return;
  const info = lida.valor;

  escreverTempo(Number(info.bpm), Number(info.first_beat));
  const aviso = ajusteTempo.painel.querySelector("#tempo-aviso");
  const estabilidade = typeof info.stability === "number" ? info.stability : 0;
  const varia = estabilidade >= 0.5;
  definir(
    aviso,
    "textContent",
    varia ? t("tempo.varies", { bpm: estabilidade.toFixed(1) }) : t("tempo.steady"),
  );
  definirClasse(aviso, "atencao", varia);
  definir(ajusteTempo.painel.querySelector("#tempo-reset"), "disabled", !info.manual);
  mostrarAjusteTempo(true);
}

async function voltarAoMedido() {
  if (!estado.atual) return;
  try {
    await comando.clear_manual_tempo({ id: estado.atual.id });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  if (await medirAndamento()) await abrirAjusteTempo();
}

// ---- measuring the tempo

// `medirAndamento`: measures the loaded song's tempo from its drums; true on success. Nothing
// (false) without a loaded song or while a measurement runs.
export async function medirAndamento() {
  if (!estado.atual || estado.medindo) return false;
  avisar(t("tempo.measuring"));
  estado.medindo = true;
  try {
    const bpm = await comando.detect_tempo({ id: estado.atual.id });
    avisar(t("tempo.measured", { bpm: Number(bpm).toFixed(1) }));
    return true;
  } catch (erro) {
    avisarErro(erro);
    return false;
  } finally {
    estado.medindo = false;
  }
}
