// Loaded before the page's script: __oculto.esconder(true) hides the document as a minimised
// window does, and, as the web engine does then, gives the page no animation frames until it
// shows again. Counts the frames given while visible.
(() => {
  "use strict";
  const realRaf = window.requestAnimationFrame.bind(window);
  let oculto = false;
  let seq = 0;
  let pedido = false;
  const pendentes = new Map();
  const contagem = { quadrosVisiveis: 0 };

  Object.defineProperty(document, "hidden", { configurable: true, get: () => oculto });
  Object.defineProperty(document, "visibilityState", {
    configurable: true,
    get: () => (oculto ? "hidden" : "visible"),
  });

  const pedir = () => {
    if (oculto || pedido || pendentes.size === 0) return;
    pedido = true;
    realRaf((t) => {
      pedido = false;
      if (oculto) return;
      const fns = [...pendentes.values()];
      pendentes.clear();
      for (const fn of fns) {
        contagem.quadrosVisiveis += 1;
        fn(t);
      }
    });
  };
  window.requestAnimationFrame = (fn) => {
    const id = ++seq;
    pendentes.set(id, fn);
    pedir();
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    pendentes.delete(id);
  };
  window.__oculto = Object.assign(contagem, {
    esconder(sim) {
      oculto = !!sim;
      document.dispatchEvent(new Event("visibilitychange"));
      pedir();
    },
  });
})();
