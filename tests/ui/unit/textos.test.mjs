// The texts the page writes from numbers and the catalogue: the clock, plurals, percentages,
// sizes, and placeholders.
import assert from "node:assert/strict";
import { test } from "node:test";

import { tamanho } from "../../../src/ui/script/ajustes.js";
import { percentual } from "../../../src/ui/script/marcas.js";
import { fantasma, relogio } from "../../../src/ui/script/mostrador.js";
import { larguraDoProgresso } from "../../../src/ui/script/progresso.js";
import { categoriaPlural, chavePlural, traduzir } from "../../../src/ui/script/textos.js";

test("the clock shows minutes and seconds, and 00:00 for what is no time", () => {
  const casos = [
    [0, "00:00"],
    [59.99, "00:59"],
    [60, "01:00"],
    [754.2, "12:34"],
    [6000, "100:00"],
    [-1, "00:00"],
    [NaN, "00:00"],
    [Infinity, "00:00"],
    [undefined, "00:00"],
    ["12", "00:00"],
  ];
  for (const [segundos, texto] of casos) assert.equal(relogio(segundos), texto, String(segundos));
  assert.equal(fantasma("12:34"), "88:88");
  assert.equal(fantasma("3"), "8");
});

test("plural categories follow the language's rules, and 'other' when there are none", () => {
  const casos = [
    ["en", 1, "one"],
    ["en", 0, "other"],
    ["en", 2, "other"],
    ["", 1, "one"], // no language: English
    ["pt-BR", 0, "one"],
    ["pt-BR", 1, "one"],
    ["pt-BR", 2, "other"],
    ["fr", 0, "one"],
    ["fr", 1, "one"],
    ["fr", 2, "other"],
    ["de", 0, "other"],
    ["xx-unknown", 1, "other"], // a tag the rules do not know
    ["not a tag", 1, "other"], // the rules fail
  ];
  for (const [idioma, n, categoria] of casos) {
    assert.equal(categoriaPlural(idioma, n), categoria, idioma + " " + n);
  }
});

test("a plural key falls back on the base's #other form", () => {
  const textos = { "a#one": "1 song", "a#other": "{count} songs", "b#other": "x" };
  assert.equal(chavePlural(textos, "a", "one"), "a#one");
  assert.equal(chavePlural(textos, "a", "few"), "a#other");
  assert.equal(chavePlural(textos, "b", "one"), "b#other");
  // A base without any form names its #other key, which the lookup shows as it stands.
  assert.equal(chavePlural(textos, "c", "one"), "c#other");
});

test("placeholders are filled in one pass, every occurrence, and unknown ones stay", () => {
  const textos = { k: "{a} and {a}, {b}", braces: "{x}" };
  assert.equal(traduzir(textos, "k", { a: 1, b: "{a}" }), "1 and 1, {a}");
  assert.equal(traduzir(textos, "k", { a: 1 }), "1 and 1, {b}");
  assert.equal(traduzir(textos, "k"), "{a} and {a}, {b}");
  assert.equal(traduzir(textos, "missing.key", { a: 1 }), "missing.key");
  // A key of the object's prototype is no catalogue text.
  assert.equal(traduzir(textos, "toString"), "toString");
  assert.equal(traduzir(textos, "braces", { x: "{y}" }), "{y}");
});

test("percentages are rounded, and anything that is not a number counts as 0", () => {
  const casos = [
    [0, "0%"],
    [0.424, "42%"],
    [0.425, "43%"],
    [1, "100%"],
    [null, "0%"],
    [undefined, "0%"],
    ["0.5", "50%"],
    ["x", "0%"],
  ];
  for (const [fracao, texto] of casos) assert.equal(percentual(fracao), texto, String(fracao));
});

test("the loading bar is at least 4 % wide, with one decimal", () => {
  assert.equal(larguraDoProgresso(0), "4.0%");
  assert.equal(larguraDoProgresso(0.0399), "4.0%");
  assert.equal(larguraDoProgresso(1 / 6), "16.7%");
  assert.equal(larguraDoProgresso(1), "100.0%");
});

test("sizes are bytes below 1024, megabytes below 1024 MB, gigabytes above", () => {
  const casos = [
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "0.0 MB"],
    [5000000, "4.8 MB"],
    [10 * 1048576, "10 MB"],
    [1024 * 1048576, "1.00 GB"],
    [2147483648, "2.00 GB"],
    [NaN, "0 B"],
    ["x", "0 B"],
    [null, "0 B"],
  ];
  for (const [bytes, texto] of casos) assert.equal(tamanho(bytes), texto, String(bytes));
});
