// What a cell may hold: the checks an input passes before it is committed.

export const MAX_TEXT = 32767;
export const MAX_FORMULA = 8192;

// Characters XML 1.0 cannot carry (tab, line feed and carriage return can).
const ILLEGAL = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

function formulaProblem(formula) {
  if (formula.trim() === "" || formula.startsWith("=")) return "This formula is empty or malformed.";
  let depth = 0;
  let quote = null;
  for (const ch of formula) {
    if (quote) {
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (ch === "(") {
      depth += 1;
    } else if (ch === ")") {
      depth -= 1;
      if (depth < 0) return "This formula has an unmatched \u201c)\u201d.";
    }
  }
  if (quote) return "This formula has an unclosed quote.";
  if (depth > 0) return "This formula has an unclosed \u201c(\u201d.";
  return null;
}

// The problem's message, or null when the input may be committed. Lengths are UTF-16 code units.
export function inputProblem(input) {
  if (ILLEGAL.test(input)) return "Cells cannot contain control characters.";
  if (input.length > 1 && input.startsWith("=")) {
    const formula = input.slice(1);
    if (formula.length > MAX_FORMULA) return `Formulas are limited to ${MAX_FORMULA} characters.`;
    return formulaProblem(formula);
  }
  if (input.length > MAX_TEXT) return `Cells hold at most ${MAX_TEXT} characters.`;
  return null;
}
