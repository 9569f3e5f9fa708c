// The scheme in force in this window. Only the default appearance is computed here (the
// appearance settings and the theme library belong to the appearance page); a light system
// preference in "system" mode is not applied before those settings exist.

import { computeScheme, type Scheme } from "./scheme";

let scheme: Scheme = computeScheme();
const listeners = new Set<(s: Scheme) => void>();

export const currentScheme = () => scheme;

export function onScheme(listener: (s: Scheme) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setScheme(next: Scheme): void {
  scheme = next;
  for (const l of [...listeners]) l(next);
}
