// What every region of the page shares: the state record, the catalogue lookups, change-only
// writes, the notice bar, error texts, the two-click confirmation and the layers Escape closes.

const CORTE_POR_SEGUNDO = 100;
const CORTE_SILENCIO_MS = 4000;
const PASSO_SEEK = 5;
const PASSO_VELOCIDADE = 5;
const IMA_DO_CENTRO = 6;
// While the window is hidden the engine stops animation frames; the player is then polled on
// a timer so that the end of a song still moves the list on.
const QUADRO_OCULTO_MS = 250;
const DESARME_MS = 6000;

// Every element the script looks up by id.
const IDS = [
  "app", "titulo", "artista", "posicao", "restante", "barra", "tocar", "zero", "oferta",
  "oferta-texto", "oferta-trocar", "oferta-ficar", "ajustes", "ajustes-caixa", "abrir-ajustes",
  "limpar-lista", "rotulo-versoes", "versoes-caixa", "anterior", "proxima", "contar", "loop-ab",
  "repetir", "aleatorio", "modo-mix", "nivel", "corte", "velocidade", "velocidade-valor", "tudo",
  "rotulo-velocidade", "faders", "rotulo-mixer", "dobra-mixer", "lista-versoes", "musicas",
  "lista-vazia", "contagem", "fila", "aviso", "separar-todas", "menu-lista", "acoes-lista",
  "acoes-principais", "acoes-salvas", "abrir-pasta", "adicionar-musica", "abrir-lista",
  "fechar-lista", "salvar-playlist", "importar-playlist", "exportar-playlist", "nomear-lista",
  "nome-lista", "nome-ok", "nome-cancela", "renomear-musica", "renome-artista", "renome-titulo",
  "renome-ok", "renome-cancela", "abrir-letra", "letra", "letra-musica", "letra-buscar",
  "letra-fechar", "letra-texto", "letra-dica", "letra-salvar", "letra-maior",
  "letra-painel-nome", "letra-painel-texto", "letra-seguir", "cancelar-fila", "onda", "volume",
  "balanco",
];

// The back end's error codes and the catalogue texts that stand for them.
const ERROS = {
  "library-gone": "error.library_gone",
  "player-gone": "error.player_gone",
  "db-failed": "error.db_failed",
  "song-missing": "error.song_missing",
  "not-a-folder": "error.not_a_folder",
  "no-drums": "error.no_drums",
  "no-pulse": "error.no_pulse",
  "write-failed": "error.write_failed",
  "read-failed": "error.read_failed",
  "open-failed": "error.open_failed",
  "no-instruments": "error.no_instruments",
  "needs-a-name": "error.needs_a_name",
  "separation-failed": "error.separation_failed",
  "no-engine": "error.no_engine",
  "load-failed": "error.load_failed",
};

// The page's one state record. The back end owns everything real; this holds only what the
// page needs to draw it and to tell late answers from current ones.
const estado = {
  textos: {},
  idioma: "",
  musicas: [],
  playlist: null,
  listaSalva: false,
  renomeando: null,
  atual: null,
  aberta: null,
  carga: 0,
  atualSeparada: null,
  ultimoEstado: null,
  nivel: [],
  corte: { vistos: 0, janela: 0, inicio: -Infinity, ultimo: -Infinity, mostrando: false },
  vinculados: new Set(),
  seguirLetra: false,
  rolagem: { acum: 0, pos: null, escrito: -1 },
  // The song the lyrics editor was opened for, and the number of its latest reading.
  editorLetra: { musica: null, pedido: 0 },
  ofertaTratada: null,
  arrastandoBarra: false,
  arrastandoVelocidade: false,
  arrastandoMetronomo: false,
  arrastandoSaida: false,
  balancoNoDedo: false,
  tocando: false,
  carregando: false,
  medindo: false,
  contando: false,
  barra: null,
  barraFracao: 0,
  musicaCarregando: null,
  faseAB: 0,
  quadroFalhou: false,
  inerciaAplicada: null,
  listaVazia: true,
  abaAjustes: "app",
  avisouSemMixer: null,
  ondaColuna: -1,
  ondaPicos: null,
  linhas: new Map(),
  separando: null,
  ultimaFila: null,
  loteArmado: null,
  arrastandoDe: null,
  arrastando: null,
  geracaoPlaylist: null,
};

const $ = (id) => document.getElementById(id);

function invocar(comando, argumentos) {
  const ponte = window.sonterra;
  if (!ponte || typeof ponte.invoke !== "function") {
    return Promise.reject(new Error("no command bridge"));
  }
  return ponte.invoke(comando, argumentos || {});
}

