// The page's start-up (`iniciar`), run once when the script loads. The window is created hidden
// and shows itself only when this ends, with any error of the start-up already on screen. This
// is the bundle's entry: every other module is reached from here through its imports.

import { abrirAjustes, lerMarcaDeReabrir, ligarAjustes } from "./ajustes.js";
import { ligarAjusteTempo } from "./andamento.js";
import { avisar, avisarErro, ligarAviso } from "./avisos.js";
import { lerSeparadaDaLista, pular, reatar } from "./carga.js";
import * as comando from "./comandos.js";
import { ligarDicas } from "./dica.js";
import { $ } from "./dom.js";
import { estado } from "./estado.js";
import { atualizarFila, ligarFila } from "./fila.js";
import { ligarLetra } from "./letra.js";
import { ligarLista, montarBiblioteca, ouvirArrastes } from "./lista.js";
import { ligarLugarDosAvisos } from "./lugar-dos-avisos.js";
import { ligarLote } from "./lote.js";
import { ligarMenuDaLista, ligarNomear, rotularLista } from "./menu-lista.js";
import { ligarMixer, montarFaders, recarregarFaders } from "./mixer.js";
import { prepararNivel } from "./nivel.js";
import { ligarOferta } from "./oferta.js";
import { prepararOnda } from "./onda.js";
import { carregarDobras } from "./paineis.js";
import { iniciarQuadros, lembrarGeracao } from "./quadro.js";
import { ligarRenomear } from "./renomear.js";
import { ligarReordenar } from "./reordenar.js";
import { ligarTeclado } from "./teclado.js";
import { carregarTextos, rotular, t } from "./textos.js";
import { ligarTransporte } from "./transporte.js";
import { pintarVelocidade } from "./velocidade.js";
import { montarVersoes } from "./versoes.js";

const VERSAO_APOS_MS = 30000;

// Every element the script looks up by id.
const IDS = [
  "app",
  "titulo",
  "artista",
  "posicao",
  "restante",
  "barra",
  "tocar",
  "zero",
  "oferta",
  "oferta-texto",
  "oferta-trocar",
  "oferta-ficar",
  "ajustes",
  "ajustes-caixa",
  "abrir-ajustes",
  "limpar-lista",
  "rotulo-versoes",
  "versoes-caixa",
  "anterior",
  "proxima",
  "contar",
  "loop-ab",
  "repetir",
  "aleatorio",
  "modo-mix",
  "nivel",
  "corte",
  "velocidade",
  "velocidade-valor",
  "tudo",
  "rotulo-velocidade",
  "faders",
  "rotulo-mixer",
  "dobra-mixer",
  "lista-versoes",
  "musicas",
  "lista-vazia",
  "contagem",
  "fila",
  "aviso",
  "separar-todas",
  "menu-lista",
  "acoes-lista",
  "acoes-principais",
  "acoes-salvas",
  "abrir-pasta",
  "adicionar-musica",
  "abrir-lista",
  "fechar-lista",
  "salvar-playlist",
  "importar-playlist",
  "exportar-playlist",
  "nomear-lista",
  "nome-lista",
  "nome-ok",
  "nome-cancela",
  "renomear-musica",
  "renome-artista",
  "renome-titulo",
  "renome-ok",
  "renome-cancela",
  "abrir-letra",
  "letra",
  "letra-musica",
  "letra-buscar",
  "letra-fechar",
  "letra-texto",
  "letra-dica",
  "letra-salvar",
  "letra-maior",
  "letra-painel-nome",
  "letra-painel-texto",
  "letra-seguir",
  "cancelar-fila",
  "onda",
  "volume",
  "balanco",
  "rotulo-volume",
  "rotulo-balanco",
];

