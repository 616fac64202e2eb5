// The open list, rebuilt from the back end (`montarBiblioteca`) after every change, whoever made
// it: the list's name on the menu button, the rows, the empty-list invitation, the automatic
// opening of a first song and the notice of names a command line gave that opened nothing.
// Also removing a song, the clicks that open a row's song, and the drop events.
// It owns `estado.musicas`, `estado.playlist`, `estado.listaSalva` and `estado.listaVazia`.

import { avisar, avisarErro } from "./avisos.js";
import { abandonarCarga, abrir, largarMusica } from "./carga.js";
import * as comando from "./comandos.js";
import { podeTocar } from "./consultas.js";
import { $, definir, elemento } from "./dom.js";
import { estado } from "./estado.js";
import { aoBotaoDaLinha, refazerLinhas } from "./linhas.js";
import { Pedidos } from "./pedidos.js";
import { t, tn } from "./textos.js";

// Rebuilds overlap (a change seen by the frame loop, the user's own action); only the newest
// answer is drawn.
const leituras = new Pedidos();

// The list's name on the menu button, and whether it is marked as unsaved (a "*" follows the
// name): a saved list's own name; "playlist.new" for an empty unsaved one; else the name the
// back end gives it after what filled it (a folder, a list, files handed over), or
// "playlist.untitled" when it has none, marked. The last folder opened is not the list's name:
// files from outside or an imported list may have filled it since.
export function nomeDaLista(lista) {
  if (lista.saved) return { nome: lista.name || "", marcada: false };
  if (!lista.items.length) return { nome: t("playlist.new"), marcada: false };
  return { nome: lista.name || t("playlist.untitled"), marcada: true };
}

// The name, the star of an unsaved list and " ▾" on the menu button. A name too long for the
// button is cut with an ellipsis before the star and the triangle, which always show.
function escreverNomeNoMenu({ nome, marcada }) {
  const menu = $("menu-lista");
  if (!menu.querySelector(".sufixo")) {
    menu.replaceChildren(elemento("span", "nome"), elemento("span", "sufixo"));
  }
  const [parteDoNome, sufixo] = menu.children;
  definir(parteDoNome, "textContent", nome);
  definir(sufixo, "textContent", (marcada ? "*" : "") + " ▾");
  definir(menu, "title", t("playlist.actions") + (marcada ? " · " + t("playlist.unsaved") : ""));
}

export async function montarBiblioteca() {
  let numero = 0;
  let lida;
  try {
    lida = await leituras.pedir((n) => {
      numero = n;
      return comando.playlist();
    });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  if (!lida) return;
  const lista = lida.valor;
  estado.playlist = lista;
  estado.musicas = Array.isArray(lista.items) ? lista.items : [];
  $("contagem").textContent = String(estado.musicas.length);

  escreverNomeNoMenu(nomeDaLista(lista));
  estado.listaSalva = !!lista.saved;

  refazerLinhas(() => leituras.vale(numero));
  const vazia = estado.musicas.length === 0;
  $("musicas").hidden = vazia;
  $("lista-vazia").hidden = !vazia;

  const estavaVazia = estado.listaVazia;
  estado.listaVazia = vazia;

  avisarNaoAbertos(lista.not_opened);

  // The back end asks for this when the system handed files to the program, naming the first
  // of them, which may stand anywhere in the list.
  if (lista.autoplay && !vazia) {
    const pedida = estado.musicas.find((m) => m.id === lista.autoplay_song);
    abrir(pedida || estado.musicas[0], { pelaPagina: true });
    return;
  }
  if (estavaVazia && !estado.atual && !estado.aberta) {
    const primeira = estado.musicas.find(podeTocar);
    if (primeira) abrir(primeira, { tocar: false, pelaPagina: true });
  }
}

// Names the command line gave (at start, or to the running program) that opened nothing: the
// back end tells each of them once.
function avisarNaoAbertos(nomes) {
  if (!Array.isArray(nomes) || !nomes.length) return;
  avisar(t("playlist.not_opened", { names: nomes.join(", ") }), t("playlist.not_opened_why"));
}

async function removerMusica(id) {
  const naTela =
    (estado.atual && estado.atual.id === id) || (estado.aberta && estado.aberta.id === id);
  // The load's answer must not get through while the removal is on its way.
  if (naTela) abandonarCarga();
  let resultado = null;
  let falha = null;
  try {
    resultado = await comando.remove_from_playlist({ song: id });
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

// `relatarDuplicadas`: after adding songs and after a drop.
export function relatarDuplicadas(resultado) {
  if (resultado && resultado.duplicates > 0) {
    avisar(tn("playlist.already_in", resultado.duplicates));
  }
}

// The row's own button opens its song; its "×" removes it.
export function ligarLista() {
  aoBotaoDaLinha("linha", (id, linha) => abrir(linha.item));
  aoBotaoDaLinha("remover", removerMusica);
}

// The drop events: highlight while files hover, a spinner while they are added.
export async function ouvirArrastes() {
  const app = $("app");
  const assinaturas = [
    ["arrastando", (sim) => app.classList.toggle("recebendo", !!sim)],
    ["soltando", (sim) => app.classList.toggle("recebendo-arquivos", !!sim)],
    ["soltou", relatarDuplicadas],
  ];
  for (const [evento, tratador] of assinaturas) {
    try {
      await comando.ouvir(evento, tratador);
    } catch (erro) {
      avisarErro(erro);
    }
  }
}
