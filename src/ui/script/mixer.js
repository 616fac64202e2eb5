// The mixer and the versions. The page holds no mix: every gesture sends a command and the rows
// are painted from what the back end answers (`faders`) or reports (`player_state`). Only the
// set of linked instruments lives here, since it belongs to the gesture, not to the mix.

const COR_MUDA = "#4a4641";
const COR_METRONOMO = "#d9d2c7";
const GANHO_METRONOMO_INICIAL = 60;

const CONTORNO = {
  fill: "none", stroke: "currentColor", "stroke-width": "1.8", "stroke-linecap": "round",
  "stroke-linejoin": "round",
};
const tracado = (d) => Object.assign({ d }, CONTORNO);

// Colour and icon of each instrument, in the instruments' own order.
const APARENCIA = {
  vocals: {
    cor: "#f2a93b",
    icone: () => icone([
      Object.assign({ tag: "rect", x: "9", y: "2.5", width: "6", height: "11", rx: "3" }, CONTORNO),
      tracado("M5.5 11a6.5 6.5 0 0 0 13 0"),
      tracado("M12 17.5V21M8.5 21h7"),
    ]),
  },
  drums: {
    cor: "#e05c4b",
    icone: () => icone([
      Object.assign({ tag: "ellipse", cx: "12", cy: "13", rx: "8", ry: "3" }, CONTORNO),
      tracado("M4 13v5.2c0 1.6 3.6 2.8 8 2.8s8-1.2 8-2.8V13"),
      tracado("M5 3l8.5 8M19 3l-8.5 8"),
    ]),
  },
  bass: {
    cor: "#7c6cf0",
    icone: () => icone([
      tracado("M11.8 12.2L20 4"),
      tracado("M18.5 2.8l2.7 2.7M19.6 1.9l-.9.9M22.1 4.4l-.9.9"),
      tracado("M10.3 10.1c-1.4-.7-3-.2-3.7 1.1-.4.7-1.1 1-1.9 1.1-1.6.3-2.6 1.8-2.2 3.4l.3 1.1" +
        "c.5 1.8 2 3.1 3.9 3.4 1.9.3 3.6-.8 4-2.6.2-.8.7-1.4 1.4-1.7 1.3-.6 1.8-2.2 1.1-3.5z"),
      tracado("M6.8 16.8l1.6-1.6"),
    ]),
  },
  guitar: {
    cor: "#3fa46a",
    icone: () => icone([
      tracado("M13 11l6.5-6.5M18.2 3.2l2.6 2.6"),
      tracado("M11.7 9.3c-1.5-1-3.5-.8-4.7.6-.6.7-1.5 1-2.4 1-1.4.1-2.6 1.2-2.6 2.7 0 3.3 2.7 6.6" +
        " 6.6 6.6 1.5 0 2.6-1.2 2.7-2.6 0-.9.3-1.8 1-2.4 1.4-1.2 1.6-3.2.6-4.7z"),
      Object.assign({ tag: "circle", cx: "9", cy: "15", r: "1.6" }, CONTORNO),
    ]),
  },
  piano: {
    cor: "#4aa8d8",
    icone: () => icone([
      Object.assign({ tag: "rect", x: "2.5", y: "5.5", width: "19", height: "13", rx: "1.5" }, CONTORNO),
      tracado("M7.25 12.5v6M12 12.5v6M16.75 12.5v6"),
      tracado("M7.25 5.5v7M12 5.5v7M16.75 5.5v7M5.8 12.5h2.9M10.6 12.5h2.8M15.3 12.5h2.9"),
    ]),
  },
  other: {
    cor: "#9a8f82",
    icone: () => icone([
      tracado("M9 17.5V6l11-2.5v11.5"),
      tracado("M9 9.5l11-2.5"),
      Object.assign({ tag: "circle", cx: "6.5", cy: "17.5", r: "2.5" }, CONTORNO),
      Object.assign({ tag: "circle", cx: "17.5", cy: "15", r: "2.5" }, CONTORNO),
    ]),
  },
};

