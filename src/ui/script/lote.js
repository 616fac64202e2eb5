// The batch button `separar-todas`: separates every song of the list that still needs it,
// after a first click that shows an estimate of the cost. It owns `estado.loteArmado`.

import { avisar, textoDeErro } from "./avisos.js";
import * as comando from "./comandos.js";
import { $, definir } from "./dom.js";
import { estado } from "./estado.js";
import { atualizarFila } from "./fila.js";
import { STATUS_VAZIO } from "./marcas.js";
import { t, tn } from "./textos.js";

const LOTE_MS = 8000;
// Measured on the program's own pipeline (decode, separate, write) for 206.2 s of audio.
const PROC_POR_SEGUNDO = 105.7 / 206.2;
const MB_POR_SEGUNDO = 26705920 / 206.2 / 1048576;

// `custoDoLote`: the songs of the list without stems that are neither queued nor running (by
// the status given), with the minutes and megabytes their known lengths cost.
export function custoDoLote(musicas, status) {
  const s = status || STATUS_VAZIO;
  const rodando = s.running ? s.running.song_id : null;
  const fila = new Set(s.queued_ids || []);
  let count = 0;
  let segundos = 0;
  let semDuracao = 0;
  for (const item of musicas) {
    if (item.separated || fila.has(item.id) || item.id === rodando) continue;
    count += 1;
    if (typeof item.duration_seconds === "number" && item.duration_seconds > 0) {
      segundos += item.duration_seconds;
    } else {
      semDuracao += 1;
    }
  }
  return {
    count,
    minutes: Math.max(1, Math.round((segundos * PROC_POR_SEGUNDO) / 60)),
    mb: Math.round(segundos * MB_POR_SEGUNDO),
    semDuracao,
  };
}

// Painted by the frame loop, and by the button's own clicks and timer, which need no frame: the
// button shows while a song of the list still needs its stems.
export function pintarLote() {
  const botao = $("separar-todas");
  if (estado.loteArmado) return;
  const { count } = custoDoLote(estado.musicas, estado.ultimaFila);
  definir(botao, "hidden", count === 0);
  definir(botao, "textContent", t("separation.separate_all"));
}

export function textoDoCusto(custo) {
  if (custo.semDuracao === custo.count) return tn("separation.batch_unknown", custo.semDuracao);
  let texto = tn("separation.batch_cost", custo.count, { minutes: custo.minutes, mb: custo.mb });
  if (custo.semDuracao > 0) texto += " — " + tn("separation.batch_unknown", custo.semDuracao);
  return texto;
}

function desarmarLote() {
  clearTimeout(estado.loteArmado);
  estado.loteArmado = null;
  $("separar-todas").classList.remove("armado");
}

async function cliqueLote() {
  const botao = $("separar-todas");
  if (!estado.loteArmado) {
    const custo = custoDoLote(estado.musicas, estado.ultimaFila);
    if (custo.count === 0) return;
    botao.classList.add("armado");
    botao.textContent = tn("separation.batch_confirm", custo.count);
    avisar(textoDoCusto(custo));
    estado.loteArmado = setTimeout(() => {
      desarmarLote();
      pintarLote();
      avisar("");
    }, LOTE_MS);
    return;
  }
  desarmarLote();
  try {
    const enfileiradas = await comando.enqueue_all_missing();
    avisar(tn("separation.batch_queued", Number(enfileiradas) || 0));
    await atualizarFila();
  } catch (erro) {
    avisar(textoDeErro(erro));
  }
  pintarLote();
}

export function ligarLote() {
  $("separar-todas").addEventListener("click", cliqueLote);
}
