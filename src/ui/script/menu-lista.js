// The list menu (`menu-lista` toggles the popup `acoes-lista`): open a folder, add songs, open
// a saved list, save (the naming box `nomear-lista`), import, export, close and clear the list;
// the saved lists and their deletion; the empty-list invitation. The web view's own context
// menu is suppressed here for the whole page.

import { avisar, avisarErro } from "./avisos.js";
import { empilharCamada, desempilharCamada } from "./camadas.js";
import { largarMusica } from "./carga.js";
import * as comando from "./comandos.js";
import { armado, armar, desarmar, duasVezes } from "./confirmar.js";
import { $, aoEnter, elemento, emCampoDeTexto, icone } from "./dom.js";
import { estado } from "./estado.js";
import { montarBiblioteca, relatarDuplicadas } from "./lista.js";
import { t, tn } from "./textos.js";

// ---- naming the list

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
    await comando.save_playlist({ name });
  } catch (erro) {
    avisarErro(erro);
    $("nome-lista").select();
    return;
  }
  fecharNomear();
  await montarBiblioteca();
}

export function ligarNomear() {
  aoEnter($("nome-lista"), salvarNome);
  $("nome-ok").addEventListener("click", salvarNome);
  $("nome-cancela").addEventListener("click", fecharNomear);
}

// ---- the actions

// The menu's labels and the invitation, once the catalogue is there.
export function rotularLista() {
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

export async function abrirPasta() {
  try {
    const pasta = await comando.pick_folder();
    if (pasta === null || pasta === undefined) return;
    const achadas = await comando.open_folder({ folder: pasta });
    await montarBiblioteca();
    // Its outcome replaces what an earlier action reported.
    avisar(achadas === 0 ? t("library.empty") : "");
  } catch (erro) {
    avisarErro(erro);
  }
}

async function adicionarMusicas() {
  try {
    const caminhos = await comando.pick_files();
    if (!Array.isArray(caminhos) || caminhos.length === 0) return;
    const resultado = await comando.add_to_playlist({ paths: caminhos });
    await montarBiblioteca();
    relatarDuplicadas(resultado);
  } catch (erro) {
    avisarErro(erro);
  }
}

async function importarLista() {
  try {
    const caminho = await comando.pick_playlist_file();
    if (caminho === null || caminho === undefined) return;
    const lidas = await comando.import_playlist({ path: caminho });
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
    const caminho = await comando.pick_playlist_save();
    if (caminho === null || caminho === undefined) return;
    const escritas = await comando.export_playlist({ path: caminho });
    avisar(tn("playlist.exported", escritas, { path: caminho }));
  } catch (erro) {
    avisarErro(erro);
  }
}

async function fecharLista() {
  try {
    // A song still loading is let go of too, or its late answer would play it.
    if (estado.atual || estado.aberta) await largarMusica();
    await comando.close_playlist();
    await montarBiblioteca();
  } catch (erro) {
    avisarErro(erro);
  }
}

async function limparLista() {
  try {
    const removidas = await comando.clear_playlist();
    await montarBiblioteca();
    avisar(tn("playlist.cleared", removidas));
  } catch (erro) {
    avisarErro(erro);
  }
}

// ---- the popup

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
    salvas = await comando.saved_playlists();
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
      const item = elemento("button", "abrir-salva", nome);
      item.type = "button";
      item.setAttribute("role", "menuitem");
      item.dataset.lista = String(id);
      const apagar = elemento("button", "apagar-lista");
      apagar.type = "button";
      apagar.dataset.lista = String(id);
      apagar.dataset.nome = String(nome);
      apagar.title = t("playlist.delete", { name: nome });
      apagar.setAttribute("aria-label", t("playlist.delete", { name: nome }));
      apagar.append(
        icone([
          {
            d: "M6.3 4.9L12 10.6l5.7-5.7 1.4 1.4-5.7 5.7 5.7 5.7-1.4 1.4-5.7-5.7-5.7 5.7-1.4-1.4 5.7-5.7-5.7-5.7z",
          },
        ]),
      );
      linha.append(item, apagar);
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
    await comando.open_saved_playlist({ id });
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
    await comando.delete_playlist({ id });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  avisar(t("playlist.deleted", { name: nome }));
  if (!$("acoes-lista").hidden) await mostrarSalvas();
  await montarBiblioteca();
}

export function ligarMenuDaLista() {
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
    if (armado(item)) return;
    fecharMenu();
  });
  document.addEventListener("pointerdown", (evento) => {
    if (acoes.hidden || !(evento.target instanceof Node)) return;
    if (!acoes.contains(evento.target) && !menu.contains(evento.target)) fecharMenu();
  });

  // What replaces or closes an unsaved list of songs takes a second click; anything else acts
  // at once.
  const armarSePerde = (id, confirmacao, agir) => {
    const botao = $(id);
    botao.addEventListener("click", () => {
      const perde = !estado.listaSalva && estado.musicas.length > 0;
      if (!perde) {
        desarmar(botao);
        return agir();
      }
      return duasVezes(botao, () => ({ texto: t(confirmacao) }), agir);
    });
  };
  armarSePerde("abrir-pasta", "playlist.replace_confirm", abrirPasta);
  $("adicionar-musica").addEventListener("click", adicionarMusicas);
  $("abrir-lista").addEventListener("click", mostrarSalvas);
  $("salvar-playlist").addEventListener("click", abrirNomear);
  armarSePerde("importar-playlist", "playlist.replace_confirm", importarLista);
  $("exportar-playlist").addEventListener("click", exportarLista);
  armarSePerde("fechar-lista", "playlist.close_confirm", fecharLista);
  const limpar = $("limpar-lista");
  limpar.addEventListener("click", () =>
    duasVezes(
      limpar,
      () => ({ texto: t("playlist.clear_confirm") }),
      () => {
        fecharMenu();
        return limparLista();
      },
    ),
  );

  // The web view's own menu offers nothing the page wants (a reload would drop the screen).
  document.addEventListener("contextmenu", (evento) => {
    if (!emCampoDeTexto(evento.target)) evento.preventDefault();
  });
}
