// One writer per field of the state record: estado.js names each field's writer at the end of
// its line, and no other module writes the field (an assignment, an increment, or a change
// through the methods of an array, a set, a map or a series of requests).
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { test } from "node:test";

import { estado } from "../../../src/ui/script/estado.js";

const pasta = new URL("../../../src/ui/script/", import.meta.url);
const modulos = readdirSync(pasta).filter((nome) => nome.endsWith(".js"));
const fonte = (nome) => readFileSync(new URL(nome, pasta), "utf8");

// Field -> the module its line in estado.js names.
function donos() {
  const mapa = new Map();
  for (const linha of fonte("estado.js").split("\n")) {
    const achado = linha.match(/^ {2}(\w+): .*\/\/ ([\w-]+\.js)$/);
    if (achado) mapa.set(achado[1], achado[2]);
  }
  return mapa;
}

// The fields each module writes: module -> [[field, the line's text]].
const ESCRITA = [
  /(?:\+\+|--)\s*estado\.(\w+)/g,
  /estado\.(\w+)(?:\.\w+|\[[^\]]*\])*\s*(?:[-+*/]?=(?!=)|\+\+|--)/g,
  /estado\.(\w+)(?:\.\w+)*\.(?:push|pop|shift|unshift|splice|sort|set|delete|add|clear|novo|esquecer)\(/g,
];

function escritas(texto) {
  const achadas = [];
  for (const linha of texto.split("\n")) {
    if (linha.trim().startsWith("//")) continue;
    for (const padrao of ESCRITA) {
      for (const achado of linha.matchAll(padrao)) achadas.push([achado[1], linha.trim()]);
    }
  }
  return achadas;
}

test("every field of the state record names its writer, a module that exists", () => {
  const mapa = donos();
  assert.deepEqual([...mapa.keys()].sort(), Object.keys(estado).sort());
  for (const [campo, dono] of mapa) assert.ok(modulos.includes(dono), campo + ": " + dono);
});

test("no module writes a field of the state record it does not own", () => {
  const mapa = donos();
  const alheias = [];
  for (const modulo of modulos) {
    if (modulo === "estado.js") continue;
    for (const [campo, linha] of escritas(fonte(modulo))) {
      if (!mapa.has(campo)) alheias.push(modulo + ": no field " + campo + ": " + linha);
      else if (mapa.get(campo) !== modulo) alheias.push(modulo + " writes " + campo + ": " + linha);
    }
  }
  assert.deepEqual(alheias, []);
});

test("the check sees the ways a field is written", () => {
  const linhas = [
    "estado.atual = info;",
    "estado.carga += 1;",
    "++estado.carga;",
    "estado.corte.mostrando = false;",
    "estado.nivel.push(pico);",
    "estado.nivel.length = 0;",
    "estado.linhas.set(id, linha);",
    "const pedido = estado.carga.novo();",
  ];
  const vistos = linhas.map((linha) => escritas(linha).map(([campo]) => campo));
  assert.deepEqual(vistos, [
    ["atual"],
    ["carga"],
    ["carga"],
    ["corte"],
    ["nivel"],
    ["nivel"],
    ["linhas"],
    ["carga"],
  ]);
  // Reads are no writes.
  const leituras = ["if (estado.atual === null) return;", "estado.carga.vale(pedido)"];
  assert.deepEqual(leituras.flatMap(escritas), []);
});
