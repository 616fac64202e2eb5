// Correcting a song's name: the pencil of a row opens the box `renomear-musica` for that song;
// OK or Enter saves, the "×" or Escape closes it. It owns `estado.renomeando`.

import { avisar, avisarErro } from "./avisos.js";
import { empilharCamada, desempilharCamada } from "./camadas.js";
import { renomearAtual } from "./carga.js";
import * as comando from "./comandos.js";
import { $, aoEnter } from "./dom.js";
import { estado } from "./estado.js";
import { aoBotaoDaLinha } from "./linhas.js";
import { montarBiblioteca } from "./lista.js";
import { t } from "./textos.js";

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

// An empty title does nothing (the box stays); an empty artist is none.
async function salvarRenome() {
  const id = estado.renomeando;
  if (id === null) return;
  const title = $("renome-titulo").value.trim();
  if (!title) return;
  const artista = $("renome-artista").value.trim();
  const artist = artista ? artista : null;
  try {
    await comando.rename_song({ id, artist, title });
  } catch (erro) {
    avisarErro(erro);
    $("renome-titulo").select();
    return;
  }
  fecharRenomear();
  await montarBiblioteca();
  renomearAtual(id, title, artist);
  avisar(t("playlist.renamed", { name: title }));
}

export function ligarRenomear() {
  aoEnter($("renome-artista"), salvarRenome);
  aoEnter($("renome-titulo"), salvarRenome);
  $("renome-ok").addEventListener("click", salvarRenome);
  $("renome-cancela").addEventListener("click", fecharRenomear);
  aoBotaoDaLinha("renomear", abrirRenomear);
}
