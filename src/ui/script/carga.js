// The song on screen, from the click that opens it to the moment it is forgotten: opening
// (`abrir`), moving to the next or previous song (`pular`), forgetting it on screen
// (`descarregarTela`), letting go of it, and taking over a song the back end kept loaded across
// a reload. It owns `estado.atual`, `estado.aberta`, `estado.carga`, `estado.carregando` and
// `estado.atualSeparada`; the transport controls are enabled only through `habilitar`.
// The views derived from the song (the mixer's rows, the switch offer, the tempo panel) follow
// it through `musicaNaTela`, so that this module imports none of them.

import { avisar, avisarErro } from "./avisos.js";
import * as comando from "./comandos.js";
import { reiniciarCorte } from "./corte.js";
import { $, definir } from "./dom.js";
import { SEM_ORIGINAL, SUPERADA, codigoDe } from "./erros.js";
import { estado } from "./estado.js";
import { encherLetra, esvaziarPainelDaLetra, fecharLetra } from "./letra.js";
import { marcarAtual } from "./linhas.js";
import { zerarAB } from "./loop.js";
import { escreverIdentificacao } from "./mostrador.js";
import { limparNivel } from "./nivel.js";
import { esquecerOnda, limparOnda, redesenharOnda } from "./onda.js";
import {
  completarProgresso,
  esquecerProgresso,
  iniciarProgresso,
  largarProgresso,
} from "./progresso.js";
import { t } from "./textos.js";

// What happens to the song on screen, announced to whoever subscribes: "abrindo" when a load
// starts, "carregada" when one ends with its song loaded, "descarregada" when the song on screen
// is forgotten. Each is sent once its writes to the state record are done.
export const musicaNaTela = new EventTarget();
const anunciar = (nome) => musicaNaTela.dispatchEvent(new Event(nome));

const CONTROLES_DE_TRANSPORTE = [
  "tocar",
  "zero",
  "barra",
  "velocidade",
  "velocidade-valor",
  "loop-ab",
  "anterior",
  "proxima",
];

// `habilitar`: the transport controls, on or off. The count-in button is enabled by its own
// painting.
export function habilitar(ligado) {
  for (const id of CONTROLES_DE_TRANSPORTE) definir($(id), "disabled", !ligado);
}

// ---- opening a song

// `abrir`: opens a song, a list item or any record with an id; plays it afterwards unless
// `tocar` is false. `automatico` marks a run that moves on by itself past songs whose original
// is missing, `pulados` counting those already skipped. `pelaPagina` marks an opening the page
// made on its own (an automatic run is one). `continuar` opens the loaded song again (from its
// stems), going on from the moment it is heard, playing if it plays, and never plays it itself.
// Resolves, once the load is over, to the number of the request it started.
export async function abrir(
  registro,
  {
    tocar = true,
    automatico = false,
    pulados = 0,
    pelaPagina = automatico,
    continuar = false,
  } = {},
) {
  const item = estado.musicas.find((m) => m.id === registro.id) || registro;
  const pedido = estado.carga.novo();
  limparNivel();
  estado.aberta = item;
  anunciar("abrindo");
  largarProgresso();
  // A notice tells the outcome of what the user did, or a song skipped on the way here: it
  // goes with the user's next action, not with the page's own next step.
  if (!pelaPagina) avisar("");
  escreverIdentificacao(item.title, item.artist);
  encherLetra(item, pedido);
  marcarAtual(item.id);
  estado.carregando = true;
  habilitar(false);
  iniciarProgresso(item.id);

  let info;
  try {
    info = await comando.load_song(
      continuar ? { id: item.id, pedido, continuar } : { id: item.id, pedido },
    );
  } catch (erro) {
    falhaDeCarga(erro, item, pedido, automatico, pulados);
    return pedido;
  }
  if (!estado.carga.vale(pedido)) return pedido;
  estado.atual = info;
  estado.atualSeparada = typeof item.separated === "boolean" ? item.separated : null;
  redesenharOnda();
  reiniciarCorte();
  estado.carregando = false;
  completarProgresso();
  habilitar(true);
  anunciar("carregada");
  if (tocar && !continuar) {
    try {
      await comando.play();
    } catch (erro) {
      avisarErro(erro);
    }
  }
  return pedido;
}

