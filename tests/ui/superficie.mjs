// Writes as JSON what the page knows of the back end, for the page's surface test
// (surface_test.cpp) to hold against the program: every command the page sends with its
// arguments in order, the error codes it knows (with the catalogue key of each code that has a
// text), the events it listens to, and the keys of the fake back end's player_state
// (falso.js). Usage: node superficie.mjs OUTPUT
import { readFileSync, writeFileSync } from "node:fs";
import vm from "node:vm";

import * as comandos from "../../src/ui/script/comandos.js";
import { CODIGOS, ERROS } from "../../src/ui/script/erros.js";

const commands = Object.values(comandos)
  .filter((c) => typeof c === "function" && typeof c.nome === "string")
  .map((c) => ({ name: c.nome, args: Object.entries(c.forma) }));

// The fake back end as the page's tests load it, in a context of its own.
const janela = {};
janela.window = janela;
vm.runInNewContext(readFileSync(new URL("falso.js", import.meta.url), "utf8"), janela);

const superficie = {
  commands,
  codes: CODIGOS,
  texts: ERROS,
  events: comandos.EVENTOS,
  fake_state_keys: Object.keys(janela.__falso.estado),
};
writeFileSync(process.argv[2], JSON.stringify(superficie, null, 2) + "\n");
