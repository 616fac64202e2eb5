// Loading songs and the transport: each control sends a command, and the next frame shows what
// the back end did with it.

const CONTROLES_DE_TRANSPORTE = [
  "tocar", "zero", "barra", "velocidade", "velocidade-valor", "loop-ab", "anterior", "proxima",
];

function habilitar(ligado) {
  for (const id of CONTROLES_DE_TRANSPORTE) definir($(id), "disabled", !ligado);
}

const podeTocar = (item) => !!item.separated || !item.original_missing;

function escreverIdentificacao(titulo, artista) {
  definir($("titulo"), "textContent", titulo || "");
  definir($("artista"), "textContent", artista || "");
}

// ---- opening a song ----

async function abrir(registro, { tocar = true, automatico = false, pulados = 0 } = {}) {
  const item = estado.musicas.find((m) => m.id === registro.id) || registro;
  const pedido = ++estado.carga;
  limparNivel();
  estado.aberta = item;
  fecharAjusteTempo();
  largarBarra();
  avisar("");
  escreverIdentificacao(item.title, item.artist);
  encherLetra(item, pedido);
  marcarAtual(item.id);
  estado.carregando = true;
  habilitar(false);
  avisar("");
  iniciarBarra(item.id);

  let info;
  try {
    info = await invocar("load_song", { id: item.id, pedido });
  } catch (erro) {
    falhaDeCarga(erro, item, pedido, automatico, pulados);
    return;
  }
  if (pedido !== estado.carga) return;
  estado.atual = info;
  estado.atualSeparada = typeof item.separated === "boolean" ? item.separated : null;
  esconderOferta();
  estado.ondaColuna = -1;
  reiniciarCorte();
  estado.carregando = false;
  completarBarra();
  habilitar(true);
  avisar("");
  estado.avisouSemMixer = null;
  recarregarFaders();
  if (tocar) {
    try {
      await invocar("play");
    } catch (erro) {
      avisarErro(erro);
    }
  }
}

function falhaDeCarga(erro, item, pedido, automatico, pulados) {
  const texto = textoCru(erro);
  if (pedido !== estado.carga || texto.includes("superseded")) return;
  estado.carregando = false;
  completarBarra();
  descarregarTela();
  if (!texto.includes("original-missing")) {
    avisarErro(erro);
    return;
  }
  if (automatico) {
    avisar(t("player.skipped_missing", { title: item.title || "" }));
    pular(true, { automatico: true, pulados: pulados + 1, origem: item.id });
    return;
  }
  const acao = item.separated
    ? {
        rotulo: t("player.switch_to_mixer"),
        razao: t("player.switch_to_mixer_why"),
        fazer: async () => {
          try {
            await invocar("set_player_mode", { on: false });
          } catch (e) {
            avisarErro(e);
            return;
          }
          abrir(item);
        },
      }
    : null;
  avisar(t("player.original_missing"), t("player.original_missing_why"), acao);
}

// Forgets the loaded song on screen, after a failure or when it is taken away.
function descarregarTela() {
  estado.atual = null;
  estado.aberta = null;
  estado.faseAB = 0;
  fecharAjusteTempo();
  fecharLetra();
  definir($("letra-painel-texto"), "textContent", "");
  definir($("letra-painel-nome"), "textContent", "");
  estado.atualSeparada = null;
  estado.ofertaTratada = null;
  estado.ondaColuna = -1;
  estado.ondaPicos = null;
  esconderOferta();
  avisar("");
  habilitar(false);
  escreverIdentificacao("", "");
  definir($("barra"), "value", "0");
  limparOnda();
  limparNivel();
}

// ---- the loading bar of the clicked row ----

function iniciarBarra(id) {
  const linha = estado.linhas.get(id);
  estado.musicaCarregando = id;
  estado.barraFracao = 0;
  estado.barra = linha ? { el: linha.progresso, timers: [] } : null;
  if (!estado.barra) return;
  const el = estado.barra.el;
  // The first step shows at once; later ones are animated.
  el.style.transition = "none";
  el.style.width = "4%";
  el.classList.add("visivel");
  void el.offsetWidth;
  el.style.transition = "";
}

