// Only the newest answer counts (the Pedidos helper), and the command facade: every command
// refuses arguments that do not fit its shape before anything reaches the bridge.
import assert from "node:assert/strict";
import { test } from "node:test";

import * as comando from "../../../src/ui/script/comandos.js";
import { codigoDe, textoCru } from "../../../src/ui/script/erros.js";
import { Pedidos } from "../../../src/ui/script/pedidos.js";

// A promise the test settles by hand.
function espera() {
  let resolver;
  let rejeitar;
  const promessa = new Promise((resolve, reject) => {
    resolver = resolve;
    rejeitar = reject;
  });
  return { promessa, resolver, rejeitar };
}

test("numbers grow by one, and only the newest is valid", () => {
  const pedidos = new Pedidos();
  assert.equal(pedidos.numero, 0);
  const a = pedidos.novo();
  const b = pedidos.novo();
  assert.deepEqual([a, b, pedidos.numero], [1, 2, 2]);
  assert.equal(pedidos.vale(a), false);
  assert.equal(pedidos.vale(b), true);
  pedidos.esquecer();
  assert.equal(pedidos.vale(b), false);
  assert.equal(pedidos.novo(), 4);
});

test("answers that arrive in any order: the newest request's answer alone counts", async () => {
  const pedidos = new Pedidos();
  const primeira = espera();
  const segunda = espera();
  const a = pedidos.pedir(() => primeira.promessa);
  const b = pedidos.pedir(() => segunda.promessa);
  segunda.resolver("second");
  primeira.resolver("first");
  assert.equal(await a, null);
  assert.deepEqual(await b, { valor: "second" });
});

test("a failure counts only while its request is the newest", async () => {
  const pedidos = new Pedidos();
  const velha = espera();
  const a = pedidos.pedir(() => velha.promessa);
  const b = pedidos.pedir(() => Promise.reject(new Error("db-failed")));
  velha.rejeitar(new Error("late"));
  assert.equal(await a, null);
  await assert.rejects(b, /db-failed/);

  const c = pedidos.pedir(() => Promise.reject(new Error("dropped")));
  pedidos.esquecer();
  assert.equal(await c, null);
});

test("pedir hands its request number to the request", async () => {
  const pedidos = new Pedidos();
  pedidos.novo();
  const lida = await pedidos.pedir((numero) => Promise.resolve(numero));
  assert.deepEqual(lida, { valor: 2 });
});

test("error codes are compared whole", () => {
  const casos = [
    ["superseded", "superseded"],
    ["original-missing", "original-missing"],
    ["db-failed", "db-failed"],
    [new Error("load-failed"), "load-failed"],
    ["load superseded", null],
    ["original-missing: the file is gone", null],
    ["unknown instrument: bas", null],
    [undefined, null],
  ];
  for (const [erro, codigo] of casos) assert.equal(codigoDe(erro), codigo, String(erro));
  assert.equal(textoCru({ message: 3 }), "3");
  assert.equal(textoCru(null), "null");
});

// The bridge, as the window gives it, recording what reaches it.
function ponte() {
  const chamadas = [];
  globalThis.window = {
    sonterra: {
      invoke: (nome, argumentos) => {
        chamadas.push([nome, argumentos]);
        return Promise.resolve("answer");
      },
    },
  };
  return chamadas;
}

test("each command of the facade has its own name and a shape of known types", () => {
  const tipos = new Set([
    "integer",
    "non-negative",
    "number32",
    "number64",
    "boolean",
    "string",
    "string-or-null",
    "list-of-strings",
  ]);
  const comandos = Object.entries(comando).filter(([, c]) => typeof c?.nome === "string");
  assert.equal(comandos.length, 78);
  for (const [exportado, c] of comandos) {
    assert.equal(c.nome, exportado);
    // A type may end in "?": the argument may be left out.
    for (const tipo of Object.values(c.forma)) {
      assert.ok(tipos.has(tipo.replace(/\?$/, "")), exportado + ": " + tipo);
    }
  }
});

test("arguments that fit are sent as given; others are refused before the bridge", async () => {
  const chamadas = ponte();
  assert.equal(await comando.load_song({ id: 7, pedido: 3 }), "answer");
  assert.equal(await comando.load_song({ id: 7, pedido: 4, continuar: true }), "answer");
  assert.equal(await comando.playlist(), "answer");
  assert.equal(await comando.rename_song({ id: 1, artist: null, title: "T" }), "answer");
  assert.deepEqual(chamadas, [
    ["load_song", { id: 7, pedido: 3 }],
    ["load_song", { id: 7, pedido: 4, continuar: true }],
    ["playlist", {}],
    ["rename_song", { id: 1, artist: null, title: "T" }],
  ]);

  const recusas = [
    [() => comando.load_song({ id: 7 }), /load_song: missing pedido/],
    [() => comando.load_song({ id: 7, pedido: -1 }), /pedido must be non-negative/],
    [() => comando.load_song({ id: 7.5, pedido: 1 }), /id must be integer/],
    [() => comando.load_song({ id: 7, pedido: 1, extra: 0 }), /no argument extra/],
    [() => comando.load_song({ id: 7, pedido: 1, continuar: 1 }), /continuar must be boolean/],
    [() => comando.playlist({ id: 1 }), /no argument id/],
    [() => comando.set_muted({ instrument: "drums", muted: "yes" }), /muted must be boolean/],
    [() => comando.rename_song({ id: 1, title: "T" }), /missing artist/],
    [() => comando.add_to_playlist({ paths: ["a", 2] }), /paths must be list-of-strings/],
    [() => comando.seek([1]), /the arguments must be an object/],
    [() => comando.seek(null), /the arguments must be an object/],
  ];
  for (const [enviar, motivo] of recusas) await assert.rejects(enviar(), motivo);
  assert.equal(chamadas.length, 4);
});

test("without a bridge every command fails, and only the four events can be listened to", async () => {
  globalThis.window = {};
  await assert.rejects(comando.play(), /no command bridge/);
  await assert.rejects(
    comando.ouvir("tecla-midia", () => {}),
    /no command bridge/,
  );
  await assert.rejects(
    comando.ouvir("tecla", () => {}),
    /no event tecla/,
  );
  assert.deepEqual(comando.EVENTOS, ["tecla-midia", "arrastando", "soltando", "soltou"]);
});
