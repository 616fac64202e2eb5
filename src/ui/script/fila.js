// The background separation as the page polls it (`atualizarFila`, every 1.5 s after each poll
// ends): the rows' marks, the queue line `fila` with its cancel button, and queueing one song
// (`separar`). All of it comes from `separation_status`; the back end pushes
// nothing. It owns `estado.ultimaFila` and `estado.separando`.

import { avisar, avisarErro, textoDeErro } from "./avisos.js";
import * as comando from "./comandos.js";
import { $, definir } from "./dom.js";
import { estado } from "./estado.js";
import { aoBotaoDaLinha, linhasEmOrdem } from "./linhas.js";
import { montarBiblioteca } from "./lista.js";
import { percentual, pintarEstados } from "./marcas.js";
import { Pedidos } from "./pedidos.js";
import { t, tn } from "./textos.js";

const FILA_MS = 1500;

// Polls overlap when an action asks for one while the periodic one is out; only the newest
// answer paints, and one timer carries the chain on.
const leituras = new Pedidos();
let timerDaFila = 0;

export async function atualizarFila() {
  let numero = 0;
  try {
    const lida = await leituras.pedir((n) => {
      numero = n;
      return comando.separation_status();
    });
    if (!lida) return;
    const status = lida.valor;
    pintarEstados(status, linhasEmOrdem());
    const anterior = estado.ultimaFila;
    pintarLinhaDaFila(status, anterior);
    estado.ultimaFila = status;
    const rodando = status.running ? status.running.song_id : null;
    const antes = estado.separando;
    estado.separando = rodando === undefined ? null : rodando;
    // A song that finished now has its stems: the running song changed, or another song
    // finished, also one that started and ended between two polls.
    const saiu = antes !== null && antes !== estado.separando;
    if (saiu || (anterior && ultimaTerminada(status) !== ultimaTerminada(anterior))) {
      montarBiblioteca();
    }
  } catch (erro) {
    avisarErro(erro);
  } finally {
    if (leituras.vale(numero)) {
      clearTimeout(timerDaFila);
      timerDaFila = setTimeout(atualizarFila, FILA_MS);
    }
  }
}

const ultimaTerminada = (status) => {
  const id = status.running ? status.running.last_finished : null;
  return id === undefined ? null : id;
};

const semModelo = (status) =>
  Boolean(status && status.running && status.running.engine_error === "no-engine");
// Songs wait for a model that is missing: only then is the notice worth the user's attention.
const esperamModelo = (status) => semModelo(status) && status.queued > 0;

// The engine's error through the error table; else the running song with its percentage
// (`queued` already counts it); else the number waiting. A missing model is only a short text
// on the line: the line's hover, and the notice bar once when songs start waiting for it, say
// how to make it.
function pintarLinhaDaFila(status, anterior) {
  const rodando = status.running || {};
  const fila = $("fila");
  definir(fila, "title", semModelo(status) ? t("error.no_engine_how") : "");
  if (esperamModelo(status) && !esperamModelo(anterior)) {
    avisar(t("error.no_engine") + ". " + t("error.no_engine_how"));
  }
  let texto = "";
  if (rodando.engine_error) {
    texto = textoDeErro(rodando.engine_error);
  } else if (rodando.song_id !== null && rodando.song_id !== undefined) {
    texto =
      t("queue.separating", { done: 1, total: Math.max(1, status.queued) }) +
      " " +
      percentual(rodando.fraction);
  } else if (status.queued > 0) {
    texto = status.queued + " " + t("queue.queued");
  }
  definir(fila, "textContent", texto);
  const emCurso = status.queued > 0 || (rodando.song_id !== null && rodando.song_id !== undefined);
  definir($("cancelar-fila"), "hidden", !emCurso);
}

// `separar`: a row's action button queues its song.
async function separar(id) {
  try {
    await comando.enqueue_separation({ id });
  } catch (erro) {
    avisar(textoDeErro(erro));
    return;
  }
  await atualizarFila();
}

async function cancelarFila() {
  try {
    const tiradas = await comando.cancel_separation();
    avisar(tn("separation.cancelled", Number(tiradas) || 0));
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  await atualizarFila();
}

export function ligarFila() {
  $("cancelar-fila").title = t("separation.cancel");
  $("cancelar-fila").setAttribute("aria-label", t("separation.cancel"));
  $("cancelar-fila").addEventListener("click", cancelarFila);
  aoBotaoDaLinha("acao", separar);
}
