// Where the notice bar `aviso` and the switch offer `oferta` stand below 950 px. There the page
// scrolls as a whole and their place in the grid, after the list, lies below the window's edge:
// they float instead at the window's bottom edge, the bar above the offer, so that they are seen
// when they appear; at the top edge when at the bottom they would lie over what the user is
// using (the control last pressed or focused, an open menu or the tempo panel) and at the top
// they would not. The page's end keeps their height free, so that nothing stays under them. From
// 950 px the page does not scroll and they keep their place in the grid.

import { $, definirEstilo } from "./dom.js";

// The window's margin (the body's padding) and the gap between the two.
const MARGEM = 12;
const VAO = 10;

// The tops of notices `alturas` high, stacked in that order at the edge of a window
// `alturaJanela` high, and their whole height: against the bottom edge unless they would cover
// one of the boxes `emUso` ({top, bottom}) there and not against the top one.
export function lugarDosAvisos(alturas, alturaJanela, emUso) {
  const total = alturas.reduce((soma, altura) => soma + altura, 0) + VAO * (alturas.length - 1);
  const cobre = (topo) => emUso.some((caixa) => caixa.bottom > topo && caixa.top < topo + total);
  let topo = alturaJanela - MARGEM - total;
  if (cobre(topo) && !cobre(MARGEM)) topo = MARGEM;
  const topos = [];
  for (const altura of alturas) {
    topos.push(topo);
    topo += altura + VAO;
  }
  return { topos, total };
}

// The control the user pressed last; a press elsewhere (the page's background) names none.
let pressionado = null;
const CONTROLES = "button, input, select, textarea, [tabindex]";

function caixasEmUso(avisos) {
  const fora = (el) => el && el.isConnected && !avisos.some((aviso) => aviso.contains(el));
  const emUso = [];
  const foco = document.activeElement;
  if (foco !== document.body && fora(foco)) emUso.push(foco);
  if (pressionado !== foco && fora(pressionado)) emUso.push(pressionado);
  for (const id of ["acoes-lista", "ajuste-tempo"]) {
    const camada = $(id);
    if (camada && !camada.hidden) emUso.push(camada);
  }
  return emUso.map((el) => el.getBoundingClientRect());
}

let larga = null;

function colocarAvisos() {
  const avisos = [$("aviso"), $("oferta")];
  const vistos = larga.matches ? [] : avisos.filter((aviso) => !aviso.hidden);
  for (const aviso of avisos) if (!vistos.includes(aviso)) definirEstilo(aviso, "top", "");
  if (!vistos.length) {
    definirEstilo($("app"), "padding-bottom", "");
    return;
  }
  const alturas = vistos.map((aviso) => aviso.getBoundingClientRect().height);
  const { topos, total } = lugarDosAvisos(alturas, window.innerHeight, caixasEmUso(avisos));
  vistos.forEach((aviso, i) => definirEstilo(aviso, "top", Math.round(topos[i]) + "px"));
  definirEstilo($("app"), "padding-bottom", Math.ceil(total + VAO) + "px");
}

// Placed again whenever either shows, hides or changes, and whenever what is in use may have
// moved under them: the window resized, something scrolled, a press, a focus.
export function ligarLugarDosAvisos() {
  larga = window.matchMedia("(min-width: 950px)");
  const observador = new MutationObserver(colocarAvisos);
  for (const aviso of [$("aviso"), $("oferta")]) {
    observador.observe(aviso, {
      attributes: true,
      attributeFilter: ["hidden"],
      childList: true,
      subtree: true,
      characterData: true,
    });
  }
  window.addEventListener("resize", colocarAvisos);
  document.addEventListener("scroll", colocarAvisos, { capture: true, passive: true });
  document.addEventListener("focusin", colocarAvisos);
  document.addEventListener(
    "pointerdown",
    (evento) => {
      pressionado = evento.target instanceof Element ? evento.target.closest(CONTROLES) : null;
      colocarAvisos();
    },
    true,
  );
  // What start-up said before this was wired.
  colocarAvisos();
}