function rotularFixos() {
  rotular("dobra-mixer", { texto: "mixer.instruments" });
  rotular("tudo", { texto: "mixer.reset", dica: "mixer.reset_hint" });
  rotular("rotulo-velocidade", { texto: "speed.label" });
  rotular("rotulo-volume", { texto: "output.volume_label" });
  rotular("rotulo-balanco", { texto: "output.balance_label" });
  rotular("velocidade-valor", { dica: "speed.reset", nome: t("speed.reset") });
  rotular("tocar", { dica: "transport.play", atalho: "⎵" });
  rotular("zero", {
    dica: "transport.back_to_zero",
    atalho: "Home",
    nome: t("transport.back_to_zero"),
  });
  rotular("loop-ab", { dica: "transport.loop_ab", atalho: "A" });
  rotular("contar", { dica: "countin.arm", atalho: "C" });
  rotular("proxima", { dica: "transport.next", atalho: "⇧→", nome: t("transport.next") });
  rotular("anterior", { dica: "transport.previous", atalho: "⇧←", nome: t("transport.previous") });
  rotular("nome-cancela", { nome: t("playlist.cancel_rename") });
  rotular("renome-cancela", { nome: t("playlist.cancel_rename") });
  rotular("letra-fechar", { nome: t("lyrics.close") });
  rotular("rotulo-versoes", { texto: "mixer.versions", dica: "version.none_pinned" });
  rotular("abrir-letra", { dica: "lyrics.open", nome: t("lyrics.open") });
  rotular("abrir-ajustes", { dica: "settings.open", nome: t("settings.open") });
  rotular("letra-seguir", { texto: "lyrics.follow", dica: "lyrics.follow_why" });
  $("letra-painel-texto").dataset.vazio = t("lyrics.empty_pane");
}

function nomearRegioes() {
  document.documentElement.lang = estado.idioma;
  const regioes = [
    [document.querySelector(".mostrador"), "region.display"],
    [$("barra"), "region.position"],
    [document.querySelector(".transporte"), "region.transport"],
    [$("versoes-caixa"), "region.versions"],
    [document.querySelector(".biblioteca"), "region.playlist"],
    [document.querySelector(".letra-painel"), "region.lyrics"],
  ];
  for (const [el, chave] of regioes) el.setAttribute("aria-label", t(chave));
}

// 30 s after start-up: a newer version is told in the notice bar.
async function verificarVersao() {
  let nova = null;
  try {
    nova = await comando.versao_nova();
  } catch {
    nova = null;
  }
  if (!nova) return;
  avisar(
    t("update.available", { version: nova.latest }),
    t("update.available_why", { current: nova.current }),
  );
}

async function iniciar() {
  try {
    const ausentes = IDS.filter((id) => !document.getElementById(id));
    if (ausentes.length) avisar("elementos ausentes na tela: " + ausentes.join(", "));

    await carregarTextos();

    rotularFixos();
    nomearRegioes();

    pintarVelocidade(100);
    montarVersoes();
    ligarMixer();
    ligarAjusteTempo();
    prepararNivel();
    prepararOnda();
    ligarTransporte();
    ligarTeclado();
    ligarLista();
    ligarReordenar();
    ligarNomear();
    ligarRenomear();
    ligarMenuDaLista();
    ligarFila();
    ligarLote();
    ligarOferta();
    ligarAjustes();
    ligarLetra();
    ligarDicas();
    ligarAviso();
    ligarLugarDosAvisos();

    await carregarDobras();
    try {
      await comando.ouvir("tecla-midia", (tecla) => {
        if (tecla === "next") pular(true);
        else if (tecla === "previous") pular(false);
      });
    } catch (erro) {
      avisarErro(erro);
    }
    await ouvirArrastes();

    rotularLista();

    // Before the list is built, so that its build does not load its first song over the one
    // already loaded.
    const reatada = await reatar();
    await montarFaders();
    await lembrarGeracao();
    await montarBiblioteca();
    if (reatada) {
      lerSeparadaDaLista(reatada);
      await recarregarFaders();
    }

    iniciarQuadros();
    atualizarFila();
    setTimeout(verificarVersao, VERSAO_APOS_MS);
    if (lerMarcaDeReabrir()) await abrirAjustes();
  } catch (erro) {
    avisarErro(erro);
  } finally {
    comando.interface_pronta().catch(() => {});
  }
}

iniciar();
