// The back end's error codes as the page knows them: one list, compared as whole codes. Most
// codes stand for a catalogue text; two are handled where they arise instead.

// Code -> the catalogue key of the text the page shows for it.
export const ERROS = {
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
  "name-taken": "error.name_taken",
  "separation-failed": "error.separation_failed",
  "no-engine": "error.no_engine",
  "load-failed": "error.load_failed",
};

// Codes the user answers by choosing again (another name, a title): the log holds nothing
// more about them, so their notices do not point there.
export const DO_USUARIO = ["name-taken", "needs-a-name"];

// A load that a newer one overtook: its answer is dropped without a word.
export const SUPERADA = "superseded";
// A song whose original file is gone, in player mode: it has a notice of its own.
export const SEM_ORIGINAL = "original-missing";

// Every code a command can answer with.
export const CODIGOS = [...Object.keys(ERROS), SUPERADA, SEM_ORIGINAL];

// The text of a failure: an error's message, or the value itself as text.
export function textoCru(erro) {
  if (erro !== null && typeof erro === "object" && "message" in erro) return String(erro.message);
  return String(erro);
}

// The code a failure carries, or null when its text is none of the codes.
export function codigoDe(erro) {
  const texto = textoCru(erro);
  return CODIGOS.includes(texto) ? texto : null;
}
