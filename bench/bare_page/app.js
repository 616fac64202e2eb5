// The bare page of the CPU benchmark (bench/program_cpu_bench.py): the program's frame loop and
// nothing else. One animation frame and one player_state per frame, as the program's page asks
// them, and nothing painted, so that what the program's page costs beyond it is its own. It
// follows the list and the Space key like the program's page, so that the benchmark drives both
// the same way; those happen only on events, never per frame.
"use strict";

(() => {
  const { invoke } = window.sonterra;
  let geracao = null;
  let tocando = false;
  let pedido = 0;

  // A second launch that hands a song over makes the list's generation move and asks for it to
  // play, as it does for the program's page.
  async function seguirLista() {
    const lista = await invoke("playlist");
    if (!lista.autoplay || lista.items.length === 0) return;
    pedido += 1;
    await invoke("load_song", { id: lista.items[0].id, pedido });
    await invoke("play");
  }

  async function quadro() {
    try {
      const s = await invoke("player_state");
      tocando = !!s.playing;
      if (geracao === null) {
        geracao = s.playlist_generation;
      } else if (s.playlist_generation !== geracao) {
        geracao = s.playlist_generation;
        seguirLista().catch((erro) => console.error(erro));
      }
    } catch (erro) {
      console.error(erro);
    } finally {
      requestAnimationFrame(quadro);
    }
  }

  window.addEventListener("keydown", (evento) => {
    if (evento.key !== " ") return;
    evento.preventDefault();
    invoke(tocando ? "pause" : "play").catch((erro) => console.error(erro));
  });

  invoke("interface_pronta")
    .catch((erro) => console.error(erro))
    .finally(() => requestAnimationFrame(quadro));
})();
