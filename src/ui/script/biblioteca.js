// The open list: rebuilt from the back end after every change, whoever made it.

// Rebuilds overlap (a change seen by the frame loop, the user's own action); only the newest
// answer is drawn.
let pedidoDaLista = 0;

function nomeDaLista(lista) {
  if (lista.saved) return { nome: lista.name || "", marcada: false };
  if (!lista.items.length) return { nome: t("playlist.new"), marcada: false };
  const partes = String(lista.folder || "").split(/[\\/]/).filter((p) => p !== "");
  return { nome: (partes.length ? partes[partes.length - 1] : t("playlist.untitled")) + "*", marcada: true };
}

function linhaDaMusica(item, posicao) {
  const li = elemento("li");
  li.dataset.posicao = String(posicao);
  li.dataset.musica = String(item.id);
  li.title = t("playlist.reorder_hint");
  const principal = elemento("button", "linha");
  principal.type = "button";
  principal.dataset.musica = String(item.id);
  const progresso = elemento("span", "progresso");
  const nome = elemento("span", "nome", item.artist ? item.title + " — " + item.artist : item.title);
  const marca = elemento("span", "marca");
  principal.append(progresso, nome, marca);
  const acao = elemento("button", "acao");
  acao.type = "button";
  acao.hidden = true;
  li.append(principal, acao);
  return { li, item, marca, acao, progresso };
}

function marcarAtual(id) {
  for (const [musica, linha] of estado.linhas) {
    definirAtributo(linha.li, "aria-current", String(musica === id));
  }
}

async function montarBiblioteca() {
  const pedido = ++pedidoDaLista;
  let lista;
  try {
    lista = await invocar("playlist");
  } catch (erro) {
    if (pedido === pedidoDaLista) avisarErro(erro);
    return;
  }
  if (pedido !== pedidoDaLista) return;
  estado.playlist = lista;
  estado.musicas = Array.isArray(lista.items) ? lista.items : [];
  $("contagem").textContent = String(estado.musicas.length);

  const { nome, marcada } = nomeDaLista(lista);
  const menu = $("menu-lista");
  menu.textContent = nome + " ▾";
  definir(menu, "title", t("playlist.actions") + (marcada ? " · " + t("playlist.unsaved") : ""));
  estado.listaSalva = !!lista.saved;

  const linhas = new Map();
  const itens = estado.musicas.map((item, posicao) => {
    const linha = linhaDaMusica(item, posicao);
    linhas.set(item.id, linha);
    return linha.li;
  });
  estado.linhas = linhas;
  $("musicas").replaceChildren(...itens);
  const vazia = estado.musicas.length === 0;
  $("musicas").hidden = vazia;
  $("lista-vazia").hidden = !vazia;

  pintarEstados(estado.ultimaFila);

  const loaded = estado.atual ? estado.atual.id : estado.aberta ? estado.aberta.id : null;
  if (loaded !== null) marcarAtual(loaded);
  reaverBarra();

  const estavaVazia = estado.listaVazia;
  estado.listaVazia = vazia;

  if (lista.autoplay && !vazia) {
    abrir(estado.musicas[0]);
    return;
  }
  if (estavaVazia && !estado.atual && !estado.aberta) {
    const primeira = estado.musicas.find(podeTocar);
    if (primeira) abrir(primeira, { tocar: false });
  }
}

function ligarLista() {
  // One listener for every row.
  $("musicas").addEventListener("click", (evento) => {
    const botao = evento.target instanceof Element ? evento.target.closest("button.linha") : null;
    if (!botao) return;
    const id = Number(botao.dataset.musica);
    const linha = estado.linhas.get(id);
    if (linha) abrir(linha.item);
  });
  ligarMenuDaLista();
}

// The menu's labels and the invitation, once the catalogue is there.
function rotularLista() {
  const rotulos = [
    ["abrir-pasta", "playlist.open_folder", null],
    ["adicionar-musica", "playlist.add_short", "library.add_song"],
    ["abrir-lista", "playlist.open_list", null],
    ["salvar-playlist", "playlist.save", null],
    ["importar-playlist", "playlist.import", null],
    ["exportar-playlist", "playlist.export", null],
    ["fechar-lista", "playlist.close", "playlist.close_why"],
    ["limpar-lista", "playlist.clear", "playlist.clear_why"],
  ];
  for (const [id, chave, dica] of rotulos) {
    $(id).textContent = t(chave);
    if (dica) $(id).title = t(dica);
  }
  escreverConvite();
}

// The invitation shown while the list is empty.
function escreverConvite() {
  const saudacao = elemento("p", "saudacao", t("playlist.welcome"));
  const botao = elemento("button", "bev", t("playlist.open_folder"));
  botao.type = "button";
  botao.addEventListener("click", abrirPasta);
  const arraste = elemento("p", "arraste", t("playlist.drop_here"));
  $("lista-vazia").replaceChildren(saudacao, botao, arraste);
}

async function abrirPasta() {
  try {
    const pasta = await invocar("pick_folder");
    if (pasta === null || pasta === undefined) return;
    const achadas = await invocar("open_folder", { folder: pasta });
    await montarBiblioteca();
    if (achadas === 0) avisar(t("library.empty"));
  } catch (erro) {
    avisarErro(erro);
  }
}

