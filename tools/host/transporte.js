// The headless host's transport for the page's bridge (src/ui/ponte.js), served before the
// page's own script: commands over POST /invoke/<command>, answered {"ok": result} or
// {"err": text}; events over the text/event-stream of GET /events, one stream for every
// listener, opened with the first and reopened after a break while anyone listens. It reads
// with fetch, so that the same script also runs outside a browser.

import { instalarPonte } from "../../src/ui/ponte.js";

const base = () => (globalThis.location ? globalThis.location.href : undefined);
const url = (caminho) => new URL(caminho, base()).href;
const tem = (objeto, chave) => Object.prototype.hasOwnProperty.call(objeto, chave);

async function enviar(command, corpo) {
  const response = await fetch(url("/invoke/" + encodeURIComponent(command)), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: corpo,
  });
  let answer;
  try {
    answer = await response.json();
  } catch {
    throw "the host answered " + response.status + " without JSON";
  }
  if (answer !== null && typeof answer === "object") {
    if (tem(answer, "ok")) return answer.ok;
    if (tem(answer, "err")) throw answer.err;
  }
  throw "the host answered " + response.status;
}

// Where events go, and how many handlers listen; the open stream's promise, null when none is
// open.
let entregar = () => {};
let ouvintes = () => 0;
let abrindo = null;

async function ler(corpo) {
  const leitor = corpo.getReader();
  const decodificador = new TextDecoder();
  let resto = "";
  let nome = "";
  let linhas = [];
  try {
    for (;;) {
      const { value, done } = await leitor.read();
      if (done) break;
      resto += decodificador.decode(value, { stream: true });
      let fim;
      while ((fim = resto.indexOf("\n")) >= 0) {
        let linha = resto.slice(0, fim);
        resto = resto.slice(fim + 1);
        if (linha.endsWith("\r")) linha = linha.slice(0, -1);
        if (linha === "") {
          if (linhas.length > 0) entregar(nome || "message", linhas.join("\n"));
          nome = "";
          linhas = [];
          continue;
        }
        if (linha.startsWith(":")) continue;
        const doisPontos = linha.indexOf(":");
        const campo = doisPontos < 0 ? linha : linha.slice(0, doisPontos);
        let valor = doisPontos < 0 ? "" : linha.slice(doisPontos + 1);
        if (valor.startsWith(" ")) valor = valor.slice(1);
        if (campo === "event") nome = valor;
        if (campo === "data") linhas.push(valor);
      }
    }
  } catch {
    // The stream broke; reconnect below.
  }
  abrindo = null;
  if (ouvintes() > 0) setTimeout(() => abrirFluxo().catch(() => {}), 500);
}

function abrirFluxo() {
  if (abrindo) return abrindo;
  abrindo = (async () => {
    const response = await fetch(url("/events"), { headers: { Accept: "text/event-stream" } });
    if (!response.ok || !response.body) {
      throw "the host answered " + response.status + " to /events";
    }
    ler(response.body);
  })();
  abrindo.catch(() => {
    abrindo = null;
  });
  return abrindo;
}

instalarPonte({
  enviar,
  abrir(entrega, contagem) {
    entregar = entrega;
    ouvintes = contagem;
    return abrirFluxo();
  },
});