function avancarBarra(s) {
  if (!estado.carregando || !(s.loading_total > 0)) return;
  const fracao = s.loading_done / s.loading_total;
  if (fracao > estado.barraFracao) estado.barraFracao = fracao;
  if (estado.barra) definirEstilo(estado.barra.el, "width", larguraDaBarra(estado.barraFracao));
}

const larguraDaBarra = (fracao) => Math.max(4, fracao * 100).toFixed(1) + "%";

// A completed bar still fading out, which a new load drops at once.
let barraTerminando = null;

function completarBarra() {
  const barra = estado.barra;
  estado.barra = null;
  estado.musicaCarregando = null;
  if (!barra) return;
  const el = barra.el;
  el.style.width = "100%";
  barra.timers.push(setTimeout(() => {
    el.classList.remove("visivel");
    barra.timers.push(setTimeout(() => zerarBarra(el), 260));
  }, 180));
  barraTerminando = barra;
}

function zerarBarra(el) {
  el.style.transition = "none";
  el.style.width = "0";
  void el.offsetWidth;
  el.style.transition = "";
}

// Drops the bar at once, without the completion, also the end of a previous completion.
function largarBarra() {
  for (const barra of [estado.barra, barraTerminando]) {
    if (!barra) continue;
    for (const timer of barra.timers) clearTimeout(timer);
    barra.el.classList.remove("visivel");
    zerarBarra(barra.el);
  }
  estado.barra = null;
  barraTerminando = null;
}

// After the list is rebuilt, the loading song's new row takes the bar over.
function reaverBarra() {
  if (!estado.carregando || estado.musicaCarregando === null) return;
  const linha = estado.linhas.get(estado.musicaCarregando);
  if (!linha) {
    estado.barra = null;
    return;
  }
  estado.barra = { el: linha.progresso, timers: [] };
  const el = linha.progresso;
  el.style.transition = "none";
  el.style.width = larguraDaBarra(estado.barraFracao);
  el.classList.add("visivel");
  void el.offsetWidth;
  el.style.transition = "";
}

// ---- next and previous ----