function ouvir(evento, tratador) {
  const ponte = window.sonterra;
  if (!ponte || typeof ponte.listen !== "function") {
    return Promise.reject(new Error("no command bridge"));
  }
  return ponte.listen(evento, tratador);
}

const temChave = (objeto, chave) => Object.prototype.hasOwnProperty.call(objeto, chave);

// Placeholders are filled in one pass, so a value that itself holds braces stays as it is.
function t(chave, valores) {
  const texto = temChave(estado.textos, chave) ? String(estado.textos[chave]) : chave;
  if (!valores) return texto;
  return texto.replace(/\{([^{}]*)\}/g, (inteiro, nome) =>
    temChave(valores, nome) ? String(valores[nome]) : inteiro);
}

const regrasPlurais = new Map();

function categoriaPlural(n) {
  const idioma = estado.idioma || "en";
  try {
    if (!regrasPlurais.has(idioma)) {
      // A tag the engine does not know would silently get its default locale's rules.
      const conhecida = Intl.PluralRules.supportedLocalesOf([idioma]).length > 0;
      regrasPlurais.set(idioma, conhecida ? new Intl.PluralRules(idioma) : null);
    }
    const regras = regrasPlurais.get(idioma);
    return regras ? regras.select(n) : "other";
  } catch (erro) {
    return "other";
  }
}

function tn(base, n, valores) {
  let chave = base + "#" + categoriaPlural(n);
  if (!temChave(estado.textos, chave)) chave = base + "#other";
  return t(chave, Object.assign({ count: n }, valores));
}

// Change-only writes: a value that did not change costs no write to the document.
// A hover text is written as the attribute, and an empty one removes it; while the instant hint
// holds an element's hover text, the hint's copy is the one that changes.
function definir(el, propriedade, valor) {
  if (propriedade === "title") {
    const texto = valor === null || valor === undefined ? "" : String(valor);
    if (dica.dono === el) {
      emprestarTitulo(texto);
    } else if (!texto) {
      if (el.hasAttribute("title")) el.removeAttribute("title");
    } else if (el.getAttribute("title") !== texto) {
      el.setAttribute("title", texto);
    }
    return;
  }
  const atual = el[propriedade];
  if (atual === valor) return;
  if (typeof atual === "string" && typeof valor !== "string" && atual === String(valor)) return;
  el[propriedade] = valor;
}

function definirAtributo(el, nome, valor) {
  if (valor === null || valor === undefined) {
    if (el.hasAttribute(nome)) el.removeAttribute(nome);
    return;
  }
  const texto = String(valor);
  if (el.getAttribute(nome) !== texto) el.setAttribute(nome, texto);
}

function definirClasse(el, classe, ligada) {
  if (el.classList.contains(classe) !== !!ligada) el.classList.toggle(classe, !!ligada);
}

function definirEstilo(el, propriedade, valor) {
  if (el.style.getPropertyValue(propriedade) !== valor) el.style.setProperty(propriedade, valor);
}

function elemento(tag, classe, texto) {
  const el = document.createElement(tag);
  if (classe) el.className = classe;
  if (texto !== undefined && texto !== null) el.textContent = String(texto);
  return el;
}

// The notice bar. It stays until it is clicked or another notice replaces it.
function avisar(mensagem, razao, acao) {
  const aviso = $("aviso");
  aviso.replaceChildren();
  if (!mensagem) {
    definir(aviso, "title", "");
    aviso.hidden = true;
    return;
  }
  aviso.append(String(mensagem));
  definir(aviso, "title", razao || "");
  if (acao) {
    const botao = elemento("button", "bev aviso-acao", acao.rotulo);
    botao.type = "button";
    if (acao.razao) botao.title = acao.razao;
    botao.addEventListener("click", (evento) => {
      evento.stopPropagation();
      acao.fazer();
    });
    aviso.append(" ", botao);
  }
  aviso.hidden = false;
}

function textoCru(erro) {
  if (erro !== null && typeof erro === "object" && "message" in erro) return String(erro.message);
  return String(erro);
}

function textoDeErro(erro) {
  const texto = textoCru(erro);
  if (temChave(ERROS, texto)) return t(ERROS[texto]);
  console.error("falha sem código:", texto);
  return t("error.unexpected");
}

function avisarErro(erro) {
  avisar(textoDeErro(erro), t("error.see_log"));
}

// Two clicks instead of a confirmation dialog: the first arms the button, the second within
// the time acts. The label and hover come back when it disarms.
const armados = new Map();

