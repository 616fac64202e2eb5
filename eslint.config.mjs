// eslint for the page's sources, its bridge and their tests; the page.lint test runs it.
// scripts/fetch-npm installs eslint, and the browser's and Node's lists of globals, into
// third_party/eslint.
import globals from "./third_party/eslint/node_modules/globals/index.js";

const rules = {
  "no-undef": "error",
  "no-shadow": "error",
  "no-unused-vars": "error",
  "prefer-const": "error",
  eqeqeq: "error",
};

export default [
  {
    // The page's modules and the bridge's transports, bundled into classic scripts.
    files: ["src/ui/**/*.js", "src/desktop/*.js", "tools/host/*.js"],
    languageOptions: { ecmaVersion: "latest", sourceType: "module", globals: globals.browser },
    rules,
  },
  {
    // The page tests' scripts, loaded before the page's own, and the benchmark's bare page.
    files: ["tests/ui/*.js", "bench/bare_page/*.js"],
    languageOptions: { ecmaVersion: "latest", sourceType: "script", globals: globals.browser },
    rules,
  },
  {
    // Tests and tools that run in Node.js.
    files: ["**/*.mjs"],
    languageOptions: { ecmaVersion: "latest", sourceType: "module", globals: globals.node },
    rules,
  },
];
