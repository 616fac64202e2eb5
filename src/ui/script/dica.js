// The instant hint (`ligarDicas`): hover texts show at once, under the element, instead of
// after the web view's own delay. While it shows, the element's hover text is kept here, so that
// the web view's tooltip cannot appear as well. The change-only writer (dom.js) asks here
// whether an element's hover text is on loan.

const MARGEM_DICA = 6;

// The floating element, the element whose hover text it borrowed, and that text.
const dica = { el: null, dono: null, texto: "" };

// Whether the hint holds this element's hover text.
export const emprestado = (el) => dica.dono === el;

// An element's hover text, also while the hint holds it.
export function tituloDe(el) {
  return dica.dono === el ? dica.texto : el.getAttribute("title") || "";
}

// A new hover text for the element whose text the hint holds.
export function emprestarTitulo(texto) {
  dica.texto = texto;
  if (!dica.el) return;
  if (!texto) {
    esconderDica();
    return;
  }
  if (dica.el.textContent !== texto) dica.el.textContent = texto;
  posicionarDica();
}

function alvoDaDica(no) {
  for (let el = no instanceof Element ? no : null; el; el = el.parentElement) {
    if (el === dica.el) return null;
    if (el === dica.dono) return el;
    if (el.hasAttribute("title") && el.getAttribute("title") !== "") return el;
  }
  return null;
}

// An element marked `data-dica="fim"` (a list row) has its hint under its end, narrower, so
// that the next row's name stays readable.
const noFim = (el) => el.dataset.dica === "fim";

function mostrarDica(el) {
  esconderDica();
  dica.dono = el;
  dica.texto = el.getAttribute("title");
  el.removeAttribute("title");
  dica.el.textContent = dica.texto;
  dica.el.classList.toggle("ao-fim", noFim(el));
  dica.el.hidden = false;
  posicionarDica();
}

// Measured once it shows, so that it has its size, and at the window's left edge, where it has
// all its width: where the previous hint stood it could be squeezed into breaking its words.
function posicionarDica() {
  if (!dica.dono || dica.el.hidden) return;
  dica.el.style.left = "0px";
  dica.el.style.top = "0px";
  const alvo = dica.dono.getBoundingClientRect();
  const caixa = dica.el.getBoundingClientRect();
  const largura = document.documentElement.clientWidth;
  const altura = document.documentElement.clientHeight;
  let x = noFim(dica.dono)
    ? alvo.right - caixa.width
    : alvo.left + alvo.width / 2 - caixa.width / 2;
  x = Math.max(MARGEM_DICA, Math.min(x, largura - MARGEM_DICA - caixa.width));
  let y = alvo.bottom + MARGEM_DICA;
  if (y + caixa.height > altura) y = alvo.top - MARGEM_DICA - caixa.height;
  dica.el.style.left = Math.round(x) + "px";
  dica.el.style.top = Math.round(y) + "px";
}

function esconderDica() {
  const dono = dica.dono;
  if (dono) {
    dica.dono = null;
    if (dono.isConnected && dica.texto) dono.setAttribute("title", dica.texto);
  }
  dica.texto = "";
  if (dica.el && !dica.el.hidden) dica.el.hidden = true;
}

export function ligarDicas() {
  dica.el = document.createElement("div");
  dica.el.id = "dica-flutuante";
  dica.el.setAttribute("role", "tooltip");
  dica.el.hidden = true;
  document.body.append(dica.el);

  const entrar = (evento) => {
    const alvo = alvoDaDica(evento.target);
    if (alvo && alvo !== dica.dono) mostrarDica(alvo);
  };
  document.addEventListener("pointerover", entrar);
  document.addEventListener("focusin", entrar);
  document.addEventListener("pointerout", (evento) => {
    if (!dica.dono) return;
    const para = evento.relatedTarget;
    if (para instanceof Node && dica.dono.contains(para)) return;
    if (evento.target instanceof Node && !dica.dono.contains(evento.target)) return;
    esconderDica();
  });
  document.addEventListener("focusout", (evento) => {
    if (dica.dono && evento.target instanceof Node && dica.dono.contains(evento.target)) {
      esconderDica();
    }
  });
  document.addEventListener("pointerdown", esconderDica, true);
  window.addEventListener("blur", esconderDica);
}