function armar(botao, { texto, titulo, ms = DESARME_MS, aoDesarmar } = {}) {
  desarmar(botao);
  const antes = { texto: botao.textContent, titulo: tituloDe(botao) };
  botao.classList.add("armado");
  if (texto !== undefined) botao.textContent = texto;
  if (titulo !== undefined) definir(botao, "title", titulo);
  const timer = setTimeout(() => {
    desarmar(botao);
    if (aoDesarmar) aoDesarmar();
  }, ms);
  armados.set(botao, { timer, antes });
}

const armado = (botao) => armados.has(botao);

function desarmar(botao) {
  const registro = armados.get(botao);
  if (!registro) return;
  armados.delete(botao);
  clearTimeout(registro.timer);
  botao.classList.remove("armado");
  botao.textContent = registro.antes.texto;
  definir(botao, "title", registro.antes.titulo || "");
}

// The first click arms, the second acts; `agir` runs only on the second.
function duasVezes(botao, opcoes, agir) {
  if (armado(botao)) {
    desarmar(botao);
    return agir();
  }
  armar(botao, typeof opcoes === "function" ? opcoes() : opcoes);
  return undefined;
}

// An overlay closes on a click on its dark backdrop; a press that began inside the box and
// ended outside it (selecting text, say) is no such click.
function fecharPeloFundo(veu, fechar) {
  let noFundo = false;
  veu.addEventListener("pointerdown", (evento) => {
    noFundo = evento.target === veu;
  });
  veu.addEventListener("click", (evento) => {
    if (evento.target === veu && noFundo) fechar();
    noFundo = false;
  });
}

const overlayAberto = () => document.querySelector(".ajustes:not([hidden])") !== null;

// Layers over the page (the list menu, the naming boxes, the tempo panel, Settings, the lyrics
// editor) are stacked as they open; Escape closes only the one on top. Each layer's own closing
// takes it off the stack, whatever closed it.
const camadas = [];

function empilharCamada(nome, fechar) {
  desempilharCamada(nome);
  camadas.push({ nome, fechar });
}

function desempilharCamada(nome) {
  const i = camadas.findIndex((c) => c.nome === nome);
  if (i >= 0) camadas.splice(i, 1);
}

// Captured on the window, so that no field or region's own handler sees the key first.
window.addEventListener("keydown", (evento) => {
  if (evento.key !== "Escape" || evento.isComposing || camadas.length === 0) return;
  evento.preventDefault();
  evento.stopPropagation();
  camadas.pop().fechar();
}, true);

// Icons the script draws itself (the document holds the fixed ones).
const SVG = "http://www.w3.org/2000/svg";

function icone(caminhos, classe) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "icone" + (classe ? " " + classe : ""));
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  for (const c of caminhos) {
    const p = document.createElementNS(SVG, c.tag || "path");
    for (const [nome, valor] of Object.entries(c)) {
      if (nome !== "tag") p.setAttribute(nome, valor);
    }
    svg.append(p);
  }
  return svg;
}

const TRACO = { fill: "none", stroke: "currentColor", "stroke-width": "2", "stroke-linecap": "round" };

const ICONES = {
  repetir: () => icone([
    Object.assign({ d: "M4.5 11.5V9.8A3.3 3.3 0 0 1 7.8 6.5H17" }, TRACO),
    { d: "M16 3.2l4.2 3.3-4.2 3.3z" },
    Object.assign({ d: "M19.5 12.5v1.7a3.3 3.3 0 0 1-3.3 3.3H7" }, TRACO),
    { d: "M8 14.2l-4.2 3.3L8 20.8z" },
  ]),
  repetirUma: () => icone([
    Object.assign({ d: "M4.5 11.5V9.8A3.3 3.3 0 0 1 7.8 6.5H17" }, TRACO),
    { d: "M16 3.2l4.2 3.3-4.2 3.3z" },
    Object.assign({ d: "M19.5 12.5v1.7a3.3 3.3 0 0 1-3.3 3.3H7" }, TRACO),
    { d: "M8 14.2l-4.2 3.3L8 20.8z" },
    { d: "M11.2 9.6h1.9v5.2h-1.5v-3.5l-1 .5v-1.3z" },
  ]),
  aleatorio: () => icone([
    Object.assign({ d: "M3.5 7.5h3.2c2.2 0 3.4 1 4.6 3.2l1.4 2.6c1.2 2.2 2.4 3.2 4.6 3.2h1.5" }, TRACO),
    Object.assign({ d: "M3.5 16.5h3.2c1.4 0 2.4-.4 3.2-1.3M13.9 8.8c.8-.9 1.8-1.3 3.2-1.3h1.5" }, TRACO),
    { d: "M17.6 4.2l3.9 3.3-3.9 3.3zM17.6 13.2l3.9 3.3-3.9 3.3z" },
  ]),
};
