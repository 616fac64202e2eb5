// Runs the host's bridge script, as the host serves it, against a running host whose test
// dispatcher knows "echo", "fail", "later" and "emit". Usage: node bridge_test.mjs BASE_URL
import assert from "node:assert/strict";

const base = process.argv[2];
globalThis.location = new URL(base);

const page = await (await fetch(new URL("/", base))).text();
const tag = page.match(/<script src="([^"]+)"><\/script>/);
assert.ok(tag, "the page carries the bridge tag");
const source = await (await fetch(new URL(tag[1], base))).text();
(0, eval)(source); // global scope, as a classic script
const { invoke, listen } = globalThis.sonterra;
assert.equal(typeof invoke, "function");
assert.equal(typeof listen, "function");

const rejection = async (promise) => {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail("expected a rejection");
};

// invoke: results, errors as strings, declined commands, names that need escaping.
assert.deepEqual(await invoke("echo", { id: 7, text: 'ç "q"', list: [1, null] }), {
  id: 7,
  text: 'ç "q"',
  list: [1, null],
});
assert.deepEqual(await invoke("echo"), {});
assert.equal(await rejection(invoke("fail", { code: "song-missing" })), "song-missing");
assert.equal(await rejection(invoke("no such/command")), "command no such/command not found");
const answers = await Promise.all([3, 1, 2].map((n) => invoke("later", { n })));
assert.deepEqual(answers, [3, 1, 2]);

// listen: two handlers on one event, another event, then unlisten.
const got = { a: [], b: [], other: [] };
const stopA = await listen("soltou", (p) => got.a.push(p));
await listen("soltou", (p) => got.b.push(p));
await listen("tecla-midia", (p) => got.other.push(p));

const until = async (check, what) => {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(check(), "timed out waiting for " + what);
};

await invoke("emit", { event: "soltou", payload: { added: 2, duplicates: 1 } });
await invoke("emit", { event: "tecla-midia", payload: "next" });
await until(() => got.a.length === 1 && got.b.length === 1 && got.other.length === 1, "events");
assert.deepEqual(got.a, [{ added: 2, duplicates: 1 }]);
assert.deepEqual(got.b, [{ added: 2, duplicates: 1 }]);
assert.deepEqual(got.other, ["next"]);

stopA();
await invoke("emit", { event: "soltou", payload: { added: 0, duplicates: 0 } });
await until(() => got.b.length === 2, "the second event");
assert.equal(got.a.length, 1);

console.log("bridge ok");
process.exit(0);