// The rows by instrument key, and the metronome row's parts.
// `pintado` and `fixada` are what the metronome row and the chips were last painted from: a
// frame with the same inputs reads nothing from the document.
const mixer = { linhas: new Map(), metronomo: null, fichas: [], pintado: null, fixada: null };

const nomeDoInstrumento = (chave) => t("instrument." + chave);

// ---- building ----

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
  const faixa = elemento("input");
  faixa.type = "range";
  faixa.min = "0";
  faixa.max = "100";
  faixa.step = "1";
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

  const registro = { chave, cor: aparencia ? aparencia.cor : COR_METRONOMO, linha, ponto, nome,
    faixa, valor, solo, mudo };
  mixer.linhas.set(chave, registro);
  return linha;
}

function criarLinhaMetronomo() {
  const linha = elemento("div", "linha-fader metronomo");
  linha.id = "linha-metronomo";
  const ponto = elemento("span", "ponto");
  ponto.setAttribute("aria-hidden", "true");
  const nome = elemento("span", "nome", t("channel.metronome"));
  nome.id = "nome-metronomo";
  nome.title = t("tempo.adjust");
  const faixa = elemento("input");
  faixa.id = "ganho-metronomo";
  faixa.type = "range";
  faixa.min = "0";
  faixa.max = "100";
  faixa.step = "1";
  faixa.value = String(GANHO_METRONOMO_INICIAL);
  faixa.setAttribute("aria-label", t("mixer.gain", { instrument: t("channel.metronome") }));
  const valor = elemento("span", "valor");
  valor.id = "valor-metronomo";
  const acao = elemento("button", "bev mudo");
  acao.id = "acao-metronomo";
  acao.type = "button";
  linha.append(ponto, nome, faixa, valor, acao);
  marcarArrasto(faixa, "arrastandoMetronomo");
  mixer.metronomo = { linha, ponto, nome, faixa, valor, acao };
  mixer.pintado = null;
  return linha;
}

async function montarFaders() {
  let lista = [];
  try {
    lista = (await invocar("faders")) || [];
  } catch (erro) {
    avisarErro(erro);
  }
  mixer.linhas.clear();
  const linhas = lista.map(criarLinhaFader);
  $("faders").replaceChildren(...linhas, criarLinhaMetronomo());
  for (const fader of lista) pintarFader(String(fader.key), fader.gain, !!fader.muted, !!fader.soloed);
  montarAjusteTempo();
  estado.inerciaAplicada = null;
  mostrarAjusteTempo(false);
  pintarSolos();
  pintarVinculos();
}