function falhaDeCarga(erro, item, pedido, automatico, pulados) {
  const codigo = codigoDe(erro);
  if (!estado.carga.vale(pedido) || codigo === SUPERADA) return;
  estado.carregando = false;
  completarProgresso();
  descarregarTela();
  if (codigo !== SEM_ORIGINAL) {
    avisarErro(erro);
    return;
  }
  if (automatico) {
    avisar(t("player.skipped_missing", { title: item.title || "" }));
    pular(true, { automatico: true, pulados: pulados + 1, origem: item.id });
    return;
  }
  // The mixer is not offered from the mixer itself, where a song without usable stems fails too.
  const noMixer = !!estado.ultimoEstado && estado.ultimoEstado.player_mode === false;
  const acao =
    item.separated && !noMixer
      ? {
          rotulo: t("player.switch_to_mixer"),
          razao: t("player.switch_to_mixer_why"),
          fazer: async () => {
            try {
              await comando.set_player_mode({ on: false });
            } catch (falha) {
              avisarErro(falha);
              return;
            }
            abrir(item);
          },
        }
      : null;
  avisar(t("player.original_missing"), t("player.original_missing_why"), acao);
}

// ---- next and previous

// `pular`: the next song of the list (or the previous one), from `origem` or the loaded song.
export async function pular(frente, { automatico = false, pulados = 0, origem } = {}) {
  const de = origem !== undefined ? origem : estado.atual ? estado.atual.id : null;
  if (de === null || de === undefined) return;
  // A list where no song can be played ends the run.
  if (pulados >= estado.musicas.length) return;
  let id;
  try {
    id = await comando.next_song({ from: de, forward: !!frente });
  } catch (erro) {
    avisarErro(erro);
    return;
  }
  if (id === null || id === undefined) return;
  const item = estado.musicas.find((m) => m.id === id) || { id };
  abrir(item, { automatico, pulados });
}

// ---- forgetting the song

// `descarregarTela`: forgets the loaded song on screen, after a failure or when it is taken
// away.
export function descarregarTela() {
  estado.atual = null;
  estado.aberta = null;
  zerarAB();
  fecharLetra();
  esvaziarPainelDaLetra();
  estado.atualSeparada = null;
  anunciar("descarregada");
  esquecerOnda();
  avisar("");
  habilitar(false);
  escreverIdentificacao("", "");
  definir($("barra"), "value", "0");
  limparOnda();
  limparNivel();
}

// Answers of loads still on their way will not count.
export function abandonarCarga() {
  estado.carga.esquecer();
}

// The song on screen, loaded or being opened, taken away: the answer of a load still in flight
// is dropped, and the back end lets go of it too.
export function largarMusica() {
  estado.carga.esquecer();
  estado.carregando = false;
  esquecerProgresso();
  descarregarTela();
  return comando.close_song();
}

// The loaded song renamed: its record and the display follow.
export function renomearAtual(id, title, artist) {
  if (!estado.atual || estado.atual.id !== id) return;
  estado.atual.title = title;
  estado.atual.artist = artist;
  escreverIdentificacao(title, artist);
}

// ---- a page reloaded while the back end kept its song

// Shows the song the back end kept loaded instead of loading another: its SongInfo, or null.
export async function reatar() {
  let info = null;
  try {
    info = await comando.attach_window();
  } catch {
    info = null;
  }
  if (!info) return null;
  estado.atual = info;
  estado.aberta = info;
  escreverIdentificacao(info.title, info.artist);
  // The lyrics of the song kept, as for a song opened: a load started meanwhile makes the
  // answer old.
  encherLetra(info, estado.carga.numero);
  redesenharOnda();
  habilitar(true);
  return info;
}

// Once the list is built: whether the re-attached song has its stems, from its list item.
export function lerSeparadaDaLista(info) {
  const item = estado.musicas.find((m) => m.id === info.id);
  estado.atualSeparada = item ? !!item.separated : null;
}
