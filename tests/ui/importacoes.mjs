// The import graph of the page's modules and its cycles. A module imports another through an
// `import ... from "./x.js"` (or `export ... from`, `import "./x.js"`, `import("./x.js")` at the
// start of a line; a name in a string is none); a cycle is a group of modules each of which
// reaches every other one through imports (a strongly connected component larger than one, or
// a module importing itself).
// Usage: node tests/ui/importacoes.mjs [FOLDER]   prints every module's imports, then the cycles
// (the exit status is 1 when there is one). FOLDER defaults to src/ui/script.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// The modules that `texto` imports from its own folder, in the order written.
export function importados(texto) {
  const sem = texto.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
  const nomes = [];
  const padrao =
    /^\s*(?:(?:import|export)\b[^;"'()]*?\bfrom\s*|import\s*\(?\s*)["']\.\/([\w.-]+\.js)["']/gm;
  for (const achado of sem.matchAll(padrao)) {
    if (!nomes.includes(achado[1])) nomes.push(achado[1]);
  }
  return nomes;
}

// Module -> the modules it imports, for every .js file of `pasta`.
export function grafoDaPasta(pasta) {
  const grafo = new Map();
  for (const nome of readdirSync(pasta)
    .filter((n) => n.endsWith(".js"))
    .sort()) {
    grafo.set(nome, importados(readFileSync(join(pasta, nome), "utf8")));
  }
  return grafo;
}

// The cycles of `grafo` (Tarjan's strongly connected components): each a sorted list of
// modules, the lists sorted by their first module.
export function ciclos(grafo) {
  const indice = new Map();
  const menor = new Map();
  const pilha = [];
  const naPilha = new Set();
  const achados = [];
  let proximo = 0;

  const visitar = (modulo) => {
    indice.set(modulo, proximo);
    menor.set(modulo, proximo);
    proximo += 1;
    pilha.push(modulo);
    naPilha.add(modulo);
    for (const alvo of grafo.get(modulo) ?? []) {
      if (!grafo.has(alvo)) continue;
      if (!indice.has(alvo)) {
        visitar(alvo);
        menor.set(modulo, Math.min(menor.get(modulo), menor.get(alvo)));
      } else if (naPilha.has(alvo)) {
        menor.set(modulo, Math.min(menor.get(modulo), indice.get(alvo)));
      }
    }
    if (menor.get(modulo) !== indice.get(modulo)) return;
    const grupo = [];
    let membro;
    do {
      membro = pilha.pop();
      naPilha.delete(membro);
      grupo.push(membro);
    } while (membro !== modulo);
    if (grupo.length > 1 || (grafo.get(modulo) ?? []).includes(modulo)) achados.push(grupo.sort());
  };

  for (const modulo of grafo.keys()) if (!indice.has(modulo)) visitar(modulo);
  return achados.sort((a, b) => a[0].localeCompare(b[0]));
}

// The imports inside a cycle: [from, to] pairs whose both ends lie in the same cycle.
export function arestasDoCiclo(grafo, ciclo) {
  const dentro = new Set(ciclo);
  return ciclo.flatMap((de) =>
    (grafo.get(de) ?? []).filter((a) => dentro.has(a)).map((a) => [de, a]),
  );
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const pasta = process.argv[2] ?? fileURLToPath(new URL("../../src/ui/script/", import.meta.url));
  const grafo = grafoDaPasta(pasta);
  for (const [modulo, alvos] of grafo) console.log(modulo + " -> " + (alvos.join(" ") || "-"));
  const achados = ciclos(grafo);
  console.log("");
  if (achados.length === 0) console.log("no import cycle");
  for (const ciclo of achados) {
    const arestas = arestasDoCiclo(grafo, ciclo);
    console.log(`cycle of ${ciclo.length} modules, ${arestas.length} imports inside it:`);
    for (const [de, para] of arestas) console.log("  " + de + " -> " + para);
  }
  process.exitCode = achados.length === 0 ? 0 : 1;
}
