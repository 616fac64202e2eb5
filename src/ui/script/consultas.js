// Questions about the state record that several features ask: they read it, write nothing, and
// import nothing but the catalogue and the instruments' names, so that any module may ask them.

import { estado } from "./estado.js";
import { APARENCIA, nomeDoInstrumento } from "./instrumentos.js";
import { t, temTexto } from "./textos.js";

// A list item that can play: it has its stems, or its original is not missing.
export const podeTocar = (item) => !!item.separated || !item.original_missing;

// Whether the library holds the loaded song's stems now: it was loaded with them, or its list
// item has said so since (a separation that finished while it played from its original).
export function atualTemInstrumentos() {
  if (!estado.atual) return false;
  if (estado.atualSeparada === true) return true;
  const item = estado.musicas.find((m) => m.id === estado.atual.id);
  return !!(item && item.separated);
}

// The name of a pin value as the back end reads it (the text before the first ":" is the kind):
// the full band, or a version with its instrument; null for nothing pinned or a value the back
// end does not apply.
export function nomeDoPino(pino) {
  const texto = String(pino || "");
  const dois = texto.indexOf(":");
  const tipo = dois < 0 ? texto : texto.slice(0, dois);
  if (tipo === "full") return t("mixer.reset");
  const instrumento = dois < 0 ? "" : texto.slice(dois + 1);
  if (!Object.hasOwn(APARENCIA, instrumento) || !temTexto("instrument." + instrumento)) return null;
  if (tipo === "without")
    return t("version.without", { instrument: nomeDoInstrumento(instrumento) });
  if (tipo === "only") return t("version.only", { instrument: nomeDoInstrumento(instrumento) });
  return null;
}
