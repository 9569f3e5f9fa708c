// The explorer's Material pictures: exactly the ones its mapping names, copied from the npm
// package into the page's "/file-icons/material/" with the theme's licence.
import { readFileSync } from "node:fs";

import { MATERIAL_ICON_NAMES } from "./src/files/icons/iconMap";

export function materialIcons() {
  const from = `${import.meta.dirname}/node_modules/material-icon-theme`;
  return {
    name: "material-icons",
    generateBundle() {
      const copy = (source, name) => this.emitFile({ type: "asset", fileName: `file-icons/material/${name}`, source: readFileSync(source) });
      for (const name of MATERIAL_ICON_NAMES) copy(`${from}/icons/${name}.svg`, `${name}.svg`);
      copy(`${from}/LICENSE`, "LICENSE.txt");
    },
  };
}
