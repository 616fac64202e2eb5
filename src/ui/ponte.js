// The page's command bridge, shared by the desktop window (src/desktop/transporte.js) and
// the headless test host (tools/host/transporte.js): the two globals the page calls,
// `sonterra.invoke` and `sonterra.listen`, with their arguments checked here, the one way for
// both. Each host brings only its transport:
//   enviar(command, argumentsJson): a promise of the command's result (a JSON value), rejected
//     with the error;
//   abrir(entregar, ouvintes): a promise settled once events can arrive, after which the
//     transport calls entregar(event, payloadJson) for each event; ouvintes() counts the
//     handlers still listening.

// The text of a failure: an error's message, or the value itself as text.
const texto = (e) =>
  e !== null && typeof e === "object" && "message" in e ? String(e.message) : String(e);

export function instalarPonte(transporte) {
  // invoke(command, args): a promise of the result, rejected with the error text.
  function invoke(command, args) {
    if (typeof command !== "string") {
      return Promise.reject("invoke: the command name must be a string");
    }
    const argumentos = args === undefined ? {} : args;
    if (argumentos === null || typeof argumentos !== "object" || Array.isArray(argumentos)) {
      return Promise.reject("invoke: the arguments must be an object");
    }
    let corpo;
    try {
      corpo = JSON.stringify(argumentos);
    } catch (e) {
      return Promise.reject("invoke: " + texto(e));
    }
    return transporte.enviar(command, corpo).catch((e) => {
      throw texto(e);
    });
  }

  // Event name -> its handlers.
  const tratadores = new Map();

  function ouvintes() {
    let n = 0;
    for (const conjunto of tratadores.values()) n += conjunto.size;
    return n;
  }

  function entregar(evento, carga) {
    const conjunto = tratadores.get(evento);
    if (!conjunto) return;
    let valor;
    try {
      valor = JSON.parse(carga);
    } catch {
      console.error("event " + evento + ": unreadable payload");
      return;
    }
    for (const tratador of [...conjunto]) {
      try {
        tratador(valor);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // listen(event, handler): calls handler(payload) for each event of that name; a promise of
  // a function that stops listening, settled once events can arrive.
  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler function";
    const nome = String(event);
    let conjunto = tratadores.get(nome);
    if (!conjunto) tratadores.set(nome, (conjunto = new Set()));
    const entrada = (payload) => handler(payload);
    conjunto.add(entrada);
    try {
      await transporte.abrir(entregar, ouvintes);
    } catch (e) {
      conjunto.delete(entrada);
      throw texto(e);
    }
    return () => {
      conjunto.delete(entrada);
    };
  }

  globalThis.sonterra = Object.freeze({ invoke, listen });
}
