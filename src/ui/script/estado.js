// The page's one state record. The back end owns everything real (library, mixer, transport);
// this holds only what the page needs to draw it and to tell late answers from current ones.
// Each field has one writer, the module named at the end of its line; every other module only
// reads it (a unit test holds the modules to that). The words are explained in GLOSSARY.md.

import { novidade } from "./novidades.js";
import { Pedidos } from "./pedidos.js";

const registro = {
  // The catalogue returned by `strings`: key -> text.
  textos: {}, // textos.js
  // The language tag returned by `start_locale`.
  idioma: "", // textos.js
  // The items of the open list, in the list's order, never re-sorted.
  musicas: [], // lista.js
  // The open list as last returned by `playlist`.
  playlist: null, // lista.js
  // Whether the open list is a saved one.
  listaSalva: false, // lista.js
  // The song whose name is being corrected; null when none.
  renomeando: null, // renomear.js
  // The loaded song's SongInfo; null when nothing is loaded.
  atual: null, // carga.js
  // The song the user asked to open, known from the click on (the lyrics use it before the
  // load ends).
  aberta: null, // carga.js
  // The load requests: `carga.numero` is the newest one's number, grown by one per request;
  // other modules only ask `carga.vale(n)` of an answer.
  carga: new Pedidos(), // carga.js
  // Whether the loaded song had its stems when it was loaded; null when nothing is loaded.
  atualSeparada: null, // carga.js
  // The last `player_state` read.
  ultimoEstado: null, // quadro.js
  // The level history, one peak per animation frame while playing.
  nivel: [], // nivel.js
  // The clipping watch: samples seen, samples in the current window, the window's start, the
  // time of the last new clipping, whether the notice shows.
  corte: { vistos: 0, janela: 0, inicio: -Infinity, ultimo: -Infinity, mostrando: false }, // corte.js
  // The instrument keys moving together.
  vinculados: new Set(), // mixer.js
  // Whether the lyrics panel scrolls with the song; not stored, false at each start.
  seguirLetra: false, // letra.js
  // The lyrics autoscroll: fractional scroll position, the song's position at the last frame
  // (null: start from where the text is), the last scroll value the page wrote.
  rolagem: { acum: 0, pos: null, escrito: -1 }, // letra.js
  // The song whose switch offer was accepted or dismissed.
  ofertaTratada: null, // oferta.js
  // A control under the user's pointer or keys, which polled values must not overwrite: the
  // position bar, speed, the metronome's level, volume or balance.
  arrastandoBarra: false, // barra.js
  arrastandoVelocidade: false, // velocidade.js
  arrastandoMetronomo: false, // metronomo.js
  arrastandoSaida: false, // saida.js
  // The balance is dragged with the pointer, for its centre snap.
  balancoNoDedo: false, // saida.js
  // Playing, as last polled.
  tocando: false, // quadro.js
  // A load in progress.
  carregando: false, // carga.js
  // A tempo measurement in progress.
  medindo: false, // andamento.js
  // A count-in running, as last polled.
  contando: false, // quadro.js
  // The loading bar of the clicked row ({el, timers}), the largest fraction shown in this
  // load, the song loading.
  barra: null, // progresso.js
  barraFracao: 0, // progresso.js
  musicaCarregando: null, // progresso.js
  // The playing song waits, silent, for its decoding to reach where it plays.
  esperando: false, // progresso.js
  // A/B marking: 0 nothing marked, 1 A marked.
  faseAB: 0, // loop.js
  // The frame loop has already reported its current failure.
  quadroFalhou: false, // quadro.js
  // Which (inert, player mode) pair the panels have applied; null: none yet.
  inerciaAplicada: null, // paineis.js
  // Whether the list was empty at its previous build; true before the first.
  listaVazia: true, // lista.js
  // The open tab of Settings: "app" or "espaco".
  abaAjustes: "app", // ajustes.js
  // The song for which the "no mixer" notice was already shown.
  avisouSemMixer: null, // mixer.js
  // The last drawn waveform column and peaks; -1 and null force a full redraw.
  ondaColuna: -1, // onda.js
  ondaPicos: null, // onda.js
  // The list rows by song id, to repaint marks without rebuilding.
  linhas: new Map(), // linhas.js
  // The song separating at the last poll, and the last queue status.
  separando: null, // fila.js
  ultimaFila: null, // fila.js
  // The batch button's disarm timer while it is armed.
  loteArmado: null, // lote.js
  // The row position and the song id being dragged.
  arrastandoDe: null, // reordenar.js
  arrastando: null, // reordenar.js
  // The last `playlist_generation` seen.
  geracaoPlaylist: null, // quadro.js
};

// Every write to a field counts as news for the frame loop (novidades.js). A change inside a
// field's own object (an array, a map) does not count by itself; such changes come with a
// gesture or an answer, which count.
export const estado = new Proxy(registro, {
  set(alvo, campo, valor) {
    alvo[campo] = valor;
    novidade();
    return true;
  },
});
