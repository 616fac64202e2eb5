// The page's small rules for what the user types or drags: the count-in field, the tempo
// fields, speed, the balance's centre, the seek keys, reordering, the batch estimate, the keys
// that move through the song list, and where the notices float on a narrow window.
import assert from "node:assert/strict";
import { test } from "node:test";

import { compassosDoCampo } from "../../../src/ui/script/ajustes.js";
import { valoresDoTempo } from "../../../src/ui/script/andamento.js";
import { custoDoLote } from "../../../src/ui/script/lote.js";
import { lugarDosAvisos } from "../../../src/ui/script/lugar-dos-avisos.js";
import {
  destinoDoArrasto,
  eArrasto,
  naAltura,
  rolagemNaBorda,
} from "../../../src/ui/script/reordenar.js";
import { imaDoCentro } from "../../../src/ui/script/saida.js";
import { destinoDaTecla } from "../../../src/ui/script/teclas-da-lista.js";
import { frameDeSalto } from "../../../src/ui/script/teclado.js";
import { limitarVelocidade } from "../../../src/ui/script/velocidade.js";

test("the count-in field is rounded and held to 1..8; no number at all gives 2", () => {
  const casos = [
    ["2.6", false, 3],
    ["2.4", false, 2],
    ["-3", false, 1],
    ["12", false, 8],
    ["8", false, 8],
    ["", false, 1], // an empty field reads as 0
    ["", true, 2], // the field holds text that is no number
    ["abc", false, 2],
  ];
  for (const [texto, invalido, compassos] of casos) {
    assert.equal(compassosDoCampo(texto, invalido), compassos, JSON.stringify(texto));
  }
});

test("the tempo is held to 20..400 and the first beat is never negative", () => {
  const casos = [
    ["73", "250", 73, 0.25],
    ["500", "0", 400, 0],
    ["19.99", "-118", 20, 0],
    ["abc", "x", 20, 0], // a field that is not a number counts as 0
    ["", "", 20, 0],
    ["120.5", "1500", 120.5, 1.5],
  ];
  for (const [bpm, ms, tempo, primeiro] of casos) {
    assert.deepEqual(valoresDoTempo(bpm, ms), { tempo, primeiro }, bpm + " " + ms);
  }
});

test("speed is a whole percentage held to 50..100", () => {
  const casos = [
    [100, 100],
    [105, 100],
    [95.4, 95],
    [50, 50],
    [45, 50],
    [-Infinity, 50],
  ];
  for (const [dado, percentual] of casos) assert.equal(limitarVelocidade(dado), percentual);
});

test("under the pointer the balance snaps to its centre within 6 steps; keys never snap", () => {
  const casos = [
    [5, true, 0],
    [-6, true, 0],
    [7, true, 7],
    [-7, true, -7],
    [5, false, 5],
    [0, false, 0],
  ];
  for (const [passos, noDedo, resultado] of casos) {
    assert.equal(imaDoCentro(passos, noDedo), resultado, passos + " " + noDedo);
  }
});

test("the seek keys move by seconds of the song, held inside it", () => {
  const s = { position: 48000, length: 480000, duration_seconds: 10 };
  assert.equal(frameDeSalto(s, 5), 288000);
  assert.equal(frameDeSalto(s, -5), 0);
  assert.equal(frameDeSalto({ ...s, position: 470000 }, 5), 479999);
  assert.equal(frameDeSalto(null, 5), null);
  assert.equal(frameDeSalto({ ...s, length: 0 }, 5), null);
  assert.equal(frameDeSalto({ ...s, duration_seconds: 0 }, 5), null);
});

test("a press becomes a drag after 6 px; the drop goes to the target row unless it is the origin", () => {
  assert.equal(eArrasto(100, 105), false);
  assert.equal(eArrasto(100, 106), true);
  assert.equal(eArrasto(100, 94), true);
  assert.equal(destinoDoArrasto(2, 5), 5);
  assert.equal(destinoDoArrasto(2, 0), 0);
  assert.equal(destinoDoArrasto(2, 2), null);
  assert.equal(destinoDoArrasto(2, null), null);
  const caixa = { top: 40, bottom: 60 };
  assert.equal(naAltura(caixa, 40), true);
  assert.equal(naAltura(caixa, 59.5), true);
  assert.equal(naAltura(caixa, 60), false); // the next row's top
  assert.equal(naAltura(caixa, 39), false);
});

