// Lint for the page: the recommended JavaScript and TypeScript rules that find faults, the naming habits (camelCase
// functions and values, PascalCase components and types, UPPER_CASE constants), no DOM globals in
// the pure modules (their own tsconfig checks the same at the type level), the order of the page's
// folders, and src/native/ as the one door to the native side.
import { readdirSync, readFileSync } from "node:fs";
import js from "@eslint/js";
import boundaries from "eslint-plugin-boundaries";
import tseslint from "typescript-eslint";

// The pure modules are the files tsconfig.pure.json checks without the DOM library.
const PURE_MODULES = JSON.parse(readFileSync(`${import.meta.dirname}/tsconfig.pure.json`, "utf8")).files;

// The page's rooms (the folders of src/), lowest first, in the manner of the native side's
// support <- core <- subsystems <- app <- shell: a file imports its own room and the levels below,
// never a level above nor another room of its own level. A lower room that must reach a higher one
// exposes a registration point that the higher room fills at start. Type-only imports count too.
//   records: the database, browser storage and the records kept there (workspace tabs included)
//   shared: what every window shares (dialogs, menus, crash and command capture, window kind, links)
//   files: the file tree's rules, opening, drops and search; workspace: tabs, groups, grid, store
//   frame: the main window's frame and workspace views; detached: the detached window around them
//   app: start-up and the window kinds; entry: main.tsx, styles.ts and app.css at the top of src/
const LEVELS = [
  ["native"],
  ["records"],
  ["theme", "keybindings"],
  ["shared"],
  ["terminal", "files"],
  ["workspace"],
  ["git", "documents", "plugins", "tests", "calendar", "skills", "projects"],
  ["editor", "sidebar"],
  ["settings"],
  ["frame"],
  ["detached"],
  ["app"],
  ["entry"],
];
const ROOMS = LEVELS.flat();
// A new folder of src/ takes its place in the order before anything is linted.
const UNPLACED = readdirSync(`${import.meta.dirname}/src`, { withFileTypes: true }).filter((e) => e.isDirectory() && !ROOMS.includes(e.name));
if (UNPLACED.length > 0) throw new Error(`web/eslint.config.js: place src/${UNPLACED[0].name}/ in LEVELS`);
const below = (room) => LEVELS.slice(0, LEVELS.findIndex((level) => level.includes(room))).flat();
const NATIVE_DOOR = "only src/native/ talks to the native side (ipc:// and the event delivery)";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    rules: {
      "@typescript-eslint/naming-convention": [
        "error",
        { selector: "default", format: ["camelCase"], leadingUnderscore: "allow" },
        { selector: "variable", format: ["camelCase", "PascalCase", "UPPER_CASE"], leadingUnderscore: "allow" },
        { selector: "function", format: ["camelCase", "PascalCase"] },
        { selector: "typeLike", format: ["PascalCase"] },
        { selector: "enumMember", format: ["PascalCase", "UPPER_CASE"] },
        // Members mirror what they describe: JSON records, HTTP headers, CSS properties.
        { selector: ["property", "method"], format: null },
        { selector: "import", format: null },
        // Classes taken out of a module loaded on demand keep their names.
        { selector: "parameter", modifiers: ["destructured"], format: null },
      ],
      // A leading underscore names what is left out on purpose (a member dropped from a copy).
      "@typescript-eslint/no-unused-vars": ["error", { varsIgnorePattern: "^_", argsIgnorePattern: "^_" }],
      // Habits of style, not faults: the lint stops work only for what is likely wrong.
      "prefer-const": "off",
      "no-useless-escape": "off",
      "@typescript-eslint/no-explicit-any": "off",
      "@typescript-eslint/no-empty-object-type": "off",
    },
  },
  {
    // Terminal code reads and writes escape sequences.
    files: ["src/terminal/**"],
    rules: { "no-control-regex": "off" },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { boundaries },
    settings: {
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js", ".css"] } },
      "boundaries/elements": [
        ...ROOMS.filter((room) => room !== "entry").map((room) => ({ type: room, pattern: `src/${room}`, partialMatch: false })),
        // Last, so that it takes only the files at the top of src/.
        { type: "entry", pattern: "src", partialMatch: false },
      ],
    },
    rules: {
      "boundaries/dependencies": [
        "error",
        {
          default: "disallow",
          message: "{{from.element.type}} may not import {{to.element.type}}: a room imports only itself and the levels below (web/eslint.config.js)",
          policies: ROOMS.map((room) => ({ from: { element: { type: room } }, allow: { to: { element: { type: below(room) } } } })),
        },
      ],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/native/**"],
    rules: {
      "no-restricted-syntax": [
        "error",
        { selector: "Literal[value=/^ipc:/]", message: NATIVE_DOOR },
        { selector: "TemplateElement[value.raw=/^ipc:/]", message: NATIVE_DOOR },
        { selector: "Identifier[name='__QM_EVENTS__']", message: NATIVE_DOOR },
      ],
    },
  },
  {
    files: PURE_MODULES,
    rules: {
      "no-restricted-globals": ["error", "window", "document", "navigator", "localStorage", "sessionStorage"],
    },
  },
);
