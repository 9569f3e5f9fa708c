// The window's one keybinding registry.

import { Keybindings } from "./registry";

export const keybindings = new Keybindings();
