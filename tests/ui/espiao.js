// Loaded before the page's script: records every command the page sends, in order, and the
// last answer to each, and can make chosen commands fail (window.__falhar = {command: "error
// text"}, set by a script loaded before this one). Tests read the player's state here rather
// than asking the back end themselves, which would take the end-of-track report from the page.
(() => {
  "use strict";
  const ponte = window.sonterra;
  const espiao = { comandos: [], chamadas: [], eventos: [], respostas: {} };
  window.__espiao = espiao;
  window.sonterra = {
    invoke(comando, args) {
      espiao.comandos.push(comando);
      espiao.chamadas.push({ comando, args: JSON.parse(JSON.stringify(args || {})) });
      const falhas = window.__falhar || {};
      if (Object.prototype.hasOwnProperty.call(falhas, comando)) {
        return Promise.reject(falhas[comando]);
      }
      return ponte.invoke(comando, args).then((resposta) => {
        espiao.respostas[comando] = resposta;
        return resposta;
      });
    },
    listen(evento, tratador) {
      espiao.eventos.push(evento);
      return ponte.listen(evento, tratador);
    },
  };
})();
