// The background separation as the page shows it: the mark and action button of every row, the
// queue line with its cancel button, the batch button with its estimate, and the offer to switch
// the loaded song to its stems when they are ready. All of it comes from polling
// separation_status; the back end pushes nothing.

const FILA_MS = 1500;
const LOTE_MS = 8000;
// Measured on the program's own pipeline (decode, separate, write) for 206.2 s of audio.
const PROC_POR_SEGUNDO = 105.7 / 206.2;
const MB_POR_SEGUNDO = 26705920 / 206.2 / 1048576;

const STATUS_VAZIO = {
  running: { song_id: null, stage: null, fraction: 0, engine_error: null, last_finished: null },
  queued: 0,
  queued_ids: [],
  failed: [],
};

// Polls overlap when an action asks for one while the periodic one is out; only the newest
// answer paints, and one timer carries the chain on.
let pedidoDaFila = 0;
let timerDaFila = 0;

const percentual = (fracao) => Math.round((Number(fracao) || 0) * 100) + "%";

async function atualizarFila() {
  const pedido = ++pedidoDaFila;
  try {
    const status = await invocar("separation_status");
    if (pedido !== pedidoDaFila) return;
    pintarEstados(status);
    considerarOferta(status);
    pintarLinhaDaFila(status);
    estado.ultimaFila = status;
    const rodando = status.running ? status.running.song_id : null;
    const antes = estado.separando;
    estado.separando = rodando === undefined ? null : rodando;
    // A song that finished now has its stems.
    if (antes !== null && antes !== estado.separando) montarBiblioteca();
  } catch (erro) {
    if (pedido === pedidoDaFila) avisarErro(erro);
  } finally {
    if (pedido === pedidoDaFila) {
      clearTimeout(timerDaFila);
      timerDaFila = setTimeout(atualizarFila, FILA_MS);
    }
  }
}

function pintarLinhaDaFila(status) {
  const rodando = status.running || {};
  const fila = $("fila");
  let texto = "";
  if (rodando.engine_error) {
    texto = textoDeErro(rodando.engine_error);
  } else if (rodando.song_id !== null && rodando.song_id !== undefined) {
    texto = t("queue.separating", { done: 1, total: Math.max(1, status.queued) }) + " " +
      percentual(rodando.fraction);
  } else if (status.queued > 0) {
    texto = status.queued + " " + t("queue.queued");
  }
  definir(fila, "textContent", texto);
  const emCurso = status.queued > 0 || (rodando.song_id !== null && rodando.song_id !== undefined);
  definir($("cancelar-fila"), "hidden", !emCurso);
}

// ---- the marks ----

function estadoDaLinha(item, status) {
  const rodando = status.running || {};
  if (item.separated && item.original_missing) {
    return { texto: t("playlist.instruments_only"), classe: "so-instrumentos",
      dica: t("playlist.instruments_only_why") };
  }
  if (item.separated) return { texto: t("separation.ready"), classe: "pronta" };
  if (item.original_missing) {
    return { texto: t("playlist.file_missing"), classe: "sumida", dica: t("playlist.file_missing_why") };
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
    return { texto: t("separation.failed"), classe: "falhou", dica: erro,
      acao: t("separation.retry_short"), dicaAcao: t("separation.retry") + " — " + erro };
  }
  return { texto: t("separation.none"), classe: "",
    acao: t("separation.separate_short"), dicaAcao: t("separation.separate_this") };
}

const CLASSES_DE_MARCA = ["pronta", "fila", "falhou", "so-instrumentos", "sumida"];

function pintarEstados(status, linhas = todasAsLinhas) {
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
    definirAtributo(acao, "aria-label",
      e.acao ? (e.dicaAcao || e.acao) + " — " + (linha.item.title || "") : null);
  }
}

async function separar(id) {
  try {
    await invocar("enqueue_separation", { id });
  } catch (erro) {
    avisar(textoDeErro(erro));
    return;
  }
  await atualizarFila();
  pintarLote();
}

