// The song list from the keyboard: ArrowUp and ArrowDown move the focus from row to row,
// PageUp and PageDown by what the list shows, Home and End to its ends, and the list scrolls to
// the row focused. Enter on a row out of sight brings it into sight instead of acting, so that
// no key ever opens, separates or removes a song the user cannot see. The keymap (teclado.js)
// asks here first.

import { $ } from "./dom.js";

const TECLAS = ["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"];

// The row to move to from row `atual` (-1: none yet) of `total`, given the first and the last
// rows wholly in sight (-1: none). A page moves the last row in sight to the top, or the first
// to the bottom; the first press of PageDown (PageUp) only goes to the last (first) row in sight.
export function destinoDaTecla(tecla, atual, total, primeira, ultima) {
  const limitar = (i) => Math.max(0, Math.min(total - 1, i));
  const pagina = primeira >= 0 ? Math.max(1, ultima - primeira) : 1;
  switch (tecla) {
    case "ArrowUp":
      return limitar(atual - 1);
    case "ArrowDown":
      return limitar(atual + 1);
    case "Home":
      return 0;
    case "End":
      return total - 1;
    case "PageDown":
      return limitar(atual < ultima ? ultima : atual + pagina);
    case "PageUp":
      return limitar(atual > primeira && primeira >= 0 ? primeira : atual - pagina);
    default:
      return atual;
  }
}

// The part of the window where the list shows its rows: its inside, less what lies beyond the
// window (below 950 px the page scrolls as well).
function areaDaLista(lista) {
  const caixa = lista.getBoundingClientRect();
  const topo = caixa.top + lista.clientTop;
  return {
    topo: Math.max(topo, 0),
    fundo: Math.min(topo + lista.clientHeight, window.innerHeight),
  };
}

const aVista = (li, area) => {
  const caixa = li.getBoundingClientRect();
  return caixa.top >= area.topo - 0.5 && caixa.bottom <= area.fundo + 0.5;
};

function focarLinha(li) {
  li.querySelector("button.linha").focus({ preventScroll: true });
  li.scrollIntoView({ block: "nearest" });
}

// Handles the key when the focus is on a row of the list; whether it did.
export function teclaNaLista(evento) {
  const lista = $("musicas");
  const alvo = evento.target;
  if (!(alvo instanceof Element) || !lista.contains(alvo)) return false;
  const linhas = [...lista.children];
  const atual = linhas.indexOf(alvo.closest("#musicas > li"));
  const area = areaDaLista(lista);
  if (evento.key === "Enter") {
    if (atual < 0 || aVista(linhas[atual], area)) return false;
    evento.preventDefault();
    linhas[atual].scrollIntoView({ block: "nearest" });
    return true;
  }
  if (!TECLAS.includes(evento.key) || !linhas.length) return false;
  evento.preventDefault();
  const vistas = linhas.map((li) => aVista(li, area));
  const destino = destinoDaTecla(
    evento.key,
    atual,
    linhas.length,
    vistas.indexOf(true),
    vistas.lastIndexOf(true),
  );
  focarLinha(linhas[destino]);
  return true;
}
