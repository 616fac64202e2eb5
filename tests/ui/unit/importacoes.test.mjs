// The page's imports point one way: no module reaches itself through them (importacoes.mjs
// prints the graph for a person).
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

import { arestasDoCiclo, ciclos, grafoDaPasta, importados } from "../importacoes.mjs";

const pasta = fileURLToPath(new URL("../../../src/ui/script/", import.meta.url));

test("the page's modules import each other without a cycle", () => {
  const grafo = grafoDaPasta(pasta);
  assert.ok(grafo.size > 40, "the page's modules were found");
  assert.ok(grafo.get("inicio.js").includes("quadro.js"), "their imports were read");
  const achados = ciclos(grafo).map((ciclo) =>
    arestasDoCiclo(grafo, ciclo).map(([de, para]) => de + " -> " + para),
  );
  assert.deepEqual(achados, []);
});

test("every way of importing a module counts, and nothing else does", () => {
  const casos = [
    ['import { a } from "./a.js";', ["a.js"]],
    ["import * as comando from './comandos.js';", ["comandos.js"]],
    ['import {\n  a,\n  b,\n} from "./lugar-dos-avisos.js";', ["lugar-dos-avisos.js"]],
    ['import "./efeito.js";', ["efeito.js"]],
    ['export { x } from "./x.js";\nexport * from "./y.js";', ["x.js", "y.js"]],
    ['import { a } from "./a.js";\nimport { b } from "./a.js";', ["a.js"]],
    ['// import { a } from "./a.js";\n/* import "./b.js"; */', []],
    ['import fs from "node:fs";\nconst s = "from \\"./c.js\\"";', []],
    // A module's name in a string of an export is no import of it.
    ['export const caminho = "./c.js";\nexport function f() {\n  return "./d.js";\n}', []],
    ['import("./tarde.js");', ["tarde.js"]],
  ];
  for (const [texto, esperado] of casos) assert.deepEqual(importados(texto), esperado, texto);
});

test("the cycles found are the graph's, whatever their size", () => {
  const casos = [
    // One way, through a diamond: none.
    [{ a: ["b", "c"], b: ["d"], c: ["d"], d: [] }, []],
    // A module importing itself.
    [{ a: ["a"], b: ["a"] }, [["a"]]],
    // Two modules, and a third that only reaches them.
    [{ a: ["b"], b: ["a"], c: ["a"] }, [["a", "b"]]],
    // Two separate cycles, one long; an import of a file outside the folder is no edge.
    [
      { e: ["f", "fora.js"], f: ["e"], a: ["b"], b: ["c"], c: ["d"], d: ["a"] },
      [
        ["a", "b", "c", "d"],
        ["e", "f"],
      ],
    ],
  ];
  for (const [objeto, esperado] of casos) {
    const grafo = new Map(Object.entries(objeto));
    assert.deepEqual(ciclos(grafo), esperado, JSON.stringify(objeto));
  }
  const grafo = new Map(Object.entries({ a: ["b", "c"], b: ["a"], c: [] }));
  assert.deepEqual(arestasDoCiclo(grafo, ["a", "b"]), [
    ["a", "b"],
    ["b", "a"],
  ]);
});