test("a drag scrolls within 40 px of the list's edges, faster nearer them", () => {
  // A list seen from 100 to 600: the edges scroll from 140 up and from 560 down.
  const casos = [
    [350, 0],
    [140, 0],
    [560, 0],
    [139, -1],
    [120, -10],
    [100, -20],
    [40, -20], // above the list: the fastest
    [561, 1],
    [580, 10],
    [600, 20],
    [700, 20],
  ];
  for (const [y, passo] of casos) assert.equal(rolagemNaBorda(100, 600, y), passo, String(y));
  // A list seen only 80 px high scrolls within a quarter of it, 20 px.
  assert.equal(rolagemNaBorda(0, 80, 40), 0);
  assert.equal(rolagemNaBorda(0, 80, 10), -10);
  assert.equal(rolagemNaBorda(0, 80, 70), 10);
  // Nothing of it in sight: nothing scrolls.
  assert.equal(rolagemNaBorda(300, 300, 300), 0);
});

test("the batch estimate counts the songs that still need separating", () => {
  const musica = (id, duration_seconds, extra) => ({ id, duration_seconds, ...extra });
  const uma = (segundos) => custoDoLote([musica(1, segundos)], null);
  assert.deepEqual(uma(2000), { count: 1, minutes: 17, mb: 247, semDuracao: 0 });
  assert.deepEqual(uma(30), { count: 1, minutes: 1, mb: 4, semDuracao: 0 });

  const status = {
    running: { song_id: 3 },
    queued: 2,
    queued_ids: [2, 3],
    failed: [],
  };
  const lista = [
    musica(1, 100, { separated: true }),
    musica(2, 100), // queued
    musica(3, 100), // running
    musica(4, 100),
    musica(5, 0), // no known length
    musica(6, undefined),
  ];
  assert.deepEqual(custoDoLote(lista, status), { count: 3, minutes: 1, mb: 12, semDuracao: 2 });
  assert.deepEqual(custoDoLote([], status), { count: 0, minutes: 1, mb: 0, semDuracao: 0 });
});

test("the list's keys move by a row, by what is in sight, or to an end", () => {
  // 20 rows; rows 5 to 9 wholly in sight.
  const casos = [
    ["ArrowDown", 6, 7],
    ["ArrowDown", 19, 19],
    ["ArrowUp", 0, 0],
    ["ArrowUp", -1, 0], // the focus on the list, on no row
    ["Home", 12, 0],
    ["End", 3, 19],
    ["PageDown", 6, 9], // first to the last row in sight
    ["PageDown", 9, 13], // then a page of what shows further
    ["PageDown", 17, 19],
    ["PageUp", 7, 5],
    ["PageUp", 5, 1],
    ["PageUp", 2, 0],
  ];
  for (const [tecla, atual, destino] of casos) {
    assert.equal(destinoDaTecla(tecla, atual, 20, 5, 9), destino, tecla + " " + atual);
  }
  // No row wholly in sight (a row taller than the list): a page is one row.
  assert.equal(destinoDaTecla("PageDown", 4, 20, -1, -1), 5);
  assert.equal(destinoDaTecla("PageUp", 4, 20, -1, -1), 3);
});

test("notices float at the bottom edge, at the top when they would cover what is in use", () => {
  // A window 700 high; the notice bar 30 high above an offer 50 high: 90 with their gap.
  const emUso = (top, bottom) => [{ top, bottom }];
  const casos = [
    [[], [598, 638]], // nothing in use: the bottom edge, 12 px from it
    [emUso(500, 560), [598, 638]], // in use above them
    [emUso(600, 630), [12, 52]], // in use where they would stand
    [emUso(590, 600), [12, 52]], // barely: its bottom edge under their top one
    [emUso(20, 680), [598, 638]], // as tall as the window: covered wherever they go
    [
      [...emUso(600, 630), ...emUso(30, 40)],
      [598, 638],
    ],
  ];
  for (const [caixas, topos] of casos) {
    assert.deepEqual(lugarDosAvisos([30, 50], 700, caixas), { topos, total: 90 });
  }
  assert.deepEqual(lugarDosAvisos([30], 700, []), { topos: [658], total: 30 });
});
