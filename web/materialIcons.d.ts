import type { Plugin } from "vite";

export function materialIcons(): Plugin;
