// The page's one way to the back end: every command it sends, each with the arguments it takes
// (the keys in the order the back end reads them, and their types), over the bridge the window
// gives the page (`invoke` and `listen` on window.sonterra). Call sites read like the command
// table: `comando.load_song({ id, pedido })` after `import * as comando from "./comandos.js"`.
// Arguments that do not fit the command's shape are refused here, before anything is sent.
// A test holds this list against the program's own command table.

import { novidade } from "./novidades.js";

// Argument types, as the back end reads them; a type ending in "?" names an argument that may
// be left out.
const TIPOS = {
  integer: (v) => Number.isInteger(v),
  "non-negative": (v) => Number.isInteger(v) && v >= 0,
  number32: (v) => typeof v === "number",
  number64: (v) => typeof v === "number",
  boolean: (v) => typeof v === "boolean",
  string: (v) => typeof v === "string",
  "string-or-null": (v) => v === null || typeof v === "string",
  "list-of-strings": (v) => Array.isArray(v) && v.every((s) => typeof s === "string"),
};

const temChave = (objeto, chave) => Object.prototype.hasOwnProperty.call(objeto, chave);
const opcional = (tipo) => tipo.endsWith("?");
const tipoDe = (tipo) => (opcional(tipo) ? tipo.slice(0, -1) : tipo);

// Every answer but the frame loop's own player_state is news for the frame loop, counted before
// the caller sees it.
function invocar(nome, argumentos) {
  const ponte = window.sonterra;
  if (!ponte || typeof ponte.invoke !== "function") {
    return Promise.reject(new Error("no command bridge"));
  }
  const resposta = ponte.invoke(nome, argumentos);
  return nome === "player_state" ? resposta : resposta.finally(novidade);
}

// Why the arguments do not fit the shape, or null when they do.
export function desencontro(forma, argumentos) {
  if (argumentos === null || typeof argumentos !== "object" || Array.isArray(argumentos)) {
    return "the arguments must be an object";
  }
  const chaves = Object.keys(forma);
  const dadas = Object.keys(argumentos);
  const sobra = dadas.find((chave) => !temChave(forma, chave));
  if (sobra !== undefined) return "no argument " + sobra;
  for (const chave of chaves) {
    if (!temChave(argumentos, chave)) {
      if (opcional(forma[chave])) continue;
      return "missing " + chave;
    }
    const tipo = tipoDe(forma[chave]);
    if (!TIPOS[tipo](argumentos[chave])) return chave + " must be " + tipo;
  }
  return null;
}

// A command of the back end: called with its argument object (nothing when it takes none), it
// answers a promise of the result, rejected with the error text.
function declarar(nome, forma = {}) {
  for (const tipo of Object.values(forma)) {
    if (!temChave(TIPOS, tipoDe(tipo))) throw new Error(nome + ": no argument type " + tipo);
  }
  const enviar = (argumentos = {}) => {
    const motivo = desencontro(forma, argumentos);
    if (motivo) return Promise.reject(new Error(nome + ": " + motivo));
    return invocar(nome, argumentos);
  };
  return Object.assign(enviar, { nome, forma: Object.freeze({ ...forma }) });
}

// ---- the open list and the saved lists

export const playlist = declarar("playlist");
export const clear_playlist = declarar("clear_playlist");
export const close_playlist = declarar("close_playlist");
export const move_in_playlist = declarar("move_in_playlist", { song: "integer", to: "integer" });
export const remove_from_playlist = declarar("remove_from_playlist", { song: "integer" });
export const rename_song = declarar("rename_song", {
  id: "integer",
  artist: "string-or-null",
  title: "string",
});
export const save_playlist = declarar("save_playlist", { name: "string" });
export const saved_playlists = declarar("saved_playlists");
export const delete_playlist = declarar("delete_playlist", { id: "integer" });
export const open_saved_playlist = declarar("open_saved_playlist", { id: "integer" });
export const pick_playlist_save = declarar("pick_playlist_save");
export const export_playlist = declarar("export_playlist", { path: "string" });

// ---- adding songs

export const pick_folder = declarar("pick_folder");
export const pick_files = declarar("pick_files");
export const open_folder = declarar("open_folder", { folder: "string" });
export const add_to_playlist = declarar("add_to_playlist", { paths: "list-of-strings" });
export const pick_playlist_file = declarar("pick_playlist_file");
export const import_playlist = declarar("import_playlist", { path: "string" });

// ---- lyrics

export const lyrics_url = declarar("lyrics_url");
export const set_lyrics_url = declarar("set_lyrics_url", { url: "string" });
export const open_lyrics_search = declarar("open_lyrics_search", { id: "integer" });
export const song_lyrics = declarar("song_lyrics", { id: "integer" });
export const save_lyrics = declarar("save_lyrics", { id: "integer", text: "string" });