async function recarregarFaders() {
  let lista;
  try {
    lista = await invocar("faders");
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  for (const fader of lista || []) {
    const registro = mixer.linhas.get(String(fader.key));
    if (!registro) continue;
    definir(registro.faixa, "value", String(Math.round(fader.gain * 100)));
    pintarFader(registro.chave, fader.gain, !!fader.muted, !!fader.soloed);
  }
}

// ---- painting ----

const pressionado = (botao) => botao.getAttribute("aria-pressed") === "true";

// `soloed` undefined leaves the solo button as it is.
function pintarFader(chave, nivel, mudo, soloed) {
  const registro = mixer.linhas.get(chave);
  if (!registro) return;
  const percentual = Math.round(Number(nivel) * 100);
  registro.faixa.dataset.anterior = String(percentual);
  const cor = mudo ? COR_MUDA : registro.cor;
  definirEstilo(registro.faixa, "--cor", cor);
  definirEstilo(registro.faixa, "--pct", (mudo ? 0 : percentual) + "%");
  definirEstilo(registro.ponto, "color", cor);
  definir(registro.valor, "textContent", mudo ? "—" : percentual + "%");
  definirAtributo(registro.mudo, "aria-pressed", String(!!mudo));
  if (soloed !== undefined) definirAtributo(registro.solo, "aria-pressed", String(!!soloed));
  pintarSolos();
}

// A solo silences the other instruments, never the metronome.
function pintarSolos() {
  const registros = [...mixer.linhas.values()];
  const algum = registros.some((r) => pressionado(r.solo));
  for (const r of registros) definirClasse(r.linha, "abafada", algum && !pressionado(r.solo));
}

function pintarVinculos() {
  for (const r of mixer.linhas.values()) definirClasse(r.linha, "vinculada", estado.vinculados.has(r.chave));
}

// ---- gestures on the instrument rows ----

function moverFader(registro) {
  const novo = Number(registro.faixa.value);
  const delta = novo - Number(registro.faixa.dataset.anterior || novo);
  pintarFader(registro.chave, novo / 100, pressionado(registro.mudo));
  mandar("set_gain", { instrument: registro.chave, gain: novo / 100 });
  if (estado.vinculados.has(registro.chave)) moverGrupo(registro.chave, delta);
}

// The stops at 0 and 100 are real: rows that met at a stop move together from then on.
function moverGrupo(origem, delta) {
  if (!delta) return;
  for (const chave of estado.vinculados) {
    if (chave === origem) continue;
    const registro = mixer.linhas.get(chave);
    if (!registro) continue;
    const antes = Number(registro.faixa.dataset.anterior || registro.faixa.value);
    const depois = Math.max(0, Math.min(100, antes + delta));
    if (depois === antes) continue;
    definir(registro.faixa, "value", String(depois));
    pintarFader(chave, depois / 100, pressionado(registro.mudo));
    mandar("set_gain", { instrument: chave, gain: depois / 100 });
  }
}

function vincular(chave) {
  if (estado.vinculados.has(chave)) estado.vinculados.delete(chave);
  else estado.vinculados.add(chave);
  pintarVinculos();
}

async function alternarMudo(registro) {
  const mudo = !pressionado(registro.mudo);
  pintarFader(registro.chave, Number(registro.faixa.value) / 100, mudo);
  try {
    await invocar("set_muted", { instrument: registro.chave, muted: mudo });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  await mandar("save_mix");
}

async function alternarSolo(registro) {
  const soloed = !pressionado(registro.solo);
  definirAtributo(registro.solo, "aria-pressed", String(soloed));
  await mandar("set_solo", { instrument: registro.chave, soloed });
  pintarSolos();
}

// Unpinning restores the song's saved mix, so it comes before the full levels.
async function bandaToda() {
  try {
    await invocar("set_pinned_version", { version: "", instrument: null });
    await invocar("apply_version", { version: "full", instrument: null });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  await recarregarFaders();
  await mandar("save_mix");
}

const registroDe = (el) => {
  const linha = el instanceof Element ? el.closest(".linha-fader[data-instrumento]") : null;
  return linha ? mixer.linhas.get(linha.dataset.instrumento) : undefined;
};

const vinculando = (evento) => evento.ctrlKey || evento.metaKey;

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
  for (const tipo of ["pointerdown", "mousedown", "click"]) caixa.addEventListener(tipo, prender, true);

  caixa.addEventListener("input", (evento) => {
    const registro = registroDe(evento.target);
    if (registro && evento.target === registro.faixa) moverFader(registro);
    else if (mixer.metronomo && evento.target === mixer.metronomo.faixa) moverMetronomo();
  });
  caixa.addEventListener("change", (evento) => {
    const registro = registroDe(evento.target);
    if (registro && evento.target === registro.faixa) mandar("save_mix");
  });
  caixa.addEventListener("click", (evento) => {
    const registro = registroDe(evento.target);
    if (registro && evento.target.closest(".mudo") === registro.mudo) alternarMudo(registro);
    else if (registro && evento.target.closest(".solo") === registro.solo) alternarSolo(registro);
    else if (evento.target.closest("#acao-metronomo")) cliqueMetronomo();
    else if (evento.target.closest("#nome-metronomo")) alternarAjusteTempo();
  });

  const marcar = (evento) => definirClasse(document.body, "vinculando", vinculando(evento));
  window.addEventListener("keydown", marcar);
  window.addEventListener("keyup", marcar);
  window.addEventListener("blur", () => definirClasse(document.body, "vinculando", false));
}

// ---- the metronome row ----

function moverMetronomo() {
  const m = mixer.metronomo;
  const valor = Number(m.faixa.value);
  const s = estado.ultimoEstado;
  const mudo = !!(s && s.has_grid && !s.metronome_on);
  definirEstilo(m.faixa, "--pct", (mudo ? 0 : valor) + "%");
  definir(m.valor, "textContent", mudo ? "—" : valor + "%");
  mandar("set_metronome_gain", { gain: valor / 100 });
}

const temInstrumentos = (s) => !!(s && s.has_instruments) || estado.atualSeparada === true;

function pintarMetronomo(s) {
  const m = mixer.metronomo;
  if (!m) return;
  const grade = !!s.has_grid;
  const soando = grade && !!s.metronome_on;
  const mudo = grade && !soando;
  const recolhido = !!s.player_mode;
  const entradas = [grade, !!s.metronome_on, s.metronome_gain, recolhido, s.bpm, !!estado.atual,
    estado.medindo, temInstrumentos(s), estado.arrastandoMetronomo].join("|");
  if (entradas === mixer.pintado) return;
  mixer.pintado = entradas;

  if (!estado.arrastandoMetronomo) {
    const valor = typeof s.metronome_gain === "number"
      ? Math.round(s.metronome_gain * 100) : GANHO_METRONOMO_INICIAL;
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

async function cliqueMetronomo() {
  const s = estado.ultimoEstado;
  if (!estado.atual || !s) return;
  if (s.has_grid) {
    await mandar("set_metronome_on", { on: !s.metronome_on });
  } else if (!temInstrumentos(s)) {
    avisar(t("tempo.needs_instruments"));
  } else if (await medirAndamento()) {
    await mandar("set_metronome_on", { on: true });
  }
}

// ---- versions ----

const TIPOS_DE_VERSAO = [
  ["without", "version.without_prefix", "version.without"],
  ["only", "version.only_prefix", "version.only"],
];

function montarVersoes() {
  const lista = $("lista-versoes");
  const partes = [];
  mixer.fichas = [];
  for (const [tipo, prefixo, dica] of TIPOS_DE_VERSAO) {
    partes.push(elemento("span", "prefixo", t(prefixo)));
    const fichas = elemento("div", "fichas");
    for (const chave of Object.keys(APARENCIA)) {
      const nome = nomeDoInstrumento(chave);
      const ficha = elemento("button", "bev", nome);
      ficha.type = "button";
      ficha.dataset.versao = tipo + ":" + chave;
      ficha.title = t(dica, { instrument: nome });
      ficha.setAttribute("aria-label", t(dica, { instrument: nome }));
      ficha.setAttribute("aria-pressed", "false");
      fichas.append(ficha);
      mixer.fichas.push(ficha);
    }
    partes.push(fichas);
  }
  lista.replaceChildren(...partes);
  mixer.fixada = null;
  lista.addEventListener("click", (evento) => {
    const ficha = evento.target instanceof Element ? evento.target.closest("[data-versao]") : null;
    if (ficha) escolherVersao(ficha);
  });
}

async function escolherVersao(ficha) {
  const [tipo, chave] = ficha.dataset.versao.split(":");
  const argumentos = pressionado(ficha)
    ? { version: "", instrument: null }
    : { version: tipo, instrument: chave };
  try {
    await invocar("set_pinned_version", argumentos);
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  await recarregarFaders();
}

function pintarVersoes(s) {
  const fixada = typeof s.pinned === "string" ? s.pinned : "";
  if (fixada === mixer.fixada) return;
  mixer.fixada = fixada;
  for (const ficha of mixer.fichas) {
    definirAtributo(ficha, "aria-pressed", String(ficha.dataset.versao === fixada));
  }
}

// ---- a song without stems ----

// Its controls take no pointer events, so a press reaches the panel, which says why once.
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

function ligarMixer() {
  $("tudo").addEventListener("click", bandaToda);
  ligarFaders();
  ligarAvisoSemMixer();
}
