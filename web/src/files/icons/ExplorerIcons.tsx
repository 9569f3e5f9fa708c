// The "Explorer icons" section of the appearance page: the five styles and a preview.

import { FileIcon, setIconStyle, useIconStyle } from "./FileIcon";
import { ICON_STYLES } from "./iconMap";

const PREVIEW: [string, boolean][] = [
  ["src", true],
  ["app.tsx", false],
  ["main.rs", false],
  ["package.json", false],
  ["README.md", false],
  ["logo.svg", false],
];

export function ExplorerIconsSection() {
  const style = useIconStyle();
  return (
    <section class="explorer-icons" aria-labelledby="explorer-icons-title">
      <h3 id="explorer-icons-title">Explorer icons</h3>
      <p>Used in the file tree and search results.</p>
      <div class="explorer-icons-styles" role="group" aria-label="Explorer icons">
        {ICON_STYLES.map((s) => (
          <button type="button" aria-pressed={style === s.id} onClick={() => setIconStyle(s.id)}>
            <span>{s.label}</span>
            <small>{s.description}</small>
          </button>
        ))}
      </div>
      <div class="explorer-icons-preview" aria-label="Preview">
        {PREVIEW.map(([name, folder]) => (
          <span>
            <FileIcon name={name} folder={folder} open={folder} style={style} />
            {name}
          </span>
        ))}
      </div>
    </section>
  );
}