async function cancelarFila() {
  try {
    const tiradas = await invocar("cancel_separation");
    avisar(tn("separation.cancelled", Number(tiradas) || 0));
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  await atualizarFila();
  pintarLote();
}

// ---- separating the whole list ----

function custoDoLote() {
  const s = estado.ultimaFila || STATUS_VAZIO;
  const rodando = s.running ? s.running.song_id : null;
  const fila = new Set(s.queued_ids || []);
  let count = 0;
  let segundos = 0;
  let semDuracao = 0;
  for (const item of estado.musicas) {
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

function pintarLote() {
  const botao = $("separar-todas");
  if (estado.loteArmado) return;
  const { count } = custoDoLote();
  definir(botao, "hidden", count === 0);
  definir(botao, "textContent", t("separation.separate_all"));
}

function textoDoCusto(custo) {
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
    const custo = custoDoLote();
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
    const enfileiradas = await invocar("enqueue_all_missing");
    avisar(tn("separation.batch_queued", Number(enfileiradas) || 0));
    await atualizarFila();
  } catch (erro) {
    avisar(textoDeErro(erro));
  }
  pintarLote();
}

// ---- the offer to switch to the stems ----

function nomeDaVersao(fixada) {
  const [tipo, instrumento] = String(fixada || "").split(":");
  if (!fixada) return t("intent.mix");
  if (tipo === "full") return t("mixer.reset");
  const conhecido = !!instrumento && temChave(estado.textos, "instrument." + instrumento);
  if ((tipo === "without" || tipo === "only") && conhecido) {
    return t(tipo === "without" ? "version.without" : "version.only",
      { instrument: t("instrument." + instrumento) });
  }
  return t("intent.mix");
}

function considerarOferta(status) {
  const atual = estado.atual;
  const ultimo = status.running ? status.running.last_finished : null;
  const s = estado.ultimoEstado;
  const oferecer = !!atual && ultimo === atual.id && estado.atualSeparada === false &&
    !(s && s.player_mode) && estado.ofertaTratada !== atual.id;
  if (!oferecer) {
    esconderOferta();
    return;
  }
  const item = estado.musicas.find((m) => m.id === atual.id);
  const title = (item && item.title) || atual.title || "";
  definir($("oferta-texto"), "textContent",
    t("separation.finished_offer", { title, version: nomeDaVersao(s ? s.pinned : "") }));
  definir($("oferta"), "hidden", false);
}

function esconderOferta() {
  definir($("oferta"), "hidden", true);
}

async function trocarAgora() {
  const atual = estado.atual;
  if (!atual) return;
  estado.ofertaTratada = atual.id;
  esconderOferta();
  const s = estado.ultimoEstado;
  const posicao = s && s.position > 0 ? s.position : 0;
  const tocava = !!(s && s.playing);
  try {
    await montarBiblioteca();
    const item = estado.musicas.find((m) => m.id === atual.id) || atual;
    const pedido = estado.carga + 1;
    await abrir(item, { tocar: false });
    if (pedido !== estado.carga || !estado.atual || estado.atual.id !== atual.id) return;
    // Positions count frames at the source's rate: the stems run at 48 kHz, the original at
    // its own.
    const razao = atual.sample_rate > 0 && estado.atual.sample_rate > 0
      ? estado.atual.sample_rate / atual.sample_rate : 1;
    const quadro = Math.round(posicao * razao);
    if (quadro > 0) await invocar("seek", { frame: quadro });
    // Resume, not play: the song goes on where it was, without a count-in.
    if (tocava) await invocar("resume");
  } catch (erro) {
    avisarErro(erro);
  }
}

function ligarFila() {
  $("cancelar-fila").title = t("separation.cancel");
  $("cancelar-fila").setAttribute("aria-label", t("separation.cancel"));
  $("cancelar-fila").addEventListener("click", cancelarFila);
  $("separar-todas").addEventListener("click", cliqueLote);
  $("oferta-trocar").textContent = t("separation.switch_now");
  $("oferta-ficar").textContent = t("separation.keep_playing");
  $("oferta-trocar").addEventListener("click", trocarAgora);
  $("oferta-ficar").addEventListener("click", () => {
    if (estado.atual) estado.ofertaTratada = estado.atual.id;
    esconderOferta();
  });
}
