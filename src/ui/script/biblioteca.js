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

// The pencil is drawn once and copied into every row.
let lapis = null;

function novaLinha() {
  const li = elemento("li");
  li.title = t("playlist.reorder_hint");
  const principal = elemento("button", "linha");
  principal.type = "button";
  const progresso = elemento("span", "progresso");
  const nome = elemento("span", "nome");
  const marca = elemento("span", "marca");
  principal.append(progresso, nome, marca);
  const acao = elemento("button", "acao");
  acao.type = "button";
  acao.hidden = true;
  const renomear = elemento("button", "renomear");
  renomear.type = "button";
  if (!lapis) {
    lapis = icone([{ d: "M4 20h3.6L18.8 8.8l-3.6-3.6L4 16.4zM16.4 3.6l3.6 3.6 1.4-1.4-3.6-3.6z" }]);
  }
  renomear.append(lapis.cloneNode(true));
  const remover = elemento("button", "remover", "×");
  remover.type = "button";
  remover.title = t("playlist.remove");
  li.append(principal, acao, renomear, remover);
  return { li, principal, nome, marca, acao, renomear, remover, progresso, item: null };
}

// A row shows one item of the list; rows are kept from one rebuild to the next and only what
// differs is written, since a row's buttons are what costs the engine most to lay out.
function preencherLinha(linha, item, posicao) {
  const titulo = item.title || "";
  const id = String(item.id);
  if (linha.item && linha.item.id !== item.id && linha.progresso.classList.contains("visivel")) {
    // The loading bar of the song that stood here does not pass to the next one.
    linha.progresso.classList.remove("visivel");
    linha.progresso.style.width = "0";
  }
  linha.item = item;
  definirAtributo(linha.li, "data-posicao", String(posicao));
  definirAtributo(linha.li, "data-musica", id);
  definirAtributo(linha.principal, "data-musica", id);
  definir(linha.nome, "textContent", item.artist ? titulo + " — " + item.artist : titulo);
  definir(linha.renomear, "title",
    t("playlist.rename") + (item.name_inferred ? " — " + t("playlist.rename_why") : ""));
  definirAtributo(linha.renomear, "aria-label", t("playlist.rename") + " — " + titulo);
  definirAtributo(linha.remover, "aria-label", t("playlist.remove") + " — " + titulo);
  return linha;
}

// Every row built so far, in list order; a song that stands twice has two, and `linhas` holds
// its first.
let todasAsLinhas = [];

function marcarAtual(id) {
  for (const linha of todasAsLinhas) {
    definirAtributo(linha.li, "aria-current", String(linha.item.id === id));
  }
}

// Rows missing from a long list are built in steps: the first ones, enough to fill the panel,
// with the answer; the rest a step per frame, so that the frame loop and the user's gestures are
// not held up behind thousands of rows. A newer rebuild stops the steps of an older one.
const LINHAS_DE_INICIO = 50;
const LINHAS_POR_PASSO = 200;

function registrarLinhas(linhas) {
  pintarEstados(estado.ultimaFila, linhas);
  const carregada = estado.atual ? estado.atual.id : estado.aberta ? estado.aberta.id : null;
  for (const linha of linhas) {
    if (!estado.linhas.has(linha.item.id)) estado.linhas.set(linha.item.id, linha);
    definirAtributo(linha.li, "aria-current", String(carregada !== null && linha.item.id === carregada));
  }
  if (!estado.barra) reaverBarra();
}

function acrescentarLinhas(de, ate) {
  const novas = [];
  for (let posicao = de; posicao < ate; posicao++) {
    novas.push(preencherLinha(novaLinha(), estado.musicas[posicao], posicao));
  }
  todasAsLinhas.push(...novas);
  $("musicas").append(...novas.map((linha) => linha.li));
  registrarLinhas(novas);
}

// Each step waits for the frame, so that what was built is painted before more is built.
function depoisDoQuadro(fazer) {
  const tarefa = () => setTimeout(fazer, 0);
  if (document.hidden) tarefa();
  else requestAnimationFrame(tarefa);
}

function continuarLinhas(pedido, de) {
  if (pedido !== pedidoDaLista || de >= estado.musicas.length) return;
  const ate = Math.min(estado.musicas.length, de + LINHAS_POR_PASSO);
  acrescentarLinhas(de, ate);
  depoisDoQuadro(() => continuarLinhas(pedido, ate));
}