function relatarDuplicadas(resultado) {
  if (resultado && resultado.duplicates > 0) {
    avisar(tn("playlist.already_in", resultado.duplicates));
  }
}

async function adicionarMusicas() {
  try {
    const caminhos = await invocar("pick_files");
    if (!Array.isArray(caminhos) || caminhos.length === 0) return;
    const resultado = await invocar("add_to_playlist", { paths: caminhos });
    await montarBiblioteca();
    relatarDuplicadas(resultado);
  } catch (erro) {
    avisarErro(erro);
  }
}

async function importarLista() {
  try {
    const caminho = await invocar("pick_playlist_file");
    if (caminho === null || caminho === undefined) return;
    const lidas = await invocar("import_playlist", { path: caminho });
    await montarBiblioteca();
    let texto = tn("playlist.imported", lidas);
    const faltando = estado.musicas.filter((m) => m.original_missing).length;
    if (faltando > 0) texto += " — " + tn("playlist.imported_missing", faltando);
    avisar(texto);
  } catch (erro) {
    avisarErro(erro);
  }
}

async function exportarLista() {
  try {
    const caminho = await invocar("pick_playlist_save");
    if (caminho === null || caminho === undefined) return;
    const escritas = await invocar("export_playlist", { path: caminho });
    avisar(tn("playlist.exported", escritas, { path: caminho }));
  } catch (erro) {
    avisarErro(erro);
  }
}

async function fecharLista() {
  try {
    if (estado.atual) {
      await invocar("close_song");
      estado.carga += 1;
      descarregarTela();
    }
    await invocar("close_playlist");
    await montarBiblioteca();
  } catch (erro) {
    avisarErro(erro);
  }
}

async function limparLista() {
  try {
    const removidas = await invocar("clear_playlist");
    await montarBiblioteca();
    avisar(tn("playlist.cleared", removidas));
  } catch (erro) {
    avisarErro(erro);
  }
}

// ---- the list menu ----

function abrirMenu() {
  const menu = $("menu-lista");
  const acoes = $("acoes-lista");
  acoes.classList.remove("acima");
  acoes.hidden = false;
  menu.setAttribute("aria-expanded", "true");
  if (acoes.getBoundingClientRect().bottom > document.documentElement.clientHeight - 4) {
    acoes.classList.add("acima");
  }
  empilharCamada("menu-lista", () => {
    fecharMenu();
    menu.focus();
  });
}

function fecharMenu() {
  const acoes = $("acoes-lista");
  if (acoes.hidden) return;
  desempilharCamada("menu-lista");
  acoes.hidden = true;
  $("menu-lista").setAttribute("aria-expanded", "false");
  $("acoes-principais").hidden = false;
  $("acoes-salvas").hidden = true;
}

function ligarMenuDaLista() {
  // Saved lists come with the playlist panel's own work; until then they are not offered.
  $("abrir-lista").hidden = true;
  $("salvar-playlist").hidden = true;

  const menu = $("menu-lista");
  const acoes = $("acoes-lista");
  menu.addEventListener("click", () => (acoes.hidden ? abrirMenu() : fecharMenu()));
  acoes.addEventListener("click", (evento) => {
    const item = evento.target instanceof Element ? evento.target.closest("button") : null;
    if (!item) return;
    // These change the popup's content or wait for a second click.
    if (item.id === "abrir-lista" || item.id === "limpar-lista") return;
    if (item.id === "fechar-lista" && armado(item)) return;
    fecharMenu();
  });
  document.addEventListener("pointerdown", (evento) => {
    if (acoes.hidden || !(evento.target instanceof Node)) return;
    if (!acoes.contains(evento.target) && !menu.contains(evento.target)) fecharMenu();
  });

  $("abrir-pasta").addEventListener("click", abrirPasta);
  $("adicionar-musica").addEventListener("click", adicionarMusicas);
  $("importar-playlist").addEventListener("click", importarLista);
  $("exportar-playlist").addEventListener("click", exportarLista);
  const fechar = $("fechar-lista");
  fechar.addEventListener("click", () => {
    const perde = !estado.listaSalva && estado.musicas.length > 0;
    if (!perde) {
      desarmar(fechar);
      return fecharLista();
    }
    return duasVezes(fechar, () => ({ texto: t("playlist.close_confirm") }), fecharLista);
  });
  const limpar = $("limpar-lista");
  limpar.addEventListener("click", () =>
    duasVezes(limpar, () => ({ texto: t("playlist.clear_confirm") }), () => {
      fecharMenu();
      return limparLista();
    }));

  // The web view's own menu offers nothing the page wants (a reload would drop the screen).
  document.addEventListener("contextmenu", (evento) => {
    if (!emCampoDeTexto(evento.target)) evento.preventDefault();
  });
}

// The drop events: highlight while files hover, a spinner while they are added.
async function ouvirArrastes() {
  const app = $("app");
  const assinaturas = [
    ["arrastando", (sim) => app.classList.toggle("recebendo", !!sim)],
    ["soltando", (sim) => app.classList.toggle("recebendo-arquivos", !!sim)],
    ["soltou", relatarDuplicadas],
  ];
  for (const [evento, tratador] of assinaturas) {
    try {
      await ouvir(evento, tratador);
    } catch (erro) {
      avisarErro(erro);
    }
  }
}
