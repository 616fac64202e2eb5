// Loaded before the page's script: the page's clock under the test's control. Timers,
// animation frames and the time read by performance.now and Date.now move only when the test
// calls __relogio.avancar(ms); frames come every 16 ms of that time (none when it passes
// {quadros: false}, for long spans where only timers matter). __relogio.esconder(true) makes
// the document hidden, and, as the web engine does, gives no animation frames then.
(() => {
  "use strict";
  // Real tasks through a message channel: unlike timers, the engine does not slow them down.
  const canal = new MessageChannel();
  const esperas = [];
  canal.port1.onmessage = () => esperas.shift()();
  const tarefa = () =>
    new Promise((r) => {
      esperas.push(r);
      canal.port2.postMessage(0);
    });
  const QUADRO_MS = 16;
  let agora = 0;
  let seq = 0;
  let oculto = false;
  const timers = new Map(); // id -> {quando, fn, args}
  const quadros = new Map(); // id -> fn

  window.setTimeout = (fn, ms, ...args) => {
    const id = ++seq;
    timers.set(id, { quando: agora + Math.max(0, Number(ms) || 0), fn, args, id });
    return id;
  };
  window.clearTimeout = (id) => {
    timers.delete(id);
  };
  window.setInterval = () => {
    throw new Error("setInterval is not faked");
  };
  window.requestAnimationFrame = (fn) => {
    const id = ++seq;
    quadros.set(id, fn);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    quadros.delete(id);
  };
  performance.now = () => agora;
  const base = 1700000000000;
  Date.now = () => base + agora;

  Object.defineProperty(document, "hidden", { configurable: true, get: () => oculto });
  Object.defineProperty(document, "visibilityState", {
    configurable: true,
    get: () => (oculto ? "hidden" : "visible"),
  });

  // Lets every promise chain the last step started run to its end.
  const assentar = async () => {
    for (let i = 0; i < 2; i++) await tarefa();
  };

  const proximoTimer = () => {
    let melhor = null;
    for (const t of timers.values()) {
      if (!melhor || t.quando < melhor.quando || (t.quando === melhor.quando && t.id < melhor.id)) {
        melhor = t;
      }
    }
    return melhor;
  };

  // What a timer or a frame threw: the page's own error, which the test reports.
  const erros = [];
  const rodar = (fn, args) => {
    try {
      fn(...args);
    } catch (erro) {
      erros.push(String(erro && erro.stack ? erro.stack : erro));
    }
  };

  window.__relogio = {
    erros,
    agora: () => agora,
    quadrosPendentes: () => quadros.size,
    timersPendentes: () => timers.size,
    async avancar(ms, { quadros: comQuadros = true } = {}) {
      await assentar();
      const fim = agora + ms;
      for (;;) {
        const timer = proximoTimer();
        const quadroEm =
          comQuadros && !oculto && quadros.size
            ? (Math.floor(agora / QUADRO_MS) + 1) * QUADRO_MS
            : Infinity;
        const quando = Math.min(timer ? timer.quando : Infinity, quadroEm);
        if (quando > fim) break;
        agora = Math.max(agora, quando);
        if (timer && timer.quando <= quadroEm) {
          timers.delete(timer.id);
          rodar(timer.fn, timer.args);
        } else {
          const fns = [...quadros.values()];
          quadros.clear();
          for (const fn of fns) rodar(fn, [agora]);
        }
        await assentar();
      }
      agora = fim;
      await assentar();
    },
    esconder(sim) {
      oculto = !!sim;
      document.dispatchEvent(new Event("visibilitychange"));
    },
  };
})();
