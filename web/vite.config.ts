import { defineConfig } from "vitest/config";

import { materialIcons } from "./materialIcons.js";

// The page is served from app://localhost/ by the program; no inline scripts (the content security
// policy forbids them), so the module-preload polyfill stays off.
export default defineConfig({
  base: "/",
  plugins: [materialIcons()],
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    target: "safari16",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: "node",
    // The spreadsheet editor carried in the program is plain ES modules with tests of their own.
    include: ["src/**/*.test.ts", "../tests/documents/spreadsheet/*.test.js"],
    // Style sheets are empty in tests unless named here; the viewers' table style is checked.
    css: { include: [/viewers\.css/] },
    // A bound on a hung test, not a wait: the first import of the editors takes seconds when every
    // core is busy, so the default five seconds failed sound tests on a loaded machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