// The rows the list has now: the kept ones filled again, the surplus removed, the missing ones
// begun.
function refazerLinhas(pedido) {
  const total = estado.musicas.length;
  const mantidas = todasAsLinhas.slice(0, total);
  for (const linha of todasAsLinhas.slice(total)) linha.li.remove();
  mantidas.forEach((linha, posicao) => preencherLinha(linha, estado.musicas[posicao], posicao));
  todasAsLinhas = mantidas;
  estado.linhas = new Map();
  estado.barra = null;
  registrarLinhas(mantidas);
  const primeiras = Math.min(total, Math.max(mantidas.length, LINHAS_DE_INICIO));
  if (primeiras > mantidas.length) acrescentarLinhas(mantidas.length, primeiras);
  depoisDoQuadro(() => continuarLinhas(pedido, primeiras));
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

  refazerLinhas(pedido);
  const vazia = estado.musicas.length === 0;
  $("musicas").hidden = vazia;
  $("lista-vazia").hidden = !vazia;
  pintarLote();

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

// The song on screen, loaded or being opened, taken away: the answer of a load still in flight
// is dropped, and the back end lets go of it too.
function largarMusica() {
  estado.carga += 1;
  estado.carregando = false;
  largarBarra();
  estado.musicaCarregando = null;
  descarregarTela();
  return invocar("close_song");
}

async function removerMusica(id) {
  const naTela = (estado.atual && estado.atual.id === id) || (estado.aberta && estado.aberta.id === id);
  // The load's answer must not get through while the removal is on its way.
  if (naTela) estado.carga += 1;
  let resultado = null;
  let falha = null;
  try {
    resultado = await invocar("remove_from_playlist", { song: id });
  } catch (erro) {
    falha = erro;
  }
  if (naTela) {
    try {
      await largarMusica();
    } catch (erro) {
      falha = falha || erro;
    }
  }
  if (falha) {
    avisarErro(falha);
  } else if (resultado && resultado.still_running) {
    avisar(t("separation.finishes_anyway"));
  } else if (resultado && resultado.dequeued) {
    avisar(t("separation.dequeued"));
  }
  await montarBiblioteca();
}

// ---- renaming a song ----

function abrirRenomear(id) {
  const linha = estado.linhas.get(id);
  if (!linha) return;
  estado.renomeando = id;
  const artista = $("renome-artista");
  const titulo = $("renome-titulo");
  artista.placeholder = t("playlist.rename_artist");
  titulo.placeholder = t("playlist.rename_title");
  artista.value = linha.item.artist || "";
  titulo.value = linha.item.title || "";
  $("renomear-musica").hidden = false;
  empilharCamada("renomear-musica", fecharRenomear);
  titulo.focus();
  titulo.select();
}

function fecharRenomear() {
  desempilharCamada("renomear-musica");
  $("renomear-musica").hidden = true;
  estado.renomeando = null;
}

async function salvarRenome() {
  const id = estado.renomeando;
  if (id === null) return;
  const title = $("renome-titulo").value.trim();
  if (!title) return;
  const artista = $("renome-artista").value.trim();
  const artist = artista ? artista : null;
  try {
    await invocar("rename_song", { id, artist, title });
  } catch (erro) {
    avisarErro(erro);
    $("renome-titulo").select();
    return;
  }
  fecharRenomear();
  await montarBiblioteca();
  if (estado.atual && estado.atual.id === id) {
    estado.atual.title = title;
    estado.atual.artist = artist;
    escreverIdentificacao(title, artist);
  }
  avisar(t("playlist.renamed", { name: title }));
}

// ---- naming the list ----

function abrirNomear() {
  const campo = $("nome-lista");
  const lista = estado.playlist;
  campo.value = lista && lista.saved && lista.name ? lista.name : "";
  $("nomear-lista").hidden = false;
  empilharCamada("nomear-lista", fecharNomear);
  campo.focus();
  campo.select();
}

function fecharNomear() {
  desempilharCamada("nomear-lista");
  $("nomear-lista").hidden = true;
}

async function salvarNome() {
  const name = $("nome-lista").value.trim();
  if (!name) return;
  try {
    await invocar("save_playlist", { name });
  } catch (erro) {
    avisarErro(erro);
    $("nome-lista").select();
    return;
  }
  fecharNomear();
  await montarBiblioteca();
}

function ligarCaixas() {
  const enter = (campo, salvar) =>
    campo.addEventListener("keydown", (evento) => {
      if (evento.key === "Enter" && !evento.isComposing) {
        evento.preventDefault();
        salvar();
      }
    });
  enter($("nome-lista"), salvarNome);
  $("nome-ok").addEventListener("click", salvarNome);
  $("nome-cancela").addEventListener("click", fecharNomear);
  enter($("renome-artista"), salvarRenome);
  enter($("renome-titulo"), salvarRenome);
  $("renome-ok").addEventListener("click", salvarRenome);
  $("renome-cancela").addEventListener("click", fecharRenomear);
}

// ---- reordering by dragging ----

// Pointer events, not the web view's drag and drop: the window keeps that for files from outside.
const ARRASTO_MINIMO_PX = 6;
const arrasto = { li: null, y: 0, id: null, alvo: null, iniciado: false, suprimirClique: false };

function linhaSob(y) {
  for (const linha of todasAsLinhas) {
    const caixa = linha.li.getBoundingClientRect();
    if (y >= caixa.top && y < caixa.bottom) return linha.li;
  }
  return null;
}

function ligarArrasto() {
  const lista = $("musicas");
  lista.addEventListener("pointerdown", (evento) => {
    arrasto.suprimirClique = false;
    if (evento.button !== 0 || !(evento.target instanceof Element)) return;
    if (evento.target.closest(".acao, .renomear, .remover")) return;
    const li = evento.target.closest("li");
    if (!li || !lista.contains(li)) return;
    Object.assign(arrasto, { li, y: evento.clientY, id: evento.pointerId, alvo: null, iniciado: false });
  });
  lista.addEventListener("pointermove", (evento) => {
    if (!arrasto.li || evento.pointerId !== arrasto.id) return;
    if (!arrasto.iniciado) {
      if (Math.abs(evento.clientY - arrasto.y) < ARRASTO_MINIMO_PX) return;
      arrasto.iniciado = true;
      estado.arrastandoDe = Number(arrasto.li.dataset.posicao);
      estado.arrastando = Number(arrasto.li.dataset.musica);
      arrasto.li.classList.add("arrastando");
      try {
        lista.setPointerCapture(evento.pointerId);
      } catch (erro) {
        // A pointer the engine no longer tracks: the drag goes on without the capture.
      }
    }
    const alvo = linhaSob(evento.clientY);
    if (alvo !== arrasto.alvo) {
      if (arrasto.alvo) arrasto.alvo.classList.remove("alvo");
      if (alvo) alvo.classList.add("alvo");
      arrasto.alvo = alvo;
    }
  });
  const soltar = (evento) => {
    if (!arrasto.li || evento.pointerId !== arrasto.id) return;
    const { li, alvo, iniciado } = arrasto;
    arrasto.li = null;
    if (lista.hasPointerCapture(evento.pointerId)) lista.releasePointerCapture(evento.pointerId);
    li.classList.remove("arrastando");
    if (alvo) alvo.classList.remove("alvo");
    const de = estado.arrastandoDe;
    const song = estado.arrastando;
    estado.arrastandoDe = null;
    estado.arrastando = null;
    if (!iniciado) return;
    // The click that ends a drag opens nothing; the engine may send it a task later.
    arrasto.suprimirClique = true;
    if (!alvo) return;
    const to = Number(alvo.dataset.posicao);
    if (to === de) return;
    invocar("move_in_playlist", { song, to })
      .then(montarBiblioteca)
      .catch(avisarErro);
  };
  lista.addEventListener("pointerup", soltar);
  lista.addEventListener("pointercancel", soltar);
}

function ligarLista() {
  // One listener for every row.
  $("musicas").addEventListener("click", (evento) => {
    if (arrasto.suprimirClique) {
      arrasto.suprimirClique = false;
      return;
    }
    const botao = evento.target instanceof Element ? evento.target.closest("button") : null;
    if (!botao) return;
    const li = botao.closest("li");
    if (!li) return;
    const id = Number(li.dataset.musica);
    const linha = estado.linhas.get(id);
    if (!linha) return;
    if (botao.classList.contains("linha")) abrir(linha.item);
    else if (botao.classList.contains("acao")) separar(id);
    else if (botao.classList.contains("renomear")) abrirRenomear(id);
    else if (botao.classList.contains("remover")) removerMusica(id);
  });
  ligarArrasto();
  ligarCaixas();
  ligarMenuDaLista();
  ligarFila();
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
    // A song still loading is let go of too, or its late answer would play it.
    if (estado.atual || estado.aberta) await largarMusica();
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
  mostrarGrupoPrincipal();
}

function mostrarGrupoPrincipal() {
  for (const botao of $("acoes-salvas").querySelectorAll(".armado")) desarmar(botao);
  $("acoes-principais").hidden = false;
  $("acoes-salvas").hidden = true;
}

// Saved lists, in the popup in place of the main group.
async function mostrarSalvas() {
  let salvas;
  try {
    salvas = await invocar("saved_playlists");
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  // A popup closed while the answer was on its way stays closed, on its main group.
  if ($("acoes-lista").hidden) return;
  const grupo = $("acoes-salvas");
  for (const botao of grupo.querySelectorAll(".armado")) desarmar(botao);
  const itens = [];
  if (!Array.isArray(salvas) || salvas.length === 0) {
    itens.push(elemento("p", "sem-salvas", t("playlist.no_saved")));
  } else {
    for (const [id, nome] of salvas) {
      const linha = elemento("div", "lista-salva");
      const abrirSalva = elemento("button", "abrir-salva", nome);
      abrirSalva.type = "button";
      abrirSalva.setAttribute("role", "menuitem");
      abrirSalva.dataset.lista = String(id);
      const apagar = elemento("button", "apagar-lista");
      apagar.type = "button";
      apagar.dataset.lista = String(id);
      apagar.dataset.nome = String(nome);
      apagar.title = t("playlist.delete", { name: nome });
      apagar.setAttribute("aria-label", t("playlist.delete", { name: nome }));
      apagar.append(icone([{ d: "M6.3 4.9L12 10.6l5.7-5.7 1.4 1.4-5.7 5.7 5.7 5.7-1.4 1.4-5.7-5.7-5.7 5.7-1.4-1.4 5.7-5.7-5.7-5.7z" }]));
      linha.append(abrirSalva, apagar);
      itens.push(linha);
    }
  }
  const voltar = elemento("button", "voltar", "\u25C2 " + t("playlist.back"));
  voltar.type = "button";
  voltar.setAttribute("role", "menuitem");
  itens.push(voltar);
  grupo.replaceChildren(...itens);
  $("acoes-principais").hidden = true;
  grupo.hidden = false;
}

async function abrirSalva(id) {
  try {
    await invocar("open_saved_playlist", { id });
    await montarBiblioteca();
  } catch (erro) {
    avisarErro(erro);
  }
}

function cliqueApagar(botao) {
  const id = Number(botao.dataset.lista);
  const nome = botao.dataset.nome;
  if (!armado(botao)) {
    // The icon gives way to the armed text, and comes back when it disarms.
    const icones = [...botao.childNodes];
    armar(botao, {
      texto: t("playlist.delete_arm"),
      titulo: t("playlist.delete_confirm", { name: nome }),
      aoDesarmar: () => botao.replaceChildren(...icones),
    });
    return;
  }
  desarmar(botao);
  apagarSalva(id, nome);
}

async function apagarSalva(id, nome) {
  try {
    await invocar("delete_playlist", { id });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  avisar(t("playlist.deleted", { name: nome }));
  if (!$("acoes-lista").hidden) await mostrarSalvas();
  await montarBiblioteca();
}

function ligarMenuDaLista() {
  const menu = $("menu-lista");
  const acoes = $("acoes-lista");
  menu.addEventListener("click", () => (acoes.hidden ? abrirMenu() : fecharMenu()));
  acoes.addEventListener("click", (evento) => {
    const item = evento.target instanceof Element ? evento.target.closest("button") : null;
    if (!item) return;
    if (item.classList.contains("abrir-salva")) abrirSalva(Number(item.dataset.lista));
    else if (item.classList.contains("apagar-lista")) return cliqueApagar(item);
    else if (item.classList.contains("voltar")) return mostrarGrupoPrincipal();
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
  $("abrir-lista").addEventListener("click", mostrarSalvas);
  $("salvar-playlist").addEventListener("click", abrirNomear);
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
