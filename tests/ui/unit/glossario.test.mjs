// Every word of the names the page gives (its functions, constants, variables and parameters,
// read word by word) has its line in GLOSSARY.md, or stands there among the words read as they
// are. The back end's names (commands and their arguments, snake_case keys) are not the page's.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { test } from "node:test";

import * as comandos from "../../../src/ui/script/comandos.js";

const pasta = new URL("../../../src/ui/script/", import.meta.url);
const modulos = readdirSync(pasta).filter((nome) => nome.endsWith(".js"));
const fonte = (nome) => readFileSync(new URL(nome, pasta), "utf8");
const glossario = readFileSync(new URL("../../../src/ui/GLOSSARY.md", import.meta.url), "utf8");

// A name's words: `pintarLinhaDaFila` -> pintar, linha, da, fila; `PASSO_SEEK` -> passo, seek.
const palavrasDe = (nome) =>
  nome
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .split(/[^A-Za-z]+/)
    .filter(Boolean)
    .map((palavra) => palavra.toLowerCase());

// The words the glossary knows: those in bold (an entry's head) and in code spans, a plural in
// brackets included ("camada(s)", "valor(es)").
function conhecidas(texto) {
  const palavras = new Set();
  for (const achado of texto.matchAll(/\*\*([^*]+)\*\*|`([^`]+)`/g)) {
    const trecho = (achado[1] ?? achado[2]).replace(/(\w+)\((e?s)\)/g, "$1 $1$2");
    for (const palavra of palavrasDe(trecho)) palavras.add(palavra);
  }
  return palavras;
}

// The names a module gives: declared with function, class, const, let or var, and the plain
// parameters of its functions (a destructured one names the fields of what it is given).
function nomesDados(texto) {
  const sem = texto
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/\/\/.*$/gm, "")
    .replace(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`(?:[^`\\]|\\.)*`/g, '""');
  const nomes = [];
  for (const achado of sem.matchAll(/\b(?:function\*?|class|const|let|var)\s+([A-Za-z_$][\w$]*)/g))
    nomes.push(achado[1]);
  for (const achado of sem.matchAll(/([A-Za-z_$][\w$]*)\s*=>/g)) nomes.push(achado[1]);
  const listas = [
    ...sem.matchAll(/\bfunction\b\*?\s*[\w$]*\s*\(([^()]*)\)/g),
    ...sem.matchAll(/\(([^()]*)\)\s*=>/g),
  ];
  for (const [, lista] of listas) {
    for (const parte of lista.split(",")) {
      const simples = parte.trim().match(/^([A-Za-z_$][\w$]*)\s*(?:=|$)/);
      if (simples) nomes.push(simples[1]);
    }
  }
  return nomes;
}

// The back end's names as the command facade declares them.
const doBackEnd = new Set(
  Object.values(comandos)
    .filter((c) => typeof c === "function" && typeof c.nome === "string")
    .flatMap((c) => [c.nome, ...Object.keys(c.forma)]),
);

test("every word of the page's names is in the glossary", () => {
  const sabidas = conhecidas(glossario);
  const faltam = new Map();
  for (const modulo of modulos) {
    for (const nome of nomesDados(fonte(modulo))) {
      if (doBackEnd.has(nome) || /[a-z]_[a-z]/.test(nome)) continue;
      for (const palavra of palavrasDe(nome)) {
        if (palavra.length < 2 || sabidas.has(palavra) || faltam.has(palavra)) continue;
        faltam.set(palavra, modulo + ": " + nome);
      }
    }
  }
  assert.deepEqual([...faltam].sort(), []);
});

test("the names a module gives are read from their declarations and parameters", () => {
  const texto = [
    "// function comentada() {}",
    'const TEXTO = "const dentroDaString = 1";',
    "export async function pintarLinha(linha, { tocar = true }, passo = 2) {}",
    "let contagem = 0;",
    "const dobro = (valor) => valor * 2;",
    "lista.map(item => item.id);",
    "for (const ficha of fichas) {}",
    "class Pedidos {}",
  ].join("\n");
  assert.deepEqual(nomesDados(texto).sort(), [
    "Pedidos",
    "TEXTO",
    "contagem",
    "dobro",
    "ficha",
    "item",
    "linha",
    "passo",
    "pintarLinha",
    "valor",
  ]);
  assert.deepEqual(palavrasDe("pintarLinhaDaFila"), ["pintar", "linha", "da", "fila"]);
  assert.deepEqual(palavrasDe("ROLAGEM_MAXIMA_PX"), ["rolagem", "maxima", "px"]);
});

test("the glossary's words are its entries' heads and its code spans, plurals included", () => {
  const texto = [
    "- **camada(s)**: layer(s)",
    "- **valor(es)**: value(s) (`valor-metronomo` **fixed**)",
    "- **aba, abas**: tab(s); `abaAjustes`",
    "Words in plain text are not entries.",
  ].join("\n");
  const palavras = [...conhecidas(texto)].sort();
  assert.deepEqual(palavras, [
    "aba",
    "abas",
    "ajustes",
    "camada",
    "camadas",
    "fixed",
    "metronomo",
    "valor",
    "valores",
  ]);
});
