// Run in the page by a test: every text the page shows, with the contrast of its colour against
// what lies under it, measured from the computed styles (WCAG 2's ratio). Under a text lies the
// background of its element and of every ancestor, composed in order; a gradient counts with
// its lightest and darkest stops alike, so the worst of them is the text's ratio. A text's own
// opacity and its ancestors' thin its colour. The unlit segments behind the clock (the clock's
// ::before) are a picture of the display, not text.
//
//   __contraste() -> [{texto, onde, razao, cor, fundo}] for every visible text
(() => {
  "use strict";
  const rgba = (texto) => {
    const m = /rgba?\(([^)]*)\)/.exec(texto || "");
    if (!m) return null;
    const p = m[1]
      .split(/[\s,/]+/)
      .filter(Boolean)
      .map((v) => (v.endsWith("%") ? Number(v.slice(0, -1)) / 100 : Number(v)));
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const todasAsCores = (texto) => (String(texto).match(/rgba?\([^)]*\)/g) || []).map(rgba);
  const sobre = (c, f) => [0, 1, 2].map((i) => c[i] * c[3] + f[i] * (1 - c[3])).concat(1);
  const canal = (v) => {
    const x = v / 255;
    return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
  };
  const luz = (c) => 0.2126 * canal(c[0]) + 0.7152 * canal(c[1]) + 0.0722 * canal(c[2]);
  const razao = (a, b) => {
    const x = luz(a);
    const y = luz(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
  const hex = (c) =>
    "#" +
    c
      .slice(0, 3)
      .map((v) => Math.round(v).toString(16).padStart(2, "0"))
      .join("");

  // The colours that can lie under an element: the canvas, then each ancestor's background.
  function fundos(el) {
    const cadeia = [];
    for (let e = el; e; e = e.parentElement) cadeia.unshift(e);
    let possiveis = [[255, 255, 255, 1]];
    for (const e of cadeia) {
      const estilo = getComputedStyle(e);
      const cor = rgba(estilo.backgroundColor);
      const paradas = todasAsCores(estilo.backgroundImage).filter(Boolean);
      const novos = [];
      for (const p of possiveis) {
        const base = cor && cor[3] > 0 ? sobre(cor, p) : p;
        if (paradas.length) for (const s of paradas) novos.push(sobre(s, base));
        else novos.push(base);
      }
      possiveis = novos.filter(
        (c, i) => novos.findIndex((d) => d.every((v, j) => Math.abs(v - c[j]) < 0.5)) === i,
      );
    }
    return possiveis;
  }

  function opacidade(el) {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  }

  function visivel(el) {
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }

  const onde = (el) =>
    el.tagName.toLowerCase() +
    (el.id ? "#" + el.id : "") +
    (el.classList.length ? "." + [...el.classList].join(".") : "") +
    (el.closest("[id]") && el.closest("[id]") !== el ? " in #" + el.closest("[id]").id : "");

  function medir(el, texto, cor) {
    const c = rgba(cor);
    c[3] *= opacidade(el);
    let pior = null;
    for (const f of fundos(el)) {
      const frente = sobre(c, f);
      const r = razao(frente, f);
      if (!pior || r < pior.razao) pior = { razao: r, cor: hex(frente), fundo: hex(f) };
    }
    return Object.assign({ texto: texto.trim().slice(0, 40), onde: onde(el) }, pior);
  }

  window.__contraste = () => {
    const achados = [];
    // Under an open dialog only the dialog is read, and the notice bar above it.
    const tampa = document.querySelector(".ajustes:not([hidden])");
    const coberto = (el) => tampa && !tampa.contains(el) && !el.closest("#aviso");
    const andar = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let no = andar.nextNode(); no; no = andar.nextNode()) {
      const el = no.parentElement;
      if (!el || !no.textContent.trim() || !visivel(el) || coberto(el)) continue;
      if (el.closest("svg, script, style")) continue;
      const faixa = document.createRange();
      faixa.selectNodeContents(no);
      if (![...faixa.getClientRects()].some((r) => r.width > 0 && r.height > 0)) continue;
      achados.push(medir(el, no.textContent, getComputedStyle(el).color));
    }
    for (const el of document.querySelectorAll("body *")) {
      if (!visivel(el) || coberto(el)) continue;
      for (const pseudo of ["::before", "::after"]) {
        const estilo = getComputedStyle(el, pseudo);
        const conteudo = estilo.content;
        if (!conteudo || conteudo === "none" || conteudo === "normal" || conteudo === '""')
          continue;
        if (pseudo === "::before" && el.classList.contains("lcd")) continue;
        const texto = conteudo.startsWith("attr(")
          ? el.getAttribute(conteudo.slice(5, -1)) || ""
          : conteudo.replace(/^"|"$/g, "");
        if (texto.trim()) achados.push(medir(el, texto, estilo.color));
      }
      if (el.tagName === "SELECT" && el.selectedOptions.length) {
        achados.push(medir(el, el.selectedOptions[0].textContent, getComputedStyle(el).color));
      }
      const campo =
        (el.tagName === "INPUT" && el.type !== "range") || el.tagName === "TEXTAREA" ? el : null;
      // The engine computes no style for ::placeholder, so a placeholder is not measured.
      if (campo && campo.value) {
        achados.push(medir(el, campo.value, getComputedStyle(el).color));
      }
    }
    return achados;
  };
})();
