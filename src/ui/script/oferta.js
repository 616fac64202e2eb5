// The offer `oferta` to switch the loaded song to its stems when its separation finishes while
// it plays from its original: painted by the frame loop from the state record (the list and the
// queue write to it), answered once per song. It owns `estado.ofertaTratada`.

import { avisarErro } from "./avisos.js";
import { abrir, musicaNaTela } from "./carga.js";
import { atualTemInstrumentos, nomeDoPino } from "./consultas.js";
import { $, definir } from "./dom.js";
import { estado } from "./estado.js";
import { montarBiblioteca } from "./lista.js";
import { t } from "./textos.js";

// The version the offer names: the mix, the full band, or a version with its instrument.
export const nomeDaVersao = (fixada) => nomeDoPino(fixada) || t("intent.mix");

// Shown only when the loaded song was loaded without its stems and the list (the library, as
// last read) now has them, the player is not in player mode and its offer was not answered. The
// list, not the queue's last finished song: a batch moves on to the next song within seconds,
// and a song that failed has no stems to switch to.
export function considerarOferta() {
  const atual = estado.atual;
  const s = estado.ultimoEstado;
  const oferecer =
    !!atual &&
    estado.atualSeparada === false &&
    atualTemInstrumentos() &&
    !(s && s.player_mode) &&
    estado.ofertaTratada !== atual.id;
  if (!oferecer) {
    esconderOferta();
    return;
  }
  const item = estado.musicas.find((m) => m.id === atual.id);
  const title = (item && item.title) || atual.title || "";
  definir(
    $("oferta-texto"),
    "textContent",
    t("separation.finished_offer", { title, version: nomeDaVersao(s ? s.pinned : "") }),
  );
  definir($("oferta"), "hidden", false);
}

function esconderOferta() {
  definir($("oferta"), "hidden", true);
}

// The song opened again from its stems: the back end lets the original play on until the
// stems can go on from the moment it is heard, so nothing is heard twice and nothing is skipped,
// and it goes on playing if it was (without a count-in).
async function trocarAgora() {
  const atual = estado.atual;
  if (!atual) return;
  estado.ofertaTratada = atual.id;
  esconderOferta();
  try {
    await montarBiblioteca();
    const item = estado.musicas.find((m) => m.id === atual.id) || atual;
    await abrir(item, { tocar: false, continuar: true });
  } catch (erro) {
    avisarErro(erro);
  }
}

export function ligarOferta() {
  musicaNaTela.addEventListener("carregada", esconderOferta);
  // Forgetting the loaded song forgets the answered offer too.
  musicaNaTela.addEventListener("descarregada", () => {
    estado.ofertaTratada = null;
    esconderOferta();
  });
  $("oferta-trocar").textContent = t("separation.switch_now");
  $("oferta-ficar").textContent = t("separation.keep_playing");
  $("oferta-trocar").addEventListener("click", trocarAgora);
  $("oferta-ficar").addEventListener("click", () => {
    if (estado.atual) estado.ofertaTratada = estado.atual.id;
    esconderOferta();
  });
}