async function pular(frente, { automatico = false, pulados = 0, origem } = {}) {
  const de = origem !== undefined ? origem : estado.atual ? estado.atual.id : null;
  if (de === null || de === undefined) return;
  // A list where no song can be played ends the run.
  if (pulados >= estado.musicas.length) return;
  let id;
  try {
    id = await invocar("next_song", { from: de, forward: !!frente });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  if (id === null || id === undefined) return;
  const item = estado.musicas.find((m) => m.id === id) || { id };
  abrir(item, { automatico, pulados });
}

// ---- play, pause, restart ----

async function tocarOuPausar() {
  if (!estado.atual && !estado.aberta) {
    const item = estado.musicas.find(podeTocar);
    if (item) abrir(item);
    return;
  }
  const s = estado.ultimoEstado;
  const tocando = !!(s && s.playing);
  if (!tocando && s && s.countin_armed && !s.has_grid) avisar(t("countin.skipped_no_tempo"));
  try {
    await invocar(tocando ? "pause" : "play");
  } catch (erro) {
    avisarErro(erro);
  }
}

function mandar(comando, argumentos) {
  return invocar(comando, argumentos).catch(avisarErro);
}

function voltarAoZero() {
  return mandar("back_to_zero");
}

// ---- the position bar ----

const TECLAS_DA_BARRA = new Set([
  "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown",
]);

function ligarBarra() {
  const barra = $("barra");
  const comecar = () => {
    estado.arrastandoBarra = true;
  };
  const terminar = () => {
    if (!estado.arrastandoBarra) return;
    estado.arrastandoBarra = false;
    if (!estado.atual) return;
    const quadro = Math.round((Number(barra.value) / 1000) * estado.atual.frames);
    mandar("seek", { frame: Math.max(0, quadro) });
  };
  barra.addEventListener("pointerdown", comecar);
  barra.addEventListener("keydown", (evento) => {
    if (TECLAS_DA_BARRA.has(evento.key)) comecar();
  });
  barra.addEventListener("keyup", (evento) => {
    if (TECLAS_DA_BARRA.has(evento.key)) terminar();
  });
  window.addEventListener("pointerup", terminar);
  window.addEventListener("pointercancel", terminar);
  barra.addEventListener("input", () => {
    if (estado.atual && estado.ondaPicos) desenharOnda(estado.ondaPicos, Number(barra.value) / 1000);
  });
}

// ---- speed ----

function pintarVelocidade(percentual) {
  const controle = $("velocidade");
  const valor = $("velocidade-valor");
  definir(controle, "value", String(percentual));
  definirEstilo(controle, "--pct", ((percentual - 50) / 50) * 100 + "%");
  definirAtributo(controle, "aria-label", t("speed.control", { percent: percentual }));
  definir(valor, "textContent", percentual + "%");
  definirClasse(valor, "reduzida", percentual !== 100);
}

function mudarVelocidade(percentual) {
  const limitado = Math.max(50, Math.min(100, Math.round(percentual)));
  pintarVelocidade(limitado);
  return mandar("set_speed", { speed: limitado / 100 });
}

function ligarVelocidade() {
  const controle = $("velocidade");
  marcarArrasto(controle, "arrastandoVelocidade");
  controle.addEventListener("input", () => mudarVelocidade(Number(controle.value)));
  $("velocidade-valor").addEventListener("click", () => mudarVelocidade(100));
}

// A pointer or a key held on a control keeps the polled value off it until released.
function marcarArrasto(el, campo) {
  const ligar = () => {
    estado[campo] = true;
  };
  const desligar = () => {
    estado[campo] = false;
  };
  el.addEventListener("pointerdown", ligar);
  el.addEventListener("keydown", ligar);
  el.addEventListener("keyup", desligar);
  el.addEventListener("blur", desligar);
  window.addEventListener("pointerup", desligar);
  window.addEventListener("pointercancel", desligar);
}

// ---- volume and balance ----

function ladoDoBalanco(posicao) {
  const quanto = Math.round(Math.abs(posicao) * 100);
  if (quanto === 0) return t("output.centre");
  return t(posicao < 0 ? "output.left" : "output.right", { amount: quanto });
}

function pintarVolume(percentual) {
  const volume = $("volume");
  definir(volume, "value", String(percentual));
  definirEstilo(volume, "--pct", percentual + "%");
  definir(volume, "title", t("output.volume", { percent: percentual }));
  definirAtributo(volume, "aria-label", t("output.volume", { percent: percentual }));
}

function pintarBalanco(passos) {
  const balanco = $("balanco");
  const lado = t("output.balance", { side: ladoDoBalanco(passos / 50) });
  definir(balanco, "value", String(passos));
  definir(balanco, "title", lado);
  definirAtributo(balanco, "aria-label", lado);
}

function ligarSaida() {
  const volume = $("volume");
  const balanco = $("balanco");
  for (const el of [volume, balanco]) marcarArrasto(el, "arrastandoSaida");
  balanco.addEventListener("pointerdown", () => {
    estado.balancoNoDedo = true;
  });
  window.addEventListener("pointerup", () => {
    estado.balancoNoDedo = false;
  });
  window.addEventListener("pointercancel", () => {
    estado.balancoNoDedo = false;
  });
  volume.addEventListener("input", () => {
    const percentual = Number(volume.value);
    pintarVolume(percentual);
    mandar("set_volume", { position: percentual / 100 });
  });
  balanco.addEventListener("input", () => {
    let passos = Number(balanco.value);
    // Under the pointer the centre is hard to hit, so it pulls the thumb in.
    if (estado.balancoNoDedo && Math.abs(passos) <= IMA_DO_CENTRO) passos = 0;
    pintarBalanco(passos);
    mandar("set_balance", { position: passos / 50 });
  });
}

function pintarSaida(s) {
  if (estado.arrastandoSaida) return;
  pintarVolume(typeof s.volume === "number" ? Math.round(s.volume * 100) : 1);
  pintarBalanco(typeof s.balance === "number" ? Math.round(s.balance * 50) : 0);
}

// ---- A/B repeat ----

function cliqueAB() {
  const s = estado.ultimoEstado;
  if (s && s.loop_on) {
    estado.faseAB = 0;
    return mandar("clear_loop");
  }
  if (estado.faseAB === 1) {
    estado.faseAB = 0;
    return mandar("mark_loop_b");
  }
  estado.faseAB = 1;
  return mandar("mark_loop_a");
}

function pintarAB(s) {
  const botao = $("loop-ab");
  const porQuadro = s.length > 0 ? s.duration_seconds / s.length : 0;
  let rotulo = "A/B";
  let titulo = t("loop.mark_a");
  if (s.loop_on) {
    const a = relogio(s.loop_a * porQuadro);
    const b = relogio(s.loop_b * porQuadro);
    rotulo = a + "\n" + b;
    titulo = t("transport.loop_range", { a, b }) + " — " + t("loop.clear");
    estado.faseAB = 0;
  } else if (estado.faseAB === 1) {
    rotulo = "A\n" + relogio(s.loop_a * porQuadro);
    titulo = t("loop.mark_b");
  }
  definir(botao, "textContent", rotulo);
  definir(botao, "title", titulo);
  definirAtributo(botao, "aria-label", titulo);
  definirAtributo(botao, "aria-pressed", String(!!s.loop_on));
}

// ---- count-in ----

// Paints the count-in button and the clock's count; whether a count-in runs.
function pintarContagem(s) {
  const botao = $("contar");
  const contando = !!s.countin_running;
  const armada = !!s.countin_armed;
  definir(botao, "disabled", !estado.atual || estado.medindo);
  definirClasse(botao, "contando", contando);
  definirAtributo(botao, "aria-pressed", String(armada && !contando));
  definirClasse(botao, "sem-andamento", armada && !s.has_grid && !contando);
  let chave = "countin.arm";
  if (contando) chave = "countin.counting";
  else if (!s.has_grid) chave = "countin.measure_and_arm";
  else if (armada) chave = "countin.armed";
  definir(botao, "title", t(chave) + " · C");
  definirAtributo(botao, "aria-label", t(chave));
  return contando;
}

async function cliqueContagem() {
  const s = estado.ultimoEstado;
  if (!s || !estado.atual) return;
  if (s.countin_running) {
    await mandar("cancel_count_in");
  } else if (!s.has_grid) {
    if (await medirAndamento()) await mandar("set_count_in_armed", { on: true });
  } else {
    await mandar("set_count_in_armed", { on: !s.countin_armed });
  }
}

// ---- repeat, shuffle and player mode ----

const PROXIMO_REPETIR = { off: "all", all: "one", one: "off" };

function pintarModos(s) {
  const repetir = $("repetir");
  const modo = PROXIMO_REPETIR[s.repeat_mode] ? s.repeat_mode : "off";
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

function pintarModoMix(s) {
  const botao = $("modo-mix");
  const chave = s.player_mode ? "player_mode.player_only" : "player_mode.using_mixer";
  definir(botao, "textContent", t("player_mode.label"));
  definirAtributo(botao, "aria-pressed", String(!s.player_mode));
  definir(botao, "title", t(chave));
  definirAtributo(botao, "aria-label", t(chave));
}

async function cliqueModoMix() {
  const usandoMixer = $("modo-mix").getAttribute("aria-pressed") === "true";
  try {
    await invocar("set_player_mode", { on: usandoMixer });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  if (estado.atual) abrir(estado.atual, { tocar: false });
}

async function cliqueRepetir() {
  const s = estado.ultimoEstado;
  const agora = s && PROXIMO_REPETIR[s.repeat_mode] ? s.repeat_mode : "off";
  await mandar("set_repeat_mode", { mode: PROXIMO_REPETIR[agora] });
}

async function cliqueAleatorio() {
  const s = estado.ultimoEstado;
  await mandar("set_shuffle", { on: !(s && s.shuffle) });
}

// ---- the keyboard ----

function emCampoDeTexto(el) {
  if (!(el instanceof Element)) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  return tag === "INPUT" && el.type !== "range";
}

function moverSegundos(segundos) {
  const s = estado.ultimoEstado;
  if (!s || !(s.length > 0) || !(s.duration_seconds > 0)) return undefined;
  const alvo = Math.round(s.position + (segundos * s.length) / s.duration_seconds);
  return mandar("seek", { frame: Math.max(0, Math.min(s.length - 1, alvo)) });
}

function aoTeclar(evento) {
  const tecla = evento.key;
  // The page never reloads itself from the keyboard: a reload would stop nothing, but it
  // would lose what is on screen.
  if (tecla === "F5" || ((evento.ctrlKey || evento.metaKey) && tecla.toLowerCase() === "r")) {
    evento.preventDefault();
    return;
  }
  if (evento.metaKey || evento.ctrlKey || evento.altKey) return;
  if (emCampoDeTexto(evento.target)) return;
  // Behind a dialog the shortcuts rest: Space there presses the focused button.
  if (overlayAberto()) return;

  // A focused range takes its own keys (the position bar seeks when they are released).
  const foco = document.activeElement;
  const numIntervalo = foco instanceof HTMLInputElement && foco.type === "range";
  if (numIntervalo && TECLAS_DA_BARRA.has(tecla)) return;
  if (tecla === "ArrowLeft" || tecla === "ArrowRight") {
    evento.preventDefault();
    if (!estado.atual) return;
    const frente = tecla === "ArrowRight";
    if (evento.shiftKey) pular(frente);
    else moverSegundos(frente ? PASSO_SEEK : -PASSO_SEEK);
    return;
  }

  const acao = ATALHOS[tecla.length === 1 ? tecla.toLowerCase() : tecla];
  if (!acao) return;
  evento.preventDefault();
  if (!estado.atual) return;
  Promise.resolve()
    .then(acao)
    .catch(avisarErro);
}

const ATALHOS = {
  " ": () => tocarOuPausar(),
  a: () => {
    estado.faseAB = 1;
    return invocar("mark_loop_a");
  },
  b: () => {
    estado.faseAB = 0;
    return invocar("mark_loop_b");
  },
  l: () => {
    estado.faseAB = 0;
    return invocar("clear_loop");
  },
  Home: () => invocar("back_to_zero"),
  c: () => $("contar").click(),
  "-": () => mudarVelocidade(Number($("velocidade").value) - PASSO_VELOCIDADE),
  "=": () => mudarVelocidade(Number($("velocidade").value) + PASSO_VELOCIDADE),
  "+": () => mudarVelocidade(Number($("velocidade").value) + PASSO_VELOCIDADE),
};

// ---- wiring ----

function ligarTransporte() {
  $("tocar").addEventListener("click", tocarOuPausar);
  $("zero").addEventListener("click", voltarAoZero);
  $("anterior").addEventListener("click", () => pular(false));
  $("proxima").addEventListener("click", () => pular(true));
  $("loop-ab").addEventListener("click", cliqueAB);
  $("contar").addEventListener("click", cliqueContagem);
  $("repetir").addEventListener("click", cliqueRepetir);
  $("aleatorio").addEventListener("click", cliqueAleatorio);
  $("modo-mix").addEventListener("click", cliqueModoMix);
  ligarBarra();
  ligarVelocidade();
  ligarSaida();
  ligarCorte();
  window.addEventListener("keydown", aoTeclar);
}
