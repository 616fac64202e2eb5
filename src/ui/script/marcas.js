// The separation mark and the action button of every row (`pintarEstados`), painted from a
// `separation_status` answer through change-only writes. Until the first poll, rows are painted
// from an empty status.

import { definir, definirAtributo, definirClasse } from "./dom.js";
import { t } from "./textos.js";

export const STATUS_VAZIO = {
  running: { song_id: null, stage: null, fraction: 0, engine_error: null, last_finished: null },
  queued: 0,
  queued_ids: [],
  failed: [],
};

// A fraction from 0 to 1 as a rounded percentage; anything that is not a number counts as 0.
export const percentual = (fracao) => Math.round((Number(fracao) || 0) * 100) + "%";

// A row's mark, first match wins: {texto, classe, dica, acao, dicaAcao}.
export function estadoDaLinha(item, status) {
  const rodando = status.running || {};
  if (item.separated && item.original_missing) {
    return {
      texto: t("playlist.instruments_only"),
      classe: "so-instrumentos",
      dica: t("playlist.instruments_only_why"),
    };
  }
  if (item.separated) return { texto: t("separation.ready"), classe: "pronta" };
  if (item.original_missing) {
    return {
      texto: t("playlist.file_missing"),
      classe: "sumida",
      dica: t("playlist.file_missing_why"),
    };
  }
  if (rodando.song_id === item.id) {
    return { texto: t("separation.running") + " " + percentual(rodando.fraction), classe: "fila" };
  }
  if ((status.queued_ids || []).includes(item.id)) {
    return { texto: t("separation.queued"), classe: "fila" };
  }
  const falha = (status.failed || []).find((f) => f.id === item.id);
  if (falha) {
    const erro = String(falha.error);
    return {
      texto: t("separation.failed"),
      classe: "falhou",
      dica: erro,
      acao: t("separation.retry_short"),
      dicaAcao: t("separation.retry") + " — " + erro,
    };
  }
  return {
    texto: t("separation.none"),
    classe: "",
    acao: t("separation.separate_short"),
    dicaAcao: t("separation.separate_this"),
  };
}

const CLASSES_DE_MARCA = ["pronta", "fila", "falhou", "so-instrumentos", "sumida"];

// The given rows, from a status (the empty one when there is none yet).
export function pintarEstados(status, linhas) {
  const s = status || STATUS_VAZIO;
  for (const linha of linhas) {
    const e = estadoDaLinha(linha.item, s);
    definir(linha.marca, "textContent", e.texto);
    for (const classe of CLASSES_DE_MARCA) definirClasse(linha.marca, classe, e.classe === classe);
    definir(linha.marca, "title", e.dica || "");
    definirClasse(linha.li, "sumida", e.classe === "sumida");
    const acao = linha.acao;
    definir(acao, "hidden", !e.acao);
    definir(acao, "textContent", e.acao || "");
    definir(acao, "title", e.dicaAcao || "");
    definirAtributo(
      acao,
      "aria-label",
      e.acao ? (e.dicaAcao || e.acao) + " — " + (linha.item.title || "") : null,
    );
  }
}