// ---- loading and the transport

// `continuar`: the song loaded now goes on from the moment it is heard (switched to its stems).
export const load_song = declarar("load_song", {
  id: "integer",
  pedido: "non-negative",
  continuar: "boolean?",
});
export const play = declarar("play");
export const pause = declarar("pause");
export const resume = declarar("resume");
export const close_song = declarar("close_song");
export const back_to_zero = declarar("back_to_zero");
export const seek = declarar("seek", { frame: "non-negative" });
export const set_speed = declarar("set_speed", { speed: "number32" });
export const cancel_count_in = declarar("cancel_count_in");
export const mark_loop_a = declarar("mark_loop_a");
export const mark_loop_b = declarar("mark_loop_b");
export const clear_loop = declarar("clear_loop");

// ---- the mix and the versions

export const set_gain = declarar("set_gain", { instrument: "string", gain: "number32" });
export const set_muted = declarar("set_muted", { instrument: "string", muted: "boolean" });
export const set_solo = declarar("set_solo", { instrument: "string", soloed: "boolean" });
export const apply_version = declarar("apply_version", {
  version: "string",
  instrument: "string-or-null",
});
export const faders = declarar("faders");
export const set_metronome_on = declarar("set_metronome_on", { on: "boolean" });
export const set_metronome_gain = declarar("set_metronome_gain", { gain: "number32" });
export const set_pinned_version = declarar("set_pinned_version", {
  version: "string",
  instrument: "string-or-null",
});
export const save_mix = declarar("save_mix");

// ---- the player's state and the output settings

export const player_state = declarar("player_state");
export const set_count_in_bars = declarar("set_count_in_bars", { bars: "non-negative" });
export const set_master_gain = declarar("set_master_gain", { gain: "number32" });
export const set_normalize = declarar("set_normalize", { on: "boolean" });
export const set_count_in_armed = declarar("set_count_in_armed", { on: "boolean" });
export const set_volume = declarar("set_volume", { position: "number32" });
export const set_balance = declarar("set_balance", { position: "number32" });

// ---- the next song, repeat, shuffle and player mode

export const next_song = declarar("next_song", { from: "integer", forward: "boolean" });
export const set_repeat_mode = declarar("set_repeat_mode", { mode: "string" });
export const set_shuffle = declarar("set_shuffle", { on: "boolean" });
export const set_player_mode = declarar("set_player_mode", { on: "boolean" });

// ---- separation and disk space

export const enqueue_separation = declarar("enqueue_separation", { id: "integer" });
export const enqueue_all_missing = declarar("enqueue_all_missing");
export const cancel_separation = declarar("cancel_separation");
export const separation_status = declarar("separation_status");
export const settings_overview = declarar("settings_overview");
export const delete_song_instruments = declarar("delete_song_instruments", { id: "integer" });

// ---- tempo

export const detect_tempo = declarar("detect_tempo", { id: "integer" });
export const tempo_info = declarar("tempo_info", { id: "integer" });
export const set_tempo = declarar("set_tempo", {
  id: "integer",
  bpm: "number64",
  firstBeat: "number64",
});
export const preview_tempo = declarar("preview_tempo", { bpm: "number64", firstBeat: "number64" });
export const clear_manual_tempo = declarar("clear_manual_tempo", { id: "integer" });

// ---- language, the window, the update notice and the panels

export const start_locale = declarar("start_locale", { preferences: "list-of-strings" });
export const set_locale = declarar("set_locale", {
  locale: "string",
  preferences: "list-of-strings",
});
export const strings = declarar("strings");
export const interface_pronta = declarar("interface_pronta");
export const versao_nova = declarar("versao_nova");
export const set_update_notice = declarar("set_update_notice", { on: "boolean" });
export const abrir_download = declarar("abrir_download");
export const mixer_open = declarar("mixer_open");
export const set_mixer_open = declarar("set_mixer_open", { open: "boolean" });
export const versions_open = declarar("versions_open");
export const set_versions_open = declarar("set_versions_open", { open: "boolean" });
export const attach_window = declarar("attach_window");

// ---- events

// The four events the back end pushes: a media key ("next" or "previous"), files hovering the
// window (a boolean), a drop being added (a boolean) and its outcome ({added, duplicates}).
export const EVENTOS = ["tecla-midia", "arrastando", "soltando", "soltou"];

// Subscribes `tratador` to a named event; a promise of a function that stops listening.
export function ouvir(evento, tratador) {
  if (!EVENTOS.includes(evento)) return Promise.reject(new Error("no event " + evento));
  const ponte = window.sonterra;
  if (!ponte || typeof ponte.listen !== "function") {
    return Promise.reject(new Error("no command bridge"));
  }
  return ponte.listen(evento, (...dados) => {
    novidade();
    return tratador(...dados);
  });
}
