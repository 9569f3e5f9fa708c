// Which test runner a shell command starts (the own agent's tool calls): the first expression that
// matches, tried in order; null for any other command. P allows NAME=value assignments at the start
// or after "&&", "||" or ";"; L a package-manager launcher.

import { RUNNERS } from "./runs";

const P = String.raw`(?:^|&&|\|\||;)\s*(?:[\w]+=[^\s]+\s+)*`;
const L = String.raw`(?:(?:npx(?:\s+--yes)?|npm\s+exec|pnpm\s+exec|yarn\s+exec|bunx|bun\s+x)\s+)?`;

const RULES: ReadonlyArray<[string, RegExp]> = [
  [RUNNERS.vitest, new RegExp(P + L + String.raw`vitest(?:\s|$)`)],
  [RUNNERS.playwright, new RegExp(P + L + String.raw`playwright\s+test\b`)],
  [RUNNERS.jest, new RegExp(P + L + String.raw`jest(?:\s|$)`)],
  [RUNNERS.pytest, new RegExp(P + String.raw`(?:(?:python[\d.]*|py)\s+-m\s+)?(?:pytest|py\.test)(?:\s|$)`)],
  [RUNNERS.cargo, new RegExp(P + String.raw`cargo\s+(?:nextest\s+run|test)\b`)],
  [RUNNERS.go, new RegExp(P + String.raw`go\s+test\b`)],
  [RUNNERS.bun, new RegExp(P + String.raw`bun\s+test\b`)],
  [RUNNERS.node, new RegExp(P + String.raw`node\s+(?:--[\w=-]+\s+)*--test(?:\s|$)`)],
  [RUNNERS.tests, new RegExp(P + String.raw`(?:npm|pnpm|yarn)\s+(?:run\s+)?test(?::[\w-]+)?(?:\s|$)`)],
];

export function testRunnerOf(command: string): string | null {
  for (const [runner, rule] of RULES) if (rule.test(command)) return runner;
  return null;
}
