// The desktop window's transport for the page's bridge (src/ui/ponte.js), injected at document
// start: a command goes to the shell as a script message and comes back as its result's JSON
// text; the shell delivers an event by calling __sonterraDeliver (GtkShell::emit).

import { instalarPonte } from "../ui/ponte.js";

const canal = window.webkit.messageHandlers.sonterra;
let entregar = null;

Object.defineProperty(window, "__sonterraDeliver", {
  value: (evento, carga) => {
    if (entregar) entregar(evento, carga);
  },
});

instalarPonte({
  enviar: (command, args) =>
    canal.postMessage({ command, args }).then((resultado) => {
      try {
        return JSON.parse(resultado);
      } catch {
        throw "invoke: unreadable result of " + command;
      }
    }),
  abrir(entrega) {
    entregar = entrega;
    return Promise.resolve();
  },
});
