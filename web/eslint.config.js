// Lint for the page: the recommended JavaScript and TypeScript rules that find faults, the naming habits (camelCase
// functions and values, PascalCase components and types, UPPER_CASE constants), and no DOM globals
// in the pure modules (their own tsconfig checks the same at the type level).
import { readFileSync } from "node:fs";
import js from "@eslint/js";
import tseslint from "typescript-eslint";

// The pure modules are the files tsconfig.pure.json checks without the DOM library.
const PURE_MODULES = JSON.parse(readFileSync(`${import.meta.dirname}/tsconfig.pure.json`, "utf8")).files;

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
    files: PURE_MODULES,
    rules: {
      "no-restricted-globals": ["error", "window", "document", "navigator", "localStorage", "sessionStorage"],
    },
  },
);
